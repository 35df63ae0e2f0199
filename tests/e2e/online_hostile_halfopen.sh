#!/usr/bin/env bash
# 63 ports that CONNECT every second and never send their rider info hold
# every slot of the server; the riders still get in and race.
# Usage: online_hostile_halfopen.sh GAME_DIR
game_dir=$1
source "$(dirname "$0")/lib/online.sh"
online_hostile halfopen
grep -q "Dropped 127.0.0.1:[0-9]* (slot [0-9]*): no rider info" "$scratch/server.log" ||
  { echo "FAIL: no half-open connection dropped"; exit 1; }
exit 0

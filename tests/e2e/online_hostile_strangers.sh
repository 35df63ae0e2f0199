#!/usr/bin/env bash
# 20000 one-byte datagrams a second from 64 unknown ports while the riders
# connect: they still get in and race.
# Usage: online_hostile_strangers.sh GAME_DIR
game_dir=$1
source "$(dirname "$0")/lib/online.sh"
online_hostile strangers
grep -q "sent=[1-9][0-9][0-9][0-9]" "$scratch/hostile.log" || { echo "FAIL: no flood: $(cat "$scratch/hostile.log")"; exit 1; }
exit 0

#!/usr/bin/env bash
# An online race on the loopback address: a race server and three headless robot
# riders race one lap; their results, crossings and chat agree, and each rider's
# demo shows the other bikes moving.
# Usage: online_race.sh GAME_DIR
game_dir=$1
source "$(dirname "$0")/lib/online.sh"
server_start
online_race "$server_port"
online_check
grep -Eq "Race [0-9]+ over: every rider finished" "$scratch/server.log" || { echo "FAIL: the server did not end the race"; exit 1; }
exit 0

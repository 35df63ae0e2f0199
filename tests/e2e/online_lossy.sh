#!/usr/bin/env bash
# An online race through a relay that drops 10 % of the datagrams both ways and
# duplicates and reorders others: the race still completes, and every chat line
# and gate crossing arrives once and in order.
# Usage: online_lossy.sh GAME_DIR
game_dir=$1
source "$(dirname "$0")/lib/online.sh"
server_start
relay_port=$(free_port)
python3 "$(dirname "$0")/lib/lossy_relay.py" "$relay_port" "$server_port" 7 2>"$scratch/relay.log" &
pids+=($!)
sleep 0.5
online_race "$relay_port"
online_check
grep -q "dropped=[1-9]" "$scratch/relay.log" || { echo "FAIL: the relay dropped nothing"; exit 1; }
exit 0

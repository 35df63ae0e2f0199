#!/usr/bin/env bash
# KICK, FULL and NEW_RACE sent to every rider's port from another port than
# the server's, ten times a second: no ride ends or stalls.
# Usage: online_hostile_kick.sh GAME_DIR
game_dir=$1
source "$(dirname "$0")/lib/online.sh"
online_hostile kickforge
grep -q "sent=[1-9]" "$scratch/hostile.log" || { echo "FAIL: nothing sent"; exit 1; }
grep -q "Forged kick\|Server is full" "$scratch"/out* && { echo "FAIL: a rider took a forged packet"; exit 1; }
exit 0

#!/usr/bin/env bash
# Datagrams forged with every honest rider's own address (a raw socket):
# CONNECTs of another and of the same version and junk without the connection
# id, 250 a second: no rider is kicked, dropped from the race or timed out.
# Usage: online_hostile_forge.sh GAME_DIR
game_dir=$1
source "$(dirname "$0")/lib/online.sh"
online_hostile forge
grep -q "forged=[1-9]" "$scratch/hostile.log" || { echo "FAIL: nothing forged: $(cat "$scratch/hostile.log")"; exit 1; }
grep -Eq "Kicked|timed out" "$scratch/server.log" && { echo "FAIL: a rider was thrown out"; grep -E "Kicked|timed out" "$scratch/server.log"; exit 1; }
exit 0

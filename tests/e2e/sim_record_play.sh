#!/usr/bin/env bash
# The headless runner records a scripted ride and plays the demo back.
# Usage: sim_record_play.sh GAME_DIR
game_dir=$1
source "$(dirname "$0")/lib/runner_home.sh"

cat >"$scratch/input" <<'SCRIPT'
# lever in until the gate drops, then throttle
0    0 0 0 0 0 1 0 0 0
1900 0 1 0 0 0 0 0 0 0
4000 0.3 0.6 0 0 0 0 0 0 0
SCRIPT

summary='^ticks=[0-9]+ simulated_s=[0-9.]+ wall_s=[0-9.]+ realtime_x=[0-9.]+ finished=[0-9]+/[0-9]+$'
"$game_dir/tallrut-sim" --track rabbithill --gates H --input "$scratch/input" --seconds 60 \
  --record "$scratch/ride.trdemo" >"$scratch/out" || { echo "FAIL: record run"; exit 1; }
grep -Eq "$summary" "$scratch/out" || { echo "FAIL: summary: $(cat "$scratch/out")"; exit 1; }
grep -q '^ticks=7680 ' "$scratch/out" || { echo "FAIL: 60 s is 7680 ticks: $(cat "$scratch/out")"; exit 1; }
head -c 5 "$scratch/ride.trdemo" | grep -q '^TR05 ' || { echo "FAIL: no demo header"; exit 1; }

"$game_dir/tallrut-sim" --track rabbithill --play "$scratch/ride.trdemo" --seconds 60 >"$scratch/out" ||
  { echo "FAIL: play run"; exit 1; }
grep -Eq "$summary" "$scratch/out" || { echo "FAIL: play summary: $(cat "$scratch/out")"; exit 1; }

# Bad input is refused with a message and exit code 2.
"$game_dir/tallrut-sim" --track rabbithill --gates HX 2>"$scratch/err"
[ $? -eq 2 ] && grep -q "bad gate letter" "$scratch/err" || { echo "FAIL: bad gate letter"; exit 1; }
exit 0

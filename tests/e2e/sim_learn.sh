#!/usr/bin/env bash
# Robots train their lines over races in the headless runner: with --learn the
# line file is written to the home folder with the robots' verdicts on its lines;
# without it nothing is written. --report prints a line per race.
# Usage: sim_learn.sh GAME_DIR
game_dir=$1
source "$(dirname "$0")/lib/runner_home.sh"
lines="$XDG_DATA_HOME/Tallrut/rabbithill/lines_novice"

"$game_dir/tallrut-sim" --track rabbithill --gates RRR --laps 1 --skill novice --seconds 400 \
  --report >"$scratch/out" || { echo "FAIL: race without --learn"; exit 1; }
[ ! -e "$lines" ] || { echo "FAIL: lines written without --learn"; exit 1; }
grep -Eq '^race=1 robot_laps=3 mean_lap_s=[0-9.]+ crash_laps=[0-3] crashes:( [a-z_]+=[0-9]+)*$' "$scratch/out" ||
  { echo "FAIL: report: $(cat "$scratch/out")"; exit 1; }

"$game_dir/tallrut-sim" --track rabbithill --gates RRR --laps 1 --skill novice --seconds 400 \
  --warp-races 2 --learn --report >"$scratch/out" || { echo "FAIL: training run"; exit 1; }
[ "$(grep -c '^race=[12] robot_laps=' "$scratch/out")" -eq 2 ] ||
  { echo "FAIL: one report per race: $(cat "$scratch/out")"; exit 1; }
[ -s "$lines" ] || { echo "FAIL: no line file after --learn"; exit 1; }
head -1 "$lines" | grep -q '^ct03 ' || { echo "FAIL: line file header"; exit 1; }
# Every shipped line starts untested and unfailed; the robots' rides leave a verdict.
verdicts=$(awk 'NF == 9 && $1 ~ /^[0-9]+$/ { n += $4 + $9 } END { print n + 0 }' "$lines")
[ "$verdicts" -gt 0 ] || { echo "FAIL: no line was credited or charged"; exit 1; }
exit 0

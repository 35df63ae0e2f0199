#!/usr/bin/env bash
# A robot race recorded by the headless runner, played back straight and with
# rewinds and skips (back to the start, past the finish and back): the results
# are the same. With a rider of ours in the ride the rewinds and skips are refused.
# Usage: sim_seek.sh GAME_DIR
game_dir=$1
source "$(dirname "$0")/lib/runner_home.sh"
results="$XDG_DATA_HOME/Tallrut/results.txt"
ride=(--track stadium --laps 1 --minutes 0 --seed 3 --threads 2)

"$game_dir/tallrut-sim" "${ride[@]}" --gates RRR --record "$scratch/race.trdemo" >"$scratch/out" ||
  { echo "FAIL: record run"; exit 1; }
grep -q 'finished=3/3' "$scratch/out" || { echo "FAIL: the race did not finish: $(cat "$scratch/out")"; exit 1; }

play() {
  rm -f "$results"
  "$game_dir/tallrut-sim" "${ride[@]}" --play "$scratch/race.trdemo" "$@" >"$scratch/out" ||
    { echo "FAIL: play run $*"; exit 1; }
}
undated() { sed -E 's/Date=[0-9]+//' "$results"; }

play
end=$(sed -nE 's/^ticks=([0-9]+) .*/\1/p' "$scratch/out")
[ -n "$end" ] && [ -f "$results" ] || { echo "FAIL: straight play: $(cat "$scratch/out")"; exit 1; }
undated >"$scratch/straight"

play --seek 1000:1 --seek 3000:-30 --seek 2500:30 --seek 12000:-3 --seek $((end - 200)):5 \
  --seek $((end + 500)):-3 --seek $((end + 200)):-3
grep -q '^seek tick=1000 to=1128 over=0$' "$scratch/out" || { echo "FAIL: skip: $(cat "$scratch/out")"; exit 1; }
grep -q '^seek tick=3000 to=2 over=0$' "$scratch/out" || { echo "FAIL: rewind to the start: $(cat "$scratch/out")"; exit 1; }
grep -q "^seek tick=$((end - 200)) to=$((end + 440)) over=1\$" "$scratch/out" ||
  { echo "FAIL: past the finish: $(cat "$scratch/out")"; exit 1; }
grep -q "^seek tick=$((end + 200)) to=$((end - 184)) over=0\$" "$scratch/out" ||
  { echo "FAIL: back before the finish: $(cat "$scratch/out")"; exit 1; }
[ -f "$results" ] || { echo "FAIL: no results after the seeks"; exit 1; }
undated | cmp -s - "$scratch/straight" ||
  { echo "FAIL: results differ:"; undated | diff - "$scratch/straight"; exit 1; }

# "Race Against": our rider in gate 1, the demo's riders behind.
play --gates H --seconds 20 --seek 1000:-1 --seek 1200:1
grep -q '^seek tick=1000 refused$' "$scratch/out" && grep -q '^seek tick=1200 refused$' "$scratch/out" ||
  { echo "FAIL: seeks with a rider of ours: $(cat "$scratch/out")"; exit 1; }
exit 0

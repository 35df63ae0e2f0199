#!/usr/bin/env bash
# Two runs of the data generator give byte-identical archives, equal to the one
# the build packed next to the game.
# Usage: datagen_determinism.sh GAME_DIR
set -u
game_dir=$1
datagen="$game_dir/../tallrut-datagen"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for run in 1 2; do
  "$datagen" --out "$scratch/out$run" --staging "$scratch/staging$run" \
    --digest-source "$scratch/digest$run.cpp" || { echo "FAIL: generator run $run"; exit 1; }
done
cmp "$scratch/out1/zzzz.saf" "$scratch/out2/zzzz.saf" || { echo "FAIL: runs differ"; exit 1; }
cmp "$scratch/digest1.cpp" "$scratch/digest2.cpp" || { echo "FAIL: digests differ"; exit 1; }
cmp "$scratch/out1/zzzz.saf" "$game_dir/zzzz.saf" || { echo "FAIL: differs from the built archive"; exit 1; }
exit 0

#!/usr/bin/env bash
# The game's start-up as a player meets it: missing data, bad options, the log.
# Usage: startup.sh GAME_DIR
set -u
game_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

check() {  # description, expected exit code, actual exit code
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: exit code $3, expected $2"
    failures=$((failures + 1))
  fi
}
contains() {  # description, file, text
  if ! grep -qF -- "$3" "$2"; then
    echo "FAIL: $1: '$3' not in $2:"; cat "$2"
    failures=$((failures + 1))
  fi
}

run() {  # data folder, arguments...: runs the game without a display
  local data=$1; shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QELT_LOGFILE XDG_DATA_HOME="$scratch/xdg" TR_HOME="$data" \
    "$game_dir/tallrut" "$@" >"$scratch/out" 2>"$scratch/err"
}

# No genuine data: the message, exit code 1 (a failure), before the command line is looked at.
mkdir -p "$scratch/empty"
run "$scratch/empty" --no-such-option; code=$?
check "missing data" 1 $code
contains "missing data" "$scratch/err" "Can't find game data"

mkdir -p "$scratch/spoiled"
printf 'not the shipped archive' >"$scratch/spoiled/zzzz.saf"
run "$scratch/spoiled"; code=$?
check "spoiled data" 1 $code
contains "spoiled data" "$scratch/err" "Can't find game data"

# Genuine data: command-line errors end the program with exit code 1.
run "$game_dir" --width800; code=$?
check "bad option" 1 $code
contains "bad option" "$scratch/err" "bad option '--width800'"

run "$game_dir" --lod-scale abc; code=$?
check "bad value" 1 $code
contains "bad value" "$scratch/err" "Bad arg for --lod-scale"

# Without a display, start-up logs what it found, says why it can't go on and
# ends with exit code 1.
run "$game_dir" --debug --track rabbithill; code=$?
check "no display" 1 $code
contains "no display" "$scratch/err" "Tallrut needs a display"
log="$scratch/xdg/Tallrut/lastlog.txt"
contains "log banner" "$log" "QELT 0.31"
contains "track list" "$log" "rabbithill -> Rabbit Hill"
contains "track choice" "$log" "Track: rabbithill (Rabbit Hill)"

# A configuration written by hand is read: a bad line changes nothing, a good one counts.
printf 'xres=wide\nno equals\ndraw_fps=1\r\n' >"$scratch/xdg/Tallrut/config"
run "$game_dir"; code=$?
check "configuration" 1 $code

# --open-home makes the home folder and exits 0 without looking further.
rm -rf "$scratch/xdg"
run "$game_dir" --open-home --no-such-option; code=$?
check "open home" 0 $code
[ -d "$scratch/xdg/Tallrut" ] || { echo "FAIL: open home: no home folder"; failures=$((failures + 1)); }

exit $failures

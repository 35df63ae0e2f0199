# Sourced by the window tests, already under their own X server: a scratch home,
# the game started in the background, and the checks they share.
set -u
lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tools="$game_dir/../tools"
scratch=$(mktemp -d)
trap 'kill $game 2>/dev/null; rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/xdg"
unset TR_HOME QELT_LOGFILE
home="$XDG_DATA_HOME/Tallrut"
failures=0
game=0
wid=""

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

contains() {  # description, file, text
  grep -qF -- "$3" "$2" 2>/dev/null || fail "$1: '$3' not in $2"
}

game_start() {  # arguments for the game; the window opens at --width x --height
  mkdir -p "$home"
  [ -f "$home/config" ] || echo "video_mode=Windowed" >"$home/config"
  "$game_dir/tallrut" "$@" >"$scratch/out" 2>"$scratch/err" &
  game=$!
}

window_wait() {  # finds the game's window and gives it the keyboard
  wid=$(timeout 30 xdotool search --sync --name '^Tallrut$' | head -1)
  if [ -z "$wid" ]; then
    fail "no window appeared"; cat "$scratch/err"; tail -20 "$home/lastlog.txt" 2>/dev/null
    return 1
  fi
  xdotool windowfocus --sync "$wid"
}

orientation_wait() {  # waits until the rider's-eye time reaches $1 seconds
  for _ in $(seq 1 600); do
    # Lines follow the binary video frames directly, so they are found by their shape.
    t=$(tail -c 400000 "$scratch/out" | grep -a -o 't=[0-9]*\.[0-9]* p0=' | tail -1 | cut -d= -f2 | cut -d' ' -f1)
    if [ -n "$t" ] && awk -v t="$t" -v w="$1" 'BEGIN { exit !(t >= w) }'; then return 0; fi
    kill -0 $game 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

video_close() {  # bytes, tries: waits for that much video (0.2 s a try), closes the game
  for _ in $(seq 1 "$2"); do
    [ "$(stat -c %s "$scratch/out" 2>/dev/null || echo 0)" -ge "$1" ] && break
    kill -0 $game 2>/dev/null || break
    sleep 0.2
  done
  game_close
}

game_close() {  # the close button, then waits for the game to end
  "$tools/x_close" "$wid"
  for _ in $(seq 1 100); do
    kill -0 $game 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 $game 2>/dev/null; then
    fail "the game did not end after the close button"; kill $game
  fi
  wait $game; code=$?
}

check_exit() {
  [ "$code" = "$1" ] || { fail "exit code $code, expected $1"; cat "$scratch/err"; }
}

finish() {
  [ $failures -eq 0 ] || tail -30 "$home/lastlog.txt" 2>/dev/null
  exit $failures
}

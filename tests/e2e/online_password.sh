#!/usr/bin/env bash
# A race server with a password: a rider who gives it joins the race, one who
# gives another or none is kicked with the server's message and leaves. The
# headless runner and the game (in a window) both send it.
# Usage: online_password.sh GAME_DIR
game_dir=$(cd "$1" && pwd)
if [ -z "${TALLRUT_XVFB:-}" ]; then
  exec env TALLRUT_XVFB=1 xvfb-run -a -s "-screen 0 640x480x24" bash "$0" "$@"
fi
display=$DISPLAY
source "$(dirname "$0")/lib/online.sh"
server_start --password sesame

wait_for() {  # file text seconds
  for _ in $(seq 1 $(($3 * 10))); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
kicks_logged=0
new_lines() { tail -n +$((seen + 1)) "$scratch/server.log"; }  # since the case began

# program, password ("-": none given), rider number, what becomes of him
cases=(
  "sim sesame 41 joins"
  "sim wrong 42 kicked"
  "sim - 43 kicked"
  "game sesame 44 joins"
  "game Sesame 45 kicked"
  "game - 46 kicked"
)
for case in "${cases[@]}"; do
  read -r program password rider outcome <<<"$case"
  home="$scratch/rider$rider"
  "$game_dir/../tools/strip_track" "$home/Tallrut" || { echo "FAIL: strip_track"; exit 1; }
  given=()
  [ "$password" = - ] || given=(--password "$password")
  seen=$(wc -l <"$scratch/server.log")
  if [ "$program" = sim ]; then
    messages="$scratch/out$rider"
    XDG_DATA_HOME="$home" "$game_dir/tallrut-sim" --connect "127.0.0.1:$server_port" --gates R \
      --rider "$rider" --seconds 30 "${given[@]}" >"$messages" 2>&1 &
  else
    messages="$home/Tallrut/lastlog.txt"
    printf 'video_mode=Windowed\nname=Rider %s\nnumber=%s\n' "$rider" "$rider" >"$home/Tallrut/config"
    DISPLAY=$display XDG_DATA_HOME="$home" "$game_dir/tallrut" --width 320 --height 240 \
      --connect "127.0.0.1:$server_port" "${given[@]}" >"$scratch/game$rider.out" 2>&1 &
  fi
  pid=$!
  pids+=($pid)
  what="$program with password '$password'"
  if [ "$outcome" = joins ]; then
    wait_for "$scratch/server.log" "Rider $rider joined race" 30 ||
      fail "$what did not join: $(tail -3 "$scratch/server.log")"
  else
    wait_for "$messages" "Wrong password" 30 || fail "$what was not told 'Wrong password'"
    # Refusals from one host are logged once in 10 s and then counted.
    if [ "$kicks_logged" = 0 ]; then
      new_lines | grep -q "Kicked .*Wrong password" || fail "$what: the server logged no kick"
      kicks_logged=1
    fi
    new_lines | grep -q "Rider $rider" && fail "$what got in: $(new_lines | grep "Rider $rider")"
    # Kicked, the client says goodbye; the server's answer ends the runner's connection.
    if [ "$program" = sim ]; then
      wait_for "$messages" "the connection ended" 10 || fail "$what did not leave: $(tail -3 "$messages")"
    fi
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
done
[ $failures -eq 0 ] || tail -20 "$scratch/server.log"
exit $failures

#!/usr/bin/env bash
# The game joins a race server from the Multiplayer menu in a real window: the
# server's address typed in the Server field, Connect, the race set up around a
# headless robot rider already there, the riders table and the ping line shown,
# then Disconnect, after which the server lets the slot go.
# Usage: online_menu.sh GAME_DIR [FOLDER_TO_KEEP_SCREENS]
set -u
game_dir=$(cd "$1" && pwd)
keep=${2:-}
if [ -z "${TALLRUT_XVFB:-}" ]; then
  exec env TALLRUT_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
source "$(dirname "$0")/lib/window.sh"
pids=()
trap 'kill $game "${pids[@]}" 2>/dev/null; rm -rf "$scratch"' EXIT

keys() { for k in "$@"; do xdotool key "$k"; sleep 0.15; done; }
shot() { [ -n "$keep" ] && "$tools/x_shot" "$keep/$1.png"; return 0; }
wait_for() {  # file text seconds
  for _ in $(seq 1 $(($3 * 10))); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
XDG_DATA_HOME="$scratch/server" "$game_dir/tallrut-server" --port "$port" --track rabbithill --laps 1 \
  --start-delay 30 >"$scratch/server.log" 2>&1 &
pids+=($!)
wait_for "$scratch/server.log" "Listening on UDP port" 5 || { fail "server did not start"; finish; }
XDG_DATA_HOME="$scratch/robot" "$game_dir/tallrut-sim" --connect "127.0.0.1:$port" --gates R --rider 77 \
  --seconds 120 >"$scratch/robot.out" 2>&1 &
pids+=($!)
wait_for "$scratch/server.log" "Rider 77 joined race" 10 || fail "the robot rider did not join"

mkdir -p "$home"
printf 'video_mode=Windowed\ndraw_ping=1\nname=Menu Rider\nnumber=5\n' >"$home/config"
game_start --width 800 --height 600 --lock-fps 30
window_wait || finish
sleep 1
keys Down Down Down Down Return   # "Multiplayer"
keys Down Down Down               # the Server field
for _ in $(seq 1 40); do xdotool key Delete; done
xdotool type --delay 60 "127.0.0.1:$port"
sleep 0.3
shot multiplayer_server
keys Up Up Return                 # "Connect"
wait_for "$scratch/server.log" "Menu Rider joined race" 20 ||
  fail "the game did not join: $(grep -E 'joined|slot' "$scratch/server.log")"
sleep 3
shot riding
contains "the game's log" "$home/lastlog.txt" "Contacting server"
contains "the game's log" "$home/lastlog.txt" "1 laps"
keys Escape Down Down Down Down Return   # the Multiplayer menu again
sleep 1
shot riders_table
keys Down Return                  # "Disconnect"
wait_for "$scratch/server.log" "Menu Rider (127.0.0.1" 10 && wait_for "$scratch/server.log" "left" 10 ||
  fail "the server did not see the game leave: $(tail -3 "$scratch/server.log")"
wait_for "$home/lastlog.txt" "Disconnected" 10 || fail "the game did not report the disconnection"
game_close
check_exit 0
contains "the Server field's history" "$home/config" "server_name_hist00=127.0.0.1:$port"
finish

#!/usr/bin/env bash
# The menus in a real window, driven by real key presses and pointer clicks:
# a race set up and started with keys alone from a fresh start, Esc over the
# ride freezing it, the pause caption, settings changed with keys, a click, a slider drag and a
# captured key binding surviving the quit screen and a restart, and the
# console running a command and recalling it from its history.
# Usage: menus.sh GAME_DIR [FOLDER_TO_KEEP_SCREENS]
set -u
game_dir=$(cd "$1" && pwd)
keep=${2:-}
if [ -z "${TALLRUT_XVFB:-}" ]; then
  exec env TALLRUT_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
source "$(dirname "$0")/lib/window.sh"

keys() {  # key names, one at a time with time for a frame between them
  for k in "$@"; do xdotool key "$k"; sleep 0.15; done
}

repeat() {  # count key
  for _ in $(seq 1 "$1"); do keys "$2"; done
}

shot() {  # name: what the screen shows, kept when asked
  [ -n "$keep" ] && "$tools/x_shot" "$keep/$1.png"
  return 0
}

click() {  # x y in the window's pixels
  xdotool mousemove --window "$wid" "$1" "$2"; sleep 0.3
  xdotool click 1; sleep 0.4
}

eye_time() {  # the latest rider's-eye time printed
  tail -c 200000 "$scratch/out" | grep -a -o 't=[0-9]*\.[0-9]* p0=' | tail -1 | cut -d= -f2 | cut -d' ' -f1
}

quit_through_quit_screen() {  # from an open menu: Esc closes it, Esc opens the main menu
  keys Escape Escape
  repeat 9 Down
  keys Return; sleep 0.3
  shot quit
  keys q
  for _ in $(seq 1 100); do kill -0 $game 2>/dev/null || break; sleep 0.2; done
  if kill -0 $game 2>/dev/null; then fail "the quit screen did not end the game"; kill $game; fi
  wait $game; code=$?
}

# 1. From a fresh start, keys alone: New Race, gate 1 a robot and gate 18 empty
# (so five robots), one lap, a recorded demo, then Start.
game_start --lock-fps 32 --width 800 --height 600 --print-orientation
window_wait || exit 1
sleep 1
shot main
keys Return                       # "New Race"
shot new_race
repeat 3 Down; keys Right         # "Record Demo": Yes
repeat 3 Down; repeat 4 Left      # "Laps": 5 -> 1
keys Down; repeat 2 Right         # "Gate 1": Robot
repeat 17 Down; repeat 2 Left     # "Gate 18": Empty
shot new_race_set
repeat 30 Up; keys Down Return    # "Start"
sleep 4
t1=$(eye_time); sleep 2; t2=$(eye_time)
awk -v a="${t1:-0}" -v b="${t2:-0}" 'BEGIN { exit !(b > a + 0.2) }' ||
  fail "the race does not run after Start ($t1 then $t2)"
keys Escape; sleep 1               # the menu over the ride freezes it
shot ride_menu
t1=$(eye_time); sleep 2; t2=$(eye_time)
[ -n "$t1" ] && [ "$t1" = "$t2" ] || fail "the ride went on behind the menu ($t1 then $t2)"
keys Escape; sleep 1
t3=$(eye_time)
awk -v a="${t2:-0}" -v b="${t3:-0}" 'BEGIN { exit !(b > a) }' || fail "the ride did not go on after Esc"
# The "Paused" caption: a shot paused and one riding half a second later differ
# there by the caption's white letters.
keys Pause s; sleep 0.5; keys Pause s; sleep 0.5
paused=$(python3 "$lib/video.py" top-bright "$home/screenshot001.png")
riding=$(python3 "$lib/video.py" top-bright "$home/screenshot002.png")
[ "${paused:-0}" -gt 40 ] && [ "${riding:-99}" -lt $((${paused:-0} / 4)) ] ||
  fail "\"Paused\" caption: $paused white pixels paused, $riding riding"
keys Escape
quit_through_quit_screen
check_exit 0
demo="$home/demos/default.trdemo"
head -c 200 "$demo" 2>/dev/null | head -1 | grep -q '^TR05 6 0 1 ' || fail "demo header: $(head -1 "$demo" 2>/dev/null)"
head -c 200 "$demo" 2>/dev/null | sed -n 2p | grep -q '^rabbithill$' || fail "demo track"
contains "gates kept" "$home/config" "slot00=Robot"
contains "gates kept" "$home/config" "slot17=Empty"

# 2. Settings with keys, a click and a drag, and a captured binding, through
# the quit screen into "@config", and back after a restart.
rm -f "$home/lastlog.txt"
game_start --lock-fps 32 --width 800 --height 600
window_wait || exit 1
sleep 1
# "Bike Setup" is the sixth main-menu button, clicked where it is drawn.
click 400 418
shot bike_setup
repeat 15 Down; keys Left         # "Arcade Physics": No
# A click at a fifth of the "Auto Clutch RPMs" bar gives 1000.
click 560 267
shot bike_setup_changed
keys Escape Escape
repeat 7 Down; keys Return        # "Customize Controls"
keys Down Return g                # "Throttle" captures the next key
shot controls
quit_through_quit_screen
check_exit 0
contains "choice written" "$home/config" "arcade=No"
contains "slider written" "$home/config" "auto_clutch_rpms=1000.000000"
grep -qi '^throttle_key=(k)g$' "$home/config" || fail "binding written: $(grep throttle_key "$home/config")"

game_start --lock-fps 32 --width 800 --height 600
window_wait || exit 1
sleep 1
keys Escape t                     # the console, with no menu open
xdotool type --delay 120 '/fov 95'; sleep 0.3
keys Return Up Return             # the same line again from the history
xdotool type --delay 120 '/nosuchcommand'; sleep 0.3
keys Return
shot console
quit_through_quit_screen
check_exit 0
[ "$(grep -c '] fov set$' "$home/lastlog.txt")" = 2 ] || fail "console replies: $(grep -c 'fov set' "$home/lastlog.txt")"
contains "console setting" "$home/config" "fov=95.000000"
contains "read back after a restart" "$home/config" "arcade=No"
contains "read back after a restart" "$home/config" "auto_clutch_rpms=1000.000000"
finish

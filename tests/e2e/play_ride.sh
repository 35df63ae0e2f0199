#!/usr/bin/env bash
# A ride in a real window: the game under its own X server with Mesa's GL, real
# key presses from xdotool, and the picture read from --record-video frames.
# Checks that the picture is drawn and moves, the bike rides, Tab changes the
# view, the screenshot key writes a PNG of the window's size, pause stops the
# ride (the caption itself is checked at a readable size by menus.sh),
# a resize and a hidden window are survived, and the close button ends the
# game with exit code 0 and the configuration written.
# Usage: play_ride.sh GAME_DIR [FOLDER_TO_KEEP_FRAMES]
set -u
game_dir=$(cd "$1" && pwd)
keep=${2:-}
if [ -z "${TALLRUT_XVFB:-}" ]; then
  exec env TALLRUT_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
source "$(dirname "$0")/lib/window.sh"

game_start --track rabbithill --lock-fps 32 --record-video --print-orientation --hidden-hud \
  --width 192 --height 144
window_wait || exit 1
xdotool key Escape                     # the main menu opens over the ride

orientation_wait 16 || fail "the ride never reached the gate drop"
xdotool keydown x                      # throttle, once the gate is down
orientation_wait 21 || fail "the ride never reached 21 s"
xdotool key Tab; sleep 1.5; xdotool key Tab; sleep 0.5
xdotool key s; sleep 0.5               # screenshot
xdotool key Pause; sleep 1; xdotool key s; sleep 0.5; xdotool key Pause; sleep 0.5
xdotool keyup x
xdotool windowsize "$wid" 240 180; sleep 1
xdotool windowunmap "$wid"; sleep 1; xdotool windowmap "$wid"; sleep 1
game_close
check_exit 0

contains "screenshot message" "$home/lastlog.txt" 'Saved "screenshot001.png"'
shot=$(python3 "$lib/video.py" png-size "$home/screenshot001.png")
[ "$shot" = "192x144" ] || fail "screenshot size $shot, expected 192x144"
shot=$(python3 "$lib/video.py" png-size "$home/screenshot002.png")
[ "$shot" = "192x144" ] || fail "no screenshot while paused ($shot)"
contains "window size remembered" "$home/config" "xres=240"
contains "window size remembered" "$home/config" "yres=180"

python3 "$lib/video.py" summary "$scratch/out" $keep >"$scratch/summary.json" || fail "video stream unreadable"
python3 - "$scratch/summary.json" <<'PY' || fail "picture checks"
import json, math, sys
s = json.load(open(sys.argv[1]))
frames, lines, changes = s["frames"], s["lines"], s["changes"]
bad = []
if len(frames) < 200: bad.append("only %d frames" % len(frames))
blank = [i for i, f in enumerate(frames) if f["variance"] < 50 or f["distinct"] < 20]
if len(blank) > len(frames) // 20: bad.append("%d of %d frames blank" % (len(blank), len(frames)))
# While the bike rides (after the gate drop, before the keys of the test) the picture moves.
riding = [i for i, f in enumerate(frames[:-1])
          if 0 < f["lines_before"] <= len(lines) and 16.5 <= lines[f["lines_before"] - 1]["t"] <= 20.5]
moving = sum(1 for i in riding if changes[i] > 1.0)
# (a crash can hold the rider still for a second or two)
if not riding or moving < len(riding) // 2:
    bad.append("the picture changes in only %d of %d riding frames" % (moving, len(riding)))
sizes = {(f["width"], f["height"]) for f in frames}
if (192, 144) not in sizes or (240, 180) not in sizes: bad.append("frame sizes %s" % sorted(sizes))
# The bike rode: the eye moved well away from the gate after the drop.
start = next(l for l in lines if l["t"] >= 16)
ridden = max(lines, key=lambda l: l["t"])
moved = math.dist((start["p0"], start["p2"]), (ridden["p0"], ridden["p2"]))
if moved < 40: bad.append("the eye moved only %.1f ft" % moved)
# Tab: a run of frames with no rider's-eye line between them (chase view).
gaps = [frames[i + 1]["lines_before"] - frames[i]["lines_before"] for i in range(len(frames) - 1)]
longest_no_line = 0
run = 0
for g in gaps:
    run = run + 1 if g == 0 else 0
    longest_no_line = max(longest_no_line, run)
if longest_no_line < 20: bad.append("no chase view seen (longest run without eye lines %d)" % longest_no_line)
# Pause: many lines with the same time, and no video frame written among them.
best, same, at = 0, 0, 0
for i in range(1, len(lines)):
    same = same + 1 if lines[i]["t"] == lines[i - 1]["t"] and lines[i]["t"] > 1 else 0
    if same > best: best, at = same, i
if best < 20: bad.append("pause never held the ride (%d equal times)" % best)
else:
    inside = [f for f in frames if at - best < f["lines_before"] < at]
    if inside: bad.append("%d frames written while paused" % len(inside))
print("frames=%d moved=%.0fft pause_lines=%d chase_frames=%d" % (len(frames), moved, best, longest_no_line))
if bad:
    print("\n".join(bad)); sys.exit(1)
PY
finish

#!/usr/bin/env bash
# A demo played in the window: the runner records three robots, the game plays
# the file named on its command line. Watching a bike that is not the player's,
# all four views are reachable, the next-rider key changes the bike watched, the
# skip key jumps the demo on to the race, and the picture follows the riders.
# Usage: play_demo.sh GAME_DIR
set -u
game_dir=$(cd "$1" && pwd)
if [ -z "${TALLRUT_XVFB:-}" ]; then
  exec env TALLRUT_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
source "$(dirname "$0")/lib/window.sh"

"$game_dir/tallrut-sim" --track sandpit --gates RRR --seconds 25 --record "$scratch/three.trdemo" \
  >"$scratch/sim.txt" 2>&1 || { fail "the runner could not record"; cat "$scratch/sim.txt"; finish; }

game_start "$scratch/three.trdemo" --lock-fps 32 --record-video --width 160 --height 120
window_wait || exit 1
xdotool key Escape                     # the main menu opens over the ride
sleep 1
for _ in $(seq 1 14); do xdotool key slash; sleep 0.1; done   # skip to the gate drop
sleep 2
xdotool key Tab; sleep 1                 # chase
xdotool key Tab; sleep 1                 # free camera
xdotool key Tab; sleep 1                 # back to the rider's eyes
xdotool key bracketright; sleep 1        # the next rider
game_close
check_exit 0

python3 "$lib/video.py" summary "$scratch/out" >"$scratch/summary.json" || fail "video stream unreadable"
python3 - "$scratch/summary.json" <<'PY' || fail "picture checks"
import json, sys
s = json.load(open(sys.argv[1]))
frames, changes = s["frames"], s["changes"]
bad = []
if len(frames) < 100: bad.append("only %d frames" % len(frames))
blank = [f for f in frames if f["variance"] < 50 or f["distinct"] < 20]
if len(blank) > len(frames) // 20: bad.append("%d of %d frames blank" % (len(blank), len(frames)))
# Standing at the gate the picture is still; once skipped to the race it moves.
moving = sum(1 for c in changes[len(changes) // 3:] if c > 1.0)
if moving < len(changes) // 3: bad.append("the picture changes in only %d of %d frames" % (moving, len(changes)))
print("frames=%d moving=%d" % (len(frames), moving))
if bad:
    print("\n".join(bad)); sys.exit(1)
PY
finish

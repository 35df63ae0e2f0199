#!/usr/bin/env bash
# The track editor in a real window, on a copy of a generated track in the home
# folder: Tab reaches the editor; a save of the untouched track; a hill raised
# with the pointer; a timing gate dragged in mode "Timing Gate" (key 9); a second
# save. The second save changed the ground and moved that gate to the map point
# under the pointer; the track's digest changed; the game loads the edited track
# and the runner races robots round it. The picture shows the panel at the left
# and the map beside it.
# Usage: editor.sh GAME_DIR [FOLDER_TO_KEEP_FRAMES]
set -u
game_dir=$(cd "$1" && pwd)
keep=${2:-}
if [ -z "${TALLRUT_XVFB:-}" ]; then
  exec env TALLRUT_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
source "$(dirname "$0")/lib/window.sh"
track="$home/rabbithill"

digest() {
  "$game_dir/tallrut-sim" --track rabbithill --trackinfo >/dev/null 2>&1 || { fail "no trackinfo"; return; }
  grep '^hash=' "$home/rabbithill.trackinfo"
}

mkdir -p "$home"
before=$(digest)

game_start --track rabbithill --editor --lock-fps 32 --record-video --width 640 --height 480
window_wait || finish
xdotool key Escape; sleep 0.5          # the main menu opens over the ride
xdotool key Tab; sleep 1               # first person, then the editor
xdotool key s; sleep 1
[ -s "$track/terrain.png" ] && [ -s "$track/timing_gates" ] || { fail "the first save wrote no track files"; finish; }
cp -r "$track" "$scratch/saved"

# At zoom 1 the window shows half the world's size from top to bottom, centred.
read -r world <<<"$(awk '{ print (2 ^ ($1 + 1)) * $2 }' "$track/terrain.hf")"
to_pixel() { awk -v w="$world" -v x="$1" -v z="$2" 'BEGIN { u = w / 2 / 480; printf "%d %d\n", 320 + (x - w / 2) / u, 240 + (z - w / 2) / u }'; }
to_map() { awk -v w="$world" -v px="$1" -v py="$2" 'BEGIN { u = w / 2 / 480; printf "%.3f %.3f\n", (px - 320) * u + w / 2, (py - 240) * u + w / 2 }'; }

xdotool mousemove --window "$wid" 420 300; sleep 0.3
xdotool mousedown 1; sleep 1.2; xdotool mouseup 1; sleep 0.3

# The first course gate that lies on the map beside the panel.
gate=$(python3 - "$track/timing_gates" "$world" <<'PY'
import re, sys
world = float(sys.argv[2]); u = world / 2 / 480
section = None
for index, line in enumerate(open(sys.argv[1])):
    line = line.strip()
    if line.endswith(":"):
        section, k = line, 0
        continue
    if section != "checkpoints:":
        continue
    m = re.match(r"(\S+) \[(\S+) \S+ (\S+)\]", line)
    px, py = 320 + (float(m.group(2)) - world / 2) / u, 240 + (float(m.group(3)) - world / 2) / u
    if 220 < px < 560 and 60 < py < 420:
        print(k, round(px), round(py)); break
    k += 1
PY
)
[ -n "$gate" ] || { fail "no gate on the visible map"; finish; }
read -r gate_index gate_x gate_y <<<"$gate"
drop_x=$((gate_x + 50)); drop_y=$((gate_y - 30))
xdotool key 9; sleep 0.3
xdotool mousemove --window "$wid" "$gate_x" "$gate_y"; sleep 0.3
xdotool mousedown 1; sleep 0.3
xdotool mousemove --window "$wid" $((gate_x + 25)) $((gate_y - 15)); sleep 0.3
xdotool mousemove --window "$wid" "$drop_x" "$drop_y"; sleep 0.5
xdotool mouseup 1; sleep 0.3
xdotool key s; sleep 1
game_close
check_exit 0
mv "$scratch/out" "$scratch/editor.out"

cmp -s "$scratch/saved/terrain.png" "$track/terrain.png" && fail "the raised hill did not change the saved ground"
cmp -s "$scratch/saved/statues" "$track/statues" || fail "the statues changed without an edit"
read -r want_x want_z <<<"$(to_map "$drop_x" "$drop_y")"
python3 - "$track/timing_gates" "$gate_index" "$want_x" "$want_z" <<'PY' || fail "the dragged gate is not where it was dropped"
import re, sys
gates = [l for l in open(sys.argv[1]).read().split("checkpoints:")[1].split("firstlap:")[0].splitlines() if l.strip()]
m = re.match(r"\S+ \[(\S+) \S+ (\S+)\]", gates[int(sys.argv[2])])
x, z, wx, wz = float(m.group(1)), float(m.group(2)), float(sys.argv[3]), float(sys.argv[4])
print("gate at %.2f %.2f, dropped at %.2f %.2f" % (x, z, wx, wz))
sys.exit(0 if abs(x - wx) < 0.01 and abs(z - wz) < 0.01 else 1)
PY

after=$(digest)
[ -n "$before" ] && [ "$before" != "$after" ] || fail "the digest did not change ($before, $after)"

# The game loads the edited track; the runner races robots round it.
game_start --track rabbithill --lock-fps 32 --width 320 --height 240
window_wait || finish
sleep 3
game_close
check_exit 0
grep -q "Error\|Can't" "$home/lastlog.txt" && { fail "the edited track loaded with errors"; grep "Error\|Can't" "$home/lastlog.txt"; }
"$game_dir/tallrut-sim" --track rabbithill --gates RRR --laps 1 --seconds 300 >"$scratch/race.txt" 2>&1 ||
  fail "the runner failed on the edited track"
grep -q "finished=3/3" "$scratch/race.txt" || { fail "the robots did not finish the edited track"; cat "$scratch/race.txt"; }

python3 "$lib/video.py" summary "$scratch/editor.out" $keep >/dev/null || fail "video stream unreadable"
python3 - "$lib" "$scratch/editor.out" "$drop_x" "$drop_y" <<'PY' || fail "picture checks"
import sys
sys.path.insert(0, sys.argv[1])
from video import read_stream
frames, _ = read_stream(sys.argv[2])
f = frames[-1]
w, h, px = f["width"], f["height"], f["pixels"]
def mean(x0, x1):
    values = [px[(y * w + x) * 3 + c] for y in range(0, h, 4) for x in range(x0, x1, 4) for c in range(3)]
    return sum(values) / len(values)
# The panel's half-black backdrop darkens the map at the left edge.
panel, beside = mean(10, 150), mean(170, 630)
print("panel %.1f, map %.1f" % (panel, beside))
# The dragged gate is drawn where it was dropped: its highlighted (yellow) marker
# lies within a few pixels of the drop, so the map and the pointer agree.
dx, dy = int(sys.argv[3]), int(sys.argv[4])
yellow = [(x, y) for y in range(max(dy - 4, 0), min(dy + 5, h)) for x in range(max(dx - 4, 0), min(dx + 5, w))
          if px[(y * w + x) * 3] > 200 and px[(y * w + x) * 3 + 1] > 150 and px[(y * w + x) * 3 + 2] < 120]
print("marker pixels near the drop: %d" % len(yellow))
sys.exit(0 if panel < beside * 0.75 and yellow else 1)
PY
finish

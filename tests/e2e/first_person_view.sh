#!/usr/bin/env bash
# The rider's-eye view at the gate: the same moment drawn with the rider's own
# body shown and hidden ("Hide 1st Person Rider"). What the body covers, the
# pixels that differ, stays under a tenth of the picture, and it lies along the
# lower edge (the forearms and gloves on the bars), none of it in the upper half.
# Usage: first_person_view.sh GAME_DIR [FOLDER_TO_KEEP_FRAMES]
set -u
game_dir=$(cd "$1" && pwd)
keep=${2:-}
if [ -z "${TALLRUT_XVFB:-}" ]; then
  exec env TALLRUT_XVFB=1 xvfb-run -a -s "-screen 0 640x480x24" bash "$0" "$@"
fi
source "$(dirname "$0")/lib/window.sh"

frame_bytes=$((320 * 240 * 3 + 15))
frames_wanted=40

ride() {  # hide setting, name of the kept stream
  mkdir -p "$home"
  printf 'video_mode=Windowed\nhide_rider=%s\n' "$1" >"$home/config"
  game_start --track rabbithill --hidden-hud --lock-fps 32 --record-video --width 320 --height 240
  window_wait || return 1
  video_close $((frames_wanted * frame_bytes)) 300
  check_exit 0
  mv "$scratch/out" "$scratch/$2"
}

ride No shown.out
ride Yes hidden.out

python3 - "$lib" "$scratch/shown.out" "$scratch/hidden.out" "$frames_wanted" $keep <<'PY' || fail "picture checks"
import sys
sys.path.insert(0, sys.argv[1])
from video import read_stream, save_ppm

shown, _ = read_stream(sys.argv[2])
hidden, _ = read_stream(sys.argv[3])
k = int(sys.argv[4]) - 1
a, b = shown[k], hidden[k]
if len(sys.argv) > 5:
    save_ppm(a, sys.argv[5] + "/shown.ppm")
    save_ppm(b, sys.argv[5] + "/hidden.ppm")
w, h = a["width"], a["height"]
covered = upper = 0
for y in range(h):
    for x in range(w):
        i = (y * w + x) * 3
        if any(abs(a["pixels"][i + c] - b["pixels"][i + c]) > 24 for c in range(3)):
            covered += 1
            upper += y < h // 2
share = covered / (w * h)
print("covered %.3f of the picture, %d pixels in the upper half" % (share, upper))
if covered == 0:
    sys.exit("the rider's forearms are not drawn at all")
if share >= 0.1:
    sys.exit("the rider's body covers %.0f %% of the view" % (100 * share))
if upper > 0:
    sys.exit("the rider's body reaches into the upper half")
PY
finish

#!/usr/bin/env bash
# The look of a track in a real window: a recorded race played back twice in
# the chase view, with roost density 1000 and 0, frames read from
# --record-video. With --lock-fps every frame advances the ride by 4 steps, so
# frame k of both runs shows the same moment. Sky above the horizon and a textured ground in every run; before
# the gate drop the two runs draw the same pictures, after it the roost makes
# them differ.
# Usage: track_look.sh GAME_DIR [FOLDER_TO_KEEP_FRAMES]
set -u
game_dir=$(cd "$1" && pwd)
keep=${2:-}
if [ -z "${TALLRUT_XVFB:-}" ]; then
  exec env TALLRUT_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
source "$(dirname "$0")/lib/window.sh"

"$game_dir/tallrut-sim" --track rabbithill --gates RRRRRR --seconds 22 --seed 5 \
  --record "$scratch/race.trdemo" >"$scratch/sim.txt" 2>&1 ||
  { fail "the runner could not record"; cat "$scratch/sim.txt"; finish; }
start_tick=$(head -1 "$scratch/race.trdemo" | cut -d' ' -f5)
frame_bytes=$((200 * 150 * 3 + 15))
frames_wanted=$((start_tick / 4 + 4 * 32))   # four seconds past the drop

ride() {  # roost density, name of the kept stream
  mkdir -p "$home"
  printf 'video_mode=Windowed\nroost_density=%s\n' "$1" >"$home/config"
  game_start "$scratch/race.trdemo" --lock-fps 32 --record-video --width 200 --height 150
  window_wait || return 1
  xdotool key Escape; sleep 0.3          # the main menu opens over the playback
  xdotool key Tab                        # the chase view, the bike from behind
  video_close $((frames_wanted * frame_bytes)) 900
  check_exit 0
  mv "$scratch/out" "$scratch/$2"
}

ride 1000 roost.out
ride 0 plain.out

python3 - "$lib" "$scratch/roost.out" "$scratch/plain.out" "$start_tick" $keep <<'PY' || fail "picture checks"
import sys
sys.path.insert(0, sys.argv[1])
from video import read_stream, save_ppm

def by_time(path):
    frames, _ = read_stream(path)
    return {k / 32: f for k, f in enumerate(frames)}

def band_stats(frame, top, bottom):
    w, h, px = frame["width"], frame["height"], frame["pixels"]
    values = [px[(y * w + x) * 3:(y * w + x) * 3 + 3] for y in range(int(top * h), int(bottom * h), 2)
              for x in range(0, w, 2)]
    mean = [sum(v[c] for v in values) / len(values) for c in range(3)]
    var = sum(sum((v[c] - mean[c]) ** 2 for c in range(3)) for v in values) / len(values)
    return mean, var

def mean_difference(a, b):
    pa, pb = a["pixels"], b["pixels"]
    return sum(abs(pa[i] - pb[i]) for i in range(0, len(pa), 3)) / (len(pa) / 3)

roost, plain = by_time(sys.argv[2]), by_time(sys.argv[3])
drop = int(sys.argv[4]) / 128
common = sorted(set(roost) & set(plain))
bad = []
if len(common) < 400: bad.append("only %d frames at matching times" % len(common))
# The first seconds hold the menu and the view change, pressed at different moments.
common = [t for t in common if t > 3]
# Sky: the top rows are bluer than red and not one flat colour; ground: the
# bottom rows vary like a texture.
skies = grounds = 0
for t in common:
    (r, g, b), sky_var = band_stats(roost[t], 0.0, 0.12)
    _, ground_var = band_stats(roost[t], 0.75, 1.0)
    skies += b > r + 10 and sky_var > 20
    grounds += ground_var > 60
if skies < len(common) * 0.6: bad.append("sky seen in %d of %d frames" % (skies, len(common)))
if grounds < len(common) * 0.8: bad.append("textured ground in %d of %d frames" % (grounds, len(common)))
# Behind the gate nobody throws dirt: the two runs draw the same; after the
# drop the roost makes them differ.
before = [mean_difference(roost[t], plain[t]) for t in common if 2 < t < drop - 0.5]
# The field throws the most dirt in the first seconds after the drop; between
# the launch and the first turn it is a thin spray, still far from the zero
# difference of identical pictures.
after = [mean_difference(roost[t], plain[t]) for t in common if drop + 0.5 < t < drop + 3.5]
if not before or max(before) > 0.1: bad.append("runs differ before the drop: %s" % (max(before) if before else "no frames"))
differing = sum(1 for d in after if d > 0.25)
if not after or differing < len(after) * 0.5:
    bad.append("roost changed %d of %d frames after the drop" % (differing, len(after)))
if len(sys.argv) > 5:
    for t in (common[len(common) // 4], min(common, key=lambda t: abs(t - drop - 2))):
        save_ppm(roost[t], "%s/roost_%05.1f.ppm" % (sys.argv[5], t))
        save_ppm(plain[t], "%s/plain_%05.1f.ppm" % (sys.argv[5], t))
print("frames=%d skies=%d grounds=%d before_max=%.2f after_differing=%d/%d" % (
    len(common), skies, grounds, max(before) if before else -1, differing, len(after)))
if bad:
    print("; ".join(bad))
    sys.exit(1)
PY
finish

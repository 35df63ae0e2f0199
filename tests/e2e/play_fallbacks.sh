#!/usr/bin/env bash
# The picture without the optional GL features: shader programs, framebuffer
# objects and ground mipmaps switched off in the settings, vertex arrays off and
# flat shading on the command line. The ride still draws and ends cleanly.
# Usage: play_fallbacks.sh GAME_DIR
set -u
game_dir=$(cd "$1" && pwd)
if [ -z "${TALLRUT_XVFB:-}" ]; then
  exec env TALLRUT_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
source "$(dirname "$0")/lib/window.sh"

mkdir -p "$home"
printf 'video_mode=Windowed\nuse_shader=No\nuse_fbo=No\nground_mipmaps=No\n' >"$home/config"
game_start --track sandpit --lock-fps 32 --record-video --novertexarrays --fugly \
  --width 160 --height 120
window_wait || exit 1
xdotool key Escape                     # the main menu opens over the ride
sleep 4
game_close
check_exit 0
contains "settings kept" "$home/config" "use_shader=No"

python3 "$lib/video.py" summary "$scratch/out" >"$scratch/summary.json" || fail "video stream unreadable"
python3 - "$scratch/summary.json" <<'PY' || fail "picture checks"
import json, sys
frames = json.load(open(sys.argv[1]))["frames"]
if len(frames) < 20: sys.exit("only %d frames" % len(frames))
drawn = [f for f in frames if f["variance"] > 50 and f["distinct"] >= 20]
if len(drawn) < len(frames) * 9 // 10: sys.exit("%d of %d frames blank" % (len(frames) - len(drawn), len(frames)))
print("frames=%d" % len(frames))
PY
finish

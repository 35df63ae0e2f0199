#!/usr/bin/env bash
# The status lines show over the title picture too: the game started with
# --connect to a port where no server answers stays on the title screen, and the
# "Contacting server" lines stand at its top left where, before them, only black
# was.
# Usage: title_messages.sh GAME_DIR [FOLDER_TO_KEEP_SCREENS]
set -u
game_dir=$(cd "$1" && pwd)
keep=${2:-}
if [ -z "${TALLRUT_XVFB:-}" ]; then
  exec env TALLRUT_XVFB=1 xvfb-run -a -s "-screen 0 640x480x24" bash "$0" "$@"
fi
source "$(dirname "$0")/lib/window.sh"

# A port just let go: nothing listens there.
port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
game_start --connect "127.0.0.1:$port" --width 640 --height 480
window_wait || finish
for _ in $(seq 1 100); do
  [ "$(grep -c "Contacting server" "$home/lastlog.txt" 2>/dev/null)" -ge 2 ] && break
  sleep 0.1
done
sleep 0.3
"$tools/x_shot" "$scratch/title.png"
[ -n "$keep" ] && cp "$scratch/title.png" "$keep/"
game_close
check_exit 0

python3 - "$lib" "$scratch/title.png" <<'PY' || fail "picture checks"
import sys
sys.path.insert(0, sys.argv[1])
from video import png_rows

width, height, rows = png_rows(sys.argv[2])
def bright(x0, x1, y0, y1):
    return sum(1 for y in range(y0, y1) for x in range(x0, x1) if min(rows[y][3 * x:3 * x + 3]) >= 160)
# Left of the title picture (a centred square of half the height) and above it.
text = bright(0, width // 4, 0, height // 4)
title = bright(width // 2 - height // 8, width // 2 + height // 8, height // 2 - height // 8, height // 2 + height // 8)
print("text pixels", text, "title pixels", title)
if title == 0:
    sys.exit("the title picture is not drawn")
if text < 10:
    sys.exit("no message lines over the title")
PY
finish

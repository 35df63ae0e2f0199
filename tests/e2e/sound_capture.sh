#!/usr/bin/env bash
# The game's sound in a real window. With --record-audio the capture holds
# 1380 bytes (690 stereo frames) for every step the ride ran, sounds while the
# rider revs at the gate and is silent while paused; the device output is not
# opened. Then the game opens SDL's "dummy" output device and runs its mixing
# thread, and on a machine with no audio device it runs silently; every run ends
# with exit code 0.
# Usage: sound_capture.sh GAME_DIR
set -u
game_dir=$(cd "$1" && pwd)
if [ -z "${TALLRUT_XVFB:-}" ]; then
  exec env TALLRUT_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$@"
fi
source "$(dirname "$0")/lib/window.sh"

capture="$scratch/ride.raw"
game_start --track rabbithill --lock-fps 32 --print-orientation --hidden-hud --width 160 --height 120 \
  --record-audio "$capture"
window_wait || exit 1
xdotool key Escape                     # the main menu opens over the ride
orientation_wait 2 || fail "the ride never reached 2 s"
xdotool keydown x; sleep 2; xdotool keyup x
xdotool key Pause; sleep 2; xdotool key Pause; sleep 1
game_close
check_exit 0
contains "capture output opened" "$home/lastlog.txt" "Opening readback audio..."
grep -q "Opening waveOut audio" "$home/lastlog.txt" && fail "the device was opened while capturing"

python3 - "$capture" "$scratch/out" <<'PY' || fail "capture checks"
import sys
data = open(sys.argv[1], "rb").read()
lines = [l for l in open(sys.argv[2], errors="replace") if l.startswith("t=")]
block = 1380
bad = []
if len(data) % block: bad.append("%d bytes is no whole number of blocks" % len(data))
blocks = len(data) // block
# With --lock-fps 32 every frame runs 4 steps; the frames before the menu closed
# ran none, so count the frames from the first one whose time moved on.
times = [float(l.split()[0][2:]) for l in lines]
first = next(i for i, t in enumerate(times) if t > times[0])
steps = 4 * (len(times) - first)
if abs(blocks - steps) > 8: bad.append("%d blocks for about %d steps" % (blocks, steps))
# Loud while revving, then a silent stretch of at least a second (the pause).
second = 128 * block
loudness = [sum(abs(b - 128) for b in data[i:i + second:2]) / (second / 2)
            for i in range(0, len(data) - second, block * 16)]
silent_run, best = 0, 0
for b in data:
    silent_run = silent_run + 1 if b == 128 else 0
    best = max(best, silent_run)
if max(loudness) < 1.0: bad.append("never loud: %.2f" % max(loudness))
if best < second: bad.append("no silent second (longest %d bytes)" % best)
print("blocks=%d steps~%d loudest=%.2f silent_bytes=%d" % (blocks, steps, max(loudness), best))
if bad:
    print("\n".join(bad)); sys.exit(1)
PY

# The system's output: SDL's dummy device, mixed by the game's own thread.
rm -f "$home/lastlog.txt"
SDL_AUDIODRIVER=dummy game_start --track rabbithill --lock-fps 32 --width 160 --height 120
window_wait || exit 1
sleep 2
game_close
check_exit 0
for line in "Waveout rate: 22050" "Waveout mixahead: 125" "Audio opened!" "Audio thread begin" \
  "Closing audio" "Audio thread end"; do
  contains "device output" "$home/lastlog.txt" "$line"
done

# No device at all: the game goes on silently.
rm -f "$home/lastlog.txt"
SDL_AUDIODRIVER=no-such-driver game_start --track rabbithill --lock-fps 32 --width 160 --height 120
window_wait || exit 1
sleep 1
game_close
check_exit 0
contains "no device" "$home/lastlog.txt" "No audio device"
finish

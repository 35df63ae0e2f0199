#!/usr/bin/env bash
# Some 10000 one-byte datagrams a second from 64 unknown ports while the riders
# connect: they still get in and race, and nearly every newcomer's CONNECT
# (five a second) is answered.
# Usage: online_hostile_strangers.sh GAME_DIR
game_dir=$1
source "$(dirname "$0")/lib/online.sh"
online_hostile strangers
grep -q "sent=[1-9][0-9][0-9][0-9]" "$scratch/hostile.log" || { echo "FAIL: no flood: $(cat "$scratch/hostile.log")"; exit 1; }
python3 - "$scratch/hostile.log" <<'PY' || exit 1
import re, sys
counts = dict(re.findall(r"(\w+)=(\d+)", open(sys.argv[1]).read().splitlines()[-1]))
probes, accepted = int(counts["probes"]), int(counts["accepted"])
print(f"newcomers let in during the flood: {accepted} of {probes}")
sys.exit(0 if probes >= 20 and accepted >= 0.8 * probes else 1)
PY
exit 0

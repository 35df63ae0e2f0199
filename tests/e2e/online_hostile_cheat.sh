#!/usr/bin/env bash
# A rider that claims absurd gate crossings (the final lap's end one tick after
# the start, indexes past any course), chats a forged log line with an escape
# sequence and then stays connected without a state: the honest riders' race
# still finishes with their own results, the cheat is not among the finishers
# and the log has no forged line and no control character.
# Usage: online_hostile_cheat.sh GAME_DIR
game_dir=$1
source "$(dirname "$0")/lib/online.sh"
riders_seen='[34]'
online_hostile cheat
grep -q "crossings=[1-9]" "$scratch/hostile.log" || { echo "FAIL: the cheat claimed nothing"; exit 1; }
grep -q "Cheat finished" "$scratch/server.log" && { echo "FAIL: the cheat finished"; grep finished "$scratch/server.log"; exit 1; }
for rider in "${riders[@]}"; do
  grep -q "Rider $rider finished: 1 laps" "$scratch/server.log" ||
    { echo "FAIL: rider $rider did not finish on the server"; tail -20 "$scratch/server.log"; exit 1; }
done
grep -q "Race [0-9]* over: every rider still riding is silent" "$scratch/server.log" ||
  { echo "FAIL: the race was not over for the honest riders"; tail -20 "$scratch/server.log"; exit 1; }
grep -q '^\[[^]]*\] Chat Cheat: hello\\x0a\[2026' "$scratch/server.log" ||
  { echo "FAIL: the chat line is not escaped: $(grep -a -A1 'Chat Cheat' "$scratch/server.log")"; exit 1; }
grep -q "Forged: every rider" <(grep -av "Chat Cheat" "$scratch/server.log") && { echo "FAIL: a forged log line"; exit 1; }
LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$scratch/server.log" && { echo "FAIL: control characters in the log"; exit 1; }
exit 0

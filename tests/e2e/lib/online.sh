# Sourced by the online end-to-end scripts: a race server on a free loopback
# port and three headless scripted riders racing one lap of the test track
# "strip" (eight gates in a straight line), each in its own home folder, each
# recording a demo and sending two chat lines. Call
# online_race with the port the riders connect to (the server's, or a relay's
# in front of it); then online_check compares what the riders saw.
source "$(dirname "${BASH_SOURCE[0]}")/runner_home.sh"

riders=(11 22 33)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; [ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$scratch"' EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

homes_make() {
  local home
  for home in server home11 home22 home33; do
    "$game_dir/../tools/strip_track" "$scratch/$home/Tallrut" || { echo "FAIL: strip_track"; exit 1; }
  done
}

server_start() {  # further options for the server
  homes_make
  server_port=$(free_port)
  XDG_DATA_HOME="$scratch/server" "$game_dir/tallrut-server" --port "$server_port" --track strip \
    --laps 1 --start-delay 8 "$@" >"$scratch/server.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do
    grep -q "Listening on UDP port" "$scratch/server.log" && return 0
    sleep 0.1
  done
  echo "FAIL: the server did not start: $(cat "$scratch/server.log")"
  exit 1
}

online_race() {
  local port=$1 rider
  local clients=()
  for rider in "${riders[@]}"; do
    # Each rider opens the throttle its own amount from the gate drop on.
    case $rider in 11) throttle=1 ;; 22) throttle=0.8 ;; *) throttle=0.6 ;; esac
    printf '0 0 %s 0 0 0 0 0 0 0\n' "$throttle" >"$scratch/input$rider"
    XDG_DATA_HOME="$scratch/home$rider" timeout 120 "$game_dir/tallrut-sim" --connect "127.0.0.1:$port" \
      --gates H --input "$scratch/input$rider" --rider "$rider" --record "$scratch/demo$rider.trdemo" --seconds 90 \
      --chat "hello from $rider" --chat "bye from $rider" >"$scratch/out$rider" 2>&1 &
    clients+=($!)
  done
  for k in 0 1 2; do
    wait "${clients[$k]}" || { echo "FAIL: rider ${riders[$k]} exited $?: $(tail -5 "$scratch/out${riders[$k]}")"; exit 1; }
  done
}

online_check() {
  local rider other first
  for rider in "${riders[@]}"; do
    grep -q "results=written" "$scratch/out$rider" ||
      { echo "FAIL: rider $rider has no results:"; grep -v '^message: Send' "$scratch/out$rider"
        tail -40 "$scratch/server.log"; exit 1; }
    # A hostile rider of its own (online_hostile cheat) never finishes.
    grep -Eq "finished=3/${riders_seen:-3}" "$scratch/out$rider" ||
      { echo "FAIL: rider $rider did not see three finishes: $(grep -v '^message: Send' "$scratch/out$rider")"; tail -30 "$scratch/server.log"; exit 1; }
  done
  # Every rider's results file agrees but for the date; every rider's crossings
  # agree with what the others were told of them.
  first=${riders[0]}
  for rider in "${riders[@]}"; do
    [ -s "$scratch/home$rider/Tallrut/results.txt" ] || { echo "FAIL: no results.txt for $rider"; exit 1; }
    sed 's/|Date=[0-9]*//' "$scratch/home$rider/Tallrut/results.txt" >"$scratch/results$rider"
    cmp -s "$scratch/results$first" "$scratch/results$rider" ||
      { echo "FAIL: results of $first and $rider differ"; diff "$scratch/results$first" "$scratch/results$rider"
        tail -40 "$scratch/server.log"; exit 1; }
    for other in "${riders[@]}"; do
      a=$(grep "^rider .* number=$other " "$scratch/out$rider" | sed 's/.*crossings=//')
      b=$(grep "^rider .* number=$other " "$scratch/out$first" | sed 's/.*crossings=//')
      [ -n "$a" ] && [ "$a" = "$b" ] ||
        { echo "FAIL: crossings of $other seen by $rider ($a) and by $first ($b) differ"
          tail -40 "$scratch/server.log"; exit 1; }
    done
  done
  # Every chat line reaches every rider once, each sender's in the order sent.
  for rider in "${riders[@]}"; do
    for other in "${riders[@]}"; do
      lines=$(grep -E "^message: Rider $other: (hello|bye) from $other$" "$scratch/out$rider" | sed 's/^message: //')
      expected=$(printf 'Rider %s: hello from %s\nRider %s: bye from %s' "$other" "$other" "$other" "$other")
      [ "$lines" = "$expected" ] ||
        { echo "FAIL: rider $rider got chat of $other as: $lines"; exit 1; }
    done
  done
  # Each demo shows all three bikes moving: the played-back riders travel.
  for rider in "${riders[@]}"; do
    # The three riders' own slots (a hostile rider may hold one of the first three).
    slots=$(sed -En 's/^rider slot=([0-9]+) number=(11|22|33) .*/\1/p' "$scratch/out$rider")
    [ "$(echo $slots | wc -w)" = 3 ] || { echo "FAIL: rider $rider saw the riders in slots: $slots"; exit 1; }
    for slot in $slots; do
      XDG_DATA_HOME="$scratch/home$rider" "$game_dir/tallrut-sim" --play "$scratch/demo$rider.trdemo" \
        --seconds 30 --trace "$slot" >"$scratch/trace" ||
        { echo "FAIL: demo of $rider does not play"; exit 1; }
      python3 - "$scratch/trace" <<'PY' || { echo "FAIL: rider in slot $slot of the demo of $rider does not move"; exit 1; }
import re, sys
points = [tuple(float(v) for v in re.search(r"x=(\S+) y=\S+ z=(\S+)", line).groups())
          for line in open(sys.argv[1]) if line.startswith("trace ")]
xs, zs = [p[0] for p in points], [p[1] for p in points]
sys.exit(0 if points and max(xs) - min(xs) + max(zs) - min(zs) > 100 else 1)
PY
    done
  done
}

# The race of online_race with a hostile peer (lib/hostile_peer.py ATTACK)
# working on the server from before the riders come until after they leave;
# then online_check.
online_hostile() {
  local attack=$1
  server_start
  python3 "$(dirname "${BASH_SOURCE[0]}")/hostile_peer.py" "$attack" "$server_port" "$scratch/server.log" \
    2>"$scratch/hostile.log" &
  pids+=($!)
  sleep 1.5  # the attack is under way before the first rider comes
  online_race "$server_port"
  kill -0 "${pids[-1]}" || { echo "FAIL: the hostile peer stopped: $(tail -5 "$scratch/hostile.log")"; exit 1; }
  online_check
}

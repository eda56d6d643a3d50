#!/usr/bin/env bash
# The network line across a slow network of the test's own (tests/netem/rig.sh): ser2net with
# simulated UPSes on one side, ups-output-cli on the other, over RFC 2217 and raw TCP, each
# accepter with tcp(nodelay). A grid of round trips (±30 % jitter each way) and losses, each
# cell a rig of its own, all cells at once; in each cell every dialect on both schemes, with the
# simulator paced at 2400 baud and not. Each of these takes 4 detections and 4 settings, on four
# lines at once (four simulators, four accepters), a detection and then a setting on each.
#
# It fails when any run reports a wrong result: a dialect, voltage or offer list that is not the
# simulator's, a setting reported accepted or refused that the simulator did not accept or refuse
# (or a set frame the simulator did not get as asked), a frame of another dialect's setting.
# It also fails when, in a cell marked for it, a dialect, scheme and pacing has fewer than 3 of 4
# detections or of 4 settings that succeed. The paced simulators refuse settings, the others accept them.
#
# Usage: slow_network_test.sh BUILD_DIR   (root; skipped, 77, when not root unless CI is set)
# SLOW_NETWORK_CELLS="name:rtt:loss:checked ..." replaces the grid, for a look at one cell.
set -euo pipefail
build=${1:?usage: slow_network_test.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
cli="$build/tools/ups-output-cli"
sim="$build/tools/ups-sim"
# shellcheck source=tests/netem/rig.sh
source "$here/rig.sh"

why=$(rig_check)
if [ -n "$why" ]; then
  if [ -n "${CI:-}" ]; then
    echo "FAIL: the slow-network rig cannot run in CI: $why"
    exit 1
  fi
  echo "skipped: $why"
  exit 77
fi
trap rig_down_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# name:round-trip ms:loss %:whether 3 of 4 must succeed. Up to 900 ms with 2 % loss and 1500 ms
# without loss the line must work; beyond, it must only never be wrong. A round trip A/B
# changes between A and B every 4 s during the runs, on wirefilter's management socket: what
# the line learnt of the network goes stale under it.
# The slowest first: they start their runs first.
cells=${SLOW_NETWORK_CELLS:-"c1500l:1500:2:no c1500:1500:0:yes cvary:300/1500:2:no
  c1100:1100:2:no c900:900:2:yes c600:600:2:yes c200:200:2:yes c20:20:0:yes"}
runs=1 # a line; four lines a dialect, scheme and pacing
# Each run is bounded well above the slowest detection and setting across 1500 ms.
run_limit=120

# The simulators: present voltage 220, each set to 230, with the frame each dialect sends for it.
declare -A set_frame=(
  [sov]="7E 30 30 53 30 30 36 53 4F 56 32 33 30"
  [par]="7E 30 30 53 30 31 31 50 41 52 30 30 30 33 30 30 45 36"
  [hex]="7E 30 30 53 30 30 38 48 45 58 00 03 00 E6 97")

# One line's runs, one after another (ser2net takes one client a line): detections, then
# settings. Each run leaves its exit code, its JSON and where the simulator's log stood before
# it, so that the log between two runs is what the simulator got and did during the first.
run_line() {
  local dir=$1 client=$2 url=$3 simlog=$4 child=
  trap '[ -n "$child" ] && kill "$child" 2>/dev/null; exit 143' TERM
  local kind i code
  for kind in detect set; do
    for i in $(seq 1 "$runs"); do
      local run="$dir/$kind-$i"
      stat -c %s "$simlog" >"$run.start"
      local args=(detect --device "$url" --json)
      [ "$kind" = set ] && args=(set 230 --device "$url" --json --yes)
      timeout "$run_limit" ip netns exec "$client" "$cli" "${args[@]}" \
        >"$run.json" 2>"$run.err" </dev/null &
      child=$!
      code=0
      wait "$child" || code=$?
      child=
      echo "$code" >"$run.code"
    done
  done
  stat -c %s "$simlog" >"$dir/end"
}

# Each cell's lines: "DIALECT SCHEME PACE LINE PORT", one a line.
cell_lines() {
  local port=4000 dialect scheme pace half
  for dialect in sov par hex; do
    for scheme in rfc2217 tcp; do
      for pace in paced free; do
        for half in a b c d; do
          port=$((port + 1))
          echo "$dialect $scheme $pace $half $port"
        done
      done
    done
  done
}

# First every cell's network and simulators, all starting at once; then, cell by cell, the
# accepters and the runs.
for cell in $cells; do
  IFS=: read -r name rtt loss checked <<<"$cell"
  rig_up "$name" "${rtt%/*}" "$loss"
  if [[ $rtt == */* ]]; then
    (while :; do
      for step in "${rtt#*/}" "${rtt%/*}"; do
        sleep 4
        # Once the rig is being taken down its socket is gone: nothing to tell then.
        rig_delay "$name" "$step" 2>/dev/null ||
          { [ -S "$RIG_FOLDER/$name/wirefilter.mgmt" ] && : >"$RIG_FOLDER/$name/no-change"
            exit 0; }
      done
    done) &
    rig_pids+=("$!")
  fi
  server=$(rig_server "$name")
  while read -r dialect scheme pace half port; do
    line="$RIG_FOLDER/$name/$dialect-$scheme-$pace-$half"
    mkdir -p "$line"
    args=(--dialect "$dialect" --voltage 220 --log "$line/sim.log")
    if [ "$pace" = paced ]; then args+=(--pace --set refuse); fi
    rig_spawn ip netns exec "$server" "$sim" "${args[@]}" >"$line/device" 2>"$line/sim.err"
  done < <(cell_lines)
done

runners=()
for cell in $cells; do
  IFS=: read -r name rtt loss checked <<<"$cell"
  server=$(rig_server "$name")
  client=$(rig_client "$name")
  yaml="%YAML 1.1
---
"
  lines=()
  while read -r dialect scheme pace half port; do
    line="$RIG_FOLDER/$name/$dialect-$scheme-$pace-$half"
    rig_await test -s "$line/device" ||
      { echo "FAIL: ups-sim did not start: $(cat "$line/sim.err")"; exit 1; }
    accepter="tcp(nodelay),$RIG_SERVER_ADDRESS,$port"
    settings=2400n81
    if [ "$scheme" = rfc2217 ]; then
      accepter="telnet(rfc2217),$accepter"
      settings=9600n81 # the client sets the line
    fi
    yaml+="connection: &$dialect-$scheme-$pace-$half
    accepter: $accepter
    enable: on
    connector: serialdev,$(cat "$line/device"),$settings,local
"
    echo "$dialect $scheme $pace $checked ${set_frame[$dialect]}" >"$line/what"
    lines+=("$line $scheme://$RIG_SERVER_ADDRESS:$port")
  done < <(cell_lines)
  printf '%s' "$yaml" >"$RIG_FOLDER/$name/ser2net.yaml"
  rig_spawn ip netns exec "$server" /usr/sbin/ser2net -n -d -u -c "$RIG_FOLDER/$name/ser2net.yaml" \
    -P "$RIG_FOLDER/$name/ser2net.pid" >"$RIG_FOLDER/$name/ser2net.log" 2>&1
  # ser2net writes its pid file once its accepters listen.
  rig_await test -s "$RIG_FOLDER/$name/ser2net.pid" ||
    { echo "FAIL: ser2net did not start: $(cat "$RIG_FOLDER/$name/ser2net.log")"; exit 1; }
  # The round trip as the runs meet it, measured beside them.
  (echo "$name: round trip ${rtt} ms ±30 %, ${loss} % loss each way, measured $(rig_rtt_ms "$name") ms" \
    >"$RIG_FOLDER/$name/measured") &
  runners+=("$!")
  rig_pids+=("$!")
  for entry in "${lines[@]}"; do
    read -r line url <<<"$entry"
    run_line "$line" "$client" "$url" "$line/sim.log" &
    runners+=("$!")
    rig_pids+=("$!")
  done
done
for runner in "${runners[@]}"; do
  wait "$runner"
done

cat "$RIG_FOLDER"/*/measured
for cell in $cells; do
  name=${cell%%:*}
  if [ -e "$RIG_FOLDER/$name/no-change" ]; then
    echo "FAIL: $name: wirefilter did not take a change of the round trip"
    exit 1
  fi
done
python3 "$here/judge_runs.py" "$RIG_FOLDER" "$runs"

#!/usr/bin/env bash
# The rfc2217-detection-200ms line: the detection of rfc2217-detection (a PAR UPS, ups-sim
# --pace, through ser2net over RFC 2217) across the slow network of tests/netem/rig.sh at a
# 200 ms round trip, without jitter or loss, so that the figure is the line's own. Its model is
# rfc2217-detection's plus the round trips the detection needs, at the round trip measured on
# the rig (rtt_ms=). Without root, or the rig's tools, the line says it was not measured and why.
# Usage: bench/rig_detection.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench/rig_detection.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
name=rfc2217-detection-200ms
# shellcheck source=tests/netem/rig.sh
source "$here/../tests/netem/rig.sh"

why=$(rig_check)
if [ -n "$why" ]; then
  echo "$name not measured: $why"
  exit 0
fi
trap rig_down_all EXIT
rig_up bench 200 0 0 >&2
server=$(rig_server bench)
dir="$RIG_FOLDER/bench"
rig_spawn ip netns exec "$server" "$build/tools/ups-sim" --pace --quiet --dialect par \
  --voltage 230 >"$dir/device" 2>"$dir/sim.err"
rig_await test -s "$dir/device" || { echo "$name failed: ups-sim did not start" && exit 1; }
cat >"$dir/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &ups
    accepter: telnet(rfc2217),tcp(nodelay),$RIG_SERVER_ADDRESS,3333
    enable: on
    connector: serialdev,$(cat "$dir/device"),9600n81,local
YAML
rig_spawn ip netns exec "$server" /usr/sbin/ser2net -n -d -u -c "$dir/ser2net.yaml" \
  -P "$dir/ser2net.pid" >"$dir/ser2net.log" 2>&1
rig_await test -s "$dir/ser2net.pid" || { echo "$name failed: ser2net did not start" && exit 1; }
rtt=$(rig_rtt_ms bench)
ip netns exec "$(rig_client bench)" "$build/bench/ups_bench" --across \
  "rfc2217://$RIG_SERVER_ADDRESS:3333" "$rtt"

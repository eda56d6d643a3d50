# shellcheck shell=bash
# A slow network of its own, to be sourced by bash: two network namespaces, each with the tap
# interface of a vde_switch of its own, the two switches joined by wirefilter, which delays
# (with jitter) and loses packets each way. ser2net and the simulators run in the server's
# namespace (10.250.0.1), the client in the other (10.250.0.2); no packet leaves the two.
# Everything made is recorded and taken down by rig_down_all, which the caller traps on EXIT.
#
#   rig_check                      empty when this machine can make a rig, else why not
#   rig_up NAME RTT_MS LOSS_PCT [JITTER_PCT]
#                                  a rig named NAME (a short word): RTT_MS the round trip (half
#                                  of it added each way, give or take JITTER_PCT of that, 30 by
#                                  default), LOSS_PCT the loss each way
#   rig_delay NAME RTT_MS [JITTER_PCT]   the same changed during a run
#   rig_manage NAME COMMAND        a command on wirefilter's management socket
#   rig_server NAME / rig_client NAME    the namespaces, for ip netns exec
#   rig_rtt_ms NAME                the median of 7 TCP handshakes client to server, in ms
#   rig_down_all                   every process the rigs started ended, every namespace removed
#
# The tap is made by the vde_switch started inside its namespace, so that the interface is
# born there and never exists in the machine's own namespace. The switches and wirefilter
# talk over Unix sockets in the rig's folder. wirefilter runs without its FIFO (--nofifo): with
# it, a packet waits behind every slower one before it, and with a dozen connections on one wire
# each way's delay is then nearly its most, not the delay asked give or take the jitter.

RIG_SERVER_ADDRESS=10.250.0.1
RIG_CLIENT_ADDRESS=10.250.0.2
RIG_FOLDER=${RIG_FOLDER:-}
rig_pids=()
rig_namespaces=()

rig_check() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces and tap interfaces)"; return; }
  local tool
  for tool in ip vde_switch wirefilter /usr/sbin/ser2net python3; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps)"; return; }
  done
  [ -c /dev/net/tun ] || { echo "/dev/net/tun is missing: no tap interfaces here"; return; }
  local probe="upsrig-probe-$$"
  if ! ip netns add "$probe" 2>/dev/null; then
    echo "ip netns add fails here: no network namespaces"
    return
  fi
  ip netns del "$probe"
}

# Waits up to 5 s for a condition (a command) to hold; false when it does not.
rig_await() {
  local tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ "$tries" -lt 250 ] || return 1
    sleep 0.02
  done
}

rig_server() { echo "upsrig-$$-$1-s"; }
rig_client() { echo "upsrig-$$-$1-c"; }

# The wirefilter argument of a round trip: half of it each way, give or take a share of that.
rig_delay_arg() {
  local half=$(($1 / 2)) jitter=${2:-30}
  echo "$half+$((half * jitter / 100))"
}

rig_up() {
  local name=$1 rtt=$2 loss=$3 jitter=${4:-30}
  if [ -z "$RIG_FOLDER" ]; then
    RIG_FOLDER=$(mktemp -d /tmp/ups-rig-XXXXXX)
  fi
  local dir="$RIG_FOLDER/$name" side ns address tap
  mkdir -p "$dir"
  for side in s c; do
    ns="upsrig-$$-$name-$side"
    address=$RIG_SERVER_ADDRESS
    [ "$side" = c ] && address=$RIG_CLIENT_ADDRESS
    tap="tap-$side"
    ip netns add "$ns" || return 1
    rig_namespaces+=("$ns")
    ip netns exec "$ns" vde_switch --sock "$dir/switch-$side" --tap "$tap" --daemon \
      --pidfile "$dir/switch-$side.pid" </dev/null >/dev/null 2>"$dir/switch-$side.log" ||
      { echo "vde_switch did not start: $(cat "$dir/switch-$side.log")" >&2; return 1; }
    rig_await test -s "$dir/switch-$side.pid" || { echo "vde_switch wrote no pid" >&2; return 1; }
    rig_pids+=("$(cat "$dir/switch-$side.pid")")
    rig_await ip netns exec "$ns" ip link show "$tap" >/dev/null 2>&1 ||
      { echo "vde_switch made no $tap in $ns" >&2; return 1; }
    ip netns exec "$ns" ip link set lo up
    ip netns exec "$ns" ip addr add "$address/24" dev "$tap"
    ip netns exec "$ns" ip link set "$tap" up
  done
  # Each side knows the other's link address beforehand, as on a routed path whose far end is
  # the router next door: ARP would otherwise cost a slow round trip before a first connection.
  local server_mac client_mac
  server_mac=$(ip netns exec "upsrig-$$-$name-s" cat /sys/class/net/tap-s/address)
  client_mac=$(ip netns exec "upsrig-$$-$name-c" cat /sys/class/net/tap-c/address)
  ip netns exec "upsrig-$$-$name-c" ip neigh replace "$RIG_SERVER_ADDRESS" lladdr "$server_mac" \
    dev tap-c nud permanent
  ip netns exec "upsrig-$$-$name-s" ip neigh replace "$RIG_CLIENT_ADDRESS" lladdr "$client_mac" \
    dev tap-s nud permanent
  wirefilter --vde-plug "$dir/switch-s:$dir/switch-c" --delay "$(rig_delay_arg "$rtt" "$jitter")" \
    --loss "$loss" --nofifo --mgmt "$dir/wirefilter.mgmt" --daemon --pidfile "$dir/wirefilter.pid" \
    </dev/null >/dev/null 2>"$dir/wirefilter.log" ||
    { echo "wirefilter did not start: $(cat "$dir/wirefilter.log")" >&2; return 1; }
  rig_await test -s "$dir/wirefilter.pid" || { echo "wirefilter wrote no pid" >&2; return 1; }
  rig_pids+=("$(cat "$dir/wirefilter.pid")")
  rig_await test -S "$dir/wirefilter.mgmt" || { echo "wirefilter has no socket" >&2; return 1; }
}

rig_delay() {
  rig_manage "$1" "delay $(rig_delay_arg "$2" "${3:-30}")"
}

# One command on wirefilter's management socket; false, with its answer on stderr, unless it
# answers 1000 (success).
rig_manage() {
  python3 - "$RIG_FOLDER/$1/wirefilter.mgmt" "$2" <<'PYTHON'
import re, socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(5)
s.connect(sys.argv[1])
def until(pattern):
    text = b""
    while not re.search(pattern, text):
        chunk = s.recv(4096)
        if not chunk:
            break
        text += chunk
    return text.decode("utf-8", "replace")
until(rb"\$ $")
s.sendall(sys.argv[2].encode() + b"\n")
answer = until(rb"(?m)^\d{4} .*$")
code = re.search(r"(?m)^(\d{4}) ", answer)
if not code or code.group(1) != "1000":
    sys.exit(f"wirefilter: {sys.argv[2]}: {answer.strip()}")
PYTHON
}

# A handshake to a port nothing listens on is answered by a reset: one round trip each.
rig_rtt_ms() {
  ip netns exec "$(rig_client "$1")" python3 - "$RIG_SERVER_ADDRESS" <<'EOF'
import socket, statistics, sys, time
samples = []
for _ in range(7):
    s = socket.socket()
    s.settimeout(10)
    start = time.monotonic()
    try:
        s.connect((sys.argv[1], 9))
    except (ConnectionRefusedError, TimeoutError, OSError):
        pass
    samples.append((time.monotonic() - start) * 1000)
    s.close()
print(round(statistics.median(samples)))
EOF
}

# Starts a command in the background and records its pid, for rig_down_all.
rig_spawn() {
  "$@" &
  rig_pids+=("$!")
}

rig_down_all() {
  local pid ns
  for pid in "${rig_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${rig_pids[@]}"; do
    # The daemons are not this shell's children: wait for them through /proc.
    local tries=0
    while [ -e "/proc/$pid" ] && [ "$tries" -lt 100 ]; do
      sleep 0.02
      tries=$((tries + 1))
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  for ns in "${rig_namespaces[@]}"; do
    ip netns del "$ns" 2>/dev/null || true
  done
  rig_pids=()
  rig_namespaces=()
  if [ -n "$RIG_FOLDER" ] && [ -z "${RIG_KEEP:-}" ]; then
    rm -rf "$RIG_FOLDER"
  fi
}

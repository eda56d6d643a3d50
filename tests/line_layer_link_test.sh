#!/usr/bin/env bash
# What a program on the link and the protocol links: the serial lines and nothing more, so no
# message catalogue, no port bindings and their files, no account lookups, no words for a person.
# The command-line program, which does link them, shows that the symbols looked for are the
# right ones.
# Usage: line_layer_link_test.sh LINE_LAYER_PROGRAM UPS_SIM UPS_OUTPUT_CLI
set -euo pipefail
program=$1
simulator=$2
cli=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# gettext and its domain, the language unit, the bindings, files and accounts, the words, and the
# port helper's client on the system bus.
above='Language::|[^_]gettext|textdomain|Serial::DevicePath|Serial::ResolvePort|Platform::|OpenFailure|NetworkNameProblemText|NetworkDescription|sd_bus_'

# A sanitizer's runtime defines its own copies of C library calls (textdomain among them) to watch
# them: those are the runtime's, not a sign that the program calls them, and are left out.
ours() {
  local symbols intercepted
  symbols=$(nm -C "$1")
  intercepted=$(sed -n 's/.* __interceptor_\(.*\)$/\1/p' <<<"$symbols" | sort -u)
  grep -vE '__interceptor_|__interception::' <<<"$symbols" |
    awk -v names="$intercepted" 'BEGIN { split(names, list, "\n"); for (i in list) skip[list[i]] = 1 }
                                  !($NF in skip)'
}

for binary in "$program" "$simulator"; do
  found=$(ours "$binary" | grep -E "$above" || true)
  [ -z "$found" ] || fail "$(basename "$binary") links what is above the lines:"$'\n'"$found"
done
symbols=$(nm -C "$cli")
for symbol in Language:: Serial::DevicePath OpenFailure Platform::OpenThroughHelper sd_bus_call; do
  grep -qF "$symbol" <<<"$symbols" || fail "ups-output-cli shows no $symbol"
done

# The line layer's facts reach such a program without words.
told=$("$program" /nonexistent/tty 2>&1) && fail "opening a missing device succeeded"
[ "$told" = "os: ENOENT (2)" ] || fail "a missing device told as '$told'"

[ "$failures" -eq 0 ] && echo "ok"
exit "$failures"

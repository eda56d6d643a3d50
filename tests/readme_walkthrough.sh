#!/usr/bin/env bash
# Follows README.md on a fresh clone, as a new user would: every command block that has a
# walk-through comment before it is run, in the order the README gives, from the clone's root.
# The blocks are read from the README itself, so the two cannot drift apart.
#
#   <!-- walkthrough: run -->                     run it; it must succeed
#   <!-- walkthrough: run, OPTION, ... -->        the same, with these options:
#       installs                 it changes the machine: run only as root and with
#                                UPS_WALKTHROUGH_SYSTEM=1, as CI does on its fresh machine
#       after the install        it uses the installed programs: skipped when no install ran
#       /dev/ttyUSB0 simulated   /dev/ttyUSB0 names a simulated PAR UPS at 220 V
#       at the end               run it after every other block (taking an install back)
#   <!-- walkthrough: background until "TEXT" --> start it and go on once its output holds TEXT;
#                                                 it must still be running at the end
#   <!-- walkthrough: background until "TEXT", not yet built: PATH ... -->
#                                the same, and none of the PATHs (in the clone) may be there
#                                yet when TEXT comes: what the block had no need to build
#   <!-- walkthrough: skip: REASON -->            say it is skipped, and why
#
# Blocks without a comment (a file tree, figures) are not run. Every block gets stdin from
# /dev/null (so no program asks a question) and Qt's offscreen platform (so a window needs no
# display), and /tmp/ups becomes a path of this run's own, so that a simulator another run left
# on this machine is not disturbed. As root, apt answers its own question with yes, and sudo
# fails: root needs none, and a server's root may have none. The time each background block
# took to be ready is shown.
#
# Usage: tests/readme_walkthrough.sh [REPOSITORY]   (default: the repository holding this script)
set -euo pipefail
repo=${1:-$(git -C "$(dirname "$0")" rev-parse --show-toplevel)}
work=$(mktemp -d)
clone="$work/clone"
backgrounds=()
cleanup() {
  for pid in "${backgrounds[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
  [ -n "${UPS_WALKTHROUGH_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
say() { printf '%s\n' "$*"; }
indent() { sed 's/^/    /'; }

git clone --quiet "$repo" "$clone"
say "walk-through of README.md in a fresh clone of $repo at $(git -C "$clone" rev-parse --short HEAD)"

# Cut the README into blocks: each block to blocks/N, and one line "N<TAB>LINE<TAB>MARKER" to the
# index, MARKER being the comment's text or empty. A comment that no block follows is an error.
mkdir "$work/blocks"
awk -v dir="$work/blocks" '
  function finish() {
    if (inblock) { printf "%d\t%d\t%s\n", n, start, marker; close(file) }
    inblock = 0; fenced = 0; marker = ""; pending = 0
  }
  function begin() {
    n++; start = NR; file = dir "/" n; inblock = 1; blanks = 0
    if (pending) { marker = pendingtext } else { marker = "" }
    pending = 0
  }
  fenced && /^```/ { finish(); next }
  fenced { print > file; next }
  inblock && /^$/ { blanks++; next }
  inblock && /^    / { while (blanks > 0) { print "" > file; blanks-- } sub(/^    /, ""); print > file; next }
  inblock { finish() }
  /^<!-- walkthrough: .* -->$/ {
    if (pending) { print "README.md:" pendingline ": walk-through comment without a block" > "/dev/stderr"; exit 1 }
    pending = 1; pendingline = NR; pendingtext = $0
    sub(/^<!-- walkthrough: /, "", pendingtext); sub(/ -->$/, "", pendingtext)
    next
  }
  /^$/ { next }
  /^```/ { begin(); fenced = 1; next }
  /^    / && (pending || !inlist) { begin(); sub(/^    /, ""); print > file; next }
  pending { print "README.md:" pendingline ": walk-through comment without a block" > "/dev/stderr"; exit 1 }
  { inlist = ($0 ~ /^ *([0-9]+\.|[-*]) /) || (inlist && $0 ~ /^   /) }
  END { finish(); if (pending) { print "README.md:" pendingline ": walk-through comment without a block" > "/dev/stderr"; exit 1 } }
' "$clone/README.md" >"$work/index"

# The stand-ins the blocks run with.
mkdir "$work/bin"
if [ "$(id -u)" -eq 0 ]; then
  printf '#!/bin/sh\necho "sudo $*: root needs no sudo, and may have none" >&2\nexit 1\n' \
    >"$work/bin/sudo"
  chmod +x "$work/bin/sudo"
  printf 'APT::Get::Assume-Yes "true";\n' >"$work/apt.conf"
  export APT_CONFIG="$work/apt.conf" DEBIAN_FRONTEND=noninteractive
fi
export PATH="$work/bin:$PATH" QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY

# /dev/ttyUSB0 for the blocks that ask for it: a simulator from the clone's build, started the
# first time such a block runs (the README has built it by then).
usb_sim=
simulated_usb() {
  [ -z "$usb_sim" ] || return 0
  setsid "$clone/build/tools/ups-sim" --dialect par --voltage 220 --link "$work/ttyUSB0" --quiet \
    >"$work/ttyUSB0.out" 2>&1 &
  usb_sim=$!
  backgrounds+=("$usb_sim")
  for _ in $(seq 100); do [ -e "$work/ttyUSB0" ] && return 0; sleep 0.1; done
  say "FAIL: the simulator for /dev/ttyUSB0 did not start:"
  indent <"$work/ttyUSB0.out"
  exit 1
}

# The blocks in the order they run: those to run at the end go last, without that option.
awk -F '\t' -v OFS='\t' '
  $3 ~ /, at the end(,|$)/ { sub(/, at the end/, "", $3); last[++count] = $0; next }
  { print }
  END { for (i = 1; i <= count; i++) print last[i] }
' "$work/index" >"$work/order"

ran=0 skipped=0 unmarked=0 installed=false
declare -A background_line
while IFS=$'\t' read -r n line marker; do
  script=$(sed "s|/tmp/ups\\b|$work/ups|g" "$work/blocks/$n")
  first=$(head -n 1 "$work/blocks/$n")
  if [ -z "$marker" ]; then
    unmarked=$((unmarked + 1))
    continue
  fi
  mode=${marker%% *}
  mode=${mode%,}
  skip=
  case "$marker" in
  "skip: "*)
    skip=${marker#skip: }
    ;;
  "background until \""*)
    ;;
  run | "run, "*)
    options=${marker#run}
    while [ -n "$options" ]; do
      options=${options#, }
      option=${options%%,*}
      options=${options#"$option"}
      case "$option" in
      installs)
        if [ "$(id -u)" -ne 0 ] || [ "${UPS_WALKTHROUGH_SYSTEM:-}" != 1 ]; then
          skip="it changes the machine; runs as root with UPS_WALKTHROUGH_SYSTEM=1, as in CI"
        else
          installed=true
        fi
        ;;
      "after the install")
        $installed || skip="it uses the installed programs, and the install was skipped"
        ;;
      "/dev/ttyUSB0 simulated")
        [ -n "$skip" ] || simulated_usb
        script=${script//\/dev\/ttyUSB0/$work\/ttyUSB0}
        ;;
      *)
        say "FAIL: README.md:$line: unknown walk-through option '$option'"
        exit 1
        ;;
      esac
    done
    ;;
  *)
    say "FAIL: README.md:$line: unknown walk-through comment '$marker'"
    exit 1
    ;;
  esac
  if [ -n "$skip" ]; then
    say "== README.md:$line skipped ($skip): $first"
    skipped=$((skipped + 1))
    continue
  fi
  say "== README.md:$line $marker"
  indent <<<"$script"
  ran=$((ran + 1))
  if [ "$mode" = background ]; then
    ready=${marker#background until \"}
    unbuilt=
    case "$ready" in
    *'", not yet built: '*) unbuilt=${ready#*\", not yet built: } ;;
    esac
    ready=${ready%%\"*}
    log="$work/background-$n.log"
    started=$SECONDS
    (cd "$clone" && exec setsid bash -e -o pipefail -c "$script" </dev/null >"$log" 2>&1) &
    pid=$!
    backgrounds+=("$pid")
    background_line[$pid]=$line
    # A first build from scratch comes before the text: give it time.
    for _ in $(seq 18000); do
      grep -q -F -- "$ready" "$log" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if ! grep -q -F -- "$ready" "$log"; then
      say "FAIL: README.md:$line did not print \"$ready\"; its output ends:"
      tail -n 30 "$log" | indent
      exit 1
    fi
    say "    ready after $((SECONDS - started)) s"
    for path in $unbuilt; do
      if [ -e "$clone/$path" ]; then
        say "FAIL: README.md:$line built $path before it was ready, with no need of it"
        exit 1
      fi
    done
    continue
  fi
  log="$work/block-$n.log"
  if ! (cd "$clone" && timeout 3600 bash -e -o pipefail -c "$script" </dev/null >"$log" 2>&1); then
    say "FAIL: README.md:$line failed; its output ends:"
    tail -n 40 "$log" | indent
    exit 1
  fi
  tail -n 12 "$log" | indent
done <"$work/order"

for pid in "${backgrounds[@]}"; do
  [ "$pid" != "$usb_sim" ] || continue
  if ! kill -0 "$pid" 2>/dev/null; then
    say "FAIL: the program README.md:${background_line[$pid]} started ended before the walk-through did:"
    tail -n 30 "$work/background-"*.log | indent
    exit 1
  fi
done

if [ "$ran" -eq 0 ]; then
  say "FAIL: no block of README.md is marked to be run"
  exit 1
fi
say "walk-through: $ran blocks ran, $skipped skipped, $unmarked without a walk-through comment"

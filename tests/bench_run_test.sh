#!/usr/bin/env bash
# bench/run on a tree that lacks one of its benchmarks, as a tree that scripts/run built lacks
# them all: it builds what it runs first, its build's output on stderr, and stdout carries every
# figure line. The figures themselves are for a quiet machine and are not judged here.
# Usage: bench_run_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -f "$build/bench/scan_bench"
if ! "$source/bench/run" "$build" >"$work/out" 2>"$work/err"; then
  fail "bench/run exited with $?:"
  tail -n 20 "$work/err"
fi
[ -x "$build/bench/scan_bench" ] || fail "bench/run did not build the missing scan_bench"
grep -q "scan_bench" "$work/err" || fail "no build of scan_bench on stderr"
for case in query-sov silent-detection rfc2217-detection-200ms scan-8-devices; do
  grep -q "^$case " "$work/out" || fail "no figure line for $case"
done
if grep -q -E "Built target|Building|Linking" "$work/out"; then
  fail "the build's output is among the figures"
fi
if [ "$failures" -eq 0 ]; then
  echo "bench run test: the missing benchmark built, every figure line on stdout"
else
  sed 's/^/    /' "$work/out"
fi
exit "$failures"

#!/usr/bin/env bash
# Runs the Ansible collection from the source tree with ansible-playbook -c local against UPS
# simulators on pseudo-terminals, one for each host of tests/ansible/inventory.yml: the plays
# of tests/ansible/cases.yml check each module's results and what reached each simulator, and
# this script checks the diff the run printed. The modules find the built ups-output-cli on
# PATH. No network; everything Ansible keeps goes into the test's own temporary folder.
# Usage: ansible_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
cases="$source_dir/tests/ansible"
work=$(mktemp -d)
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
command -v ansible-playbook >/dev/null ||
  { echo "FAIL: ansible-playbook is missing; run scripts/install-deps"; exit 1; }
# The Python that Ansible runs on, which has its YAML library.
python=$(sed -n '1s/^#! *//p' "$(command -v ansible-playbook)")

# The inventory's table: a line "sim HOST OPTIONS..." for each simulator to start, and
# "port HOST COMn" for each port name to bind to one.
table=$("$python" - "$cases/inventory.yml" <<'EOF'
import sys
import yaml

def hosts(group):
    for name, fields in (group.get('hosts') or {}).items():
        yield name, fields or {}
    for child in (group.get('children') or {}).values():
        yield from hosts(child or {})

with open(sys.argv[1]) as inventory:
    for name, fields in hosts(yaml.safe_load(inventory)['all']):
        if 'sim' in fields:
            print('sim', name, fields['sim'])
        if 'port' in fields:
            print('port', name, fields['port'])
EOF
)
mkdir -p "$work/config/ups-output"
while read -r kind host rest; do
  if [ "$kind" = sim ]; then
    # The simulator's first line is its device, printed once its link is in place.
    # shellcheck disable=SC2086 # the options are words
    exec {line}< <(exec "$build/tools/ups-sim" $rest --link "$work/$host" --log "$work/$host.log")
    sims+=($!)
    read -r -t 10 -u "$line" device || { echo "FAIL: the simulator of $host did not start"; exit 1; }
    exec {line}<&-
  else
    echo "$rest = $work/$host" >>"$work/config/ups-output/ports.conf"
  fi
done <<<"$table"

export XDG_CONFIG_HOME="$work/config"
export PATH="$build/tools:$PATH"
export ANSIBLE_CONFIG="$work/ansible.cfg"
: >"$ANSIBLE_CONFIG"
export ANSIBLE_HOME="$work/ansible" ANSIBLE_LOCAL_TEMP="$work/ansible/tmp"
export ANSIBLE_REMOTE_TEMP="$work/ansible/remote"
export ANSIBLE_COLLECTIONS_PATH="$source_dir/ansible" ANSIBLE_COLLECTIONS_SCAN_SYS_PATH=false
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_PIPELINING=1
export ANSIBLE_DISPLAY_SKIPPED_HOSTS=0
# Every case runs at once, on a fork of its own.
export ANSIBLE_FORKS=10
export PYTHONDONTWRITEBYTECODE=1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

started=$(date +%s%N)
ansible-playbook -c local -i "$cases/inventory.yml" "$cases/cases.yml" --diff -e "work=$work" \
  >"$work/play.out" 2>&1 && status=0 || status=$?
milliseconds=$((($(date +%s%N) - started) / 1000000))
[ "$status" -eq 0 ] || fail "ansible-playbook exited with $status"

# The diff of the check-mode task and of the apply, as --diff shows them.
header="--- before: output voltage of the UPS on $work/par230"
diffs=$(grep -c -F -x -- "$header" "$work/play.out" || true)
[ "$diffs" -eq 2 ] || fail "expected the diff of the check and of the apply, saw $diffs"
shown=$(grep -A 4 -F -x -- "$header" "$work/play.out" | head -n 5)
for line in "+++ after: output voltage of the UPS on $work/par230" "-230 V" "+220 V"; do
  grep -q -F -x -- "$line" <<<"$shown" || fail "the diff lacks the line '$line': $shown"
done

if [ "$failures" -ne 0 ]; then
  sed 's/^/    /' "$work/play.out"
  exit 1
fi
grep -F 'one alone' "$work/play.out" | sed 's/^ *"msg": //'
echo "ansible test: check mode, apply, rerun, diff, info and every failure as expected," \
  "the group side by side; ansible-playbook took $milliseconds ms"

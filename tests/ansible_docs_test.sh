#!/usr/bin/env bash
# Checks the Ansible collection as ansible-test sanity would, offline: ansible-doc loads each
# module and shows its options, examples and return values; each module imports with nothing
# beyond ansible-core; tests/ansible/check_docs.py checks the documentation against the
# argument_spec (in place of validate-modules); and ansible-test sanity runs every test that
# needs no download, on a copy of the collection so that its output stays out of the source.
# ansible-doc, import, validate-modules, pep8, pylint, yamllint and runtime-metadata are the
# ones that would download their requirements. Usage: ansible_docs_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
collection="$source_dir/ansible/ansible_collections/ups_output/ups"
modules=(voltage info)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
show() { sed 's/^/    /' <<<"$1"; }

for tool in ansible-doc ansible-test; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing; run scripts/install-deps"; exit 1; }
done
# The Python that Ansible runs on, which has its libraries.
python=$(sed -n '1s/^#! *//p' "$(command -v ansible-doc)")

export HOME="$work/home" ANSIBLE_HOME="$work/home/.ansible" ANSIBLE_LOCAL_TEMP="$work/tmp"
export ANSIBLE_CONFIG="$work/ansible.cfg" ANSIBLE_NOCOLOR=1 PYTHONDONTWRITEBYTECODE=1
: >"$ANSIBLE_CONFIG"
mkdir -p "$HOME"
export ANSIBLE_COLLECTIONS_PATH="$source_dir/ansible" ANSIBLE_COLLECTIONS_SCAN_SYS_PATH=false

listed=$(ansible-doc -l ups_output.ups 2>&1) || fail "ansible-doc -l: $listed"
for module in "${modules[@]}"; do
  grep -q "^ups_output\.ups\.$module " <<<"$listed" || fail "ansible-doc -l does not list $module"
  out=$(ansible-doc "ups_output.ups.$module" 2>&1) || { fail "ansible-doc $module:"; show "$out"; continue; }
  for section in "OPTIONS (= is mandatory):" "EXAMPLES:" "RETURN VALUES:" "NOTES:"; do
    grep -q -F -x "$section" <<<"$out" || fail "ansible-doc $module shows no '$section'"
  done
  ! grep -q "^\[WARNING\]" <<<"$out" || { fail "ansible-doc $module warns:"; show "$out"; }
  # A module imports with ansible-core alone, and its import runs nothing.
  out=$("$python" -c "import sys; sys.path.insert(0, sys.argv[1]);
import ansible_collections.ups_output.ups.plugins.modules.$module" "$source_dir/ansible" 2>&1) ||
    { fail "import of $module:"; show "$out"; }
done
grep -q -F -x '= voltage' <<<"$(ansible-doc ups_output.ups.voltage)" ||
  fail "ansible-doc does not show voltage's option voltage as required"

out=$("$python" "$source_dir/tests/ansible/check_docs.py" "$source_dir/ansible" "${modules[@]}" 2>&1) ||
  { fail "the documentation does not match the modules:"; show "$out"; }

copy="$work/ansible_collections/ups_output/ups"
mkdir -p "$(dirname "$copy")"
cp -r "$collection" "$copy"
skipped=(ansible-doc import validate-modules pep8 pylint yamllint runtime-metadata)
out=$(cd "$copy" && ansible-test sanity --python "$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')" \
  "${skipped[@]/#/--skip-test=}" 2>&1) || { fail "ansible-test sanity:"; show "$out"; }
ran=$(grep -c '^Running sanity test' <<<"$out" || true)
[ "$ran" -gt 0 ] || { fail "ansible-test sanity ran no test:"; show "$out"; }

if [ "$failures" -eq 0 ]; then
  echo "ansible docs test: ansible-doc, imports, documentation against argument_spec and" \
    "$ran offline sanity tests found nothing"
fi
exit "$failures"

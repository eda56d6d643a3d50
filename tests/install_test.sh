#!/usr/bin/env bash
# Installs a built tree into a staging directory, checks that every file lands where it should,
# that the installed programs start and that Ansible loads the installed collection, and last
# that the uninstall target takes the staged install back: its files and the folders it made,
# but no folder that was there before, nor one that holds a file of someone else's.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A record of this test's own: the build's lists what its user installed.
export UPS_INSTALL_RECORD="$stage/installed_files.txt"
root="$stage/root/usr"
# Folders there before the install, one of them empty.
mkdir -p "$root/bin" "$root/share/applications"
DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >/dev/null
for file in bin/ups-output bin/ups-output-cli bin/ups-sim \
            share/applications/ups-output.desktop \
            share/metainfo/invalid.ups_output.UpsOutput.metainfo.xml \
            share/icons/hicolor/16x16/apps/ups-output.xpm \
            share/icons/hicolor/32x32/apps/ups-output.xpm \
            share/icons/hicolor/scalable/apps/ups-output.svg \
            share/doc/ups-output/copyright \
            share/bash-completion/completions/ups-output-cli \
            share/fish/vendor_completions.d/ups-output-cli.fish \
            share/fish/vendor_completions.d/ups-output.fish \
            share/fish/vendor_completions.d/ups-sim.fish \
            share/man/man1/ups-output.1.gz share/man/man1/ups-output-cli.1.gz \
            share/man/man1/ups-sim.1.gz \
            libexec/ups-output/ups-output-port-helper \
            share/dbus-1/system-services/invalid.ups_output.PortHelper1.service \
            share/dbus-1/system.d/invalid.ups_output.PortHelper1.conf \
            share/polkit-1/actions/invalid.ups_output.open-port.policy; do
  [ -f "$root/$file" ] || fail "not installed: /usr/$file"
done
# The bus starts the port helper where it is installed, as root.
grep -qx 'Exec=/usr/libexec/ups-output/ups-output-port-helper' \
  "$root/share/dbus-1/system-services/invalid.ups_output.PortHelper1.service" ||
  fail "the port helper's activation file does not name /usr/libexec/ups-output/ups-output-port-helper"
# bash-completion loads a command's completion from the file named after it.
for program in ups-output ups-sim; do
  [ "$(readlink "$root/share/bash-completion/completions/$program")" = ups-output-cli ] ||
    fail "no link share/bash-completion/completions/$program to ups-output-cli"
done
zsh=$(ls "$root"/share/zsh/*/_ups-output 2>/dev/null) || fail "not installed: the zsh completion"
# The catalogues of each language, where the installed programs look for them beside their
# folder; the German ones read from there.
for language in de fr es; do
  for file in share/locale/$language/LC_MESSAGES/ups-output.mo \
              share/ups-output/translations/ups-output_$language.qm; do
    [ -f "$root/$file" ] || fail "not installed: /usr/$file"
  done
done
german=$(env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=de_DE.UTF-8 \
  "$root/bin/ups-output-cli" detect --device /dev/no-such-ups 2>&1) || true
grep -q -F "/dev/no-such-ups existiert nicht." <<<"$german" ||
  fail "the installed ups-output-cli does not speak German under LANG=de_DE.UTF-8: $german"
# The Ansible collection, where Debian's ansible-core looks for collections under /usr; no
# byte code of a run from the source tree comes along.
collection=share/ansible/collections/ansible_collections/ups_output/ups
for file in galaxy.yml meta/runtime.yml README.md plugins/modules/voltage.py \
            plugins/modules/info.py plugins/module_utils/cli.py; do
  [ -f "$root/$collection/$file" ] || fail "not installed: /usr/$collection/$file"
done
compiled=$(find "$root/share/ansible" -name '*.pyc' -o -name __pycache__)
[ -z "$compiled" ] || fail "byte code installed with the collection: $compiled"
# The staged collection is one Ansible loads: ansible-doc finds each module there, with its
# documentation.
if ! command -v ansible-doc >/dev/null; then
  fail "ansible-doc is missing; run scripts/install-deps"
else
  for module in voltage info; do
    out=$(ANSIBLE_HOME="$stage/ansible" ANSIBLE_COLLECTIONS_SCAN_SYS_PATH=false \
      ANSIBLE_COLLECTIONS_PATH="$root/share/ansible/collections" \
      ansible-doc "ups_output.ups.$module" 2>&1) || fail "ansible-doc ups_output.ups.$module: $out"
    grep -q -F "($root/$collection/plugins/modules/$module.py)" <<<"$out" ||
      fail "ansible-doc did not load ups_output.ups.$module from the staged collection: $out"
    grep -q '^RETURN VALUES:' <<<"$out" || fail "ansible-doc shows no return values of $module"
  done
fi
for program in ups-output ups-output-cli ups-sim; do
  out=$("$root/bin/$program" --help 2>&1) || fail "$program --help exited with $?"
  grep -q -i "usage" <<<"$out" || fail "$program --help printed no usage"
done
grep -q '^Exec=ups-output$' "$root/share/applications/ups-output.desktop" || fail "desktop Exec"
grep -q '^Icon=ups-output$' "$root/share/applications/ups-output.desktop" || fail "desktop Icon"
grep -q '16 16 ' "$root/share/icons/hicolor/16x16/apps/ups-output.xpm" || fail "16x16 icon size"
grep -q '32 32 ' "$root/share/icons/hicolor/32x32/apps/ups-output.xpm" || fail "32x32 icon size"
if command -v man >/dev/null; then
  man -l "$root/share/man/man1/ups-output-cli.1.gz" 2>/dev/null | grep -q "EXIT STATUS" ||
    fail "man page does not render"
fi

# The way back: every file the install put in place goes, and every folder it made but one that
# holds a file another program put there after the install; the folders there before stay.
[ -s "$UPS_INSTALL_RECORD" ] || fail "the install left no record for the uninstall target"
touch "$root/share/locale/de/LC_MESSAGES/other.mo"
out=$(cmake --build "$build" --target uninstall 2>&1) || fail "uninstall failed: $out"
left=$(cd "$stage/root" && find . | sort)
expected=$(printf '%s\n' . ./usr ./usr/bin ./usr/share ./usr/share/applications \
  ./usr/share/locale ./usr/share/locale/de ./usr/share/locale/de/LC_MESSAGES \
  ./usr/share/locale/de/LC_MESSAGES/other.mo | sort)
[ "$left" = "$expected" ] ||
  fail "after the uninstall, the stage holds: $(tr '\n' ' ' <<<"$left"), not: $(tr '\n' ' ' <<<"$expected")"
[ ! -e "$UPS_INSTALL_RECORD" ] || fail "the record outlives the uninstall"
out=$(cmake --build "$build" --target uninstall 2>&1) || fail "a second uninstall failed: $out"

if [ "$failures" -eq 0 ]; then
  echo "install test: staged files, programs and uninstall as expected"
fi
exit "$failures"

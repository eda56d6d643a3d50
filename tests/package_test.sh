#!/usr/bin/env bash
# Debian's own checks of the packages that scripts/package built: lintian (pedantic, with the
# informational tags) on the .changes, source and binary, blhc on the build log, and autopkgtest
# with its null runner, which installs the package on this machine and runs debian/tests on the
# installed files (as root only: it installs packages). Then, on the files of the .deb:
# hardening-check on each program, desktop-file-validate on the desktop entry, appstreamcli on
# the AppStream metadata and mandoc on the manual pages, and the window started from the
# package under a headless Wayland compositor. Any finding fails the test; the time each of
# Debian's tools took is shown.
# Usage: package_test.sh PACKAGE_DIR   (scripts/package's output, default build/package)
set -euo pipefail
packages=$(cd "${1:-build/package}" && pwd)
work=$(mktemp -d)
compositor=
cleanup() {
  [ -z "$compositor" ] || kill "$compositor" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Prints a tool's findings indented under the failure that names them.
show() { sed 's/^/    /' <<<"$1"; }
timed() { echo "$1: $(($(date +%s) - $2)) s"; }

for tool in lintian blhc autopkgtest hardening-check desktop-file-validate appstreamcli mandoc; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing; run scripts/install-deps"; exit 1; }
done

changes=$(ls "$packages"/ups-output_*.changes)
dsc=$(ls "$packages"/ups-output_*.dsc)
deb=$(ls "$packages"/ups-output_*.deb)
log=$(ls "$packages"/ups-output_*.build)
version=$(dpkg-deb -f "$deb" Version)

# lintian on the source and the binary package: every tag it shows is a finding but the
# experimental ones; one that cannot apply is overridden in debian/, with its reason. Running
# as root (as CI does) makes it say so on stderr, which is no finding about the package.
started=$(date +%s)
out=$(lintian --pedantic -I -E --fail-on error,warning "$changes" 2>&1) && status=0 || status=$?
timed lintian "$started"
findings=$(grep -E '^[EWIP]: ' <<<"$out" || true)
if [ -n "$findings" ]; then
  fail "lintian:"
  show "$findings"
elif [ "$status" -ne 0 ]; then
  fail "lintian exited with $status:"
  show "$(grep -v 'running with root privileges' <<<"$out")"
fi

# blhc: every compiler and linker line of the build had Debian's hardening flags.
started=$(date +%s)
out=$(blhc --all "$log" 2>&1) && status=0 || status=$?
timed blhc "$started"
[ "$status" -eq 0 ] && [ -z "$out" ] || { fail "blhc (exit $status):"; show "$out"; }

# autopkgtest, on this machine: installs the package and the tests' dependencies with apt.
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: autopkgtest: its null runner installs packages, so it runs as root only"
else
  started=$(date +%s)
  autopkgtest --quiet --output-dir "$work/autopkgtest" "$dsc" "$deb" -- null \
    >"$work/autopkgtest.log" 2>&1 && status=0 || status=$?
  timed autopkgtest "$started"
  summary=$(cat "$work/autopkgtest/summary" 2>/dev/null || true)
  if [ "$status" -ne 0 ]; then
    fail "autopkgtest exited with $status:"
    show "$(tail -n 60 "$work/autopkgtest.log")"
  fi
  show "$summary"
fi

root="$work/root"
dpkg-deb -x "$deb" "$root"

# Debian 12's C start files carry no CET property, so no program linked there is marked for
# control-flow protection (hence --nocfprotection); stack clash protection reads "unknown" for a
# program whose frames are all too small to need probes.
for program in "$root"/usr/bin/* "$root"/usr/libexec/ups-output/*; do
  out=$(hardening-check --nocfprotection "$program" 2>&1) || fail "hardening-check $program"
  findings=$(tail -n +2 <<<"$out" | grep -v -E ': yes( |$)' |
    grep -v -E '^ Stack clash protection: unknown, no -fstack-clash-protection instructions found$' |
    grep -v -E '^ Control flow integrity: .*\(ignored\)$' || true)
  [ -z "$findings" ] || { fail "hardening-check ${program#"$root"}:"; show "$findings"; }
done

desktop="$root/usr/share/applications/ups-output.desktop"
if [ -f "$desktop" ]; then
  out=$(desktop-file-validate "$desktop" 2>&1) || true
  [ -z "$out" ] || { fail "desktop-file-validate:"; show "$out"; }
else
  fail "no desktop entry at /usr/share/applications/ups-output.desktop"
fi

metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
if [ -f "${metainfo[0]}" ]; then
  # The project has no domain of its own yet: its placeholder, ups-output.invalid, gives the
  # component id, and AppStream does not know the TLD "invalid". That one note is allowed.
  out=$(appstreamcli validate --no-net "${metainfo[@]}" 2>&1) || fail "appstreamcli validate failed"
  findings=$(grep -E '^[EWI]: ' <<<"$out" | grep -v -E '^I: [^ ]+ cid-maybe-not-rdns ' || true)
  [ -z "$findings" ] || { fail "appstreamcli:"; show "$findings"; }
  id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "${metainfo[0]}")
  [ "$(basename "${metainfo[0]}")" = "$id.metainfo.xml" ] || fail "metainfo not named after $id"
  grep -q '<launchable type="desktop-id">ups-output.desktop</launchable>' "${metainfo[0]}" ||
    fail "metainfo does not launch ups-output.desktop"
  for element in name summary description screenshot content_rating project_license \
                 metadata_license; do
    grep -q "<$element[ >]" "${metainfo[0]}" || fail "metainfo lacks <$element>"
  done
else
  fail "no AppStream metadata in /usr/share/metainfo"
fi

pages=("$root"/usr/share/man/man1/*.1.gz)
[ "${#pages[@]}" -eq 3 ] && [ -f "${pages[0]}" ] || fail "expected three compressed manual pages"
for page in "${pages[@]}"; do
  [ -f "$page" ] || continue
  out=$(mandoc -Tlint -Wwarning "$page" 2>&1) || true
  [ -z "$out" ] || { fail "mandoc ${page#"$root"}:"; show "$out"; }
done

for icon in 16x16/apps/ups-output.xpm 32x32/apps/ups-output.xpm scalable/apps/ups-output.svg; do
  [ -f "$root/usr/share/icons/hicolor/$icon" ] || fail "no icon /usr/share/icons/hicolor/$icon"
done
svg="$root/usr/share/icons/hicolor/scalable/apps/ups-output.svg"
if [ -f "$svg" ] && ! grep -q '<svg [^>]*viewBox=' "$svg"; then
  fail "the scalable icon is not an SVG with a viewBox"
fi

# The libraries' packages come from dpkg-shlibdeps.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins; do
  grep -q -w "$library" <<<"$depends" || fail "the package does not depend on $library: $depends"
done
# Each program names the package's upstream version, as a person compares them.
for program in ups-output ups-output-cli ups-sim; do
  said=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/$program" --version 2>&1) || true
  [ "$said" = "$program ${version%-*}" ] ||
    fail "$program --version says '$said', the package is $version"
done
grep -q -w qt6-wayland <<<"$(dpkg-deb -f "$deb" Recommends)" ||
  fail "the package does not recommend qt6-wayland"
grep -q -w qt6-translations-l10n <<<"$(dpkg-deb -f "$deb" Recommends)" ||
  fail "the package does not recommend qt6-translations-l10n, which words the boxes' buttons"
grep -q -w ansible-core <<<"$(dpkg-deb -f "$deb" Suggests)" ||
  fail "the package does not suggest ansible-core, which its Ansible collection runs under"

# The window from the package, native on a headless Wayland compositor: it must create its
# toplevel, draw into it and say nothing on stderr besides the protocol trace asked for.
if ! command -v weston >/dev/null; then
  echo "SKIP: Wayland start: weston is not installed (scripts/install-deps brings it)"
elif [ "$(dpkg-query -W -f='${Status}' qt6-wayland 2>/dev/null)" != "install ok installed" ]; then
  fail "Wayland start: the qt6-wayland platform plugin is not installed"
else
  runtime="$work/runtime"
  mkdir -m 700 "$runtime"
  XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --socket=wayland-check \
    --idle-time=0 --log="$work/weston.log" &
  compositor=$!
  for _ in $(seq 100); do
    [ -S "$runtime/wayland-check" ] && break
    kill -0 "$compositor" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -S "$runtime/wayland-check" ]; then
    echo "SKIP: Wayland start: weston's headless compositor did not start:"
    show "$(tail -n 5 "$work/weston.log" 2>/dev/null)"
  else
    env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-check \
      QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client \
      "$root/usr/bin/ups-output" >"$work/window.out" 2>"$work/window.err" &
    window=$!
    drawn=false
    for _ in $(seq 150); do
      if grep -q 'wl_surface@[0-9]*\.attach(wl_buffer' "$work/window.err"; then
        drawn=true
        break
      fi
      kill -0 "$window" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$window" 2>/dev/null; then
      kill "$window"
      wait "$window" 2>/dev/null || true
    else
      wait "$window" && status=0 || status=$?
      fail "Wayland start: the window ended by itself (exit $status)"
    fi
    grep -q 'xdg_toplevel@[0-9]*\.set_title("UPS Output Orvanteq v1.2")' "$work/window.err" ||
      fail "Wayland start: no toplevel with the window's caption"
    $drawn || fail "Wayland start: the window drew nothing within 15 s"
    noise=$(grep -v -E '^\[ *[0-9]+\.[0-9]+\] ' "$work/window.err" || true)
    [ -z "$noise" ] || { fail "Wayland start: the window complained:"; show "$noise"; }
  fi
fi

if [ "$failures" -eq 0 ]; then
  echo "package test: lintian, blhc, autopkgtest, hardening-check, desktop-file-validate," \
    "appstreamcli, mandoc and the Wayland start found nothing"
fi
exit "$failures"

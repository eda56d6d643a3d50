#!/usr/bin/env bash
# The shell completions, run for real: bash's through bash-completion (the function that
# `complete -p` names, called with COMP_WORDS as bash fills them), fish's through `complete -C`,
# zsh's loaded by compinit in an interactive zsh on a pseudo-terminal. Every command and option
# that the programs' --help lists must be offered; so must the bound ports of a bindings file,
# the network prefixes and the values of the options that take a choice. The lists are read
# from --help, so a change of the help and of the completions show up together.
# Usage: completion_test.sh SOURCE_DIR CLI WINDOW SIM   (WINDOW may be "-" when not built)
set -euo pipefail
source_dir=$1 cli=$2 window=$3 sim=$4
completions=$source_dir/packaging/completions
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for shell in bash fish zsh; do
  command -v "$shell" >/dev/null || { echo "FAIL: $shell is missing; run scripts/install-deps"; exit 1; }
done
bash_completion=/usr/share/bash-completion/bash_completion
[ -f "$bash_completion" ] || { echo "FAIL: bash-completion is missing; run scripts/install-deps"; exit 1; }

# A bindings file of the user's own that binds a port above the window's eight.
export XDG_CONFIG_HOME=$work/config HOME=$work
mkdir -p "$XDG_CONFIG_HOME/ups-output"
printf 'COM2 = /dev/ttyUSB1\n  COM17=tcp://ups-host:3333  # the rack\n' \
  >"$XDG_CONFIG_HOME/ups-output/ports.conf"

# The options a help text lists: each line that begins with blanks and a dash, up to its first
# two blanks in a row ("-y, --yes", "--device PATH", "-h,--help").
options_of() {
  awk '/^[[:space:]]+-/ {
    line = $0; sub(/^[[:space:]]+/, "", line); sub(/  .*/, "", line)
    while (match(line, /(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*/)) {
      option = substr(line, RSTART, RLENGTH); sub(/^[ ,]/, "", option); print option
      line = substr(line, RSTART + RLENGTH)
    }
  }' | sort -u
}

# The candidates bash offers for the command line LINE, completed at its end: its words as bash
# splits them (at blanks, and a run of ":" or "=" a word of its own), the function that
# `complete -p` names called as bash calls it.
bash_offers() {
  bash --norc --noprofile -c '
    source "$1" && source "$2" || exit 1
    COMP_LINE=$3 COMP_POINT=${#3}
    COMP_WORDS=()
    read -r -a blanks <<<"$COMP_LINE"
    for word in "${blanks[@]}"; do
      while [[ $word =~ ^([^:=]*)([:=]+)(.*)$ ]]; do
        [ -z "${BASH_REMATCH[1]}" ] || COMP_WORDS+=("${BASH_REMATCH[1]}")
        COMP_WORDS+=("${BASH_REMATCH[2]}")
        word=${BASH_REMATCH[3]}
      done
      [ -z "$word" ] || COMP_WORDS+=("$word")
    done
    [[ $COMP_LINE != *[[:blank:]] ]] || COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    registered=$(complete -p "${COMP_WORDS[0]}") || exit 1
    function=${registered#*-F }; function=${function%% *}
    COMPREPLY=()
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' bash "$bash_completion" "$completions/ups-output.bash" "$1" 2>&1
}

# The candidates fish offers for the command line LINE (completed at its end).
fish_offers() {
  local program=$1 line=$2
  fish --no-config -c 'source $argv[1]; complete -C $argv[2]' \
    "$completions/$program.fish" "$line" 2>&1 | cut -f 1
}

# expect SHELL WHAT OFFERED WANTED...: each WANTED is among the lines of OFFERED.
expect() {
  local shell=$1 what=$2 offered=$3
  shift 3
  local wanted
  for wanted in "$@"; do
    grep -q -x -F -- "$wanted" <<<"$offered" || fail "$shell does not offer '$wanted' for $what"
  done
}

# Both shells on one command line.
expect_both() {
  local program=$1 what=$2 line=$3
  shift 3
  expect bash "$what" "$(bash_offers "$line")" "$@"
  expect fish "$what" "$(fish_offers "$program" "$line")" "$@"
}

help=$("$cli" --help)
mapfile -t commands < <(awk '/^  [a-z]+( |$)/ { print $1 }' <<<"$help" | sort -u)
[ "${#commands[@]}" -ge 5 ] || fail "read too few commands from ups-output-cli --help: ${commands[*]}"
expect_both ups-output-cli "a command" "ups-output-cli " "${commands[@]}"
expect_both ups-output-cli "help's command" "ups-output-cli help " "${commands[@]}"
everywhere=$(bash_offers "ups-output-cli -"; fish_offers ups-output-cli "ups-output-cli -")
for command in "${commands[@]}"; do
  command_help=$("$cli" help "$command") || { fail "ups-output-cli help $command"; continue; }
  mapfile -t options < <(options_of <<<"$command_help")
  expect_both ups-output-cli "the options of $command" "ups-output-cli $command -" "${options[@]}"
  everywhere+=$'\n'$(bash_offers "ups-output-cli $command -")
done
# An option the general help lists is offered before a command or after one.
mapfile -t options < <(options_of <<<"$help")
expect bash "the general help's options" "$everywhere" "${options[@]}"

# The values: ports as bound, devices and the network prefixes, choices.
expect_both ups-output-cli "--port" "ups-output-cli detect --port " COM1 COM2 COM8 COM17
expect_both ups-output-cli "bind's port" "ups-output-cli bind " COM1 COM17
expect_both ups-output-cli "unbind's port" "ups-output-cli unbind " COM17
expect_both ups-output-cli "--device" "ups-output-cli set --device " rfc2217:// tcp:// rfc2217+tls:// tcp+tls://
expect_both ups-output-cli "bind's path" "ups-output-cli bind COM3 " rfc2217:// tcp:// rfc2217+tls:// tcp+tls://
expect_both ups-output-cli "a device to scan" "ups-output-cli scan --json " rfc2217:// tcp:// rfc2217+tls:// tcp+tls://
[ -z "$(bash_offers 'ups-output-cli bind COM3 /dev/ttyS0 ')" ] ||
  fail "bash offers a third argument to bind"
# A word that bash splits at its colons: the candidates are what follows them.
expect bash "--device rfc2217:" "$(bash_offers 'ups-output-cli detect --device rfc2217:')" //
for device in /dev/serial/by-id/* /dev/ttyS0 /dev/ttyUSB0 /dev/ttyACM0; do
  [ -e "$device" ] || continue
  expect_both ups-output-cli "the device $device" "ups-output-cli scan " "$device"
done

mapfile -t options < <("$sim" --help | options_of)
[ "${#options[@]}" -ge 10 ] || fail "read too few options from ups-sim --help: ${options[*]}"
expect_both ups-sim "ups-sim's options" "ups-sim -" "${options[@]}"
expect_both ups-sim "--dialect" "ups-sim --dialect " sov par hex
expect_both ups-sim "--fault" "ups-sim --fault " silent hang-up-on-set chatter

if [ "$window" != - ]; then
  mapfile -t options < <(QT_QPA_PLATFORM=offscreen "$window" --help | options_of)
  [ "${#options[@]}" -ge 4 ] || fail "read too few options from ups-output --help: ${options[*]}"
  expect_both ups-output "ups-output's options" "ups-output -" "${options[@]}"
  expect bash "--port COMn=" "$(bash_offers 'ups-output --port ')" COM1= COM8=
  expect fish "--port COMn=" "$(fish_offers ups-output 'ups-output --port ')" COM1= COM8=
  # Bash replaces the word after "=" and after ":", where it splits the line.
  expect bash "--port COM3=PATH" "$(bash_offers 'ups-output --port COM3=tc')" tcp://
  expect bash "--port COM3=rfc2217:" "$(bash_offers 'ups-output --port COM3=rfc2217:')" //
  expect fish "--port COM3=PATH" "$(fish_offers ups-output 'ups-output --port COM3=tc')" COM3=tcp://
fi

# zsh: the file parses, and compinit in an interactive zsh loads it: a command, an option and
# a choice are completed on the line as typed.
zsh -n "$completions/_ups-output" || fail "zsh -n: the zsh completion does not parse"
python3 "$source_dir/tests/zsh_completion.py" "$completions" || fail "zsh completion"

if [ "$failures" -eq 0 ]; then
  echo "completion test: bash, fish and zsh offer every command and option of the programs' help"
fi
exit "$failures"

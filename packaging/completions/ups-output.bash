# bash completion for ups-output-cli, ups-output and ups-sim            -*- shell-script -*-
# Installed as ups-output-cli, with links named ups-output and ups-sim beside it: bash-completion
# loads the completion of a command from the file named after it.

# The serial devices present, by their /dev/serial/by-id names first, and the prefixes of the
# network lines.
_ups_output_devices()
{
    local device
    for device in /dev/serial/by-id/* /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
        [[ -e $device ]] && printf '%s\n' "$device"
    done
    printf '%s\n' rfc2217:// tcp:// rfc2217+tls:// tcp+tls://
}

# COM1 to COM8, as the window lists them, and every port that the user's or the system's
# bindings file binds.
_ups_output_ports()
{
    local config=${XDG_CONFIG_HOME:-$HOME/.config}
    {
        printf 'COM%s\n' 1 2 3 4 5 6 7 8
        sed -n 's/^[[:space:]]*\(COM[0-9][0-9]*\)[[:space:]]*=.*/\1/p' \
            "$config/ups-output/ports.conf" /etc/ups-output/ports.conf 2>/dev/null
    } | sort -u -V
}

# Offers the devices matching $cur, or files when $cur is a path that names none of them (a
# simulator's link, a device not plugged in yet).
_ups_output_complete_device()
{
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "$(_ups_output_devices)" -- "$cur"))
    if [[ ${#COMPREPLY[@]} -eq 0 && $cur != *://* ]]; then
        _filedir
    fi
    __ltrim_colon_completions "$cur"
}

_ups_output_cli()
{
    local cur prev words cword
    _init_completion -n : || return

    local commands="detect set ports scan bind unbind help"
    local command="" i arguments=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --device | --port) ((i++)) ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=${words[i]}
                else
                    ((arguments++))
                fi
                ;;
        esac
    done

    case $prev in
        --device)
            _ups_output_complete_device
            return
            ;;
        --port)
            COMPREPLY=($(compgen -W "$(_ups_output_ports)" -- "$cur"))
            return
            ;;
    esac

    local options
    case $command in
        "") options="--version --help -h" ;;
        detect) options="--device --port --trace --json --help -h" ;;
        set) options="--device --port --trace --yes -y --dry-run --json --help -h" ;;
        ports) options="--json --help -h" ;;
        scan) options="--json --help -h" ;;
        bind) options="--force --help -h" ;;
        unbind | help) options="--help -h" ;;
        *) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    case $command in
        "") COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
        help) ((arguments == 0)) && COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
        scan) _ups_output_complete_device ;;
        bind)
            if ((arguments == 0)); then
                COMPREPLY=($(compgen -W "$(_ups_output_ports)" -- "$cur"))
            elif ((arguments == 1)); then
                _ups_output_complete_device
            fi
            ;;
        unbind) ((arguments == 0)) && COMPREPLY=($(compgen -W "$(_ups_output_ports)" -- "$cur")) ;;
    esac
} &&
    complete -F _ups_output_cli ups-output-cli

_ups_output()
{
    local cur prev words cword
    _init_completion -n =: || return

    case $prev in
        --device)
            _ups_output_complete_device
            return
            ;;
        --port)
            # COMn=PATH: the entry first, then the device it opens. Bash replaces only what
            # follows the "=", a word break of its own.
            if [[ $cur == *=* ]]; then
                cur=${cur#*=}
                _ups_output_complete_device
            else
                COMPREPLY=($(compgen -S = -W "$(printf 'COM%s\n' 1 2 3 4 5 6 7 8)" -- "$cur"))
                compopt -o nospace
            fi
            return
            ;;
        -platform)
            COMPREPLY=($(compgen -W "xcb wayland offscreen" -- "$cur"))
            return
            ;;
        -display | -style | -stylesheet | -platformtheme | -platformpluginpath | -plugin | \
            -qwindowgeometry | -qwindowtitle | -qwindowicon | -session | -name)
            [[ $prev == -stylesheet || $prev == -qwindowicon ]] && _filedir
            return
            ;;
    esac
    COMPREPLY=($(compgen -W "--port --device --trace --help -h --version -platform -display
        -style -stylesheet -platformtheme -platformpluginpath -plugin -qwindowgeometry
        -qwindowtitle -qwindowicon -session -name -reverse" -- "$cur"))
} &&
    complete -F _ups_output ups-output

_ups_sim()
{
    local cur prev words cword
    _init_completion || return

    case $prev in
        --dialect)
            COMPREPLY=($(compgen -W "sov par hex" -- "$cur"))
            return
            ;;
        --set)
            COMPREPLY=($(compgen -W "accept refuse silent" -- "$cur"))
            return
            ;;
        --fault)
            COMPREPLY=($(compgen -W "none silent bad-start bad-type length-120 short-body split
                noise hang-up hang-up-on-set echo baud chatter" -- "$cur"))
            return
            ;;
        --link | --log)
            _filedir
            return
            ;;
        --voltage | --offers | --reply-delay | --split | --gap | --ignore-queries)
            return
            ;;
    esac
    COMPREPLY=($(compgen -W "--dialect --voltage --offers --set --reply-delay --pace --fault
        --split --gap --ignore-queries --link --log --quiet --help -h --version" -- "$cur"))
} &&
    complete -F _ups_sim ups-sim

# ex: filetype=sh

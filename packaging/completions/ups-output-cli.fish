# fish completion for ups-output-cli

function __ups_output_devices
    for device in /dev/serial/by-id/* /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*
        test -e $device; and echo $device
    end
    printf '%s\tnetwork line (RFC 2217)\n' rfc2217://
    printf '%s\tnetwork line (raw TCP)\n' tcp://
    printf '%s\tnetwork line (RFC 2217 over TLS)\n' rfc2217+tls://
    printf '%s\tnetwork line (raw TCP over TLS)\n' tcp+tls://
end

# COM1 to COM8, as the window lists them, and every port the bindings files bind.
function __ups_output_ports
    set -l config $XDG_CONFIG_HOME
    test -n "$config"; or set config $HOME/.config
    begin
        printf 'COM%s\n' 1 2 3 4 5 6 7 8
        sed -n 's/^[[:space:]]*\(COM[0-9][0-9]*\)[[:space:]]*=.*/\1/p' \
            $config/ups-output/ports.conf /etc/ups-output/ports.conf 2>/dev/null
    end | sort -u -V
end

# The words after the command, options and their values left out.
function __ups_output_cli_arguments
    set -l words (commandline -opc)
    set -e words[1]
    set -l arguments
    set -l skip 0
    for word in $words
        if test $skip -eq 1
            set skip 0
        else if contains -- $word --device --port
            set skip 1
        else if not string match -q -- '-*' $word
            set -a arguments $word
        end
    end
    string join \n -- $arguments
end

# True when the command is $argv[1] and it has $argv[2] arguments so far.
function __ups_output_cli_at
    set -l arguments (__ups_output_cli_arguments)
    test "$arguments[1]" = $argv[1]; and test (count $arguments) -eq (math $argv[2] + 1)
end

set -l commands detect set ports scan bind unbind help
complete -c ups-output-cli -f
complete -c ups-output-cli -n "not __fish_seen_subcommand_from $commands" -a detect -d 'find the UPS, its dialect and voltages'
complete -c ups-output-cli -n "not __fish_seen_subcommand_from $commands" -a set -d 'find the UPS and send a voltage'
complete -c ups-output-cli -n "not __fish_seen_subcommand_from $commands" -a ports -d 'list the ports and serial devices'
complete -c ups-output-cli -n "not __fish_seen_subcommand_from $commands" -a scan -d 'look for a UPS on every device'
complete -c ups-output-cli -n "not __fish_seen_subcommand_from $commands" -a bind -d 'let a port open a device'
complete -c ups-output-cli -n "not __fish_seen_subcommand_from $commands" -a unbind -d 'remove the binding of a port'
complete -c ups-output-cli -n "not __fish_seen_subcommand_from $commands" -a help -d 'show the help of a command'
complete -c ups-output-cli -n "not __fish_seen_subcommand_from $commands" -l version -d 'show the version'
complete -c ups-output-cli -s h -l help -d 'show the help'

complete -c ups-output-cli -n '__fish_seen_subcommand_from detect set' -l device -x -a '(__ups_output_devices)' -d 'serial device or network line'
complete -c ups-output-cli -n '__fish_seen_subcommand_from detect set' -l port -x -a '(__ups_output_ports)' -d 'port name, as bound'
complete -c ups-output-cli -n '__fish_seen_subcommand_from detect set' -l trace -d 'show every frame and byte on stderr'
complete -c ups-output-cli -n '__fish_seen_subcommand_from detect set ports scan' -l json -d 'print one JSON object'
complete -c ups-output-cli -n '__fish_seen_subcommand_from set' -s y -l yes -d 'send without asking'
complete -c ups-output-cli -n '__fish_seen_subcommand_from set' -l dry-run -d 'show what would be sent'
complete -c ups-output-cli -n '__fish_seen_subcommand_from bind' -l force -d 'bind a path that is no serial device present'

complete -c ups-output-cli -n '__fish_seen_subcommand_from scan' -a '(__ups_output_devices)'
complete -c ups-output-cli -n '__fish_seen_subcommand_from scan; and string match -q -- "/*" (commandline -ct)' -F
complete -c ups-output-cli -n '__ups_output_cli_at bind 0; or __ups_output_cli_at unbind 0' -a '(__ups_output_ports)'
complete -c ups-output-cli -n '__ups_output_cli_at bind 1' -a '(__ups_output_devices)'
complete -c ups-output-cli -n '__ups_output_cli_at bind 1; and string match -q -- "/*" (commandline -ct)' -F
complete -c ups-output-cli -n '__ups_output_cli_at help 0' -a "$commands"

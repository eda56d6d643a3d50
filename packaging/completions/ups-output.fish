# fish completion for ups-output, the window

# COMn=PATH: the entry first, then the device it opens.
function __ups_output_port_values
    set -l current (commandline -ct)
    if string match -q -- '*=*' $current
        set -l entry (string split -m 1 = -- $current)[1]
        for device in /dev/serial/by-id/* /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*
            test -e $device; and echo $entry=$device
        end
        echo $entry=rfc2217://
        echo $entry=tcp://
        echo $entry=rfc2217+tls://
        echo $entry=tcp+tls://
    else
        printf 'COM%s=\n' 1 2 3 4 5 6 7 8
    end
end

complete -c ups-output -f
complete -c ups-output -l port -x -a '(__ups_output_port_values)' -d 'let the entry COMn open PATH'
complete -c ups-output -l device -r -a '/dev/serial/by-id/* /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* rfc2217:// tcp:// rfc2217+tls:// tcp+tls://' -d 'let COM1 open PATH'
complete -c ups-output -l trace -d 'show every frame and byte on stderr'
complete -c ups-output -s h -l help -d 'show the help'
complete -c ups-output -l version -d 'show the version'
complete -c ups-output -o platform -x -a 'xcb wayland offscreen' -d "Qt's platform plugin"
complete -c ups-output -o display -x -d 'X11 display'
complete -c ups-output -o style -x -d 'Qt style'
complete -c ups-output -o stylesheet -r -d 'Qt style sheet'
complete -c ups-output -o reverse -d 'right to left'

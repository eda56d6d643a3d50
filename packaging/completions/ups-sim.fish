# fish completion for ups-sim, the UPS simulator

complete -c ups-sim -f
complete -c ups-sim -l dialect -x -a 'sov par hex' -d 'command dialect'
complete -c ups-sim -l voltage -x -d 'present output voltage'
complete -c ups-sim -l offers -x -d 'SOV reply body'
complete -c ups-sim -l set -x -a 'accept refuse silent' -d 'answer to a set command'
complete -c ups-sim -l reply-delay -x -d 'wait before each reply, ms'
complete -c ups-sim -l pace -d 'the real 2400-baud rate'
complete -c ups-sim -l fault -x -a 'none silent bad-start bad-type length-120 short-body split noise hang-up hang-up-on-set echo baud chatter' -d 'misbehave'
complete -c ups-sim -l split -x -d 'piece sizes for the split fault'
complete -c ups-sim -l gap -x -d 'pause between pieces, ms'
complete -c ups-sim -l ignore-queries -x -d 'stay silent on the first N queries'
complete -c ups-sim -l link -r -F -d 'symlink to the device'
complete -c ups-sim -l log -r -F -d 'log to this file'
complete -c ups-sim -l quiet -d 'log nothing'
complete -c ups-sim -s h -l help -d 'show the help'
complete -c ups-sim -l version -d 'show the version'

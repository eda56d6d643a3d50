# Copyright 2026 UPS Output developers
# MIT License (see the LICENSE file of UPS Output)

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # The options of every module that names the UPS's line and the program that speaks to it
    # (plugins/module_utils/cli.py, line_options).
    DOCUMENTATION = r'''
options:
  device:
    description:
      - The UPS's serial device on the managed host, for instance C(/dev/ttyUSB0) or a
        C(/dev/serial/by-id/) name.
      - Passed to C(ups-output-cli --device) as it is, so a network URL such as
        C(rfc2217://console:7001) or C(tcp://console:7001), or one over TLS such as
        C(rfc2217+tls://console:7002?ca=/etc/ups/site-ca.pem), works where the installed program
        takes one.
      - Exactly one of C(device) and C(port) is required.
    type: str
  port:
    description:
      - A port name C(COM1) to C(COM64), opened as bound on the managed host (its bindings files,
        see C(ups-output-cli ports)), else C(/dev/ttyS0) to C(/dev/ttyS63).
      - Exactly one of C(device) and C(port) is required.
    type: str
  cli:
    description:
      - The path of C(ups-output-cli) on the managed host.
      - By default, C(ups-output-cli) is looked for on PATH.
    type: path
  timeout:
    description:
      - The seconds the program may take, at least 1. A program still running then is sent
        SIGTERM, which it ends on once it has released the line (a setting on its way is seen
        through first), and is killed 10 seconds later; the task fails and says so.
      - The default is far more than a run takes (about 7.6 seconds with no UPS on the line, a
        few more for a setting), so that only a program that hangs reaches it.
    type: int
    default: 60
'''

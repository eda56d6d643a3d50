# Copyright 2026 UPS Output developers
# MIT License (see the LICENSE file of UPS Output)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: voltage
short_description: Set the output voltage of a UPS on a serial line
version_added: "1.2.0"
description:
  - Finds the UPS on the line given, works out which of its command dialects it speaks, and sets
    its output voltage to C(voltage) when it is not already there.
  - Runs the installed C(ups-output-cli) with an argument list, never through a shell, and reads
    its JSON report; that program is the one that speaks to the UPS.
  - The UPS already at C(voltage) (PAR and HEX UPSes report their voltage) gives C(changed=false)
    and nothing is sent. Otherwise the setting is sent with consent given (C(--yes)), and the
    result is C(changed=true) with C(outcome=accepted) and, in C(msg), the power-cycle steps
    after which it takes effect.
  - In check mode nothing is sent (C(--dry-run)); the result says whether a setting would be
    sent. With C(--diff), the present voltage and the wanted one are shown as before and after.
  - The task fails, with the program's message and its C(outcome), on every outcome that is not
    a success - the UPS refused the setting, gave no answer to it, does not offer the voltage, no
    UPS was found, or the port could not be opened.
options:
  voltage:
    description:
      - The output voltage wanted, in volts. It must be one that the UPS offers
        (C(ups_output.ups.info) lists them).
    type: int
    required: true
extends_documentation_fragment:
  - ups_output.ups.line
attributes:
  check_mode:
    support: full
    description: Detects the UPS and says whether it would send; sends nothing.
  diff_mode:
    support: full
    description: Shows the present voltage as before and the wanted one as after.
  platform:
    support: full
    platforms: posix
notes:
  - An accepted setting takes effect only after the UPS has been power-cycled (turned off, its
    input power removed and reconnected, turned on), and the equipment on the UPS has no power
    meanwhile. Until then the UPS still reports the old voltage, so a rerun would send the
    setting again and report C(changed=true) once more; the result says so with
    C(pending_power_cycle=true) rather than hide it.
  - A UPS of the SOV dialect does not report its voltage, so the setting is sent on every run.
  - The task takes a few seconds (about 2 for a PAR UPS); with no UPS on the line it takes about
    7.6 seconds before it fails.
  - Whatever is plugged into the UPS gets the new voltage. Check that every device on it is made
    for that voltage before sending it.
seealso:
  - module: ups_output.ups.info
author:
  - UPS Output developers
'''

EXAMPLES = r'''
- name: See what would change, sending nothing
  ups_output.ups.voltage:
    device: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A600ABCD-if00-port0
    voltage: 230
  check_mode: true
  diff: true

- name: Set the UPS on COM1, as bound on the host, to 230 V
  ups_output.ups.voltage:
    port: COM1
    voltage: 230
  register: ups

- name: Show the power-cycle steps after which the setting takes effect
  ansible.builtin.debug:
    msg: "{{ ups.msg.splitlines() }}"
  when: ups.pending_power_cycle

- name: A UPS behind a console server, where the installed program takes a URL
  ups_output.ups.voltage:
    device: rfc2217://console1.example.net:7001
    voltage: 220
    cli: /usr/local/bin/ups-output-cli
'''

RETURN = r'''
device:
  description: The device path the program opened, or null when none was resolved.
  returned: always
  type: str
  sample: /dev/ttyUSB0
dialect:
  description: The UPS's command dialect, C(SOV), C(PAR) or C(HEX); null when no UPS was found.
  returned: always
  type: str
  sample: PAR
present_voltage:
  description:
    - The output voltage the UPS reported before anything was sent, in volts.
    - Null for an SOV UPS, which does not report it, and when no UPS was found.
  returned: always
  type: int
  sample: 230
offered:
  description: The output voltages the UPS offers, as texts; empty when no UPS was found.
  returned: always
  type: list
  elements: str
  sample: ['200', '208', '220', '230', '240']
selected:
  description: The offered entry equal to C(present_voltage), or null.
  returned: always
  type: str
  sample: '230'
outcome:
  description:
    - What the program did, one word.
    - C(unchanged) (already at the voltage, nothing sent), C(would-send) (check mode),
      C(accepted) succeed.
    - C(refused), C(no-answer), C(not-offered), C(not-found), C(port-error), C(out-of-range),
      C(usage-error), C(declined), C(interrupted) and C(internal-error) fail the task.
    - Null when the program could not be run or printed no report.
  returned: always
  type: str
  sample: accepted
diagnosis:
  description:
    - Why no UPS was found, as C(ups-output-cli detect --json) gives it (its C(kind), C(message),
      bytes received and the queries' evidence); null otherwise.
  returned: always
  type: dict
  sample: null
pending_power_cycle:
  description:
    - True when the UPS accepted the setting in this run. It takes effect only after the UPS
      has been power-cycled; until then the UPS reports the old voltage, and a rerun sends again.
  returned: always
  type: bool
  sample: true
msg:
  description:
    - The program's message. For an accepted setting it carries the four power-cycle steps; for
      a failure it says why.
  returned: always
  type: str
  sample: The UPS on /dev/ttyUSB0 has accepted 220 V. It takes effect after these steps; ...
diff:
  description:
    - The present voltage as C(before) and the wanted one as C(after), each a line of text
      ending in a newline, and the device in C(before_header) and C(after_header).
  returned: changed and in diff mode
  type: dict
  sample: {before: 230 V, after: 220 V}
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ups_output.ups.plugins.module_utils.cli import (
    LINE_MUTUALLY_EXCLUSIVE, LINE_REQUIRED_ONE_OF, empty_report, line_options, line_arguments,
    report_result, run_cli)

# The outcome that succeeds in each mode, besides 'unchanged'; any other fails the task.
SENT_OUTCOME = 'accepted'
DRY_RUN_OUTCOME = 'would-send'


def voltage_text(volts):
    """Gives a voltage as the diff shows it: '230 V', or a note when the UPS reports none."""
    if volts is None:
        return 'not reported by the UPS\n'
    return '%d V\n' % volts


def main():
    options = line_options()
    options['voltage'] = dict(type='int', required=True)
    module = AnsibleModule(argument_spec=options, mutually_exclusive=LINE_MUTUALLY_EXCLUSIVE,
                           required_one_of=LINE_REQUIRED_ONE_OF, supports_check_mode=True)
    wanted = module.params['voltage']
    # A YAML true or false passes as an int; it is no number of volts.
    if isinstance(wanted, bool):
        module.fail_json(msg='voltage must be a whole number of volts, not %s'
                         % str(wanted).lower(),
                         pending_power_cycle=False, **empty_report(module.params))

    arguments = ['set', str(wanted)] + line_arguments(module.params) + ['--json']
    # The consent is always given on the command line: the program never asks.
    arguments.append('--dry-run' if module.check_mode else '--yes')
    code, report, err = run_cli(module, arguments, dict(pending_power_cycle=False))

    result = report_result(report)
    result['pending_power_cycle'] = False
    outcome = report['outcome']
    succeeded = code == 0 and (
        outcome == 'unchanged' or
        outcome == (DRY_RUN_OUTCOME if module.check_mode else SENT_OUTCOME))
    if not succeeded:
        module.fail_json(msg=report['message'] or 'ups-output-cli exited with %d' % code,
                         rc=code, stderr=err, **result)

    changed = outcome != 'unchanged'
    result['pending_power_cycle'] = outcome == SENT_OUTCOME
    if changed and module._diff:
        header = 'output voltage of the UPS on %s' % report['device']
        result['diff'] = dict(before=voltage_text(report['present_voltage']),
                              after=voltage_text(wanted),
                              before_header=header, after_header=header)
    module.exit_json(changed=changed, msg=report['message'], **result)


if __name__ == '__main__':
    main()

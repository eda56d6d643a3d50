# Copyright 2026 UPS Output developers
# MIT License (see the LICENSE file of UPS Output)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
module: info
short_description: Find the UPS on a serial line and tell its dialect and voltages
version_added: "1.2.0"
description:
  - Finds the UPS on the line given and returns what the detection found, to be registered
    and used by later tasks - its command dialect, the output voltage it reports and the
    voltages it offers - or, when no UPS answers, the diagnosis of what the line did.
  - Runs the installed C(ups-output-cli detect --json) with an argument list, never through a
    shell, and reads its report. Only the query frames of the detection are sent, never a
    setting, so the result is always C(changed=false), in check mode too.
  - No UPS found is no failure (C(found=false) and C(diagnosis) say what came back); the task
    fails when the port cannot be opened, on a usage error and on an unexpected error of the
    program, with its message and C(outcome).
extends_documentation_fragment:
  - ups_output.ups.line
attributes:
  check_mode:
    support: full
    description: Runs the same detection; it changes nothing in either mode.
  diff_mode:
    support: none
  platform:
    support: full
    platforms: posix
notes:
  - The detection takes a few seconds (about 2 for a PAR UPS), and about 7.6 seconds when no
    UPS answers.
seealso:
  - module: ups_output.ups.voltage
author:
  - UPS Output developers
'''

EXAMPLES = r'''
- name: Find the UPS on the host's USB serial adapter
  ups_output.ups.info:
    device: /dev/ttyUSB0
  register: ups

- name: Say what was found
  ansible.builtin.debug:
    msg: "{{ ups.dialect }} UPS at {{ ups.present_voltage }} V, offers {{ ups.offered | join(', ') }}"
  when: ups.found

- name: Say why no UPS was found
  ansible.builtin.debug:
    msg: "{{ ups.diagnosis.message }}"
  when: not ups.found

- name: Set 230 V only on the hosts whose UPS offers it
  ups_output.ups.voltage:
    device: /dev/ttyUSB0
    voltage: 230
  when: "'230' in ups.offered"
'''

RETURN = r'''
found:
  description: Whether a UPS answered.
  returned: always
  type: bool
  sample: true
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
    - The output voltage the UPS reports, in volts.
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
    - What the detection gave, one word. C(found) and C(not-found) succeed; C(port-error),
      C(usage-error), C(interrupted) and C(internal-error) fail the task.
    - Null when the program could not be run or printed no report.
  returned: always
  type: str
  sample: found
diagnosis:
  description:
    - Why no UPS was found, null when one was.
    - C(kind) is one of C(silent), C(echo), C(noise), C(bad-header), C(short-body), C(late);
      C(message) says it for people; C(bytes_received), C(evidence), C(before), C(query) and
      C(queries) carry the evidence, bytes as hex texts (see the manual page ups-output-cli(1)).
  returned: always
  type: dict
  sample:
    kind: silent
    message: "Nothing came back on any of the six queries: ..."
    bytes_received: 0
msg:
  description: The program's message, for people.
  returned: always
  type: str
  sample: "UPS found on /dev/ttyUSB0: PAR dialect"
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.ups_output.ups.plugins.module_utils.cli import (
    LINE_MUTUALLY_EXCLUSIVE, LINE_REQUIRED_ONE_OF, line_options, line_arguments,
    report_result, run_cli)

# The program's exit code for each outcome that is a finding rather than a failure.
FINDINGS = {'found': 0, 'not-found': 3}


def main():
    module = AnsibleModule(argument_spec=line_options(),
                           mutually_exclusive=LINE_MUTUALLY_EXCLUSIVE,
                           required_one_of=LINE_REQUIRED_ONE_OF, supports_check_mode=True)
    code, report, err = run_cli(module, ['detect'] + line_arguments(module.params) + ['--json'],
                                dict(found=False))

    result = report_result(report)
    result['found'] = report['outcome'] == 'found'
    if FINDINGS.get(report['outcome']) != code:
        module.fail_json(msg=report['message'] or 'ups-output-cli exited with %d' % code,
                         rc=code, stderr=err, **result)
    module.exit_json(changed=False, msg=report['message'], **result)


if __name__ == '__main__':
    main()

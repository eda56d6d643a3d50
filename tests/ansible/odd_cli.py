#!/usr/bin/env python3
# A program in place of ups-output-cli for the failing cases of the Ansible test: the device it is
# given names what it does. "hang" never ends; KEY=JSON prints a report of ups-output-cli whose
# key KEY holds the JSON value given, one the real program never gives there.
import json
import sys
import time

device = next(arg[len('--device='):] for arg in sys.argv if arg.startswith('--device='))
if device == 'hang':
    while True:
        time.sleep(60)
report = dict(device=device, dialect='PAR', present_voltage=230, offered=['220', '230'],
              selected='230', voltage=220, outcome='accepted', message='accepted',
              diagnosis=None)
key, _, value = device.partition('=')
report[key] = json.loads(value)
print(json.dumps(report))

# Copyright 2026 UPS Output developers
# MIT License (see the LICENSE file of UPS Output)
"""Runs the installed ups-output-cli for the modules and reads its JSON report.

The program is the one implementation of the serial line and of the UPS's command dialects: the
modules only choose its arguments and read the one JSON object it prints. It always runs from an
argument list, never through a shell.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

# The program's name, looked up on PATH when the task gives no path of its own.
CLI_NAME = 'ups-output-cli'

# The keys of the program's report that every result carries, failures included.
REPORT_KEYS = ('device', 'dialect', 'present_voltage', 'offered', 'selected', 'outcome',
               'diagnosis')


def line_options():
    """Gives the options shared by the modules that name the UPS's line and the program.

    A fresh dict each call, so that a module may add its own options to it.
    """
    return dict(
        device=dict(type='str'),
        port=dict(type='str'),
        cli=dict(type='path'),
    )


# Exactly one of the two names the line.
LINE_MUTUALLY_EXCLUSIVE = [('device', 'port')]
LINE_REQUIRED_ONE_OF = [('device', 'port')]


def empty_report(params):
    """Gives the report keys as they read before the program has said anything.

    Takes the module's parameters; the device is the one the task gave, or None for a port.
    """
    return dict(device=params.get('device'), dialect=None, present_voltage=None, offered=[],
                selected=None, outcome=None, diagnosis=None)


def line_arguments(params):
    """Gives the program's arguments that name the line: --device or --port, from the parameters.

    Each value goes as part of one argument (--device=VALUE), so that a value beginning with a
    dash is read as the value and never as an option; a network URL passes as it is.
    """
    if params.get('device') is not None:
        return ['--device=' + params['device']]
    return ['--port=' + params['port']]


def find_cli(module, extra):
    """Gives the path of the program to run: the task's cli, else ups-output-cli on PATH.

    Fails the task, with the report keys empty and the keys of the dict extra, when that program
    is missing or cannot be run.
    """
    given = module.params.get('cli')
    if given is None:
        found = module.get_bin_path(CLI_NAME)
        if found is None:
            module.fail_json(msg='%s was not found on PATH; install UPS Output or give cli'
                             % CLI_NAME, **dict(empty_report(module.params), **extra))
        return found
    if not os.path.isfile(given) or not os.access(given, os.X_OK):
        module.fail_json(msg='%s is not a program that can be run' % given,
                         **dict(empty_report(module.params), **extra))
    return given


def run_cli(module, arguments, extra):
    """Runs the program with the arguments after its path, and gives (exit code, report, stderr).

    The report is the program's JSON object with every key of REPORT_KEYS and 'message'. The
    arguments of a set must hold --yes or --dry-run, so that the program asks no question. Its
    standard input is left alone: written to, it would break the pipe of a program that ends
    without reading it. Fails the task, with the exit code, both outputs, the report keys empty
    and the keys of the dict extra (the module's own keys that every result carries), when the
    program cannot be found or prints no such object (it is not ups-output-cli, or an older one
    without the options given).
    """
    command = [find_cli(module, extra)] + arguments
    # run_command would otherwise expand ~ and $NAME in each argument, and a device or URL
    # must reach the program as the task gave it.
    code, out, err = module.run_command(command, check_rc=False, expand_user_and_vars=False)
    try:
        report = json.loads(out)
    except ValueError:
        report = None
    if not isinstance(report, dict) or not all(key in report for key in REPORT_KEYS):
        reason = err.strip() or out.strip() or 'nothing'
        module.fail_json(msg='%s printed no report (exit code %d): %s' % (command[0], code, reason),
                         rc=code, stdout=out, stderr=err, cmd=command,
                         **dict(empty_report(module.params), **extra))
    if not isinstance(report.get('message'), str):
        report['message'] = ''
    return code, report, err


def report_result(report):
    """Gives the keys of the report that a result carries, from the program's report."""
    return dict((key, report[key]) for key in REPORT_KEYS)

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
import signal
import subprocess

from ansible.module_utils.common.text.converters import to_text

# The program's name, looked up on PATH when the task gives no path of its own.
CLI_NAME = 'ups-output-cli'

# The keys of the program's report that every result carries, failures included.
REPORT_KEYS = ('device', 'dialect', 'present_voltage', 'offered', 'selected', 'outcome',
               'diagnosis')


# The seconds a run of the program may take by default. A detection with no UPS on the line takes
# about 7.6 s and a setting a few more; a network line adds its connection's time.
DEFAULT_TIMEOUT = 60

# The seconds a program stopped at its time-out has to release the line and end, after SIGTERM,
# before it is killed. A setting on its way is seen through first, and that takes a few seconds.
STOP_GRACE = 10

# The type each key of the report has, as a test of the value and the words that name the type.
REPORT_TYPES = dict(
    device=(lambda value: value is None or isinstance(value, str), 'a text or null'),
    dialect=(lambda value: value is None or isinstance(value, str), 'a text or null'),
    present_voltage=(lambda value: value is None or (isinstance(value, int) and
                                                     not isinstance(value, bool)),
                     'a whole number or null'),
    offered=(lambda value: isinstance(value, list) and all(isinstance(v, str) for v in value),
             'a list of texts'),
    selected=(lambda value: value is None or isinstance(value, str), 'a text or null'),
    outcome=(lambda value: isinstance(value, str), 'a text'),
    diagnosis=(lambda value: value is None or isinstance(value, dict), 'an object or null'),
)


def line_options():
    """Gives the options shared by the modules that name the UPS's line and the program.

    A fresh dict each call, so that a module may add its own options to it.
    """
    return dict(
        device=dict(type='str'),
        port=dict(type='str'),
        cli=dict(type='path'),
        timeout=dict(type='int', default=DEFAULT_TIMEOUT),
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


def unexpected_value(report):
    """Gives the words for the first key of the report whose value has a type the report never
    gives it, or None when every key has its own type."""
    for key in REPORT_KEYS:
        test, expected = REPORT_TYPES[key]
        if not test(report[key]):
            return '%s is %s, where %s is expected' % (key, json.dumps(report[key])[:80],
                                                       expected)
    return None


def signal_group(process, number):
    """Sends the signal number to the process group that process leads, if any is left."""
    try:
        os.killpg(process.pid, number)
    except OSError:
        pass


def run_for(module, command, seconds):
    """Runs command, its standard input left alone, for at most seconds.

    Gives (exit code, stdout, stderr, timed out). A program still running then is sent SIGTERM,
    so that it releases the line and says what it did, and is killed STOP_GRACE seconds later;
    the signals go to its process group, which it leads, so that no process it started keeps
    its output open.
    A program that cannot be started gives exit code 127 and the system's reason on stderr.
    """
    environment = dict(os.environ)
    environment.update(module.run_command_environ_update or {})
    try:
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=environment, close_fds=True, start_new_session=True)
    except OSError as error:
        return 127, '', 'cannot run %s: %s' % (command[0], error.strerror or error), False
    timed_out = False
    try:
        out, err = process.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        timed_out = True
        signal_group(process, signal.SIGTERM)
        try:
            out, err = process.communicate(timeout=STOP_GRACE)
        except subprocess.TimeoutExpired:
            signal_group(process, signal.SIGKILL)
            out, err = process.communicate()
    return (process.returncode, to_text(out, errors='surrogate_or_replace'),
            to_text(err, errors='surrogate_or_replace'), timed_out)


def run_cli(module, arguments, extra):
    """Runs the program with the arguments after its path, and gives (exit code, report, stderr).

    The report is the program's JSON object with every key of REPORT_KEYS, each of its own type,
    and 'message'. The arguments of a set must hold --yes or --dry-run, so that the program asks
    no question. Its standard input is left alone: written to, it would break the pipe of a
    program that ends without reading it. Fails the task, with the exit code, both outputs, the
    report keys empty and the keys of the dict extra (the module's own keys that every result
    carries), when the program cannot be found, prints no such object (it is not
    ups-output-cli, or an older one without the options given) or one with a value of another
    type, or has not ended within the task's timeout (then with the keys of the report it
    printed once stopped, if any).
    """
    command = [find_cli(module, extra)] + arguments
    seconds = module.params.get('timeout')
    if seconds is None or seconds < 1:
        module.fail_json(msg='timeout must be 1 second or more, not %s' % seconds,
                         **dict(empty_report(module.params), **extra))
    # Each argument reaches the program as it is: no shell, and no ~ or $NAME expanded, as a
    # device or URL must reach the program as the task gave it.
    code, out, err, timed_out = run_for(module, command, seconds)
    try:
        report = json.loads(out)
    except ValueError:
        report = None
    whole = isinstance(report, dict) and all(key in report for key in REPORT_KEYS)
    unexpected = unexpected_value(report) if whole else None
    if timed_out:
        keys = report_result(report) if whole and not unexpected else empty_report(module.params)
        module.fail_json(msg='%s did not end within %d s (timeout) and was stopped: %s'
                         % (command[0], seconds, err.strip() or 'it said nothing'),
                         rc=code, stdout=out, stderr=err, cmd=command, **dict(keys, **extra))
    if not whole:
        reason = err.strip() or out.strip() or 'nothing'
        module.fail_json(msg='%s printed no report (exit code %d): %s' % (command[0], code, reason),
                         rc=code, stdout=out, stderr=err, cmd=command,
                         **dict(empty_report(module.params), **extra))
    if unexpected:
        module.fail_json(msg='%s printed a report that cannot be read (exit code %d): %s'
                         % (command[0], code, unexpected),
                         rc=code, stdout=out, stderr=err, cmd=command,
                         **dict(empty_report(module.params), **extra))
    if not isinstance(report.get('message'), str):
        report['message'] = ''
    return code, report, err


def report_result(report):
    """Gives the keys of the report that a result carries, from the program's report."""
    return dict((key, report[key]) for key in REPORT_KEYS)

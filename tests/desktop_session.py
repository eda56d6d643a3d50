# What the desktop tests of the window share: the processes they start and stop, the checks that
# failed, a skip that CI does not allow, and waits bounded in time. Imported by
# window_accessibility_test.py and window_speech_test.py, from the folder they stand in.
import os
import subprocess
import sys
import time

processes = []
failures = []


def skip(why):
    if os.environ.get("CI"):
        print("FAILED: " + why + " (not skipped on CI)")
        sys.exit(1)
    print("SKIPPED: " + why)
    sys.exit(77)


def start(argv, env=None, **kwargs):
    process = subprocess.Popen(argv, env=env, **kwargs)
    processes.append(process)
    return process


def stop_all():
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)
    return condition


def wait_for(condition, limit_s):
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return condition()


def first_line(process):
    line = process.stdout.readline().decode().strip()
    if not line:
        raise RuntimeError(" ".join(process.args) + " printed nothing")
    return line

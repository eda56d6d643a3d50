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


# pyatspi is passed in: it finds the accessibility bus when it is first imported, which each test
# does once it has started that bus.
def window_application(pyatspi):
    """The window program on the accessibility bus, or None while it is not there."""
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name == "ups-output":
            return app
    return None


def find_control(pyatspi, app, role, name):
    """The control of app with this role and name, or None."""
    return pyatspi.findDescendant(app, lambda node: node.getRole() == role and node.name == name)

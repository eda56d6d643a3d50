#!/usr/bin/env python3
# The window as a screen reader reads it: through the desktop's accessibility bus (AT-SPI), with
# pyatspi as Orca uses it. The test starts an Xvfb server, a private session bus and the
# accessibility bus of its own, the UPS simulator and the real window program, and reads and
# drives the window only through the bus.
#
# Usage: window_accessibility_test.py WINDOW SIMULATOR
# Exit 0 when every check passed, 1 when one failed, 77 (skipped) when a package it needs is
# missing, unless CI is set: a skip would hide on CI that the test never ran there.
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from desktop_session import check, failures, find_control, first_line, skip, start, stop_all
from desktop_session import window_application
from desktop_session import wait_for as wait_within

WINDOW, SIMULATOR = sys.argv[1], sys.argv[2]
TITLE = "UPS Output Orvanteq v1.2"
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
LIMIT_S = 10  # for anything the test waits for

runtime = tempfile.mkdtemp(prefix="ups-a11y-")


def wait_for(condition, limit_s=LIMIT_S):
    return wait_within(condition, limit_s)


def main():
    for program in ("Xvfb", "dbus-daemon"):
        if not shutil.which(program):
            skip(program + " is missing: install the package " +
                 ("xvfb" if program == "Xvfb" else "dbus"))
    if not os.access(BUS_LAUNCHER, os.X_OK):
        skip(BUS_LAUNCHER + " is missing: install the package at-spi2-core")

    env = dict(os.environ)
    for name in ("WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    # -noreset: the bus launcher below is the server's first client and leaves once it has put
    # the bus's address on the root window; without it the server would then reset, clear that
    # address and refuse the window while it does.
    xvfb = start(["Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp",
                  "-screen", "0", "800x600x24"],
                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    env["DISPLAY"] = ":" + first_line(xvfb)
    bus = start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    env["DBUS_SESSION_BUS_ADDRESS"] = first_line(bus)
    env["XDG_RUNTIME_DIR"] = runtime  # private, as Qt and the bus launcher want it
    start([BUS_LAUNCHER, "--launch-immediately"], env=env, stderr=subprocess.DEVNULL)
    # pyatspi finds the accessibility bus through the session bus when it is first imported.
    os.environ.update(env)
    try:
        import pyatspi
    except ImportError:
        skip("pyatspi is missing: install the package python3-pyatspi")

    ups = start([SIMULATOR, "--dialect", "par", "--voltage", "230", "--quiet"],
                stdout=subprocess.PIPE)
    device = first_line(ups)
    window_env = dict(env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                      XDG_CONFIG_HOME="/nonexistent")
    window = start([WINDOW, "--device", device], env=window_env)

    app = wait_for(lambda: window_application(pyatspi))
    if not check(app is not None, "the window never showed on the accessibility bus"):
        return

    def find(role, name):
        return wait_for(lambda: find_control(pyatspi, app, role, name))

    frame = wait_for(lambda: app.childCount > 0 and app.getChildAtIndex(0))
    check(frame and frame.getRole() == pyatspi.ROLE_FRAME,
          "the top level is a %s, not a frame" % (frame.getRoleName() if frame else "nothing"))
    check(frame and frame.name == TITLE, "the frame is named %r" % (frame.name if frame else None))

    port = find(pyatspi.ROLE_COMBO_BOX, "COM Port")
    output = find(pyatspi.ROLE_COMBO_BOX, "Output")
    button = find(pyatspi.ROLE_PUSH_BUTTON, "Open COM Port")
    if not check(port and output and button, "the lists or the port button are not found"):
        return

    def value(list_):
        return list_.queryText().getText(0, -1)

    def selected_entries(list_):
        entries = list_.getChildAtIndex(0)
        return [entries.getChildAtIndex(i).name for i in range(entries.childCount)
                if entries.getChildAtIndex(i).getState().contains(pyatspi.STATE_SELECTED)]

    check(value(port) == "COM1", "the port list reads %r before a detection" % value(port))
    check(selected_entries(port) == ["COM1"],
          "the port list's selected entries are %r" % selected_entries(port))
    check(value(output) == "", "the empty voltage list reads %r" % value(output))

    # The port button pressed as a screen reader presses it.
    press = button.queryAction()
    press.doAction([press.getName(i) for i in range(press.nActions)].index("Press"))
    check(wait_for(lambda: value(output) == "230"),
          "the voltage list reads %r after the detection, not 230" % value(output))
    check(selected_entries(output) == ["230"],
          "the voltage list's selected entries are %r" % selected_entries(output))
    check(wait_for(lambda: find(pyatspi.ROLE_PUSH_BUTTON, "Close COM Port")),
          "the port button does not read Close COM Port after the detection")

    # A key on the focused voltage list, as the user types it.
    # The focus is given before the call returns.
    check(output.queryComponent().grabFocus(), "the voltage list took no focus")
    pyatspi.Registry.generateKeyboardEvent(0xFF54, None, pyatspi.KEY_SYM)  # Down
    check(wait_for(lambda: value(output) == "240"),
          "the voltage list reads %r after the Down key, not 240" % value(output))
    check(selected_entries(output) == ["240"],
          "after the Down key the selected entries are %r" % selected_entries(output))

    # The box of the setting sent: an alert that reads its text and offers its details.
    confirm = find(pyatspi.ROLE_PUSH_BUTTON, "Confirm Change")
    press = confirm.queryAction()
    press.doAction([press.getName(i) for i in range(press.nActions)].index("Press"))
    alert = wait_for(lambda: pyatspi.findDescendant(
        app, lambda node: node.getRole() == pyatspi.ROLE_ALERT))
    if check(alert, "no alert was shown for the setting"):
        texts = []
        pyatspi.findAllDescendants(alert, lambda node: texts.append(node.name) and False)
        check(any(t.startswith("The change has been accepted!") for t in texts),
              "the alert does not read its text: %r" % texts)
        check(any(t.startswith("Show Details") for t in texts),
              "the alert offers no details: %r" % texts)

    window.send_signal(signal.SIGTERM)
    try:
        code = window.wait(LIMIT_S)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 128 + signal.SIGTERM, "the window ended with %r, not 143" % code)


if __name__ == "__main__":
    # Bounded as a whole: a bus that never answers fails the test instead of hanging it.
    signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(TimeoutError("60 s passed")))
    signal.alarm(60)
    try:
        main()
    except Exception as error:  # a broken bus or program is a failure with its reason
        failures.append(repr(error))
        print("FAILED: " + repr(error))
    finally:
        stop_all()
        shutil.rmtree(runtime, ignore_errors=True)
    print("%d checks failed" % len(failures) if failures else "passed")
    sys.exit(1 if failures else 0)

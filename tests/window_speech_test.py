#!/usr/bin/env python3
# What a blind user hears of the window: Orca, the screen reader, reads the real window under an
# Xvfb server, a window manager (openbox: without one the window takes no keys), a session bus
# and an accessibility bus of the test's own, and keys are typed as the user types them
# (xdotool). Orca logs each utterance as "SPEECH OUTPUT: '...'" before it would hand it to a
# speech server, so none is needed: the test reads what was spoken from that log.
#
# Orca is started through its own module, without the start script's check for other
# instances and without --replace, which would kill every other Orca of the user by name.
#
# Usage: window_speech_test.py WINDOW SIMULATOR LOCALE
# Exit 0 when every check passed, 1 when one failed, 77 (skipped) when a package it needs is
# missing, unless CI is set: a skip would hide on CI that the test never ran there.
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from desktop_session import check, failures, find_control, first_line, skip, start, stop_all
from desktop_session import window_application
from desktop_session import wait_for as wait_within
import xml.etree.ElementTree as ElementTree

WINDOW, SIMULATOR, LOCALE = sys.argv[1], sys.argv[2], sys.argv[3]
TITLE = "UPS Output Orvanteq v1.2"
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
TRANSLATIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "translations")
LIMIT_S = 15  # for anything the test waits for

# Orca's start without its start script: the debug log at the level of its utterances, flushed
# line by line, then its settings and its main loop.
ORCA = """
import sys
from orca import debug
debug.debugLevel = debug.LEVEL_INFO
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = open(sys.argv[1], "w", buffering=1)
from orca import orca
orca.getSettingsManager().activate(None, {})
sys.exit(orca.main())
"""

runtime = tempfile.mkdtemp(prefix="ups-speech-")


def wait_for(condition, limit_s=LIMIT_S):
    return wait_within(condition, limit_s)


def window_text(language):
    """The window's texts in a language, from its translations: English as written."""
    if language == "en":
        return lambda text: text
    texts = {}
    for message in ElementTree.parse(
            os.path.join(TRANSLATIONS, "window_%s.ts" % language)).iter("message"):
        texts[message.findtext("source")] = message.findtext("translation")
    return lambda text: texts[text]


class Speech:
    """What Orca has spoken, from its log."""

    # An utterance may run over several lines, each after the first indented below the time
    # stamp; the voice it is spoken in follows it.
    UTTERANCE = re.compile(r"SPEECH OUTPUT: '(.*?)' ?\{", re.S)
    INDENT = re.compile(r"\n {18}")

    def __init__(self, path):
        self.path = path
        self.seen = 0  # utterances already looked at

    def utterances(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as log:
                return [self.INDENT.sub("\n", utterance)
                        for utterance in self.UTTERANCE.findall(log.read())]
        except FileNotFoundError:
            return []

    def heard(self, *parts):
        """Waits for an utterance since the last one heard that holds every part; gives it, or
        None. Later waits look after it."""
        def find():
            spoken = self.utterances()
            for index in range(self.seen, len(spoken)):
                if all(part in spoken[index] for part in parts):
                    self.seen = index + 1
                    return spoken[index]
            return None
        return wait_for(find)

    def since(self):
        return self.utterances()[self.seen:]


def main():
    for program, package in (("Xvfb", "xvfb"), ("dbus-daemon", "dbus"), ("openbox", "openbox"),
                             ("xdotool", "xdotool")):
        if not shutil.which(program):
            skip(program + " is missing: install the package " + package)
    if not os.access(BUS_LAUNCHER, os.X_OK):
        skip(BUS_LAUNCHER + " is missing: install the package at-spi2-core")
    if subprocess.run(["/usr/bin/python3", "-c", "import orca.orca_platform"],
                      stderr=subprocess.DEVNULL).returncode != 0:
        skip("Orca's module is missing: install the package orca")

    language = LOCALE[:2] if LOCALE[:2] in ("de", "fr", "es") else "en"
    shown = window_text(language)

    def read(caption):  # a caption as a reader says it
        return caption.replace("&", "").rstrip(":").strip()

    home = os.path.join(runtime, "home")
    os.mkdir(home)
    env = dict(os.environ)
    for name in ("WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS", "QT_QPA_PLATFORM", "LC_ALL",
                 "LC_MESSAGES", "LANGUAGE"):
        env.pop(name, None)
    # A fresh home and settings kept in memory: neither this user's Orca settings nor ours.
    env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), GSETTINGS_BACKEND="memory",
               LANG=LOCALE)
    xvfb = start(["Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp",
                  "-screen", "0", "800x600x24"],
                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    env["DISPLAY"] = ":" + first_line(xvfb)
    bus = start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    env["DBUS_SESSION_BUS_ADDRESS"] = first_line(bus)
    start([BUS_LAUNCHER, "--launch-immediately"], env=env, stderr=subprocess.DEVNULL)
    start(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ.update(env)
    try:
        import pyatspi
    except ImportError:
        skip("pyatspi is missing: install the package python3-pyatspi")
    # The desktop asked for once, so that Orca finds the bus's registry started.
    pyatspi.Registry.getDesktop(0).childCount

    speech = Speech(os.path.join(runtime, "orca.log"))
    start(["/usr/bin/python3", "-c", ORCA, speech.path], env=env,
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ups = start([SIMULATOR, "--dialect", "par", "--voltage", "230", "--quiet"],
                stdout=subprocess.PIPE)
    device = first_line(ups)
    silent = start([SIMULATOR, "--fault", "silent", "--quiet"], stdout=subprocess.PIPE)
    silent_device = first_line(silent)
    # Orca reads a window that comes after it. Its start takes seconds; on a busy machine, many.
    started = time.monotonic()
    if not check(wait_for(lambda: speech.utterances(), 60),
                 "Orca spoke nothing: it did not start"):
        with open(speech.path, errors="replace") as log:
            print("The end of Orca's log:\n" + "".join(log.readlines()[-30:]))
        return
    print("Orca spoke %.1f s after its start" % (time.monotonic() - started))
    # Its stderr is shown on a failure only: Qt notes each key that the reader was asked about.
    window_log = open(os.path.join(runtime, "window.log"), "w")
    # Under LeakSanitizer the window's leaks are not looked for here, as the accessibility test
    # and the window tests look for them: Qt's bridge to the bus keeps a copy of a key event
    # (88 bytes) whose answer from a reader's key listener timed out, which only a reader brings.
    window_env = dict(env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    window_env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS"),
                                                        "detect_leaks=0"]))
    window = start([WINDOW, "--device", device, "--port", "COM2=" + silent_device],
                   env=window_env, stderr=window_log)

    app = wait_for(lambda: window_application(pyatspi))
    if not check(app is not None, "the window never showed on the accessibility bus"):
        return

    def find(role, name):
        return wait_for(lambda: find_control(pyatspi, app, role, name))

    port = find(pyatspi.ROLE_COMBO_BOX, read(shown("COM Port:")))
    output = find(pyatspi.ROLE_COMBO_BOX, read(shown("Output:")))
    button = find(pyatspi.ROLE_PUSH_BUTTON, read(shown("&Open COM Port")))
    confirm = find(pyatspi.ROLE_PUSH_BUTTON, read(shown("Confirm Change")))
    if not check(port and output and button and confirm, "the window's controls are not found"):
        return
    check(speech.heard(TITLE), "the window's title was not spoken")

    def key(name):
        subprocess.run(["xdotool", "key", name], env=env, check=True)

    def focus(control, *spoken):
        check(control.queryComponent().grabFocus(), "%s took no focus" % control.name)
        return check(speech.heard(*spoken), "on the focus, %r was not spoken: %r" %
                     (spoken, speech.since()))

    # Each list with its name, its value and a description of its own.
    focus(port, read(shown("COM Port:")))
    check(speech.heard("COM1"), "the port list's value was not spoken: %r" % speech.since())
    check(speech.heard(shown("The port the UPS is attached to")),
          "the port list's description was not spoken: %r" % speech.since())
    for name, entry in (("Down", "COM2"), ("Down", "COM3"), ("Up", "COM2"), ("Up", "COM1")):
        key(name)
        check(speech.heard(entry + "."),
              "%s on the port list did not say %s: %r" % (name, entry, speech.since()))

    # The detection's outcome, with the focus left on the button that started it.
    focus(button, read(shown("&Open COM Port")))
    key("space")
    close = read(shown("&Close COM Port"))
    found = shown("UPS found. The port button now reads %1; the output is %2 V.")
    found = found.replace("%1", close).replace("%2", "230")
    check(speech.heard(found), "%r was not told: %r" % (found, speech.since()))
    check(button.getState().contains(pyatspi.STATE_FOCUSED), "the port button lost the focus")

    focus(output, read(shown("Output:")))
    check(speech.heard(shown("The output voltage to set the UPS to")),
          "the voltage list's description was not spoken: %r" % speech.since())
    key("Down")
    check(speech.heard("240."), "Down on the voltage list did not say 240: %r" % speech.since())
    spoken = speech.utterances()
    check(not any(shown("Choose a communication port") in line for line in spoken),
          "the window's hint was read as a control's description: %r" % spoken)

    # The box of the setting sent is read as an alert.
    focus(confirm, read(shown("Confirm Change")))
    key("space")
    heading = shown("The change has been accepted!\n"
                    "Please follow the following steps to take effect your setting:")
    check(speech.heard(heading),
          "the box of the setting was not spoken: %r" % speech.since())
    key("Return")  # its OK
    check(wait_for(lambda: button.getState().contains(pyatspi.STATE_SHOWING) and
                   not pyatspi.findDescendant(app, lambda n: n.getRole() == pyatspi.ROLE_ALERT)),
          "the box of the setting did not go")

    # A detection that finds no UPS (on COM2, a line that stays silent) ends in a box, spoken.
    focus(button, close)
    key("space")
    closed = shown("Port closed. The port button now reads %1.")
    closed = closed.replace("%1", read(shown("&Open COM Port")))
    check(speech.heard(closed), "%r was not told: %r" % (closed, speech.since()))
    focus(port, read(shown("COM Port:")))
    key("Down")
    check(speech.heard("COM2."), "Down on the port list did not say COM2: %r" % speech.since())
    focus(button, read(shown("&Open COM Port")))
    key("space")
    no_ups = shown("Cannot find a valid UPS,\nplease check the communication line!")
    check(speech.heard(no_ups), "the box of no UPS found was not spoken: %r" % speech.since())

    window.send_signal(signal.SIGTERM)
    try:
        code = window.wait(LIMIT_S)
    except subprocess.TimeoutExpired:
        code = None
    if not check(code == 128 + signal.SIGTERM, "the window ended with %r, not 143" % code) or \
            failures:
        with open(window_log.name, errors="replace") as log:
            print("The window's stderr:\n" + log.read())


if __name__ == "__main__":
    # Bounded as a whole: a bus or reader that never answers fails the test instead of hanging.
    signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(TimeoutError("150 s passed")))
    signal.alarm(150)
    try:
        main()
    except Exception as error:  # a broken bus or program is a failure with its reason
        failures.append(repr(error))
        print("FAILED: " + repr(error))
    finally:
        signal.alarm(0)
        stop_all()
        shutil.rmtree(runtime, ignore_errors=True)
    print("%d checks failed" % len(failures) if failures else "passed")
    sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""The zsh completion in an interactive zsh on a pseudo-terminal: compinit loads it from the
folder given, and a Tab completes a command, an option and an option's choice on the line.
Usage: zsh_completion.py COMPLETIONS_DIR"""
import os
import pty
import select
import sys
import time

MARK = "<ready>"


def read_until(fd, text, seconds=10.0):
    """What the terminal shows until TEXT appears (or the time is up)."""
    seen = b""
    end = time.monotonic() + seconds
    while text.encode() not in seen and time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], end - time.monotonic())
        if not ready:
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    return seen.decode(errors="replace")


def main():
    folder = sys.argv[1]
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.update(TERM="dumb", HOME=os.environ.get("HOME", "/tmp"))
        os.execvp("zsh", ["zsh", "-f", "-i"])
    failures = 0
    try:
        setup = (f"fpath=({folder} $fpath); autoload -U compinit; compinit -u -D; "
                 f"PS1='%'; unsetopt zle_bracketed_paste 2>/dev/null; print -r -- '{MARK}'\n")
        os.write(fd, setup.encode())
        read_until(fd, MARK + "\r\n")
        # The line as typed, and the text the completed line must then hold.
        cases = [("ups-output-cli det", "ups-output-cli detect "),
                 ("ups-output-cli set 230 --dry", "--dry-run "),
                 ("ups-sim --dia", "ups-sim --dialect "),
                 ("ups-sim --fault hang-up-on", "hang-up-on-set "),
                 ("ups-output-cli help unb", "ups-output-cli help unbind "),
                 ("ups-output-cli bind COM1 rfc2217:", "rfc2217://"),
                 ("ups-output --dev", "ups-output --device ")]
        for typed, wanted in cases:
            os.write(fd, typed.encode() + b"\t")
            shown = read_until(fd, wanted, 5.0)
            if wanted not in shown:
                print(f"FAIL: zsh completed '{typed}' to no '{wanted}'; the terminal showed: "
                      f"{shown!r}")
                failures += 1
            # Ctrl+U empties the line for the next case.
            os.write(fd, b"\x15")
        os.write(fd, b"exit\n")
    finally:
        try:
            os.kill(pid, 9)
        except ProcessLookupError:
            pass
        os.waitpid(pid, 0)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs a program on a terminal of its own and types at its prompts, for
tests written where no pseudo-terminal is at hand (the page's tests, under
node).

  on_terminal.py [--type TEXT]... -- PROGRAM [ARGS...]

PROGRAM runs in the working directory, in a session of its own whose
controlling terminal is a pseudo-terminal made here, with its standard
input empty and its standard output and error passed through. Each time the
terminal shows a prompt (text ending in ": " after the last entry), the
next TEXT is typed, then Enter. What the terminal showed goes to standard
error, after the program's own, as it was written (no LF turned into
CR LF). Exits with the program's status, or 128 + the signal that ended
it; with 125 when the program asked for more entries than were given, or
for none within 60 s.
"""

import fcntl
import os
import select
import subprocess
import sys
import termios
import time


def main(argv):
    if "--" not in argv:
        sys.exit(__doc__)
    split = argv.index("--")
    options, program = argv[1:split], argv[split + 1:]
    entries = [options[i + 1] for i in range(0, len(options) - 1, 2) if options[i] == "--type"]
    master, slave = os.openpty()
    attrs = termios.tcgetattr(master)
    attrs[1] &= ~termios.OPOST  # the bytes shown as they are written
    termios.tcsetattr(master, termios.TCSANOW, attrs)

    def take_terminal():
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

    proc = subprocess.Popen(program, stdin=subprocess.DEVNULL, start_new_session=True, preexec_fn=take_terminal,
                            pass_fds=(slave,))
    os.close(slave)
    shown = b""
    since = 0  # where the text after the last entry begins
    status = None
    deadline = time.time() + 60
    while True:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # every holder of the terminal has gone
                chunk = b""
            if not chunk:
                break
            shown += chunk
        if shown[since:].endswith(b": "):
            if not entries:
                proc.kill()
                status = 125
                break
            time.sleep(0.05)
            os.write(master, entries.pop(0).encode() + b"\n")
            since = len(shown)
            deadline = time.time() + 60
        elif proc.poll() is not None and not ready:
            break
        elif time.time() > deadline:
            proc.kill()
            status = 125
            break
    code = proc.wait()
    os.close(master)
    sys.stdout.flush()
    sys.stderr.buffer.write(shown)
    if status is None:
        status = code if code >= 0 else 128 - code
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))

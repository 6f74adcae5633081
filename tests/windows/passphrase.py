#!/usr/bin/env python3
"""The passphrase prompt on a console, under Wine.

passphrase_probe.exe asks as the tool will (tests/platform). Wine gives a
console only to a program whose standard handles are on the terminal (a
pseudo-terminal made here); with them redirected, CONIN$ cannot be opened,
which is the case of no console. Checked here:

- the prompt and the text between entries show on the console; what is
  typed does not, and comes back as its UTF-8 bytes (the console's UTF-16
  converted), the line end removed;
- Ctrl+C at the prompt ends the program as Ctrl+C ends it;
- with no console, the error the caller turns into its message.

Typing waits until the prompt shows, which the program writes only once
the console's echo is off. That a prompt never reads standard input nor
writes standard output (data on them while it asks on the console) rests
on reading the code: under Wine, redirecting them takes the console away.

  passphrase.py WINE PASSPHRASE_PROBE_EXE

Prints one line per check and 'N passed, N failed'.
"""

import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

from checks import Checks
from console import ENDED_BY_CONTROL, OnTerminal

ESCAPES = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


def plain(shown):
    """What the terminal shows, without the console's cursor sequences."""
    return ESCAPES.sub("", shown)


def main(argv):
    wine = shlex.split(argv[1])
    exe = os.path.abspath(argv[2])
    checks = Checks()
    secret = "s3cret w\u00f6rd \u30d1\u30b9"
    with tempfile.TemporaryDirectory() as work:
        probe = OnTerminal(wine + [exe, "Passphrase: ", "-say", "They differ.\n", "Again: "], work)
        asked = probe.shows("Passphrase:")
        checks.expect("the prompt shows on the console", asked, repr(probe.shown))
        time.sleep(1)
        probe.type(secret.encode() + b"\r")
        again = probe.shows("Again:")
        checks.expect("the text between entries and the second prompt show", again and
                      "They differ." in probe.shown.decode("utf-8", "replace"), repr(probe.shown))
        time.sleep(1)
        probe.type(b"\r")
        status, shown = probe.finish()
        checks.expect("the probe ends", status == 0, status)
        checks.expect("what was typed does not show", "s3cret" not in shown and "\u30d1" not in shown, repr(shown))
        results = re.findall(r"typed ?\[([0-9a-f]*)\]", plain(shown))
        checks.expect("the entries come back as UTF-8, the line end removed",
                      results == [secret.encode().hex(), ""], (results, repr(shown)))

        probe = OnTerminal(wine + [exe, "Passphrase: "], work)
        checks.expect("a prompt to interrupt", probe.shows("Passphrase:"), repr(probe.shown))
        time.sleep(1)
        probe.type(b"half")
        probe.type(b"\x03")
        status, shown = probe.finish()
        checks.expect("Ctrl+C at the prompt ends the program as Ctrl+C ends it", status == ENDED_BY_CONTROL, status)
        checks.expect("and nothing is entered", "typed" not in shown and "half" not in shown, repr(shown))

        result = subprocess.run(wine + [exe, "Passphrase: "], cwd=work, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        checks.expect("with no console, the error for it",
                      result.returncode == 1 and result.stdout == b"no terminal to ask for a passphrase on\r\n",
                      (result.returncode, result.stdout, result.stderr))

    print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

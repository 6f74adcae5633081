#!/usr/bin/env python3
"""The passphrase prompt on a console, under Wine.

passphrase_probe.exe asks as the tool does (tests/platform); then
parvelin.exe itself asks. Wine gives a console only to a program whose
standard handles are on the terminal (a pseudo-terminal made here); with
them redirected, CONIN$ cannot be opened, which is the case of no console.
Checked here:

- the prompt and the text between entries show on the console; what is
  typed does not, and comes back as its UTF-8 bytes (the console's UTF-16
  converted), the line end removed;
- Ctrl+C at the prompt ends the program as Ctrl+C ends it;
- with no console, the error the caller turns into its message;
- the tool: a new key pair protected under a passphrase typed twice on the
  console, which does not show it; -fingerprint and -enc with that file,
  which never ask; -dec, which asks, says a wrong passphrase and takes the
  right one; with no console, its message for that.

Typing waits until the prompt shows, which the program writes only once
the console's echo is off. That a prompt never reads standard input nor
writes standard output (data on them while it asks on the console) rests
on reading the code: under Wine, redirecting them takes the console away.

  passphrase.py WINE PASSPHRASE_PROBE_EXE PARVELIN_EXE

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
from console import ENDED_BY_CONTROL, PRESS_ENTER, OnTerminal

ESCAPES = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


def plain(shown):
    """What the terminal shows, without the console's cursor sequences."""
    return ESCAPES.sub("", shown)


def answer(program, prompt, typed):
    """Types `typed` and Enter once the console shows `prompt` anew (after
    what it showed before), and Wine's console has left echo mode; returns
    whether it showed."""
    seen = len(program.shown)
    deadline = time.time() + 60
    while time.time() < deadline:
        # The console may draw the blank after the colon its own way.
        if prompt.rstrip().encode() in bytes(program.shown[seen:]):
            time.sleep(1)
            program.type(typed.encode() + b"\r")
            return True
        if program.proc.poll() is not None:
            return False
        time.sleep(0.05)
    return False


def tool_checks(checks, wine, tool, work, secret):
    """parvelin.exe asking on its console."""
    program = OnTerminal(wine + [tool, "-keyout", "k.keys", "-passphrase"], work)
    asked = answer(program, "New passphrase for k.keys: ", secret)
    again = answer(program, "Same passphrase again: ", secret)
    program.close_when_asked()
    status, shown = program.finish()
    checks.expect("the tool asks twice on the console", asked and again, repr(shown))
    checks.expect("and writes the protected file", status == 0 and os.path.exists(os.path.join(work, "k.keys")),
                  (status, repr(shown)))
    checks.expect("what was typed does not show", "s3cret" not in shown and "\u30d1" not in shown, repr(shown))
    with open(os.path.join(work, "k.keys"), encoding="utf-8") as f:
        text = f.read()
    checks.expect("the file is a protected key file", "\nparvelin-protected-key: 1\n" in text, text)
    public = re.search(r"\npublic-key: (04[0-9a-f]{128})\n", text)
    printed = re.search(r"\nfingerprint: ([0-9a-f ]{39})\n", text)

    program = OnTerminal(wine + [tool, "-fingerprint", "-keyfile", "k.keys"], work)
    program.close_when_asked()
    status, shown = program.finish()
    # The console wraps the key's 130 digits at its width.
    unwrapped = re.sub(r"[\r\n]", "", plain(shown))
    checks.expect("-fingerprint shows the public key and its fingerprint without asking",
                  status == 0 and public and printed and public.group(1) in unwrapped and printed.group(1) in shown
                  and "assphrase" not in shown, (status, repr(shown)))

    with open(os.path.join(work, "a.txt"), "w") as f:
        f.write("sealed on Windows")
    program = OnTerminal(wine + [tool, "-enc", "a.txt", "-keyfile", "k.keys", "-o", "a.bin"], work)
    program.close_when_asked()
    status, shown = program.finish()
    checks.expect("-enc takes the public key without asking", status == 0 and "assphrase" not in shown,
                  (status, repr(shown)))

    program = OnTerminal(wine + [tool, "-dec", "a.bin", "-keyfile", "k.keys", "-o", "a.out"], work)
    wrong = answer(program, "Passphrase for k.keys: ", secret + " ")
    right = answer(program, "Passphrase for k.keys: ", secret)
    program.close_when_asked()
    status, shown = program.finish()
    checks.expect("-dec asks, says a wrong passphrase, and asks again", wrong and right and
                  "Wrong passphrase. Try again." in plain(shown), repr(shown))
    out = os.path.join(work, "a.out")
    checks.expect("and decrypts with the right one", status == 0 and os.path.exists(out) and
                  open(out).read() == "sealed on Windows", (status, repr(shown)))

    result = subprocess.run(wine + [tool, "-keyout", "n.keys", "-passphrase"], cwd=work, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    checks.expect("with no console, the tool says so and makes nothing",
                  result.returncode == 1 and
                  result.stdout == b"keyout n.keys: no terminal to ask for a passphrase on\n" and
                  not os.path.exists(os.path.join(work, "n.keys")), (result.returncode, result.stdout, result.stderr))
    checks.expect("the console's request for Enter is not part of it", PRESS_ENTER.encode() not in result.stdout)


def main(argv):
    wine = shlex.split(argv[1])
    exe = os.path.abspath(argv[2])
    tool = os.path.abspath(argv[3])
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

        tool_checks(checks, wine, tool, work, secret)

    print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

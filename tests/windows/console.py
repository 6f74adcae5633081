#!/usr/bin/env python3
"""parvelin.exe on a console, under Wine.

Run under Wine on a terminal (a pseudo-terminal made here), a Windows
program's standard streams are a console, whose code page is not UTF-8.
Two things can only be seen there, and tests inside Wine have no console:

- the Japanese lines read correctly only when written as characters
  (WriteConsoleW); written as UTF-8 bytes they would show as others;
- a ^C typed on the terminal reaches the program as a console control
  event: a write in progress stops, its temporary file is removed and the
  old output stays as it was;
- -progress draws its line on the console (through WriteConsoleW);
- alone on a console of its own with no standard handle redirected (as
  after a double-click in Explorer; Wine on a terminal counts one process
  on its console), it waits for Enter before it ends, so that its window
  does not close on what it printed; started through cmd, or with a handle
  redirected, it does not.

  console.py WINE PARVELIN_EXE

WINE is the command that runs a Windows program (tools/wine with its
prefix). Prints one line per check and 'N passed, N failed'.
"""

import fcntl
import glob
import os
import shlex
import subprocess
import sys
import tempfile
import termios
import threading
import time

from checks import Checks

PUB = ("044e9774d0f1459edf159ab05d57ededefd1d8d7a389520e456260f6a73b8d96f7"
       "bfda5fa186002fe151ec8b14c7c218cda18b0aecfb4401462d0e7b1766bbd20d")
# What Wine reports as the exit status of a program ended by Ctrl+C: the low
# byte of STATUS_CONTROL_C_EXIT (0xC000013A).
ENDED_BY_CONTROL = 0x3A


PRESS_ENTER = "続けるには Enter キーを押してください。 (Press Enter to close.)"


class OnTerminal:
    """A program started with a new pseudo-terminal as its controlling one.
    Its standard output is the terminal too, unless `stdout` says otherwise."""

    def __init__(self, argv, cwd, stdout=None, stdin=None):
        master, slave = os.openpty()

        def take_terminal():
            fcntl.ioctl(2, termios.TIOCSCTTY, 0)  # standard error is always the terminal

        self.proc = subprocess.Popen(argv, cwd=cwd, stdin=slave if stdin is None else stdin,
                                     stdout=slave if stdout is None else stdout,
                                     stderr=slave, start_new_session=True, preexec_fn=take_terminal)
        os.close(slave)
        self.master = master
        self.shown = bytearray()
        self.reader = threading.Thread(target=self._drain, daemon=True)
        self.reader.start()

    def _drain(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # every holder of the terminal has closed it
                return
            if not chunk:
                return
            self.shown.extend(chunk)

    def type(self, data):
        os.write(self.master, data)

    def shows(self, text, timeout=60):
        """Waits until the terminal shows `text`; returns whether it did."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.shown.decode("utf-8", "replace"):
                return True
            if self.proc.poll() is not None:
                time.sleep(0.2)  # what it wrote last may still be on its way
                return text in self.shown.decode("utf-8", "replace")
            time.sleep(0.05)
        return False

    def close_when_asked(self):
        """Presses Enter once the program asks for it, as a user closing its
        window would; returns whether it asked."""
        asked = self.shows(PRESS_ENTER)
        if asked:
            # Wine's console may take a moment before it reads the terminal
            # again: press Enter until the program has gone.
            for _ in range(30):
                self.type(b"\r")
                try:
                    self.proc.wait(2)
                    break
                except subprocess.TimeoutExpired:
                    print("Enter pressed again")
        return asked

    def finish(self, timeout=60):
        """Waits for the program; returns its status and what the terminal showed."""
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = self.proc.wait()
        self.reader.join(10)
        os.close(self.master)
        return status, self.shown.decode("utf-8", "replace")


def main(argv):
    wine = shlex.split(argv[1])
    exe = argv[2]
    checks = Checks()
    with tempfile.TemporaryDirectory() as work:
        tool = OnTerminal(wine + [exe], work)
        asked = tool.shows(PRESS_ENTER)
        time.sleep(1)
        checks.expect("alone on its console, it asks for Enter after the printout", asked, repr(tool.shown))
        checks.expect("and waits for it", tool.proc.poll() is None)
        tool.close_when_asked()
        status, shown = tool.finish()
        checks.expect("Enter ends the wait; the key printout exits 0 on a console", status == 0, status)
        for line in ("下記秘密鍵をご自身で厳重保管ください。", "下記公開鍵をメールなどで相手先に送ってください。"):
            checks.expect("the console shows " + line, line in shown, repr(shown))
        checks.expect("the request comes after the printout",
                      shown.rfind(PRESS_ENTER) > shown.rfind("=" * 36) > 0, repr(shown[-200:]))

        tool = OnTerminal(wine + [exe, "-h"], work)
        tool.close_when_asked()
        status, shown = tool.finish()
        for text in ("  -dec string", "ファイルを復号する。", "公開鍵秘密鍵/秘密鍵", "出力ファイル", "  -version"):
            checks.expect("the console shows the usage's " + text, text in shown, repr(shown))

        tool = OnTerminal(wine + [exe, "-dec", "missing.bin", "-key", "00"], work)
        checks.expect("after a failure too, it asks for Enter", tool.close_when_asked())
        status, shown = tool.finish()
        checks.expect("the console shows the open error", "open missing.bin: " in shown, repr(shown))
        checks.expect("the exit status stays the job's", status == 1, status)

        # Never when it shares its console, or when a handle is redirected.
        windows_exe = "Z:" + os.path.abspath(exe).replace("/", "\\")
        status, shown = OnTerminal(wine + ["cmd", "/c", windows_exe, "-version"], work).finish(timeout=60)
        checks.expect("started through cmd, it ends without asking",
                      status == 0 and "parvelin " in shown and PRESS_ENTER not in shown, (status, repr(shown)))
        status, shown = OnTerminal(wine + [exe, "-version"], work, stdout=subprocess.DEVNULL).finish(timeout=60)
        checks.expect("with standard output redirected, it ends without asking",
                      status == 0 and PRESS_ENTER not in shown, (status, repr(shown)))

        # Progress for a slow stream (CONIN$ is standard input, here a pipe),
        # which is read 1 MiB at a time.
        tool = OnTerminal(wine + [exe, "-enc", "CONIN$", "-key", PUB, "-o", "stream.bin", "-progress"], work,
                          stdin=subprocess.PIPE)
        tool.proc.stdin.write(b"s" * (1536 << 10))
        tool.proc.stdin.flush()
        drawn = tool.shows("1.0 MiB  ", timeout=30)
        tool.proc.stdin.write(b"t" * (512 << 10))
        tool.proc.stdin.close()
        status, shown = tool.finish()
        checks.expect("-progress draws its line on the console", drawn and "B/s" in shown, repr(shown[-300:]))
        checks.expect("and the job ends as without it", status == 0 and os.path.getsize(
            os.path.join(work, "stream.bin")) > 2 << 20, status)

        # ^C while a large file is written.
        with open(os.path.join(work, "big.bin"), "wb") as f:
            f.truncate(128 << 20)
        out = os.path.join(work, "out")
        caught = False
        for attempt in range(10):
            with open(out, "w") as f:
                f.write("old output")
            tool = OnTerminal(wine + [exe, "-enc", "big.bin", "-key", PUB, "-o", "out"], work)
            deadline = time.time() + 30
            while not glob.glob(os.path.join(work, ".parvelin-*")) and time.time() < deadline:
                time.sleep(0.01)
            tool.type(b"\x03")
            status, _ = tool.finish()
            with open(out) as f:
                if f.read() == "old output":
                    caught = True
                    break
            print("attempt", attempt + 1, "finished before ^C arrived")
        checks.expect("^C ends the write and leaves the old output", caught)
        checks.expect("the program ends as Ctrl+C ends it", status == ENDED_BY_CONTROL, status)
        left = glob.glob(os.path.join(work, ".parvelin-*"))
        checks.expect("no temporary file is left", not left, left)

    print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""parvelin.exe writing in place, and filling a disk, under Wine.

Two situations need the host, and root:

- a folder where no file may be made but an existing file may be written:
  Wine applies no Windows access list, so the host makes a Linux folder
  immutable (chattr +i), which Wine reports as access denied to a create;
- a full disk: a small tmpfs, as the output's folder or as the temporary
  folder (TMP, set through cmd, since Wine takes TMP and TEMP from its
  registry).

  outputs.py WINE PARVELIN_EXE

WINE is the command that runs a Windows program (tools/wine with its
prefix). Prints one line per check and 'N passed, N failed'; exits 77
(skipped) when not root or when the host cannot make an immutable folder
or mount a tmpfs.
"""

import contextlib
import os
import shlex
import subprocess
import sys
import tempfile

from checks import Checks

SKIPPED = 77


def blob(n, seed):
    return bytes((i * 7 + i // 251 + seed) % 256 for i in range(n))


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Tool:
    def __init__(self, wine, exe):
        self.wine = wine
        self.exe = exe

    def run(self, args, cwd, stdin=b"", tmp=None):
        """Runs the tool; with `tmp`, under cmd with TMP and TEMP set to it."""
        if tmp is None:
            argv = self.wine + [self.exe] + args
        else:
            # cmd runs the one command line it is given, which names nothing
            # that needs quoting here.
            folder = windows_path(tmp)
            line = f"set TMP={folder}&& set TEMP={folder}&& {windows_path(self.exe)} " + " ".join(args)
            argv = self.wine + ["cmd", "/c", line]
        p = subprocess.run(argv, cwd=cwd, input=stdin, capture_output=True, timeout=300)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")

    def keys(self, cwd):
        status, out, _ = self.run([], cwd)
        lines = out.splitlines()
        if status != 0 or len(lines) < 9:
            raise RuntimeError("no key printout: " + out)
        return lines[2].strip(), lines[7].strip()


@contextlib.contextmanager
def immutable(path):
    subprocess.run(["chattr", "+i", path], check=True)
    try:
        yield
    finally:
        subprocess.run(["chattr", "-i", path], check=True)


@contextlib.contextmanager
def small_disk(path, size="1m"):
    os.makedirs(path)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", path], check=True)
    try:
        yield
    finally:
        subprocess.run(["umount", path], check=True)


def can_set_up(work):
    """Whether this host lets root make a folder immutable and mount a tmpfs."""
    if os.geteuid() != 0:
        return "needs root"
    probe = os.path.join(work, "probe")
    try:
        with small_disk(probe):
            with immutable(probe):
                pass
    except (subprocess.CalledProcessError, FileNotFoundError) as e:
        return "cannot make an immutable folder on a tmpfs: " + str(e)
    finally:
        with contextlib.suppress(OSError):
            os.rmdir(probe)
    return None


def fill(disk, leave):
    """Fills the filesystem at `disk` up to `leave` bytes free."""
    st = os.statvfs(disk)
    free = st.f_bavail * st.f_frsize
    with open(os.path.join(disk, "filler"), "wb") as f:
        f.write(b"\0" * max(0, free - leave))


def in_place(tool, work, checks):
    """A folder where no file may be made: outputs are written in place."""
    locked = os.path.join(work, "locked")
    os.makedirs(locked)
    prv, pub = tool.keys(work)
    data = blob(300 << 10, 1)
    with open(os.path.join(locked, "in.bin"), "wb") as f:
        f.write(data)
    with open(os.path.join(locked, "target"), "wb") as f:
        f.write(b"old target")
    inode = os.stat(os.path.join(locked, "in.bin")).st_ino
    with immutable(locked):
        status, out, err = tool.run(["-enc", "in.bin", "-key", pub, "-o", "in.bin"], locked)
        checks.expect("encrypting over the input itself, in place", (status, out, err) == (0, "", ""),
                      (status, out, err))
        with open(os.path.join(locked, "in.bin"), "rb") as f:
            encrypted = f.read()
        checks.expect("the input became its ciphertext", len(encrypted) > 113 + len(data), len(encrypted))
        checks.expect("the same file, written where it is", os.stat(os.path.join(locked, "in.bin")).st_ino == inode)
        status, out, err = tool.run(["-dec", "in.bin", "-key", prv, "-o", "in.bin"], locked)
        checks.expect("decrypting it back in place", (status, out, err) == (0, "", ""), (status, out, err))
        with open(os.path.join(locked, "in.bin"), "rb") as f:
            checks.expect("cut to the plaintext's length, whole", f.read() == data)
        status, out, err = tool.run(["-enc", "in.bin", "-key", pub, "-o", "new.bin"], locked)
        checks.expect("a new file cannot be made there", status == 1 and out.startswith("open new.bin: ") and
                      out.endswith("\n") and out.count("\n") == 1 and err == "", (status, out, err))
        checks.expect("nothing else in the folder", sorted(os.listdir(locked)) == ["in.bin", "target"],
                      os.listdir(locked))


def in_place_on_a_full_disk(tool, work, checks):
    """Written in place on a disk that fills up: either nothing changed, or
    the message says the output is incomplete."""
    disk = os.path.join(work, "full")
    prv, pub = tool.keys(work)
    with open(os.path.join(work, "in.bin"), "wb") as f:
        f.write(blob(512 << 10, 2))
    with small_disk(disk):
        old = b"T" * (32 << 10)
        with open(os.path.join(disk, "target"), "wb") as f:
            f.write(old)
        fill(disk, 128 << 10)
        with immutable(disk):
            status, out, err = tool.run(["-enc", windows_path(os.path.join(work, "in.bin")), "-key", pub,
                                         "-o", "target"], disk)
        with open(os.path.join(disk, "target"), "rb") as f:
            target = f.read()
        one_line = out.startswith("write target: ") and out.endswith("\n") and out.count("\n") == 1
        if target == old:
            # The room was reserved first, and was not there.
            checks.expect("refused before a byte changed", status == 1 and one_line and
                          not out.endswith(" (output incomplete)\n"), (status, out, err))
        else:
            checks.expect("a failure midway says the output is incomplete", status == 1 and one_line and
                          out.endswith(" (output incomplete)\n"), (status, out, err))
        checks.expect("nothing else on the disk", sorted(os.listdir(disk)) == ["filler", "target"], os.listdir(disk))


def full_spool(tool, work, checks):
    """A temporary folder that fills up: one line naming it, no output."""
    spool = os.path.join(work, "spool")
    prv, pub = tool.keys(work)
    data = blob(20 << 20, 3)
    with open(os.path.join(work, "big.bin"), "wb") as f:
        f.write(data)
    status, out, err = tool.run(["-enc", "big.bin", "-key", pub, "-o", "m"], work)
    checks.expect("a message to decrypt", status == 0, (status, out, err))
    with small_disk(spool):
        line = "write " + windows_path(spool) + ": "
        status, out, err = tool.run(["-dec", "m", "-key", prv, "-o", "CONOUT$"], work, tmp=spool)
        checks.expect("decrypting to a pipe: the full spool on standard error",
                      status == 1 and out == "" and err.startswith(line) and err.count("\n") == 1,
                      (status, out[:100], err))
        status, out, err = tool.run(["-enc", "CONIN$", "-key", pub, "-o", "NUL"], work, stdin=data, tmp=spool)
        checks.expect("encrypting a stream to a device: the full spool",
                      status == 1 and out.startswith(line) and out.count("\n") == 1 and err == "",
                      (status, out, err))
        checks.expect("nothing left in the temporary folder", os.listdir(spool) == [], os.listdir(spool))
    checks.expect("no output", sorted(os.listdir(work)) == ["big.bin", "m", "spool"], os.listdir(work))


def main(argv):
    wine = shlex.split(argv[1])
    tool = Tool(wine, argv[2])
    checks = Checks()
    with tempfile.TemporaryDirectory() as work:
        reason = can_set_up(work)
        if reason:
            print("skipped:", reason)
            return SKIPPED
        for case in (in_place, in_place_on_a_full_disk, full_spool):
            folder = os.path.join(work, case.__name__)
            os.makedirs(folder)
            case(tool, folder, checks)
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

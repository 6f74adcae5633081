#!/usr/bin/env python3
"""The tool's Argon2id at the defaults (64 MiB, 3 passes), end to end: a
tiny file decrypted with a protected key file, the passphrase typed on a
pseudo-terminal as soon as it is asked for, beside the same file decrypted
with the plain printout, and -fingerprint of the protected file, which
derives nothing. The runs are interleaved; for each the median wall time
and peak resident memory, with the load average before and after.

  bench/passphrase.py [PARVELIN] [RUNS]     default build/parvelin, 7 runs

For the protected file, "after Enter" is the time from the passphrase's
Enter to the tool's end: the derivation, the unsealing and the job, without
the prompt's round trip through the terminal.
"""

import fcntl
import os
import select
import statistics
import subprocess
import sys
import tempfile
import termios
import time

PASSPHRASE = b"a passphrase for the bench"


def run(argv, cwd, typed=()):
    """Runs argv in cwd on a terminal of its own, typing each of `typed`
    (then Enter) at each prompt; returns (status, seconds, seconds after the
    last Enter, peak RSS in KiB)."""
    master, slave = os.openpty()

    def take_terminal():
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

    typed = list(typed)
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True, preexec_fn=take_terminal,
                            pass_fds=(slave,))
    os.close(slave)
    shown = b""
    entered = start
    while True:
        ready, _, _ = select.select([master], [], [], 5)
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
        if shown.endswith(b": ") and typed:
            os.write(master, typed.pop(0) + b"\n")
            entered = time.perf_counter()
            shown = b""
    _, status, usage = os.wait4(proc.pid, 0)
    end = time.perf_counter()
    os.close(master)
    return os.waitstatus_to_exitcode(status), end - start, end - entered, usage.ru_maxrss


def main(argv):
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    tool = os.path.abspath(argv[1]) if len(argv) > 1 else os.path.join(here, "build", "parvelin")
    runs = int(argv[2]) if len(argv) > 2 else 7
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([tool, "-keyout", "plain.keys"], cwd=work, check=True)
        status, _, _, _ = run([tool, "-keyfile", "plain.keys", "-keyout", "protected.keys", "-passphrase"], work,
                              [PASSPHRASE, PASSPHRASE])
        assert status == 0, status
        with open(os.path.join(work, "tiny.txt"), "w") as f:
            f.write("tiny")
        subprocess.run([tool, "-enc", "tiny.txt", "-keyfile", "plain.keys", "-o", "tiny.pv"], cwd=work, check=True)
        cases = {
            "-dec, plain printout": ([tool, "-dec", "tiny.pv", "-keyfile", "plain.keys", "-o", "out"], []),
            "-dec, protected file": ([tool, "-dec", "tiny.pv", "-keyfile", "protected.keys", "-o", "out"],
                                     [PASSPHRASE]),
            "-fingerprint, protected file": ([tool, "-fingerprint", "-keyfile", "protected.keys"], []),
        }
        results = {name: [] for name in cases}
        load_before = os.getloadavg()
        for _ in range(runs):
            for name, (args, typed) in cases.items():
                if os.path.exists(os.path.join(work, "out")):
                    os.remove(os.path.join(work, "out"))
                status, seconds, after, rss = run(args, work, typed)
                assert status == 0, (name, status)
                results[name].append((seconds, after, rss))
        load_after = os.getloadavg()
    print(f"parvelin: {tool}")
    print(f"{runs} interleaved runs each; load average {load_before[0]:.2f} {load_before[1]:.2f} "
          f"{load_before[2]:.2f} before, {load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f} after")
    for name, rows in results.items():
        wall = statistics.median(r[0] for r in rows)
        rss = statistics.median(r[2] for r in rows)
        line = f"  {name:30} median {wall * 1000:7.1f} ms wall"
        if cases[name][1]:
            line += f", {statistics.median(r[1] for r in rows) * 1000:7.1f} ms after Enter"
        print(line + f", peak RSS {rss / 1024:6.1f} MiB")
    plain = statistics.median(r[0] for r in results["-dec, plain printout"])
    protected = statistics.median(r[1] for r in results["-dec, protected file"])
    print(f"  the derivation and the unsealing: about {(protected - plain) * 1000:.0f} ms "
          f"(after Enter, less the plain run)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Shell completion for the tool, as each shell runs it from where it is
installed: bash with that one file sourced (no bash-completion package),
zsh through its $fpath and compinit, fish through $XDG_DATA_DIRS.

  completion_test.py SHELL TOOL PREFIX DIR [DEFAULT_PREFIX]

SHELL is bash, zsh or fish; TOOL the built binary, whose -h lists the
options; PREFIX a tree the tool was installed into; DIR the folder,
relative to the prefix, that holds SHELL's file. With DEFAULT_PREFIX (the
prefix the build was configured for), zsh's own $fpath must hold
DEFAULT_PREFIX/DIR. bash and zsh are driven on a terminal, as a person
types: bash lists what readline would offer (possible-completions), zsh
what its completion adds; fish answers `complete -C` itself.

Exits 77 when SHELL is not installed.
"""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

# What follows each option that takes a value: a file name, or other text,
# for which nothing is offered. Every option of `parvelin -h` that takes a
# value must be in one of the two.
FILE_OPTIONS = {"-dec", "-enc", "-keyfile", "-keyout", "-o"}
TEXT_OPTIONS = {"-key", "-name"}

# The folder the shells complete in: two files and a folder.
FILES = {"alpha.txt", "beta.keys", "gamma"}


def tool_options(tool):
    """The options `parvelin -h` lists: {name: takes a value}."""
    run = subprocess.run([tool, "-h"], capture_output=True, check=True)
    options = {}
    for line in run.stderr.decode().splitlines():
        m = re.fullmatch(r"  (-\S+)( string)?", line)
        if m:
            options[m.group(1)] = m.group(2) is not None
    if not options:
        sys.exit(f"{tool} -h lists no options:\n{run.stderr.decode()}")
    return options


class Terminal:
    """An interactive shell on a pseudo-terminal."""

    def __init__(self, argv, env, cwd):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execvpe(argv[0], argv, env)

    def send(self, text):
        os.write(self.fd, text.encode())

    def read_until(self, marker, seconds=30):
        marker = marker.encode()
        out = b""
        end = time.monotonic() + seconds
        while marker not in out:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no {marker!r} from the shell; it wrote:\n{out.decode(errors='replace')}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise EOFError(f"the shell ended; it wrote:\n{out.decode(errors='replace')}")
                out += chunk
        return out.decode(errors="replace")

    def close(self):
        try:
            self.send("\x15exit\n")
        except OSError:
            pass
        end = time.monotonic() + 10
        while time.monotonic() < end:
            pid, _ = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                break
            time.sleep(0.05)
        else:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


# Markers the shells print, written in the commands so that their echo
# does not hold them.
READY, READY_TYPED = "@@READY@@", "echo @@REA''DY@@"
DONE, DONE_TYPED = "@@DONE@@", "echo @@DO''NE@@"


class Bash:
    """bash with only the completion file sourced. Control-T lists the
    candidates (possible-completions), one a line, and redraws the prompt
    below them, or with none only rings the bell; then it prints a mark,
    before anything typed after it is read."""

    PROMPT = "@@PROMPT@@ "
    END = "@@END@@"

    def __init__(self, path, env, cwd):
        self.term = Terminal(["bash", "--norc", "--noprofile", "-i"], env, cwd)
        self.term.send(
            "bind 'set completion-display-width 0'; bind 'set completion-query-items 0';"
            " bind 'set page-completions off'; bind 'set mark-directories on';"
            " bind 'set colored-stats off'; bind 'set horizontal-scroll-mode on';"
            " bind -x '\"\\C-xm\": printf @@E\"\"ND@@'; bind '\"\\C-t\": \"\\e?\\C-xm\"';"
            f" source '{path}'; PS1='@@PROM''PT@@ '; {READY_TYPED}\n")
        self.term.read_until(READY + "\r\n" + self.PROMPT)

    def complete(self, line):
        self.term.send(line + "\x14")
        out = self.term.read_until(self.END)
        self.term.send("\x15" + DONE_TYPED + "\n")
        self.term.read_until(DONE + "\r\n" + self.PROMPT)
        # The typed line's echo, then the list and the prompt redrawn.
        shown = out[: out.index(self.END)]
        if self.PROMPT not in shown:
            return set()
        listed = shown[: shown.index(self.PROMPT)].split("\r\n")[1:]
        return {item.strip().rstrip("/") for item in listed if item.strip()}

    def close(self):
        self.term.close()


class Fresh:
    """A new shell for each line: once a completion has found nothing,
    readline inserts a lone candidate where it is next asked to list it
    (with any completion, `complete -W` alone too)."""

    def __init__(self, start):
        self.start = start

    def complete(self, line):
        shell = self.start()
        try:
            return shell.complete(line)
        finally:
            shell.close()

    def close(self):
        pass


class Zsh:
    """zsh -f with compinit, the installed folder first on $fpath. compadd,
    through which every candidate passes, prints those it is given as
    they match what was typed; Tab completes, then prints a mark, before
    anything typed after it is read (zsh gives up a completion when keys
    are waiting)."""

    END = "@@END@@"

    def __init__(self, folder, env, cwd):
        self.term = Terminal(["zsh", "-f", "-i"], env, cwd)
        self.term.send(
            "bindkey -e; unsetopt beep;"
            " complete-then-mark() { zle complete-word; print -rn -- '@@E''ND@@'; };"
            " zle -N complete-then-mark; bindkey '^I' complete-then-mark;"
            f" fpath=('{folder}' $fpath); autoload -Uz compinit; compinit -u -D;"
            " compadd() {"
            "   if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd \"$@\"; return; fi;"
            "   local -a hits; builtin compadd -A hits \"$@\";"
            "   local h; for h in $hits; do print -rn -- \"<<$h>>\"; done;"
            "   builtin compadd \"$@\";"
            " };"
            f" PS1='@@PROM''PT@@ '; {READY_TYPED}\n")
        self.term.read_until(READY)

    def complete(self, line):
        self.term.send(line + "\t")
        out = self.term.read_until(self.END)
        self.term.send("\x15" + DONE_TYPED + "\n")
        self.term.read_until(DONE + "\r\n")
        return {hit.rstrip("/") for hit in re.findall(r"<<(.*?)>>", out)}

    def close(self):
        self.term.close()


class Fish:
    """fish, which finds the file under $XDG_DATA_DIRS/fish/vendor_completions.d."""

    def __init__(self, env, cwd):
        self.env, self.cwd = env, cwd

    def complete(self, line):
        run = subprocess.run(["fish", "-c", "complete -C $argv[1]", line], env=self.env, cwd=self.cwd,
                             capture_output=True, check=True, timeout=60)
        return {entry.split("\t")[0].rstrip("/") for entry in run.stdout.decode().splitlines()}

    def close(self):
        pass


def main():
    shell, tool, prefix, folder = sys.argv[1:5]
    default_prefix = sys.argv[5] if len(sys.argv) > 5 else None
    if shutil.which(shell) is None:
        print(f"{shell} is not installed: skipped")
        return 77
    options = tool_options(os.path.abspath(tool))
    unclassified = {o for o, value in options.items() if value} - FILE_OPTIONS - TEXT_OPTIONS
    if unclassified:
        sys.exit(f"say in FILE_OPTIONS or TEXT_OPTIONS what follows {sorted(unclassified)}")
    switches = {o for o, value in options.items() if not value}
    installed = os.path.join(prefix, folder)
    failures = []
    checked = 0

    if default_prefix is not None:
        checked += 1
        run = subprocess.run(["zsh", "-f", "-c", "print -rl -- $fpath"], capture_output=True, check=True)
        if os.path.join(default_prefix, folder) not in run.stdout.decode().splitlines():
            failures.append(f"{default_prefix}/{folder} is not on zsh's $fpath:\n{run.stdout.decode()}")

    with tempfile.TemporaryDirectory() as work:
        home = os.path.join(work, "home")
        here = os.path.join(work, "here")
        os.makedirs(home)
        os.makedirs(os.path.join(here, "gamma"))
        for name in FILES - {"gamma"}:
            open(os.path.join(here, name), "w").close()
        env = {
            # fish loads the completion of a command only if it finds the command.
            "PATH": os.path.join(prefix, "bin") + os.pathsep + os.environ["PATH"],
            "HOME": home, "TERM": "dumb", "LANG": "C.UTF-8", "HISTFILE": os.devnull, "INPUTRC": os.devnull,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_DATA_DIRS": os.path.join(prefix, "share"),
        }
        if shell == "bash":
            runner = Fresh(lambda: Bash(os.path.join(installed, "parvelin"), env, here))
        elif shell == "zsh":
            runner = Zsh(installed, env, here)
        else:
            runner = Fish(env, here)

        # (typed, what must be offered): exactly that set, or, for a
        # switch, no file name and nothing but options.
        cases = [
            ("parvelin -", set(options)),
            ("parvelin -k", {"-key", "-keyfile", "-keyout"}),
            ("parvelin -enc a", {"alpha.txt"}),
            ("parvelin -enc alpha.txt -k", {"-key", "-keyfile", "-keyout"}),
        ]
        cases += [(f"parvelin {o} ", FILES) for o in sorted(FILE_OPTIONS)]
        cases += [(f"parvelin {o} ", set()) for o in sorted(TEXT_OPTIONS)]
        if shell != "fish":  # fish knows no -option=value
            cases += [("parvelin -enc=a", {"alpha.txt"}), ("parvelin -keyfile=", FILES)]
        cases += [(f"parvelin {s} ", "options only") for s in sorted(switches)]
        try:
            for typed, wanted in cases:
                checked += 1
                got = runner.complete(typed)
                if wanted == "options only":
                    ok = got <= set(options)
                else:
                    ok = got == wanted
                print(f"{'ok  ' if ok else 'FAIL'} {shell}: {typed!r} -> {sorted(got)}")
                if not ok:
                    want = wanted if isinstance(wanted, str) else sorted(wanted)
                    failures.append(f"{typed!r}: got {sorted(got)}, want {want}")
        finally:
            runner.close()

    for f in failures:
        print(f"{shell}: {f}", file=sys.stderr)
    print(f"{shell}: {checked - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

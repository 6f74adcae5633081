"""The release that make release assembled, checked as its users will use it.

  /usr/bin/python3 tests/release/check_release.py build-release

- SHA256SUMS names exactly the release's files, and `sha256sum -c` agrees.
- The Windows zip: its entries (sorted, the build's date, fixed modes, no
  extra fields); the page in it is the release's page; README.txt and
  LICENSE with CR LF line ends, LICENSE with every notice it must carry.
- parvelin.exe from the zip: its version resource and manifest
  (tests/windows/resources.py) and its imports (tests/windows/imports.sh).
  Then, unpacked into an empty folder, in a fresh Wine prefix with nothing
  else installed: `parvelin.exe -version` is the tool's version, and it
  makes a key pair, encrypts and decrypts.
- The tarball: exactly HEAD's files with HEAD's contents and modes, in
  order, owned by 0:0, dated SOURCE_DATE_EPOCH; no name or time in gzip's
  header.
- The Debian packages: the version; the tool's package carries the page,
  the completion files where Debian's shells look for them, and a tool
  whose -version is the version.

Run with Debian's python3, for Debian's python3-pefile.
"""
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "windows"))
import resources  # noqa: E402
from checks import Checks  # noqa: E402

ZIP_ENTRIES = ["LICENSE", "README.txt", "parvelin.exe", "parvelin.html"]
# Where Debian's shells look for completion files that packages bring.
DEB_COMPLETIONS = {
    "./usr/share/bash-completion/completions/parvelin": "completions/parvelin.bash",
    "./usr/share/zsh/vendor-completions/_parvelin": "completions/_parvelin",
    "./usr/share/fish/vendor_completions.d/parvelin.fish": "completions/parvelin.fish",
}


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, check=True, **kwargs).stdout


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        m = re.search(r"^project\(parvelin VERSION (\d+\.\d+\.\d+)[ )]", f.read(), re.M)
    return m.group(1)


def lf(data):
    return data.replace(b"\r\n", b"\n")


def check_sums(checks, out, names):
    with open(os.path.join(out, "SHA256SUMS")) as f:
        lines = f.read().splitlines()
    listed = {}
    for line in lines:
        m = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line)
        checks.expect(f"SHA256SUMS line {line[:80]!r} reads HASH  NAME", m is not None)
        if m:
            listed[m.group(2)] = m.group(1)
    checks.expect("SHA256SUMS names the release's files, sorted", list(listed) == sorted(names), list(listed))
    present = sorted(set(os.listdir(out)) - {"SHA256SUMS"})
    checks.expect("the folder holds nothing else", present == sorted(names), present)
    for name, digest in listed.items():
        with open(os.path.join(out, name), "rb") as f:
            actual = hashlib.sha256(f.read()).hexdigest()
        checks.expect(f"SHA256SUMS: {name}", actual == digest, actual)
    status = subprocess.run(["sha256sum", "--check", "--strict", "--quiet", "SHA256SUMS"], cwd=out)
    checks.expect("sha256sum -c SHA256SUMS", status.returncode == 0)


def check_zip(checks, path, page, version, epoch):
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        checks.expect("the zip's entries, sorted", [i.filename for i in infos] == ZIP_ENTRIES,
                      [i.filename for i in infos])
        # In two-second steps, never later than SOURCE_DATE_EPOCH.
        when = time.gmtime(epoch - epoch % 2)
        dos_time = (when.tm_year, when.tm_mon, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec)
        for i in infos:
            mode = 0o100755 if i.filename.endswith(".exe") else 0o100644
            checks.expect(f"zip: {i.filename} is dated SOURCE_DATE_EPOCH in UTC", i.date_time == dos_time, i.date_time)
            checks.expect(f"zip: {i.filename} has no extra fields", i.extra == b"", i.extra)
            checks.expect(f"zip: {i.filename} has mode {mode:o}", i.external_attr >> 16 == mode,
                          oct(i.external_attr >> 16))
        files = {i.filename: z.read(i) for i in infos}
    with open(page, "rb") as f:
        checks.expect("the zip's page is the release's", files.get("parvelin.html") == f.read())
    page_sum = hashlib.sha256(files.get("parvelin.html", b"")).hexdigest()
    for name in ("README.txt", "LICENSE"):
        text = files.get(name, b"")
        checks.expect(f"{name}: CR LF line ends", text.endswith(b"\r\n") and b"\n" not in text.replace(b"\r\n", b""))
    readme = lf(files.get("README.txt", b"")).decode()
    checks.expect("README.txt names the version and the page's SHA-256",
                  f"parvelin {version} for Windows" in readme and page_sum in readme)
    checks.expect("README.txt says how to check parvelin.html on Windows",
                  "certutil -hashfile parvelin.html SHA256" in readme and "Get-FileHash parvelin.html" in readme)
    checks.expect("README.txt explains the SmartScreen prompt", "Windows protected your PC" in readme)
    licence = lf(files.get("LICENSE", b"")).decode()
    notices = {
        "parvelin's LICENSE": open(os.path.join(ROOT, "LICENSE")).read(),
        "the page's notices (packaging/copyright)": open(os.path.join(ROOT, "packaging", "copyright")).read(),
        "libsecp256k1's COPYING": "Copyright (c) 2013 Pieter Wuille",
        "libsodium's ISC licence": "Frank Denis <j at pureftpd dot org>",
        "the MinGW-w64 runtime's notice": "MinGW-w64 runtime licensing",
        "winpthreads' notice": "Copyright (c) 2011 mingw-w64 project",
        "the GCC Runtime Library Exception": "GCC RUNTIME LIBRARY EXCEPTION\n\nVersion 3.1, 31 March 2009",
        "the GPL, version 3": "GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007",
    }
    for what, text in notices.items():
        checks.expect(f"LICENSE carries {what}", text in licence)
    return files


def check_exe(checks, files, version, work):
    exe = os.path.join(work, "parvelin.exe")
    with open(exe, "wb") as f:
        f.write(files.get("parvelin.exe", b""))
    checks.expect("parvelin.exe's version resource and manifest", resources.main(["resources.py", exe, version]) == 0)
    imports = subprocess.run(["sh", os.path.join(ROOT, "tests", "windows", "imports.sh"),
                              "x86_64-w64-mingw32-objdump", exe], capture_output=True, text=True)
    checks.expect("parvelin.exe imports only Windows' own DLLs", imports.returncode == 0, imports.stdout)


def check_on_wine(checks, zip_path, version, work):
    """Unpacked into an empty folder, in a fresh Wine prefix."""
    prefix = os.path.join(work, "wine")
    folder = os.path.join(work, "unpacked")
    os.mkdir(folder)
    subprocess.run(["unzip", "-q", zip_path, "-d", folder], check=True)
    checks.expect("unpacked: the four files alone", sorted(os.listdir(folder)) == sorted(ZIP_ENTRIES))
    wine = os.path.join(ROOT, "tools", "wine")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    subprocess.run([wine], env=env, check=True)  # makes the prefix
    # One server for the prefix, or each program pays Wine's start-up.
    subprocess.run(["wineserver", "-p"], env=env)
    try:
        subprocess.run([wine, "wineboot"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

        def tool(*args):
            return subprocess.run([wine, "parvelin.exe", *args], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=300)

        shown = tool("-version")
        checks.expect("in a fresh Wine prefix, parvelin.exe -version is the tool's version",
                      (shown.returncode, shown.stdout, shown.stderr) == (0, f"parvelin {version}\n".encode(), b""),
                      (shown.returncode, shown.stdout, shown.stderr))
        data = "Meet at the station at nine. 駅で九時に。\n".encode() * 1000
        with open(os.path.join(folder, "note.txt"), "wb") as f:
            f.write(data)
        steps = [
            ("makes a key pair", ["-keyout", "bob.keys"]),
            ("encrypts", ["-enc", "note.txt", "-keyfile", "bob.keys"]),
            ("decrypts", ["-dec", "note.txthaha", "-keyfile", "bob.keys", "-o", "back.txt"]),
        ]
        for what, args in steps:
            done = tool(*args)
            checks.expect(f"there, it {what}", (done.returncode, done.stdout, done.stderr) == (0, b"", b""),
                          (done.returncode, done.stdout, done.stderr))
        back = os.path.join(folder, "back.txt")
        checks.expect("the round trip gives the file back",
                      os.path.exists(back) and open(back, "rb").read() == data)
    finally:
        subprocess.run(["wineserver", "-k"], env=env)


def check_tarball(checks, path, version, epoch):
    name = f"parvelin-{version}"
    tree = {}
    for line in run(["git", "-C", ROOT, "ls-tree", "-r", "HEAD"]).decode().splitlines():
        meta, path_in_git = line.split("\t", 1)
        mode, _, blob = meta.split()
        tree[path_in_git] = (mode, blob)
    with open(path, "rb") as f:
        head = f.read(10)
    checks.expect("gzip: no file name and no time in the header", head[3] & 0x08 == 0 and head[4:8] == b"\0\0\0\0")
    members, files = [], {}
    with tarfile.open(path, "r:gz") as t:
        for m in t:
            members.append(m)
            if m.isfile():
                files[m.name] = t.extractfile(m).read()
            elif m.issym():
                files[m.name] = m.linkname.encode()
    checks.expect("tarball: every entry under parvelin-VERSION/",
                  all(m.name == name or m.name.startswith(name + "/") for m in members))
    checks.expect("tarball: owned by 0:0", all((m.uid, m.gid, m.uname, m.gname) == (0, 0, "", "") for m in members),
                  {(m.uid, m.gid, m.uname, m.gname) for m in members})
    checks.expect("tarball: dated SOURCE_DATE_EPOCH", {m.mtime for m in members} == {epoch})
    # Sorted as tar --sort=name sorts: each folder's entries by name.
    children = {}
    for m in members:
        children.setdefault(os.path.dirname(m.name), []).append(os.path.basename(m.name).encode())
    checks.expect("tarball: entries sorted", all(c == sorted(c) for c in children.values()))
    listed = set(run(["git", "-C", ROOT, "ls-files"]).decode().splitlines())
    inside = {m.name[len(name) + 1:] for m in members if not m.isdir()}
    checks.expect("tarball: the files of git ls-files, no more, no fewer", inside == listed,
                  sorted(inside ^ listed)[:10])
    wrong = []
    for m in members:
        if m.isdir():
            if m.mode != 0o755:
                wrong.append((m.name, oct(m.mode)))
            continue
        mode, blob = tree.get(m.name[len(name) + 1:], (None, None))
        data = files[m.name]
        digest = hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest()
        wanted = {"100644": (True, 0o644), "100755": (True, 0o755), "120000": (False, None)}.get(mode)
        if wanted is None or digest != blob or (wanted[0] and m.mode != wanted[1]) or (not wanted[0] and not m.issym()):
            wrong.append((m.name, mode, oct(m.mode)))
    checks.expect("tarball: HEAD's contents and modes", not wrong, wrong[:10])


def check_debs(checks, out, version, arch, page, work):
    for package in ("parvelin", "libparvelin-dev"):
        deb = os.path.join(out, f"{package}_{version}_{arch}.deb")
        fields = run(["dpkg-deb", "-f", deb, "Package", "Version", "Architecture"]).decode()
        checks.expect(f"{package}: the version", fields == f"Package: {package}\nVersion: {version}\nArchitecture: {arch}\n",
                      fields)
    deb = os.path.join(out, f"parvelin_{version}_{arch}.deb")
    shown = subprocess.run([os.path.join(ROOT, "packaging", "check-page.sh"), deb, page], capture_output=True)
    checks.expect("the tool's package carries the release's page", shown.returncode == 0, shown.stderr)
    tree = os.path.join(work, "deb")
    run(["dpkg-deb", "-x", deb, tree])
    for member, source in DEB_COMPLETIONS.items():
        installed = os.path.join(tree, member)
        with open(os.path.join(ROOT, source), "rb") as f:
            checks.expect(f"the package carries {member[1:]}",
                          os.path.isfile(installed) and open(installed, "rb").read() == f.read())
    shown = subprocess.run([os.path.join(tree, "usr", "bin", "parvelin"), "-version"], capture_output=True)
    checks.expect("the package's tool: -version is the version",
                  (shown.returncode, shown.stdout) == (0, f"parvelin {version}\n".encode()), shown)


def main(argv):
    out = os.path.abspath(argv[1])
    version = project_version()
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or run(["git", "-C", ROOT, "log", "-1", "--format=%ct"]))
    arch = run(["dpkg", "--print-architecture"]).decode().strip()
    zip_name = f"parvelin-{version}-windows-x86_64.zip"
    names = [f"parvelin_{version}_{arch}.deb", f"libparvelin-dev_{version}_{arch}.deb", zip_name,
             f"parvelin-{version}.tar.gz", "parvelin.html"]
    page = os.path.join(out, "parvelin.html")
    checks = Checks()
    with tempfile.TemporaryDirectory() as work:
        check_sums(checks, out, names)
        files = check_zip(checks, os.path.join(out, zip_name), page, version, epoch)
        check_exe(checks, files, version, work)
        check_tarball(checks, os.path.join(out, f"parvelin-{version}.tar.gz"), version, epoch)
        check_debs(checks, out, version, arch, page, work)
        check_on_wine(checks, os.path.join(out, zip_name), version, work)
    print(f"release: {checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

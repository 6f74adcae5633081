#!/usr/bin/env bash
# Writes the Windows zip's LICENSE on standard output: parvelin's licence,
# the notices of everything parvelin.exe links statically, and those of
# the page (packaging/copyright). Lines end in LF; the zip gets CR LF.
#
#   packaging/windows/license.sh VERSION DEPS
#
# DEPS holds Debian's source packages as tools/fetch-debian-source unpacked
# them (make release fetches them into build-windows/deps): libsecp256k1
# and libsodium, which the .exe is compiled from, and mingw-w64, the
# runtime's source, which must be the version of the installed
# mingw-w64-x86-64-dev that the .exe is linked with. libgcc's and
# libstdc++'s terms come from the installed compiler's package, and the
# GPL's text from base-files.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 VERSION DEPS" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")/../.." && pwd)
version=$1
deps=$2

fail() {
  echo "$0: $*" >&2
  exit 1
}
# The one folder DEPS/NAME-UPSTREAM.
source_of() {
  local found=()
  local d
  for d in "$deps/$1"-[0-9]*/; do
    [ -d "$d" ] && found+=("${d%/}")
  done
  [ ${#found[@]} -eq 1 ] || fail "want one folder $deps/$1-VERSION (make release fetches it), found ${#found[@]}"
  echo "${found[0]}"
}
debian_version() {
  sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$1/debian/changelog"
}
need() {
  local f
  for f in "$@"; do
    [ -s "$f" ] || fail "missing $f"
  done
}
installed_version() {
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null || fail "the package $1 is not installed"
}
title() {
  printf '\n\n%s\n%s\n\n' "$1" "$(printf '%s' "$1" | tr -c '\n' '=')"
}

secp256k1=$(source_of libsecp256k1)
sodium=$(source_of libsodium)
mingw=$(source_of mingw-w64)
runtime_notice=$mingw/COPYING.MinGW-w64-runtime/COPYING.MinGW-w64-runtime.txt
winpthreads_notice=$mingw/mingw-w64-libraries/winpthreads/COPYING
gcc_copyright=/usr/share/doc/gcc-mingw-w64-base/copyright
gpl3=/usr/share/common-licenses/GPL-3
need "$here/LICENSE" "$here/packaging/copyright" "$secp256k1/COPYING" "$sodium/LICENSE" \
  "$sodium/debian/copyright" "$runtime_notice" "$winpthreads_notice" "$gcc_copyright" "$gpl3"

mingw_version=$(debian_version "$mingw")
linked_mingw=$(installed_version mingw-w64-x86-64-dev)
[ "$mingw_version" = "$linked_mingw" ] ||
  fail "the runtime's notices are of mingw-w64 $mingw_version, but the .exe links mingw-w64-x86-64-dev $linked_mingw"
gcc_version=$(installed_version g++-mingw-w64-x86-64-posix)
exception=$(sed -n '/^GCC RUNTIME LIBRARY EXCEPTION$/,/^requirements of the license of GCC\.$/p' "$gcc_copyright")
case $exception in
  *"requirements of the license of GCC.") ;;
  *) fail "no GCC Runtime Library Exception found in $gcc_copyright" ;;
esac

heading="parvelin $version for Windows (x86-64): licences and notices"
printf '%s\n%s\n' "$heading" "$(printf '%s' "$heading" | tr -c '\n' '=')"
cat <<TEXT

This archive holds parvelin.exe, parvelin.html, README.txt and this file.
parvelin is free software under the MIT License (section 1). parvelin.exe
also holds, linked statically, the libraries of section 2, each under its
own terms, and parvelin.html those of section 3.

  1. parvelin
  2. parvelin.exe
     2.1 libsecp256k1
     2.2 libsodium
     2.3 The MinGW-w64 runtime and winpthreads
     2.4 libgcc and libstdc++ (GCC)
  3. parvelin.html
  Appendix: the GNU General Public License, version 3
TEXT

title "1. parvelin"
cat "$here/LICENSE"

title "2. parvelin.exe"
cat <<TEXT
parvelin.exe is parvelin compiled for Windows with Debian's MinGW-w64
cross-compiler, and linked statically with the libraries below: it
imports only Windows' own DLLs.
TEXT

title "2.1 libsecp256k1"
cat <<TEXT
libsecp256k1, compiled from Debian's source package libsecp256k1
$(debian_version "$secp256k1"). Its file COPYING:

TEXT
cat "$secp256k1/COPYING"

title "2.2 libsodium"
cat <<TEXT
libsodium, compiled from Debian's source package libsodium
$(debian_version "$sodium"). Its file LICENSE, then Debian's copyright
file for the package, which gives the notices of single files:

TEXT
cat "$sodium/LICENSE"
echo
cat "$sodium/debian/copyright"

title "2.3 The MinGW-w64 runtime and winpthreads"
cat <<TEXT
The MinGW-w64 runtime (start-up code, the C runtime's additions) and
winpthreads, from Debian's package mingw-w64-x86-64-dev $mingw_version, built
from the source package mingw-w64 $mingw_version. The runtime's notice
(COPYING.MinGW-w64-runtime.txt), then winpthreads' (COPYING):

TEXT
cat "$runtime_notice"
echo
cat "$winpthreads_notice"

title "2.4 libgcc and libstdc++ (GCC)"
cat <<TEXT
Parts of GCC's runtime libraries libgcc and libstdc++, from Debian's
package g++-mingw-w64-x86-64-posix $gcc_version.
Copyright (C) Free Software Foundation, Inc.

They are free software under the GNU General Public License, version 3
or any later version (its text is the appendix below), with version 3.1
of the GCC Runtime Library Exception, which follows. The exception allows
a program that GCC compiled and combined with these libraries to be
conveyed under the program's own terms.

TEXT
printf '%s\n' "$exception"

title "3. parvelin.html"
cat <<TEXT
parvelin.html is parvelin's library compiled to WebAssembly, with the
libraries listed below, and the page's own script. This is the copyright
file of parvelin's Debian packages, which carry the same page:

TEXT
cat "$here/packaging/copyright"

title "Appendix: the GNU General Public License, version 3"
cat "$gpl3"

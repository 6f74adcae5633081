#!/usr/bin/env bash
# Assembles a release in OUT from what make release built just before
# (README.md, "Getting a release"):
#
#   parvelin_VERSION_ARCH.deb, libparvelin-dev_VERSION_ARCH.deb
#                                   the Debian packages (make package)
#   parvelin-VERSION-windows-x86_64.zip
#                                   parvelin.exe (make windows), parvelin.html,
#                                   README.txt and LICENSE for Windows users
#   parvelin-VERSION.tar.gz         the source: the files of HEAD
#   parvelin.html                   the offline page (make web)
#   SHA256SUMS                      over all of them
#
#   packaging/release.sh --check-tree   fail if a tracked file has changes
#                                       that are not committed
#   packaging/release.sh OUT            assemble OUT, emptied first
#
# VERSION is project()'s in CMakeLists.txt. Every time stamp is
# SOURCE_DATE_EPOCH (by default the time of the last commit), in UTC, and
# nothing depends on the folder, the user or the umask: the zip's entries
# are sorted, with fixed modes and no extra fields; the tarball's entries
# are sorted, owned by 0:0, with modes from git; gzip leaves out the name
# and time. make reproducible makes it all again elsewhere and compares.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

fail() {
  echo "make release: $*" >&2
  exit 1
}

git rev-parse --verify -q HEAD >/dev/null || fail "$here is not a git checkout with a commit"
if [ "${1:-}" = --check-tree ]; then
  # A file only touched is not a change.
  git update-index -q --refresh >/dev/null || true
  if ! git diff-index --quiet HEAD --; then
    echo "make release: tracked files have changes that are not committed (commit or stash them):" >&2
    git status --short --untracked-files=no >&2
    exit 1
  fi
  exit 0
fi
if [ $# -ne 1 ]; then
  echo "usage: $0 --check-tree | OUT" >&2
  exit 2
fi
out=$1

version=$(sed -n 's/^project(parvelin VERSION \([0-9][0-9]*\.[0-9][0-9]*\.[0-9][0-9]*\)[ )].*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project(parvelin VERSION X.Y.Z ...) in CMakeLists.txt"
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
[[ "$epoch" =~ ^[0-9]+$ ]] || fail "SOURCE_DATE_EPOCH must be a number of seconds, not '$epoch'"
arch=$(dpkg --print-architecture)

exe=build-windows/parvelin.exe
page=build-web/parvelin.html
debs=("build-package/parvelin_${version}_$arch.deb" "build-package/libparvelin-dev_${version}_$arch.deb")
for f in "$exe" "$page" "${debs[@]}"; do
  [ -s "$f" ] || fail "$f is missing (make release builds it)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)

cp "${debs[@]}" "$page" "$out/"
page_sum=$(sha256sum <"$page" | cut -c1-64)

# The zip: Windows users' text files with CR LF line ends.
zip_name=parvelin-$version-windows-x86_64.zip
stage=$work/zip
mkdir "$stage"
cp "$exe" "$page" "$stage/"
# @RULE@ underlines the title above it.
sed -e "s/@VERSION@/$version/g" -e "s/@PAGE_SHA256@/$page_sum/g" packaging/windows/README.txt.in |
  awk '$0 == "@RULE@" { gsub(/./, "=", title); print title; next } { title = $0; print }' |
  sed 's/$/\r/' >"$stage/README.txt"
if grep -q '@[A-Z0-9_]*@' "$stage/README.txt"; then
  fail "packaging/windows/README.txt.in has a placeholder left: $(grep -o '@[A-Z0-9_]*@' "$stage/README.txt" | head -1)"
fi
packaging/windows/license.sh "$version" build-windows/deps | sed 's/$/\r/' >"$stage/LICENSE"
chmod 0644 "$stage"/*
chmod 0755 "$stage/parvelin.exe"
# A zip's times are DOS times, in steps of two seconds, which zip rounds
# up: an odd SOURCE_DATE_EPOCH is taken down to the second before it, so
# that no time in the release is later than the date of its sources.
touch -d "@$((epoch - epoch % 2))" "$stage"/*
(cd "$stage" && printf '%s\n' LICENSE README.txt parvelin.exe parvelin.html |
   TZ=UTC zip -X -D -q -9 -@ "$out/$zip_name")

# The source: HEAD's files as git holds them.
name=parvelin-$version
mkdir -p "$work/src/$name"
git archive --format=tar HEAD | tar -x -C "$work/src/$name"
if ! diff <(git ls-files | LC_ALL=C sort) \
  <(cd "$work/src/$name" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort) >"$work/files.diff"; then
  cat "$work/files.diff" >&2
  fail "git archive HEAD does not hold the files of git ls-files"
fi
(cd "$work/src" &&
   LC_ALL=C TZ=UTC tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
     --mtime="@$epoch" --mode='u+rw,go=rX' -cf - "$name") | gzip -n -9 >"$out/$name.tar.gz"

(cd "$out" && LC_ALL=C ls | grep -vx SHA256SUMS | xargs sha256sum --) >"$work/SHA256SUMS"
mv "$work/SHA256SUMS" "$out/SHA256SUMS"

echo "The release of parvelin $version (SOURCE_DATE_EPOCH=$epoch), in $out:"
(cd "$out" && ls -l --time-style=+ | tail -n +2 && echo && cat SHA256SUMS)

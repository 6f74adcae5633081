#!/usr/bin/env bash
# Shows that the release is reproducible: makes it a second time, from its
# own source tarball, in another folder, under another umask and with the
# same SOURCE_DATE_EPOCH, and checks that the two SHA256SUMS are the same,
# and so every file of the two releases.
#
#   packaging/reproducible.sh      (make reproducible runs make release first)
#
# The first build is build-release/, as make release made it from this
# checkout, its contents checked. The second:
#   - its tree is build-release/parvelin-VERSION.tar.gz unpacked into a
#     folder of another name and depth, committed in a git repository of
#     its own (make release asks git what is committed and archives HEAD;
#     that commit's date is not the first one's, so SOURCE_DATE_EPOCH is
#     set here for both);
#   - the Debian source packages are the ones the first build fetched
#     (build-web/deps, build-windows/deps), copied rather than fetched
#     again: the same inputs, which apt checked against the signed archive;
#   - it runs make release under umask 077 (make package runs cpack under
#     022, whose modes a .deb's members show), with the checks left out: if
#     the sums agree, its files are the ones checked.
# It prints how long the second build took.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
first=$here/build-release
if [ ! -f "$first/SHA256SUMS" ]; then
  echo "$0: $first/SHA256SUMS is missing: run make release first" >&2
  exit 1
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct)}
tarballs=("$first"/parvelin-*.tar.gz)
if [ ${#tarballs[@]} -ne 1 ] || [ ! -f "${tarballs[0]}" ]; then
  echo "$0: want one source tarball in $first" >&2
  exit 1
fi
tarball=${tarballs[0]}
name=$(basename "$tarball" .tar.gz)

work=$(mktemp -d /tmp/parvelin-reproducible-XXXXXX)
trap 'rm -rf "$work"' EXIT
parent=$work/second-build/somewhere/else
mkdir -p "$parent"
tar -xzf "$tarball" -C "$parent"
tree=$parent/$name
(cd "$tree" && git init -q && git add -A -f &&
   git -c user.name=parvelin -c user.email=parvelin@localhost commit -q -m "$name, from $(basename "$tarball")")
for deps in build-web/deps build-windows/deps; do
  if [ -d "$here/$deps" ]; then
    mkdir -p "$tree/$(dirname "$deps")"
    cp -a "$here/$deps" "$tree/$deps"
  fi
done

echo "== the second build: make release in $tree (umask 077)"
start=$SECONDS
(cd "$tree" && umask 077 && make --no-print-directory release RELEASE_CHECK=no) >"$work/build.log" 2>&1 || {
  tail -n 200 "$work/build.log"
  exit 1
}
echo "   $((SECONDS - start)) s"
second=$tree/build-release

if cmp -s "$first/SHA256SUMS" "$second/SHA256SUMS"; then
  echo "identical SHA256SUMS (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH):"
  cat "$first/SHA256SUMS"
  exit 0
fi
echo "DIFFERENT SHA256SUMS:" >&2
diff "$first/SHA256SUMS" "$second/SHA256SUMS" >&2 || true
# Where each file that differs does.
for f in $(cd "$first" && ls); do
  a=$first/$f
  b=$second/$f
  if [ ! -e "$b" ] || cmp -s "$a" "$b"; then
    continue
  fi
  echo "== $f" >&2
  case $f in
    *.deb)
      diff <(ar tv "$a") <(ar tv "$b") >&2 || true
      diff <(dpkg-deb -c "$a") <(dpkg-deb -c "$b") >&2 || true
      cmp <(dpkg-deb --ctrl-tarfile "$a") <(dpkg-deb --ctrl-tarfile "$b") >&2 || true
      cmp <(dpkg-deb --fsys-tarfile "$a") <(dpkg-deb --fsys-tarfile "$b") >&2 || true
      ;;
    *.zip)
      diff <(zipinfo -v "$a" | tail -n +2) <(zipinfo -v "$b" | tail -n +2) >&2 || true
      for entry in $(zipinfo -1 "$a"); do
        cmp <(unzip -p "$a" "$entry") <(unzip -p "$b" "$entry") >&2 || true
      done
      ;;
    *.tar.gz)
      diff <(tar -tvzf "$a") <(tar -tvzf "$b") >&2 || true
      cmp <(gzip -dc "$a") <(gzip -dc "$b") >&2 || true
      ;;
    *) cmp "$a" "$b" >&2 || true ;;
  esac
done
exit 1

#!/usr/bin/env bash
# Shows that the Debian packages are reproducible: builds them twice, from
# two copies of the source tree in different folders, with different umasks
# and the same SOURCE_DATE_EPOCH, and checks that the packages are identical
# byte for byte. Each build makes the offline page first (make web), which
# the tool's package carries: the two pages must be identical too, and each
# package must carry its own build's page unchanged.
#
# cpack itself runs under umask 022, as make package runs it: CPack gives
# the members of a .deb (debian-binary, control.tar.gz, data.tar.gz) the
# modes of the files it writes for them, so the umask at that moment shows.
# Everything before it, the build and the staging tree, may run under any.
#
#   packaging/reproducible.sh          (make reproducible)
#
# SOURCE_DATE_EPOCH defaults to the time of the last commit. The copies hold
# the files git knows of or would add (the working tree, not only HEAD), and
# the Debian source packages the page is built from (libsecp256k1, Mbed TLS
# and libsodium), as make web fetched them into build-web/deps (each build
# fetches them itself if they are not there).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$here" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH

work=$(mktemp -d /tmp/parvelin-reproducible-XXXXXX)
trap 'rm -rf "$work"' EXIT
trees=("$work/a/parvelin" "$work/second-build/somewhere/else/src")
umasks=(022 077)

for i in 0 1; do
  tree=${trees[$i]}
  mkdir -p "$tree"
  (cd "$here" && git ls-files -z --cached --others --exclude-standard |
     tar --null --files-from=- --ignore-failed-read -cf -) | tar -C "$tree" -xf -
  if [ -d "$here/build-web/deps" ]; then
    mkdir -p "$tree/build-web"
    cp -a "$here/build-web/deps" "$tree/build-web/deps"
  fi
  echo "== build $((i + 1)) in $tree (umask ${umasks[$i]})"
  (cd "$tree" &&
     (umask "${umasks[$i]}" && make --no-print-directory web &&
        cmake --preset package && cmake --build --preset package) &&
     (umask 022 && cpack --preset package)) >"$work/build-$i.log" 2>&1 || {
    cat "$work/build-$i.log"
    exit 1
  }
done

status=0
pages=("${trees[0]}/build-web/parvelin.html" "${trees[1]}/build-web/parvelin.html")
if cmp -s "${pages[0]}" "${pages[1]}"; then
  echo "identical: parvelin.html $(sha256sum <"${pages[0]}" | cut -c1-64)"
else
  echo "DIFFERENT: parvelin.html" >&2
  cmp "${pages[0]}" "${pages[1]}" >&2 || true
  status=1
fi
for i in 0 1; do
  "$here/packaging/check-page.sh" "${trees[$i]}"/build-package/parvelin_*.deb "${pages[$i]}" || status=1
done

cd "${trees[0]}/build-package"
debs=(*.deb)
[ -e "${debs[0]}" ] || { echo "no packages were made" >&2; exit 1; }
for deb in "${debs[@]}"; do
  other=${trees[1]}/build-package/$deb
  if cmp -s "$deb" "$other"; then
    echo "identical: $deb $(sha256sum <"$deb" | cut -c1-64)"
  else
    echo "DIFFERENT: $deb" >&2
    diff <(ar tv "$deb") <(ar tv "$other") >&2 || true
    diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$other") >&2 || true
    cmp <(dpkg-deb --ctrl-tarfile "$deb") <(dpkg-deb --ctrl-tarfile "$other") >&2 || true
    cmp <(dpkg-deb --fsys-tarfile "$deb") <(dpkg-deb --fsys-tarfile "$other") >&2 || true
    status=1
  fi
done
exit $status

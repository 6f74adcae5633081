#!/usr/bin/env bash
# Checks that the tool's package carries the offline page as it was built:
# the file usr/share/parvelin/parvelin.html inside DEB must have the SHA-256
# of PAGE (build-web/parvelin.html, whose hash `make web` prints). Prints
# the page's size and SHA-256.
#
#   packaging/check-page.sh DEB PAGE      (make package, make reproducible)
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 DEB PAGE" >&2
  exit 2
fi
deb=$1
page=$2
member=./usr/share/parvelin/parvelin.html

built=$(sha256sum <"$page" | cut -c1-64)
members=$(dpkg-deb --fsys-tarfile "$deb" | tar -t)
if ! grep -qxF "$member" <<<"$members"; then
  echo "$deb does not carry $member" >&2
  exit 1
fi
packed=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "$member" | sha256sum | cut -c1-64)
if [ "$packed" != "$built" ]; then
  echo "$deb: $member has SHA-256 $packed, but $page has $built" >&2
  exit 1
fi
echo "parvelin.html in $deb: $(stat -c %s "$page") bytes, SHA-256 $packed, as built"

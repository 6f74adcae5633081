#!/usr/bin/env bash
# Files made by parvelin.exe (run under Wine) open with the independent peer
# (tests/interop/peer.py, run here on the host) and with the Linux build,
# and theirs open with parvelin.exe. The tests inside Wine cannot run
# either: a Unix program started from Wine cannot be waited for.
#
#   peer.sh WINE PARVELIN_EXE PEER_PY [LINUX_PARVELIN]
#
# WINE is the command that runs a Windows program (tools/wine with its
# prefix). Without LINUX_PARVELIN, or when it is not built, the Linux half
# is left out and said so.
set -uo pipefail
read -r -a wine <<<"$1"
exe=$2
peer=$3
linux=${4:-}

prv=2f0cd9d6a2d7e6e75e4ad6bba8f0bf5bd2a5b0f0e9f1c3a5d7b9e1f3a5c7e9f1
pub=$(python3 - "$prv" <<'PY'
import sys
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
k = ec.derive_private_key(int(sys.argv[1], 16), ec.SECP256K1())
print(k.public_key().public_bytes(Encoding.X962, PublicFormat.UncompressedPoint).hex())
PY
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
check() {  # check NAME COMMAND...: runs the command, counts a failure
  local name=$1
  shift
  if "$@"; then
    echo "ok: $name"
  else
    echo "FAILED: $name"
    failures=$((failures + 1))
  fi
}

windows() { "${wine[@]}" "$exe" "$@"; }

# The same contents every run: empty, two bytes, 100000 bytes of a pattern.
python3 -c 'import sys; open("empty.bin","wb"); open("hi.txt","wb").write(b"hi"); open("blob.bin","wb").write(bytes(i*31%256 for i in range(100000)))'

for f in empty.bin hi.txt blob.bin; do
  out=$(windows -enc "$f" -key "$pub")
  check "parvelin.exe encrypts $f quietly" test -z "$out" -a -f "${f}haha"
  name=$(python3 "$peer" decrypt "$prv" "${f}haha" peer.out)
  check "the peer reads the name of $f" test "$name" = "$(printf %s "$f" | od -An -tx1 | tr -d ' \n')"
  check "the peer decrypts $f from parvelin.exe" cmp -s peer.out "$f"
done

echo "from the peer" >p.txt
python3 "$peer" encrypt "$pub" p.txt m
mkdir back
(cd back && windows -dec ../m -key "$prv" >out.txt)
check "parvelin.exe decrypts the peer's file" cmp -s back/p.txt p.txt
check "parvelin.exe prints nothing when it succeeds" test ! -s back/out.txt
rm -rf back

if [ -n "$linux" ] && [ -x "$linux" ]; then
  mkdir win lin
  cp blob.bin win/w.bin
  cp blob.bin lin/l.bin
  (cd win && windows -enc w.bin -key "$pub" -o ../w.msg && rm w.bin)
  (cd lin && "$linux" -enc l.bin -key "$pub" -o ../l.msg && rm l.bin)
  (cd lin && "$linux" -dec ../w.msg -key "$prv")
  (cd win && windows -dec ../l.msg -key "$prv")
  check "the Linux build decrypts parvelin.exe's file" cmp -s lin/w.bin blob.bin
  check "parvelin.exe decrypts the Linux build's file" cmp -s win/l.bin blob.bin
else
  echo "note: no Linux build at '${linux}'; the Linux half is left out"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"

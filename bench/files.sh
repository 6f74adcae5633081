#!/usr/bin/env bash
# Times parvelin on one file beside the floors of its format and beside age.
#
#   bench/files.sh SIZE [RUNS]      e.g. bench/files.sh 1G 5, bench/files.sh 1K 50
#   bench/files.sh --roundtrip SIZE  encrypt and decrypt a file of SIZE once and compare
#   bench/files.sh --stream SIZE     SIZE random bytes through pipes both ways, compared
#   bench/files.sh --name SIZE       decrypt a message whose record name is SIZE bytes long
#
# SIZE takes the suffixes K, M and G (powers of 1024). For each command it
# prints the median wall time of RUNS runs (after one warm-up run), the
# throughput, the peak resident memory (/usr/bin/time, over every process of
# a pipeline) and the ratios to one SHA-256 pass over the file (openssl dgst:
# this format's floor), to age, and, for pipes, to the same job on files.
# Outputs are removed before each run, outside the timing, so that every run
# writes a new file, and synced, so that removing the last one costs the
# next nothing; every new output is flushed to disk by parvelin, so
# "dd-fsync" (the file copied with dd conv=fsync) is the disk's own floor.
# Set PARVELIN to the binary (default build/parvelin), PARVELIN_FLAGS to
# options added to every job (such as -progress, run under script -qfc so
# that standard error is a terminal and the line is drawn), and BENCH_DIR
# to where the files go (default a new directory under /var/tmp, on disk). Spools go
# to $TMPDIR, or /var/tmp: the script prints where, and on what filesystem.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
parvelin=${PARVELIN:-$here/build/parvelin}
flags=${PARVELIN_FLAGS:-}

need=()
for tool in age age-keygen openssl /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || need+=("$tool")
done
if [ ${#need[@]} -gt 0 ]; then
  pkgs="age openssl time"
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y $pkgs >/dev/null
  else
    echo "Missing ${need[*]}; install with: sudo apt-get install -y $pkgs" >&2
    exit 1
  fi
fi
[ -x "$parvelin" ] || { echo "no binary at $parvelin; run make first" >&2; exit 1; }

bytes() {
  local n=${1%[KMGkmg]} unit=${1: -1}
  case $unit in
    K|k) echo $((n * 1024)) ;;
    M|m) echo $((n * 1024 * 1024)) ;;
    G|g) echo $((n * 1024 * 1024 * 1024)) ;;
    *) echo "$1" ;;
  esac
}

dir=${BENCH_DIR:-$(mktemp -d /var/tmp/parvelin-bench-XXXXXX)}
mkdir -p "$dir"
cd "$dir"
spool=${TMPDIR:-/var/tmp}
echo "files in $dir ($(df --output=fstype "$dir" | tail -1)); spools in $spool ($(df --output=fstype "$spool" | tail -1))"

make_input() {  # NAME BYTES: pseudo-random contents, made quickly
  if [ ! -f "$1" ] || [ "$(stat -c %s "$1")" != "$2" ]; then
    { openssl enc -aes-128-ctr -nosalt -pass pass:parvelin-bench -pbkdf2 -in /dev/zero 2>/dev/null || true; } |
      head -c "$2" > "$1"
  fi
}

keys() {
  "$parvelin" > keys.txt
  prv=$(sed -n 3p keys.txt)
  pub=$(sed -n 8p keys.txt)
  rm -f age.key
  age-keygen -o age.key 2>/dev/null
  age_pub=$(age-keygen -y age.key)
}

if [ "${1:-}" = "--roundtrip" ]; then
  size=$(bytes "${2:?size}")
  keys
  make_input big.bin "$size"
  echo "round trip of $size bytes"
  /usr/bin/time -f "encrypt: %e s, %M KB peak" "$parvelin" -enc big.bin -key "$pub" -o big.enc
  mkdir -p out
  (cd out && /usr/bin/time -f "decrypt: %e s, %M KB peak" "$parvelin" -dec ../big.enc -key "$prv")
  cmp big.bin out/big.bin && echo "identical: $(stat -c %s out/big.bin) bytes"
  rm -rf out big.enc
  exit 0
fi

if [ "${1:-}" = "--stream" ]; then
  size=$(bytes "${2:?size}")
  keys
  echo "$size random bytes through pipes"
  head -c "$size" /dev/urandom | tee >(sha256sum > in.sha) |
    /usr/bin/time -f "encrypt from a pipe: %e s, %M KB peak" "$parvelin" -enc /dev/stdin -key "$pub" -o big.enc
  cat big.enc | /usr/bin/time -f "decrypt pipe to pipe: %e s, %M KB peak" \
    "$parvelin" -dec /dev/stdin -key "$prv" -o /dev/stdout | sha256sum > out.sha
  sleep 1  # the process substitution's sha256sum may still be writing
  cmp in.sha out.sha && echo "identical: $(cut -c1-16 out.sha)…"
  rm -f big.enc in.sha out.sha
  exit 0
fi

if [ "${1:-}" = "--name" ]; then
  size=$(bytes "${2:?size}")
  keys
  python3 - "$here/tests/interop" "$pub" "$size" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import os, peer
name = b"n" * int(sys.argv[3])
msg = peer.encrypt(peer.pub_from_hex(sys.argv[2]), peer.rlp_record(name, b"data"), peer.random_scalar(), os.urandom(16))
open("name.enc", "wb").write(msg)
PY
  /usr/bin/time -f "%e s, %M KB peak" -o time.out "$parvelin" -dec name.enc -key "$prv" > message.txt || true
  echo "a $size-byte name: $(cat time.out); message of $(wc -c < message.txt) bytes"
  rm -f name.enc message.txt time.out
  exit 0
fi

size=$(bytes "${1:?size}")
runs=${2:-5}
keys
make_input in.bin "$size"
"$parvelin" -enc in.bin -key "$pub" -o in.enc
age -r "$age_pub" -o in.age in.bin
mkdir -p dec

# NAME DIR CLEANUP COMMAND...: runs COMMAND in DIR and prints "NAME
# median_seconds peak_kb". Wall time comes from the shell's clock around a
# subshell that runs the command alone (the same fork for every command);
# the peak memory from /usr/bin/time on one more run.
measure() {
  local name=$1 cwd=$2 cleanup=$3
  shift 3
  local times=()
  for i in $(seq 0 "$runs"); do
    eval "$cleanup"
    # The removal's own disk work (journal, discards) happens now, not
    # during the next command.
    sync
    local start=$EPOCHREALTIME
    (cd "$cwd" && exec "$@" > /dev/null)
    local end=$EPOCHREALTIME
    if [ "$i" -gt 0 ]; then  # run 0 warms the cache
      times+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f", b - a}')")
    fi
  done
  eval "$cleanup"
  (cd "$cwd" && exec /usr/bin/time -f "%M" -o "$dir/time.out" "$@" > /dev/null)
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}')
  echo "$name $median $(cat time.out)"
}

{
  measure "sha256-pass" . ":" openssl dgst -sha256 in.bin
  measure "read-floor" . ":" cat in.bin
  measure "dd-fsync" . "rm -f out.dd" dd if=in.bin of=out.dd bs=1M conv=fsync status=none
  # shellcheck disable=SC2086  # $flags are separate options
  measure "parvelin-enc" . "rm -f out.enc" "$parvelin" -enc in.bin -key "$pub" -o out.enc $flags
  # shellcheck disable=SC2086
  measure "parvelin-dec" dec "rm -f dec/in.bin" "$parvelin" -dec ../in.enc -key "$prv" $flags
  measure "enc-from-pipe" . "rm -f out.enc" sh -c "cat in.bin | '$parvelin' -enc /dev/stdin -key $pub -o out.enc $flags"
  measure "dec-from-pipe" dec "rm -f dec/out" sh -c "cat ../in.enc | '$parvelin' -dec /dev/stdin -key $prv -o out $flags"
  measure "dec-to-pipe" . ":" sh -c "'$parvelin' -dec in.enc -key $prv -o /dev/stdout $flags | cat > /dev/null"
  measure "enc-pipe-pipe" . ":" sh -c "cat in.bin | '$parvelin' -enc /dev/stdin -key $pub -o /dev/stdout $flags | cat > /dev/null"
  measure "dec-pipe-pipe" . ":" sh -c "cat in.enc | '$parvelin' -dec /dev/stdin -key $prv -o /dev/stdout $flags | cat > /dev/null"
  measure "age-enc" . "rm -f out.age" age -r "$age_pub" -o out.age in.bin
  measure "age-dec" dec "rm -f dec/age.out" age -d -i ../age.key -o age.out ../in.age
} > results.txt

awk -v size="$size" '
  { name[NR] = $1; t[NR] = $2; peak[NR] = $3; idx[$1] = NR }
  END {
    sha = t[idx["sha256-pass"]]
    printf "%.0f bytes, median of '"$runs"' runs\n", size
    dd = t[idx["dd-fsync"]]
    floor = (sha > dd) ? sha : dd
    printf "%-14s %10s %10s %9s %9s %9s %9s %9s\n", "command", "seconds", "MB/s", "peak MB", "x sha256", "x floor",
           "x age", "x files"
    for (i = 1; i <= NR; i++) {
      n = name[i]
      ref = ""
      file = ""
      if (n == "parvelin-enc") ref = t[idx["age-enc"]]
      if (n == "parvelin-dec") ref = t[idx["age-dec"]]
      if (n == "enc-from-pipe" || n == "enc-pipe-pipe") file = t[idx["parvelin-enc"]]
      if (n == "dec-from-pipe" || n == "dec-to-pipe" || n == "dec-pipe-pipe") file = t[idx["parvelin-dec"]]
      mbs = (t[i] > 0) ? size / t[i] / 1e6 : 0
      printf "%-14s %10.4f %10.1f %9.1f %9.2f %9.2f %9s %9s\n", n, t[i], mbs, peak[i] / 1024,
             (sha > 0) ? t[i] / sha : 0, (floor > 0) ? t[i] / floor : 0,
             (ref != "" && ref > 0) ? sprintf("%.2f", t[i] / ref) : "-",
             (file != "" && file > 0) ? sprintf("%.2f", t[i] / file) : "-"
    }
    print "x floor: to the larger of one SHA-256 pass and dd conv=fsync; x files: to the same job on files"
  }' results.txt
echo "files in $dir"

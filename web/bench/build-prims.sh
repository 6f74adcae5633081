#!/usr/bin/env bash
# Builds the primitives' timing module (web/bench/prims.c) with Debian's
# emscripten, the way the page's module is built: Mbed TLS 2.28.3 from
# Debian's source package with the page's configuration, and Nettle from
# Debian's source package beside it, for comparison only (the page does not
# use Nettle). Sources are fetched into OUT/deps; the module is OUT/prims.js
# (the WebAssembly inside it in base64), with memory fixed at 16 MiB.
#
#   web/bench/build-prims.sh [OUT]      (default build-webbench)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mkdir -p "${1:-$root/build-webbench}" && cd "${1:-$root/build-webbench}" && pwd)
export NODE_PATH=/usr/share/nodejs   # emscripten's own JavaScript tools need acorn from there
mbedtls=mbedtls=2.28.3-1
nettle=nettle=3.8.1-2
"$root/tools/fetch-debian-source" $mbedtls "$out/deps"
"$root/tools/fetch-debian-source" $nettle "$out/deps"
mb=$out/deps/mbedtls-2.28.3
nt=$out/deps/nettle-3.8.1

# Nettle, C only (no assembly for wasm32), as a static library.
if [ ! -f "$nt/libnettle.a" ]; then
  (cd "$nt" && emconfigure ./configure --host=wasm32-unknown-emscripten --disable-assembler --disable-shared \
     --disable-documentation --disable-openssl --disable-public-key CFLAGS=-O3 >"$out/nettle-configure.log" 2>&1 &&
   emmake make -j2 libnettle.a >"$out/nettle-make.log" 2>&1)
fi
mkdir -p "$out/include"
ln -sfn "$nt" "$out/include/nettle"

emcc -O3 -std=c99 -DPRIMS_NETTLE \
  -DMBEDTLS_CONFIG_FILE="\"$root/src/primitives/mbedtls_config.h\"" -I"$mb/include" -I"$out/include" \
  "$root/web/bench/prims.c" "$mb/library/aes.c" "$mb/library/sha256.c" "$mb/library/md.c" \
  "$mb/library/constant_time.c" "$mb/library/platform_util.c" "$nt/libnettle.a" \
  -sMODULARIZE=1 -sEXPORT_NAME=createPrims -sENVIRONMENT=worker -sSINGLE_FILE=1 -sWASM_ASYNC_COMPILATION=1 \
  -sINITIAL_MEMORY=16777216 -sALLOW_MEMORY_GROWTH=0 -sDYNAMIC_EXECUTION=0 -sFILESYSTEM=0 -sEXIT_RUNTIME=0 \
  -o "$out/prims.js"
echo "$out/prims.js"

# libsodium compiled from Debian's source package, for the builds where no
# build of it can be installed: Windows and the browser. `make windows` and
# `make web` fetch the package of the version the Linux build links
# (tools/fetch-debian-source), and the presets pass its directory as
# PARVELIN_SODIUM_SOURCE.
#
# Only what the protected key files use is built: Argon2id (crypto_pwhash),
# ChaCha20-Poly1305 in its IETF form, the guarded memory and wiping, and
# what sodium_init sets up (the random source libsodium keeps for itself,
# its choice among implementations, the other primitives it makes that
# choice for). Without a configure run, the settings are given here:
# - everywhere: little-endian, no assembly;
# - Windows x86-64: 128-bit integers, and the SSE2, SSSE3 and SSE4.1
#   implementations, chosen at run time by cpuid as Debian's build chooses
#   them. Not AVX2 or AVX-512: GCC does not align 32-byte stack variables
#   on Win64 (GCC bug 54412), which their code keeps on the stack;
# - the browser: the portable C code alone (WebAssembly has neither 128-bit
#   integers nor these instruction sets), and plain malloc for the guarded
#   memory, which has no pages to guard there.
set(PARVELIN_SODIUM_SOURCE "" CACHE PATH "The unpacked source of libsodium 1.0.18")
if(NOT EXISTS "${PARVELIN_SODIUM_SOURCE}/src/libsodium/sodium/core.c")
  message(FATAL_ERROR "PARVELIN_SODIUM_SOURCE must name an unpacked libsodium 1.0.18 source tree "
                      "(make windows and make web fetch one)")
endif()

enable_language(C)
set(_sodium ${PARVELIN_SODIUM_SOURCE}/src/libsodium)
add_library(sodium STATIC
  ${_sodium}/crypto_aead/chacha20poly1305/sodium/aead_chacha20poly1305.c
  ${_sodium}/crypto_core/ed25519/ref10/ed25519_ref10.c
  ${_sodium}/crypto_core/salsa/ref/core_salsa_ref.c
  ${_sodium}/crypto_generichash/blake2b/ref/blake2b-compress-ref.c
  ${_sodium}/crypto_generichash/blake2b/ref/blake2b-compress-sse41.c
  ${_sodium}/crypto_generichash/blake2b/ref/blake2b-compress-ssse3.c
  ${_sodium}/crypto_generichash/blake2b/ref/blake2b-ref.c
  ${_sodium}/crypto_generichash/blake2b/ref/generichash_blake2b.c
  ${_sodium}/crypto_onetimeauth/poly1305/donna/poly1305_donna.c
  ${_sodium}/crypto_onetimeauth/poly1305/onetimeauth_poly1305.c
  ${_sodium}/crypto_onetimeauth/poly1305/sse2/poly1305_sse2.c
  ${_sodium}/crypto_pwhash/argon2/argon2-core.c
  ${_sodium}/crypto_pwhash/argon2/argon2-encoding.c
  ${_sodium}/crypto_pwhash/argon2/argon2-fill-block-ref.c
  ${_sodium}/crypto_pwhash/argon2/argon2-fill-block-ssse3.c
  ${_sodium}/crypto_pwhash/argon2/argon2.c
  ${_sodium}/crypto_pwhash/argon2/blake2b-long.c
  ${_sodium}/crypto_pwhash/argon2/pwhash_argon2i.c
  ${_sodium}/crypto_pwhash/argon2/pwhash_argon2id.c
  ${_sodium}/crypto_pwhash/crypto_pwhash.c
  ${_sodium}/crypto_scalarmult/curve25519/ref10/x25519_ref10.c
  ${_sodium}/crypto_scalarmult/curve25519/scalarmult_curve25519.c
  ${_sodium}/crypto_stream/chacha20/dolbeau/chacha20_dolbeau-ssse3.c
  ${_sodium}/crypto_stream/chacha20/ref/chacha20_ref.c
  ${_sodium}/crypto_stream/chacha20/stream_chacha20.c
  ${_sodium}/crypto_stream/salsa20/ref/salsa20_ref.c
  ${_sodium}/crypto_stream/salsa20/stream_salsa20.c
  ${_sodium}/crypto_stream/salsa20/xmm6int/salsa20_xmm6int-sse2.c
  ${_sodium}/crypto_verify/sodium/verify.c
  ${_sodium}/randombytes/randombytes.c
  ${_sodium}/randombytes/sysrandom/randombytes_sysrandom.c
  ${_sodium}/sodium/codecs.c
  ${_sodium}/sodium/core.c
  ${_sodium}/sodium/runtime.c
  ${_sodium}/sodium/utils.c)

# version.h is made by configure from version.h.in, beside the other
# headers, which include one another by bare name: the headers are copied
# into the build folder with it. Its numbers are those of configure.ac.
set(_sodium_include ${CMAKE_CURRENT_BINARY_DIR}/sodium-include)
file(COPY ${_sodium}/include/ DESTINATION ${_sodium_include} FILES_MATCHING PATTERN "*.h")
set(VERSION 1.0.18)
set(SODIUM_LIBRARY_VERSION_MAJOR 10)
set(SODIUM_LIBRARY_VERSION_MINOR 3)
set(SODIUM_LIBRARY_MINIMAL_DEF "")
configure_file(${_sodium}/include/sodium/version.h.in ${_sodium_include}/sodium/version.h @ONLY)
unset(VERSION)
target_include_directories(sodium SYSTEM PUBLIC ${_sodium_include})
# Its sources include their own headers by bare name.
target_include_directories(sodium PRIVATE ${_sodium_include}/sodium)
# A static library: no dllexport on Windows.
target_compile_definitions(sodium PUBLIC SODIUM_STATIC=1)
target_compile_definitions(sodium PRIVATE CONFIGURED=1 NATIVE_LITTLE_ENDIAN=1)
if(WIN32 AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  target_compile_definitions(sodium PRIVATE
    HAVE_TI_MODE=1 HAVE_CPUID=1 HAVE_EMMINTRIN_H=1 HAVE_TMMINTRIN_H=1 HAVE_SMMINTRIN_H=1)
  # RtlGenRandom, the random source it keeps for its own use.
  target_link_libraries(sodium PRIVATE advapi32)
endif()
set_target_properties(sodium PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
# Debian's optimisation for the library; in the browser, where Argon2 runs
# on the portable code, -O3.
target_compile_options(sodium PRIVATE $<IF:$<BOOL:${EMSCRIPTEN}>,-O3,-O2>)
unset(_sodium)
unset(_sodium_include)

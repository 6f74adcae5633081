# The browser build's dependencies, compiled from Debian's source packages
# (fetched by `make web`, tools/fetch-debian-source): libsecp256k1 as the
# Windows build compiles it, and Mbed TLS for the symmetric primitives.
include(${CMAKE_CURRENT_LIST_DIR}/secp256k1.cmake)
# wasm32 has no native 128-bit multiplication: the compiler's emulation
# makes the 5×52 field arithmetic several times slower than the 10×26 one.
target_compile_definitions(secp256k1 PRIVATE USE_FORCE_WIDEMUL_INT64=1)
set(PARVELIN_SECP256K1 secp256k1)
include(${CMAKE_CURRENT_LIST_DIR}/mbedtls.cmake)

# The browser build's dependencies, compiled from Debian's source packages
# (fetched by `make web`, tools/fetch-debian-source): libsecp256k1 as the
# Windows build compiles it, with two settings of its own, Mbed TLS for
# the symmetric primitives, and libsodium for the protected key files.
include(${CMAKE_CURRENT_LIST_DIR}/secp256k1.cmake)
# - wasm32 has no 64×64→128-bit multiplication: the compiler's emulation
#   makes the 5×52 field arithmetic several times slower than the 10×26 one.
# - The generator table at 2 bits a step is 32 KiB instead of 64 KiB, which
#   the page carries in base64; the one multiplication by G per message or
#   key pair hardly notices.
get_target_property(_secp_defs secp256k1 COMPILE_DEFINITIONS)
list(FILTER _secp_defs EXCLUDE REGEX "^ECMULT_GEN_PREC_BITS=")
list(APPEND _secp_defs ECMULT_GEN_PREC_BITS=2 USE_FORCE_WIDEMUL_INT64=1)
set_target_properties(secp256k1 PROPERTIES COMPILE_DEFINITIONS "${_secp_defs}")
unset(_secp_defs)
set(PARVELIN_SECP256K1 secp256k1)
include(${CMAKE_CURRENT_LIST_DIR}/mbedtls.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sodium.cmake)
set(PARVELIN_SODIUM sodium)

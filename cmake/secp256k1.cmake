# libsecp256k1 compiled from Debian's source package, for platforms where no
# build of it can be installed (Windows). `make windows` fetches the package
# of the version the Linux build links (tools/fetch-debian-source), and the
# preset windows passes its directory as PARVELIN_SECP256K1_SOURCE.
#
# The library is configured as Debian's Linux package is by default on
# x86-64, for the parts used here: the ECDH module, a precomputation window
# of 15, 4 precision bits for generator multiplication, x86-64 assembly.
set(PARVELIN_SECP256K1_SOURCE "" CACHE PATH "The unpacked source of libsecp256k1")
if(NOT EXISTS "${PARVELIN_SECP256K1_SOURCE}/src/secp256k1.c")
  message(FATAL_ERROR "PARVELIN_SECP256K1_SOURCE must name an unpacked libsecp256k1 source tree "
                      "(make windows fetches one)")
endif()

enable_language(C)
set(_secp ${PARVELIN_SECP256K1_SOURCE})
add_library(secp256k1 STATIC
  ${_secp}/src/secp256k1.c
  ${_secp}/src/precomputed_ecmult.c
  ${_secp}/src/precomputed_ecmult_gen.c)
target_include_directories(secp256k1 SYSTEM PUBLIC ${_secp}/include)
target_compile_definitions(secp256k1 PRIVATE
  ENABLE_MODULE_ECDH=1
  ECMULT_WINDOW_SIZE=15
  ECMULT_GEN_PREC_BITS=4
  $<$<STREQUAL:${CMAKE_SYSTEM_PROCESSOR},x86_64>:USE_ASM_X86_64=1>)
# Its own build's settings: C89, and the optimisation its authors test.
set_target_properties(secp256k1 PROPERTIES C_STANDARD 90 C_EXTENSIONS ON)
target_compile_options(secp256k1 PRIVATE -O2)
unset(_secp)

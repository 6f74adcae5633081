# Mbed TLS compiled from Debian's source package, for the browser build: the
# symmetric primitives' backend there (src/primitives/mbedtls.cpp). `make
# web` fetches the package (tools/fetch-debian-source) and the preset web
# passes its directory as PARVELIN_MBEDTLS_SOURCE.
#
# Only what the primitives use is built: AES (CTR mode), SHA-256, the
# message-digest layer for HMAC, the constant-time comparison and the
# wiping of buffers, with the configuration in
# src/primitives/mbedtls_config.h.
set(PARVELIN_MBEDTLS_SOURCE "" CACHE PATH "The unpacked source of Mbed TLS 2.28")
if(NOT EXISTS "${PARVELIN_MBEDTLS_SOURCE}/library/aes.c")
  message(FATAL_ERROR "PARVELIN_MBEDTLS_SOURCE must name an unpacked Mbed TLS 2.28 source tree "
                      "(make web fetches one)")
endif()

enable_language(C)
set(_mbedtls ${PARVELIN_MBEDTLS_SOURCE})
add_library(mbedcrypto STATIC
  ${_mbedtls}/library/aes.c
  ${_mbedtls}/library/sha256.c
  ${_mbedtls}/library/md.c
  ${_mbedtls}/library/constant_time.c
  ${_mbedtls}/library/platform_util.c)
target_include_directories(mbedcrypto SYSTEM PUBLIC ${_mbedtls}/include)
target_compile_definitions(mbedcrypto PUBLIC
  MBEDTLS_CONFIG_FILE="${PROJECT_SOURCE_DIR}/src/primitives/mbedtls_config.h")
set_target_properties(mbedcrypto PROPERTIES C_STANDARD 99)
target_compile_options(mbedcrypto PRIVATE -O3)
unset(_mbedtls)

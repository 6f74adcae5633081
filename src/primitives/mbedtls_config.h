/* The Mbed TLS 2.28 configuration of the browser build: AES-128 in CTR
 * mode, SHA-256 and HMAC through the message-digest layer, nothing else.
 * No entropy, no RNG, no file system, no network: the library is used only
 * as a set of pure functions over memory. */
#ifndef PARVELIN_MBEDTLS_CONFIG_H
#define PARVELIN_MBEDTLS_CONFIG_H

#define MBEDTLS_AES_C
#define MBEDTLS_CIPHER_MODE_CTR
/* The tables are constants in the module rather than made at first use:
 * no state to set up, and nothing written that another caller could race. */
#define MBEDTLS_AES_ROM_TABLES
#define MBEDTLS_SHA256_C
#define MBEDTLS_MD_C

#include "mbedtls/check_config.h"

#endif /* PARVELIN_MBEDTLS_CONFIG_H */

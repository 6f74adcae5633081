/* The symmetric primitives alone, for timing them in the browser: AES-128
 * in CTR mode, SHA-256 and HMAC-SHA-256 from Mbed TLS 2.28 (as the page
 * builds it: the page's configuration, -O3) and, when built with
 * PRIMS_NETTLE, the same three from Nettle. Data passes through one static
 * buffer, as in the page's module; every call works in place on its first
 * n bytes. One state of each kind at a time.
 *
 * web/bench/build-prims.sh compiles this into a module of its own; nothing
 * of it goes into the page. */
#include <emscripten/emscripten.h>
#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <mbedtls/sha256.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef PRIMS_NETTLE
#include <nettle/aes.h>
#include <nettle/ctr.h>
#include <nettle/hmac.h>
#include <nettle/sha2.h>
#endif

#define BUFFER_SIZE (4u << 20)

static uint8_t buffer[BUFFER_SIZE] __attribute__((aligned(16)));

EMSCRIPTEN_KEEPALIVE uint8_t* pb_buffer(void) { return buffer; }
EMSCRIPTEN_KEEPALIVE size_t pb_buffer_size(void) { return BUFFER_SIZE; }
EMSCRIPTEN_KEEPALIVE int pb_has_nettle(void) {
#ifdef PRIMS_NETTLE
  return 1;
#else
  return 0;
#endif
}

/* ---- Mbed TLS ---- */

static mbedtls_aes_context mb_aes;
static unsigned char mb_counter[16], mb_stream[16];
static size_t mb_offset;
static mbedtls_sha256_context mb_sha;
static mbedtls_md_context_t mb_hmac;
static int mb_hmac_ready;

/* Key and counter block from the buffer's first 32 bytes. */
EMSCRIPTEN_KEEPALIVE int mb_aes_start(void) {
  mbedtls_aes_free(&mb_aes);
  mbedtls_aes_init(&mb_aes);
  memcpy(mb_counter, buffer + 16, 16);
  memset(mb_stream, 0, sizeof mb_stream);
  mb_offset = 0;
  return mbedtls_aes_setkey_enc(&mb_aes, buffer, 128);
}

EMSCRIPTEN_KEEPALIVE int mb_aes_ctr(size_t n) {
  return mbedtls_aes_crypt_ctr(&mb_aes, n, &mb_offset, mb_counter, mb_stream, buffer, buffer);
}

EMSCRIPTEN_KEEPALIVE int mb_sha_start(void) {
  mbedtls_sha256_free(&mb_sha);
  mbedtls_sha256_init(&mb_sha);
  return mbedtls_sha256_starts_ret(&mb_sha, 0);
}

EMSCRIPTEN_KEEPALIVE int mb_sha_update(size_t n) { return mbedtls_sha256_update_ret(&mb_sha, buffer, n); }

/* The digest into the buffer's first 32 bytes. */
EMSCRIPTEN_KEEPALIVE int mb_sha_finish(void) { return mbedtls_sha256_finish_ret(&mb_sha, buffer); }

/* The key from the buffer's first n bytes. */
EMSCRIPTEN_KEEPALIVE int mb_hmac_start(size_t n) {
  if (mb_hmac_ready) {
    mbedtls_md_free(&mb_hmac);
  }
  mbedtls_md_init(&mb_hmac);
  mb_hmac_ready = 1;
  int r = mbedtls_md_setup(&mb_hmac, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1);
  return r != 0 ? r : mbedtls_md_hmac_starts(&mb_hmac, buffer, n);
}

EMSCRIPTEN_KEEPALIVE int mb_hmac_update(size_t n) { return mbedtls_md_hmac_update(&mb_hmac, buffer, n); }

/* The tag into the buffer's first 32 bytes. */
EMSCRIPTEN_KEEPALIVE int mb_hmac_finish(void) { return mbedtls_md_hmac_finish(&mb_hmac, buffer); }

/* ---- Nettle ---- */

#ifdef PRIMS_NETTLE
static struct aes128_ctx nt_aes;
static uint8_t nt_counter[16];
static struct sha256_ctx nt_sha;
static struct hmac_sha256_ctx nt_hmac;

/* Key and counter block from the buffer's first 32 bytes. Calls but the
 * last must be whole blocks (Nettle keeps no partial keystream). */
EMSCRIPTEN_KEEPALIVE int nt_aes_start(void) {
  aes128_set_encrypt_key(&nt_aes, buffer);
  memcpy(nt_counter, buffer + 16, 16);
  return 0;
}

EMSCRIPTEN_KEEPALIVE int nt_aes_ctr(size_t n) {
  ctr_crypt(&nt_aes, (nettle_cipher_func*)aes128_encrypt, AES_BLOCK_SIZE, nt_counter, n, buffer, buffer);
  return 0;
}

EMSCRIPTEN_KEEPALIVE int nt_sha_start(void) {
  sha256_init(&nt_sha);
  return 0;
}

EMSCRIPTEN_KEEPALIVE int nt_sha_update(size_t n) {
  sha256_update(&nt_sha, n, buffer);
  return 0;
}

EMSCRIPTEN_KEEPALIVE int nt_sha_finish(void) {
  sha256_digest(&nt_sha, SHA256_DIGEST_SIZE, buffer);
  return 0;
}

EMSCRIPTEN_KEEPALIVE int nt_hmac_start(size_t n) {
  hmac_sha256_set_key(&nt_hmac, n, buffer);
  return 0;
}

EMSCRIPTEN_KEEPALIVE int nt_hmac_update(size_t n) {
  hmac_sha256_update(&nt_hmac, n, buffer);
  return 0;
}

EMSCRIPTEN_KEEPALIVE int nt_hmac_finish(void) {
  hmac_sha256_digest(&nt_hmac, SHA256_DIGEST_SIZE, buffer);
  return 0;
}
#endif

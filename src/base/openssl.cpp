// The tool's own OpenSSL library context.
#include "base/openssl.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>

#include "base/memory.h"

namespace parvelin::openssl {
namespace {

OSSL_LIB_CTX* MakeContext() {
  // Once OpenSSL is initialised without its configuration, no later call
  // loads it: the default context's lazy set-up is done.
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) {
    ThrowOutOfMemory();
  }
  OSSL_LIB_CTX* const ctx = OSSL_LIB_CTX_new();
  if (ctx == nullptr) {
    ThrowOutOfMemory();
  }
  // A context with a provider loaded explicitly never falls back to
  // loading others. The default provider is built into libcrypto, so
  // loading it fails only for want of memory.
  if (OSSL_PROVIDER_load(ctx, "default") == nullptr) {
    OSSL_LIB_CTX_free(ctx);
    ThrowOutOfMemory();
  }
  return ctx;
}

}  // namespace

OSSL_LIB_CTX* Context() {
  // A failed set-up throws out of the initialiser, so the next call tries
  // again.
  static OSSL_LIB_CTX* const ctx = MakeContext();
  return ctx;
}

}  // namespace parvelin::openssl

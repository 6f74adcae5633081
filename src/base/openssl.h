// The tool's own OpenSSL library context: no configuration read, only the
// built-in default provider.
#pragma once

#include <openssl/types.h>

namespace parvelin::openssl {

// The library context that every algorithm fetch and every big-number
// context uses. The first call initialises OpenSSL without loading any
// configuration (neither OPENSSL_CONF nor the system's openssl.cnf is
// read), then makes a context whose one provider is the built-in default
// provider, so that no configuration can take an algorithm away or put
// another implementation in its place. Call it before any other OpenSSL
// function. Safe from any thread; the context lives as long as the
// process. Throws std::bad_alloc when OpenSSL cannot set it up, which
// happens only when memory runs out.
OSSL_LIB_CTX* Context();

}  // namespace parvelin::openssl

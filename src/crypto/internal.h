// The key codec's inner step that its tests and the constant-time check
// reach: a private key from its bytes.
#pragma once

#include "parvelin/bytes.h"
#include "parvelin/crypto.h"
#include "parvelin/result.h"

namespace parvelin::crypto {

// Reads a private key from its big-endian bytes. Errors, in this order:
// "invalid length, need 256 bits" (strict and not 32 bytes),
// "invalid private key, >=N", "invalid private key, zero or negative",
// "invalid private key" (no point).
Result<ECDSAPrivateKey> toECDSA(ByteView d, bool strict);

}  // namespace parvelin::crypto

// The envelope's inner steps: the parameter sets' contents, the curve
// table, the concatenation KDF, and the CTR and MAC steps of a message. The
// public operations in parvelin/ecies.h are built from these; tests reach
// them here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "base/secret.h"
#include "parvelin/ecies.h"
#include "primitives/primitives.h"

namespace parvelin::ecies {

// A hash function as a parameter set names it: fresh hash states, and HMAC
// keyed over the same function.
struct HashFunction {
  primitives::Sha256 (*New)();
  primitives::HmacSha256 (*Hmac)(ByteView key);
};

// Which hash function a parameter set's Hash makes.
enum class HashAlgo { kSha256 };

// One parameter set (declared in parvelin/ecies.h): the hash, the cipher and
// the key lengths.
struct ECIESParams {
  HashFunction Hash;  // makes the KDF's hash state and the MAC
  HashAlgo hashAlgo;  // for reference; no operation reads it
  // The block cipher keyed with `key`, run in CTR mode; fails when the key
  // length does not suit the cipher.
  Result<primitives::Aes128Ctr> (*Cipher)(ByteView key);
  std::size_t BlockSize;  // the cipher's block length, and the IV's
  std::size_t KeyLen;     // Ke's length; the KDF yields 2 × KeyLen bytes
};

// The curve table: each supported curve's parameter set, keyed by the
// identity of its handle. Built once, on first use; read-only afterwards.
using ParamsTable = std::unordered_map<const crypto::EllipticCurve*, const ECIESParams*>;
const ParamsTable& paramsFromCurve();

// The parameter set of a key: its own, else its curve's; null if neither.
const ECIESParams* paramsOf(const PublicKey& key);

// The most blocks the KDF's 4-byte counter can number: 2^32 − 1.
inline constexpr std::uint64_t big2To32M1 = 0xffffffff;

// Adds one to the KDF's big-endian block counter, carrying from the last
// byte towards the first (00 00 00 ff becomes 00 00 01 00).
void incCounter(std::span<std::uint8_t, 4> ctr);

// The single-step key derivation of NIST SP 800-56A (section 5.8.1) with
// `hash`: blocks Hash(counter ‖ z ‖ s1) for counter = 1, 2, … concatenated
// and cut to kdLen bytes. `hash` must be empty; it is reset after every
// block, so it is empty again on return and the caller may go on using it.
// ErrKeyDataTooLong, before any hashing, when kdLen would need more than
// big2To32M1 blocks. The caller owns the key data and should wipe it.
Result<Bytes> concatKDF(primitives::Sha256& hash, ByteView z, ByteView s1, std::size_t kdLen);

// BlockSize fresh random bytes for an IV, or the source's error.
Result<Bytes> generateIV(const ECIESParams& params, RandomSource& rand);

// IV ‖ ciphertext of m under `key`: the cipher is built from the key first
// (its error ends the operation), then the IV is drawn from rand.
Result<Bytes> symEncrypt(RandomSource& rand, const ECIESParams& params, ByteView key, ByteView m);

// The plaintext of ct = IV ‖ ciphertext under `key`. ErrInvalidMessage
// when ct is shorter than the IV; the cipher's error when the key does not
// suit it.
Result<Bytes> symDecrypt(const ECIESParams& params, ByteView key, ByteView ct);

// HMAC under km, with the hash function `hash`, over msg ‖ shared.
Tag messageTag(const HashFunction& hash, ByteView km, ByteView msg, ByteView shared);

// The keys of one message.
struct MessageKeys {
  SecretBuffer<> Ke;  // the cipher key, KeyLen bytes
  SecretBuffer<> Km;  // the HMAC key: the hash of the last KeyLen bytes of K
};

// z = prv's shared secret with pub (skLen = macLen = KeyLen), K =
// concatKDF(hash, z, s1, 2 × KeyLen), Ke = K's first KeyLen bytes, Km =
// Hash(K's last KeyLen bytes). z and K are wiped; `hash` is left empty.
Result<MessageKeys> deriveKeys(const PrivateKey& prv, const PublicKey& pub, const ECIESParams& params,
                               primitives::Sha256& hash, ByteView s1);

// The length of one coordinate of `curve`: (BitSize + 7) / 8 bytes.
std::size_t coordinateLength(const crypto::EllipticCurve* curve);

}  // namespace parvelin::ecies

// The envelope's inner steps: the curve table, the concatenation KDF, the
// CTR and MAC steps of a message, and the point encoding of R. The public
// operations in parvelin/ecies.h are built from these; tests reach them
// here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "base/wipe.h"
#include "parvelin/ecies.h"
#include "primitives/primitives.h"

namespace parvelin::ecies {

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

// A secret byte string: wiped when dropped or overwritten. Move-only, so
// no stray copy is left behind.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
  ~SecretBytes() { Clear(); }
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      Clear();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }

  ByteView view() const { return bytes_; }
  std::span<std::uint8_t> span() { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

  void Clear() {
    Wipe(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  Bytes bytes_;
};

// The keys of one message.
struct MessageKeys {
  SecretBytes Ke;  // the cipher key, KeyLen bytes
  SecretBytes Km;  // the HMAC key: the hash of the last KeyLen bytes of K
};

// z = prv's shared secret with pub (skLen = macLen = KeyLen), K =
// concatKDF(hash, z, s1, 2 × KeyLen), Ke = K's first KeyLen bytes, Km =
// Hash(K's last KeyLen bytes). z and K are wiped; `hash` is left empty.
Result<MessageKeys> deriveKeys(const PrivateKey& prv, const PublicKey& pub,
                               const ECIESParams& params, primitives::Sha256& hash, ByteView s1);

// The length of one coordinate of `curve`: (BitSize + 7) / 8 bytes.
std::size_t coordinateLength(const crypto::EllipticCurve* curve);

// 04 ‖ X ‖ Y, each coordinate big-endian and zero-padded to its length.
Bytes marshalPoint(const crypto::EllipticCurve* curve, const math::Int& x, const math::Int& y);

// The point that b encodes on `curve`, with the key codec's tests: the
// length is 1 + 2 × coordinateLength, the first byte 04, X < p, Y < p, and
// the point lies on the curve. Nothing when any test fails.
std::optional<crypto::Point> unmarshalPoint(const crypto::EllipticCurve* curve, ByteView b);

}  // namespace parvelin::ecies

// The key codec: secp256k1 key pairs, their byte and text forms, and the one
// curve handle that every key carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "parvelin/big.h"
#include "parvelin/bytes.h"
#include "parvelin/random.h"
#include "parvelin/result.h"

namespace parvelin::crypto {

// An affine point; the point at infinity has no Point form.
struct Point {
  math::Int X;
  math::Int Y;
};

// The domain parameters of SEC 2's secp256k1.
struct CurveParams {
  math::Int P;   // field prime
  math::Int N;   // group order
  math::Int B;   // y² = x³ + B
  math::Int Gx;  // base point
  math::Int Gy;
  int BitSize = 0;
  std::string Name;
};

// A handle to secp256k1 and its arithmetic, backed by libsecp256k1. Handles
// are compared by identity: S256() is the one every key carries, and other
// handles (made only by tests) are different curves to the rest of the
// system. Every operation is safe to call from several threads.
//
// Scalars are big-endian byte strings taken as the number they spell, with
// or without leading zero bytes. A scalar multiple of n has no point: the
// operations report that as nothing. Scalars below n take a constant-time
// path; others are first reduced mod n.
class EllipticCurve {
 public:
  EllipticCurve();
  ~EllipticCurve();
  EllipticCurve(const EllipticCurve&) = delete;
  EllipticCurve& operator=(const EllipticCurve&) = delete;

  // The domain parameters; they live as long as the curve.
  const CurveParams& Params() const;

  // True exactly when x < p, y < p and y² ≡ x³ + 7 (mod p).
  bool IsOnCurve(const math::Int& x, const math::Int& y) const;

  // Each returns a new point, or nothing when the result is the point at
  // infinity (P + (−P), a multiple of n, a zero scalar) or when a point
  // given is not on the curve.
  std::optional<Point> Add(const math::Int& x1, const math::Int& y1, const math::Int& x2, const math::Int& y2) const;
  std::optional<Point> Double(const math::Int& x, const math::Int& y) const;
  std::optional<Point> ScalarBaseMult(ByteView k) const;
  std::optional<Point> ScalarMult(const math::Int& x, const math::Int& y, ByteView k) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide secp256k1 handle; set up once on first use, safely also
// when several threads race to it. Never null; it lives until the process
// ends and is not to be deleted.
const EllipticCurve* S256();

// The uncompressed encoding of the point (x, y) on `curve`: 04 ‖ X ‖ Y, each
// coordinate big-endian and zero-padded to (BitSize + 7) / 8 bytes, 65
// bytes in all on secp256k1. The caller owns the result.
Bytes Marshal(const EllipticCurve* curve, const math::Int& x, const math::Int& y);

// The point that `b` encodes on `curve`, after these tests in this order:
// the length is that of Marshal's encoding, the first byte is 04 (so no
// compressed or hybrid form), X < p, Y < p, and the point lies on the
// curve. Nothing when any of them fails.
std::optional<Point> Unmarshal(const EllipticCurve* curve, ByteView b);

// Keys own their integers; Curve is a handle that no key owns.

struct ECDSAPublicKey {
  const EllipticCurve* Curve = nullptr;
  math::Int X;
  math::Int Y;
};

struct ECDSAPrivateKey {
  ECDSAPublicKey PublicKey;
  math::Int D;  // 1 ≤ D ≤ n − 1
};

// The one error every rejection by UnmarshalPubkey returns.
inline const Error errInvalidPubkey{"invalid secp256k1 public key"};

// A new key pair: 40 bytes r from `rand`, D = r mod (n − 1) + 1. Returns the
// source's error unchanged if it fails.
Result<ECDSAPrivateKey> GenerateKey(RandomSource& rand = SystemRandom());

// The 32 private key bytes, D big-endian and zero-padded; empty for null.
// The caller owns them and should wipe them when done.
Bytes FromECDSA(const ECDSAPrivateKey* prv);

// The 65-byte uncompressed point 04 ‖ X ‖ Y; empty for null.
Bytes FromECDSAPub(const ECDSAPublicKey* pub);

// Reads a 65-byte uncompressed point into a key on S256(). Rejects, with
// errInvalidPubkey and in this order: a length other than 65, a first byte
// other than 04 (so compressed and hybrid forms), X ≥ p, Y ≥ p, a point off
// the curve.
Result<ECDSAPublicKey> UnmarshalPubkey(ByteView b);

// Reads a private key from its hexadecimal text (either case). Errors, in
// this order: "invalid hex string" for any decoding problem, "invalid
// length, need 256 bits" unless the text holds 32 bytes, "invalid private
// key, >=N", "invalid private key, zero or negative", "invalid private key"
// (no point).
Result<ECDSAPrivateKey> HexToECDSA(std::string_view hexkey);

// Hexadecimal text. Decoding takes the text as bytes, in pairs from the
// start; it stops at the first byte that is not a digit with
// "hex: invalid byte: %#U", and a text whose bytes are all digits but odd in
// number gives ErrLength. Nothing is trimmed; an empty text is zero bytes.
inline const Error ErrLength{"hex: odd length hex string"};

// Decodes `buf` in place: on success the first buf.size() / 2 bytes hold
// the result and their count is returned. Output byte k depends only on
// input bytes 2k and 2k + 1.
Result<std::size_t> DecodeHexInPlace(std::span<std::uint8_t> buf);
// The bytes `text` spells, as a new byte string; the errors above.
Result<Bytes> DecodeHex(std::string_view text);

// Two lower-case digits per byte, high nibble first; never fails.
std::string EncodeHex(ByteView b);

}  // namespace parvelin::crypto

// The key codec: key generation, byte forms, and reading keys back.
#include "parvelin/crypto.h"

#include <array>
#include <string>

#include "base/declassify.h"
#include "base/wipe.h"

namespace parvelin::crypto {
namespace {

// n, parsed once from its text.
const math::Int& secp256k1N() {
  static const math::Int n =
      *math::Int::FromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  return n;
}

const math::Int& secp256k1NMinus1() {
  static const math::Int n1 =
      *math::Int::FromHex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140");
  return n1;
}

}  // namespace

Result<ECDSAPrivateKey> GenerateKey(RandomSource& rand) {
  const EllipticCurve* c = S256();
  // bit size / 8 + 8 bytes, so that the bias of the reduction is negligible.
  std::array<std::uint8_t, 256 / 8 + 8> r{};
  auto read = rand.Read(r);
  if (!read) {
    Wipe(r.data(), r.size());
    return read.error();
  }
  math::Int d = math::Add(math::Mod(math::Int::FromBytes(r), secp256k1NMinus1()),
                          math::Int::FromUint64(1));
  Wipe(r.data(), r.size());
  Bytes scalar = d.ToBytes();
  auto point = c->ScalarBaseMult(scalar);
  Wipe(scalar.data(), scalar.size());
  if (!point) {
    return Error("invalid private key");  // unreachable: 1 ≤ D ≤ n − 1
  }
  return ECDSAPrivateKey{{c, std::move(point->X), std::move(point->Y)}, std::move(d)};
}

Bytes FromECDSA(const ECDSAPrivateKey* prv) {
  if (prv == nullptr) {
    return {};
  }
  return math::PaddedBigBytes(prv->D, static_cast<std::size_t>(prv->PublicKey.Curve->Params().BitSize) / 8);
}

Bytes FromECDSAPub(const ECDSAPublicKey* pub) {
  if (pub == nullptr) {
    return {};
  }
  const std::size_t width = (static_cast<std::size_t>(S256()->Params().BitSize) + 7) / 8;
  Bytes out(1 + 2 * width);
  out[0] = 0x04;
  math::ReadBits(pub->X, std::span(out).subspan(1, width));
  math::ReadBits(pub->Y, std::span(out).subspan(1 + width, width));
  return out;
}

Result<ECDSAPublicKey> UnmarshalPubkey(ByteView b) {
  const EllipticCurve* c = S256();
  const std::size_t width = (static_cast<std::size_t>(c->Params().BitSize) + 7) / 8;
  if (b.size() != 1 + 2 * width || b[0] != 0x04) {
    return errInvalidPubkey;
  }
  math::Int x = math::Int::FromBytes(b.subspan(1, width));
  math::Int y = math::Int::FromBytes(b.subspan(1 + width, width));
  // IsOnCurve also makes the tests X < p and Y < p, in that order.
  if (!c->IsOnCurve(x, y)) {
    return errInvalidPubkey;
  }
  return ECDSAPublicKey{c, std::move(x), std::move(y)};
}

Result<ECDSAPrivateKey> HexToECDSA(std::string_view hexkey) {
  const ByteView text = AsBytes(hexkey);
  Bytes buf(text.begin(), text.end());
  auto n = DecodeHexInPlace(buf);
  Result<ECDSAPrivateKey> out = n ? toECDSA(std::span(buf).first(*n), true)
                                  : Result<ECDSAPrivateKey>(Error("invalid hex string"));
  Wipe(buf.data(), buf.size());
  return out;
}

Result<ECDSAPrivateKey> toECDSA(ByteView d, bool strict) {
  const EllipticCurve* c = S256();
  const int bits = c->Params().BitSize;
  if (strict && d.size() * 8 != static_cast<std::size_t>(bits)) {
    return Error("invalid length, need " + std::to_string(bits) + " bits");
  }
  math::Int key = math::Int::FromBytes(d);
  // Only the verdicts leave the constant-time comparisons.
  if (Declassified(Cmp(key, secp256k1N()) >= 0)) {
    return Error("invalid private key, >=N");
  }
  if (Declassified(key.IsZero())) {
    return Error("invalid private key, zero or negative");
  }
  auto point = c->ScalarBaseMult(d);
  if (!point) {
    return Error("invalid private key");
  }
  return ECDSAPrivateKey{{c, std::move(point->X), std::move(point->Y)}, std::move(key)};
}

}  // namespace parvelin::crypto

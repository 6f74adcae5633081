// The key codec: key generation, byte forms, and reading keys back.
#include "parvelin/crypto.h"

#include <string>

#include "base/declassify.h"
#include "base/secret.h"
#include "crypto/internal.h"

namespace parvelin::crypto {
namespace {

// The group order n of the curve every key is on.
const math::Int& secp256k1N() { return S256()->Params().N; }

// n − 1: n is prime, so odd, and n − 1 is n with its lowest bit cleared.
const math::Int& secp256k1NMinus1() {
  static const math::Int n1 = [] {
    Bytes b = secp256k1N().ToBytes();
    b.back() &= 0xfe;
    return math::Int::FromBytes(b);
  }();
  return n1;
}

}  // namespace

Result<ECDSAPrivateKey> GenerateKey(RandomSource& rand) {
  const EllipticCurve* c = S256();
  // bit size / 8 + 8 bytes, so that the bias of the reduction is negligible.
  SecretBuffer<> r(256 / 8 + 8);
  if (auto read = rand.Read(r.span()); !read) {
    return read.error();
  }
  math::Int d = math::Add(math::Mod(math::Int::FromBytes(r.view()), secp256k1NMinus1()), math::Int::FromUint64(1));
  SecretBuffer<> scalar(256 / 8);
  math::ReadBits(d, scalar.span());
  auto point = c->ScalarBaseMult(scalar.view());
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
  return Marshal(S256(), pub->X, pub->Y);
}

Result<ECDSAPublicKey> UnmarshalPubkey(ByteView b) {
  const EllipticCurve* c = S256();
  auto point = Unmarshal(c, b);
  if (!point) {
    return errInvalidPubkey;
  }
  return ECDSAPublicKey{c, std::move(point->X), std::move(point->Y)};
}

Result<ECDSAPrivateKey> HexToECDSA(std::string_view hexkey) {
  SecretBuffer<> buf(AsBytes(hexkey));
  auto n = DecodeHexInPlace(buf.span());
  if (!n) {
    return Error("invalid hex string");
  }
  constexpr bool kStrict = true;  // exactly 32 bytes
  return toECDSA(buf.view().first(*n), kStrict);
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

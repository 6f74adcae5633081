// The envelope's parameter sets and the curve table that picks one.
#include "crypto/ecies/internal.h"

namespace parvelin::ecies {
namespace {

primitives::Sha256 NewSha256() { return primitives::Sha256(); }

primitives::HmacSha256 NewHmacSha256(ByteView key) { return primitives::HmacSha256(key); }

}  // namespace

// The sizes come from the same class as the cipher factory; change all three together.
const ECIESParams ECIES_AES128_SHA256{
    .Hash = {.New = &NewSha256, .Hmac = &NewHmacSha256},
    .hashAlgo = HashAlgo::kSha256,
    .Cipher = &primitives::Aes128Ctr::New,
    .BlockSize = primitives::Aes128Ctr::kBlockSize,
    .KeyLen = primitives::Aes128Ctr::kKeySize,
};

// Built on the first call rather than at static initialisation, whose order across files is
// unspecified.
const ParamsTable& paramsFromCurve() {
  static const ParamsTable table{
      {crypto::S256(), &ECIES_AES128_SHA256},
  };
  return table;
}

const ECIESParams* ParamsFromCurve(const crypto::EllipticCurve* curve) {
  const ParamsTable& table = paramsFromCurve();
  const auto it = table.find(curve);
  return it == table.end() ? nullptr : it->second;
}

// Parameters set on the key win over the table; the result is null when the key has none and its
// curve is unlisted.
const ECIESParams* paramsOf(const PublicKey& key) {
  return key.Params != nullptr ? key.Params : ParamsFromCurve(key.Curve);
}

}  // namespace parvelin::ecies

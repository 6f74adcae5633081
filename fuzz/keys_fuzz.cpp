// Fuzzes the key texts: the private key through HexToECDSA, the public key
// through the hexadecimal decoder and UnmarshalPubkey.
// Oracle: only the codec's own messages; an accepted key writes back to
// the same key.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parvelin/crypto.h"

namespace crypto = parvelin::crypto;

namespace {

bool IsOneOf(const std::string& text, std::initializer_list<std::string_view> known) {
  for (const auto k : known) {
    if (text == k) {
      return true;
    }
  }
  return false;
}

bool IsHexMessage(const std::string& text) {
  return text == "hex: odd length hex string" || text.rfind("hex: invalid byte: U+00", 0) == 0;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'F') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto prv = crypto::HexToECDSA(text);
  if (prv) {
    if (crypto::EncodeHex(crypto::FromECDSA(&*prv)) != Lower(text)) {
      std::abort();
    }
  } else if (!IsOneOf(prv.error().text(), {"invalid hex string", "invalid length, need 256 bits",
                                           "invalid private key, >=N", "invalid private key, zero or negative"})) {
    std::abort();
  }

  auto bytes = crypto::DecodeHex(text);
  if (!bytes) {
    if (!IsHexMessage(bytes.error().text())) {
      std::abort();
    }
    return 0;
  }
  auto pub = crypto::UnmarshalPubkey(*bytes);
  if (pub) {
    if (crypto::FromECDSAPub(&*pub) != *bytes || !crypto::S256()->IsOnCurve(pub->X, pub->Y)) {
      std::abort();
    }
  } else if (!(pub.error() == crypto::errInvalidPubkey)) {
    std::abort();
  }
  return 0;
}

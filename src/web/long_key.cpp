// The key codec's verdict on a key text too long for the page's input.
#include "web/long_key.h"

#include <string_view>

#include "base/secret.h"
#include "base/wipe.h"
#include "parvelin/crypto.h"

namespace parvelin::web {

std::optional<Error> LongKeyText::Add(std::span<std::uint8_t> piece, bool last) {
  const std::string_view text(reinterpret_cast<const char*>(piece.data()), piece.size());
  std::optional<Error> verdict;
  SecretBuffer<> copy(ByteView(piece.data(), piece.size()));
  if (auto n = crypto::DecodeHexInPlace(copy.span()); !n) {
    // The codec's own error for a text that does not decode: the decoder's
    // for a public key; for a private key its one message, which the codec
    // gives this piece as it would the whole text.
    verdict = role_ == job::KeyRole::kPublic ? n.error() : job::ReadPrivateKey(text).error();
  } else if (!decoded_) {
    // The first piece is longer than any key, so the codec's error for it
    // is the wrong length's, as it is for the whole text.
    decoded_ = role_ == job::KeyRole::kPublic ? job::ReadPublicKey(text).error() : job::ReadPrivateKey(text).error();
  }
  Wipe(piece.data(), piece.size());
  if (!verdict && last) {
    verdict = decoded_;
  }
  return verdict;
}

}  // namespace parvelin::web

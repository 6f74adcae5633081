// The key codec's verdict on a key text too long for the page's input,
// judged a piece at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "job/keys.h"
#include "parvelin/result.h"

namespace parvelin::web {

// A key text longer than the module's input holds no key, but it still
// gets the error the key codec gives the whole text (job::ReadPublicKey,
// job::ReadPrivateKey): a text that is not hexadecimal, or is odd in
// length, the decoder's error ("invalid hex string" for a private key),
// and otherwise the error for a key of the wrong length. Hex decodes a
// pair of digits at a time, so pieces cut at even offsets, taken in
// order, settle it as the whole text would.
class LongKeyText {
 public:
  explicit LongKeyText(job::KeyRole role) : role_(role) {}

  // The next piece of the text: the first longer than any key text, every
  // piece but the last of even length. The piece is wiped. Returns the
  // verdict once it is known: at the first piece that does not decode, or
  // at the last; nothing before.
  std::optional<Error> Add(std::span<std::uint8_t> piece, bool last);

 private:
  job::KeyRole role_;
  std::optional<Error> decoded_;  // the verdict if every piece decodes, from the first
};

}  // namespace parvelin::web

// A key text too long for the page's input, judged in pieces: the verdict
// is the key codec's on the whole text, for either key.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/keys.h"
#include "web/long_key.h"

namespace parvelin::web {
namespace {

// The verdict on `text` passed in pieces of `size` bytes.
std::string InPieces(const std::string& text, std::size_t size, job::KeyRole role) {
  LongKeyText judge(role);
  for (std::size_t at = 0; at < text.size(); at += size) {
    std::vector<std::uint8_t> piece(text.begin() + at, text.begin() + std::min(text.size(), at + size));
    const bool last = at + size >= text.size();
    const std::optional<Error> verdict = judge.Add(piece, last);
    EXPECT_EQ(piece, std::vector<std::uint8_t>(piece.size(), 0)) << "a piece left unwiped";
    if (verdict) {
      return verdict->text();
    }
    if (last) {
      return "no verdict at the last piece";
    }
  }
  return "no piece";
}

TEST(LongKeyText, GivesTheCodecsVerdictOnTheWholeText) {
  constexpr std::size_t kPiece = 200;
  const std::string hex(1000, 'a');
  const std::string key(64, '1');  // a private key's 64 digits, as a last piece that would hold a key alone
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"all hex, even", hex},
      {"all hex, odd", hex + "a"},
      {"ends in a key's digits", hex.substr(0, 2 * kPiece) + key},
      {"a bad byte in the first piece", "ab" + std::string("x") + hex},
      {"a bad byte in a later piece, even place", hex.substr(0, 600) + "x" + hex.substr(0, 99)},
      {"a bad byte in a later piece, odd place", hex.substr(0, 601) + "x" + hex.substr(0, 98)},
      {"a bad byte last, odd length", hex + "x"},
      {"upper case and a space", std::string(300, 'F') + " " + hex},
      {"a multibyte character across pieces", hex.substr(0, 199) + "\xe3\x81\x82" + hex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InPieces(c.text, kPiece, job::KeyRole::kPublic), job::ReadPublicKey(c.text).error().text());
    EXPECT_EQ(InPieces(c.text, kPiece, job::KeyRole::kPrivate), job::ReadPrivateKey(c.text).error().text());
  }
}

}  // namespace
}  // namespace parvelin::web

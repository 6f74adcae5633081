// The library's messages for inputs that tests name, taken from the code
// that makes them: for tests that check where a message is shown or
// quoted, not the message itself.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "parvelin/crypto.h"
#include "parvelin/payload.h"
#include "parvelin/rlp.h"

namespace parvelin::testing {

// The key codec's error for the private key text `text`, which must fail.
inline std::string KeyError(std::string_view text) {
  auto k = crypto::HexToECDSA(text);
  EXPECT_FALSE(k) << text;
  return k ? "" : k.error().text();
}

// The codec's error for the record whose encoding is the hexadecimal text
// `hex`, which must fail to decode.
inline std::string RecordError(const std::string& hex) {
  auto bytes = crypto::DecodeHex(hex);
  EXPECT_TRUE(bytes);
  std::unique_ptr<payload::Parvelin> record;
  auto r = rlp::DecodeBytes(*bytes, &record);
  EXPECT_FALSE(r) << hex;
  return r ? "" : r.error().text();
}

}  // namespace parvelin::testing

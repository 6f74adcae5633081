// What many tests make alike: bytes from hexadecimal text and back,
// patterned contents, the group order n, and the key pairs the tool's tests
// encrypt to. Depends on nothing of the system under test but its byte
// types, so that any test may use it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "parvelin/bytes.h"

namespace parvelin::testing {

// The bytes that the hexadecimal digits of `text` spell, in either case.
// Blanks between the digits are skipped, so "C9 85 61" reads as "c98561";
// anything else, or an odd count of digits, fails the test that asked.
inline Bytes Unhex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (const char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c == ' ' || c == '\n') {
      continue;
    }
    if (v < 0) {
      ADD_FAILURE() << "not a hexadecimal digit in \"" << text << '"';
      return out;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  EXPECT_LT(high, 0) << "an odd number of digits in \"" << text << '"';
  return out;
}

// `bytes` as lower-case hexadecimal text.
inline std::string Hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// n bytes of every value, starting at `seed` and repeating with no short
// period, so that a byte out of place shows.
inline Bytes Pattern(std::size_t n, std::uint8_t seed = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<std::uint8_t>(seed + i * 131 + (i >> 8));
  }
  return b;
}

// The same bytes as text, for the contents of files.
inline std::string PatternText(std::size_t n, std::uint8_t seed = 0) {
  const Bytes b = Pattern(n, seed);
  return std::string(b.begin(), b.end());
}

// The order n of secp256k1's group, and n − 1, the largest private key.
inline const std::string kN = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
inline const std::string kNMinus1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";

// A fixed key pair for the recipient, and another one, as key texts.
inline const std::string kPrv = "2f0cd9d6a2d7e6e75e4ad6bba8f0bf5bd2a5b0f0e9f1c3a5d7b9e1f3a5c7e9f1";
inline const std::string kPub =
    "042189e0dbd1fa44421f618767f5994c49f69cd442b3ac3e884f7c0bf3501674c4"
    "b6474a8a4cab07ad927871f9f29cfb6c1be6432add417b0ae05e100fadef5d72";
inline const std::string kOtherPrv = "1111111111111111111111111111111111111111111111111111111111111111";
inline const std::string kOtherPub =
    "044f355bdcb7cc0af728ef3cceb9615d90684bb5b2ca5f859ab0f0b704075871aa"
    "385b6b1b8ead809ca67454d9683fcf2ba03456d6fe2c4abe2b07f0fbdbb2f1c1";

}  // namespace parvelin::testing

// Hexadecimal digits read and written: the one rule for key texts, big
// integers, escapes in messages and temporary names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace parvelin {

// The value of the hexadecimal digit `c`, 0 to 15, in either case; -1 for
// any other character.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The lower-case digit of `v` (0 to 15).
constexpr char HexChar(unsigned v) { return "0123456789abcdef"[v & 0xf]; }

// The two lower-case digits of each byte of `in`, high digit first, into
// `out`, which holds 2 × in.size() characters.
inline void EncodeHexTo(std::span<const std::uint8_t> in, std::span<char> out) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    out[2 * i] = HexChar(in[i] >> 4);
    out[2 * i + 1] = HexChar(in[i]);
  }
}

// Appends the lowest `digits` hexadecimal digits of `v`, lower case, most
// significant first.
inline void AppendHex(std::string& out, std::uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out += HexChar(v >> (4 * i));
  }
}

}  // namespace parvelin

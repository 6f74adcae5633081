// Hexadecimal digits read: the one rule for key texts and big integers.
#pragma once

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

}  // namespace parvelin

// Hexadecimal text: the decoder for key texts and the lower-case encoder.
#include <array>
#include <cstdio>

#include "base/hexdigit.h"
#include "base/text.h"
#include "parvelin/crypto.h"

namespace parvelin::crypto {
namespace {

constexpr std::uint8_t kNotDigit = 0xff;

// Every byte's digit value, looked up without a branch on the byte.
constexpr std::array<std::uint8_t, 256> MakeReverseTable() {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < t.size(); ++c) {
    const int v = HexDigit(static_cast<char>(c));
    t[c] = v < 0 ? kNotDigit : static_cast<std::uint8_t>(v);
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kReverse = MakeReverseTable();

// "hex: invalid byte: %#U" for one byte taken as the code point U+00XX.
Error InvalidByteError(std::uint8_t b) {
  char code[8];
  std::snprintf(code, sizeof code, "U+%04X", b);
  std::string text = "hex: invalid byte: ";
  text += code;
  if (IsPrint(b)) {  // over Latin-1: the graphic code points
    text += " '";
    if (b < 0x80) {
      text += static_cast<char>(b);
    } else {  // two-byte UTF-8 form of U+0080 to U+00FF
      text += static_cast<char>(0xc0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3f));
    }
    text += '\'';
  }
  return Error(std::move(text));
}

}  // namespace

Result<std::size_t> DecodeHexInPlace(std::span<std::uint8_t> buf) {
  std::size_t i = 0;
  std::size_t j = 1;
  for (; j < buf.size(); j += 2) {
    const std::uint8_t a = kReverse[buf[j - 1]];
    const std::uint8_t b = kReverse[buf[j]];
    if (a == kNotDigit) {
      return InvalidByteError(buf[j - 1]);
    }
    if (b == kNotDigit) {
      return InvalidByteError(buf[j]);
    }
    buf[i++] = static_cast<std::uint8_t>((a << 4) | b);
  }
  if (buf.size() % 2 == 1) {
    if (kReverse[buf[j - 1]] == kNotDigit) {
      return InvalidByteError(buf[j - 1]);
    }
    return ErrLength;
  }
  return i;
}

Result<Bytes> DecodeHex(std::string_view text) {
  const ByteView in = AsBytes(text);
  Bytes buf(in.begin(), in.end());
  auto n = DecodeHexInPlace(buf);
  if (!n) {
    return n.error();
  }
  buf.resize(*n);
  return buf;
}

std::string EncodeHex(ByteView b) {
  std::string out(b.size() * 2, '\0');
  EncodeHexTo(b, out);
  return out;
}

}  // namespace parvelin::crypto

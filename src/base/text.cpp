// Quoting paths for messages.
#include "base/text.h"

#include "base/hexdigit.h"

namespace parvelin {
namespace {

bool IsControl(Rune r, std::uint8_t first) {
  if (r.code < 0) {
    return first >= 0x80 && first <= 0x9f;
  }
  return r.code < 0x20 || (r.code >= 0x7f && r.code <= 0x9f);
}

}  // namespace

Rune DecodeRune(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(text[i]);
  if (b0 < 0x80) {
    return {b0, 1};
  }
  std::size_t n = 0;
  std::int32_t code = 0;
  std::int32_t min = 0;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    n = 2, code = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    n = 3, code = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    n = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  if (n > text.size() - i) {
    return {-1, 1};
  }
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<std::uint8_t>(text[i + k]);
    if ((b & 0xc0) != 0x80) {
      return {-1, 1};
    }
    code = (code << 6) | (b & 0x3f);
  }
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
    return {-1, 1};
  }
  return {code, n};
}

bool HasControlByte(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Rune r = DecodeRune(text, i);
    if (IsControl(r, static_cast<std::uint8_t>(text[i]))) {
      return true;
    }
    i += r.len;
  }
  return false;
}

std::string QuotePath(std::string_view path) {
  if (!HasControlByte(path)) {
    return std::string(path);
  }
  std::string out = "\"";
  for (std::size_t i = 0; i < path.size();) {
    const Rune r = DecodeRune(path, i);
    const auto first = static_cast<std::uint8_t>(path[i]);
    if (r.code == '\n') {
      out += "\\n";
    } else if (r.code == '\t') {
      out += "\\t";
    } else if (r.code == '\\' || r.code == '"') {
      out += '\\';
      out += static_cast<char>(r.code);
    } else if (IsControl(r, first) && (r.code < 0x80)) {
      out += "\\x";  // C0, DEL, or a stray byte 0x80 to 0x9f (code -1)
      AppendHex(out, first, 2);
    } else if (IsControl(r, first)) {
      out += "\\u";
      AppendHex(out, static_cast<std::uint32_t>(r.code), 4);
    } else {
      out.append(path.substr(i, r.len));
    }
    i += r.len;
  }
  out += '"';
  return out;
}

}  // namespace parvelin

// Text for messages: UTF-8 decoding, quoting, white space.
#include "base/text.h"

#include <algorithm>
#include <iterator>

#include "base/hexdigit.h"
#include "base/printable.h"

namespace parvelin {
namespace {

// Whether `r` lies in one of `ranges`, which are in order and apart.
template <class T, std::size_t N>
bool InRanges(const printable::Range<T> (&ranges)[N], std::uint32_t r) {
  // Because the ranges are in order and apart, the first one whose last is not below r is the sole
  // candidate, so checking its first settles the matter.
  const auto* it = std::lower_bound(std::begin(ranges), std::end(ranges), r,
                                    [](const printable::Range<T>& range, std::uint32_t c) { return range.last < c; });
  return it != std::end(ranges) && it->first <= r;
}

bool IsControl(Rune r, std::uint8_t first) {
  // A byte that did not decode has code -1, so the raw byte decides; a valid sequence is judged by
  // its code point alone.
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
  // Lead bytes 0xc0, 0xc1 and 0xf5 upward start no valid sequence, and 0x80 to 0xbf are
  // continuation bytes, so these fall through to the error. min is the smallest code point that
  // needs n bytes.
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
  // Subtracting cannot wrap, since i < text.size(), and this check keeps text[i + k] below inside
  // the view.
  if (n > text.size() - i) {
    return {-1, 1};
  }
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<std::uint8_t>(text[i + k]);
    if ((b & 0xc0) != 0x80) {
      return {-1, 1};
    }
    // Each continuation byte adds six bits: for E3 80 80, code goes 0x3, 0xC0, 0x3000.
    code = (code << 6) | (b & 0x3f);
  }
  // E0 80 80 decodes to 0, below its min of 0x800, and F4 90 80 80 to 0x110000. Both fail with
  // length 1, so a caller resumes at the very next byte.
  if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
    return {-1, 1};
  }
  return {code, n};
}

bool HasControlByte(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Rune r = DecodeRune(text, i);
    // Going by whole sequences keeps continuation bytes from counting: E3 80 80 passes, while C2
    // 85 is caught as U+0085.
    if (IsControl(r, static_cast<std::uint8_t>(text[i]))) {
      return true;
    }
    i += r.len;
  }
  return false;
}

std::string QuotePath(std::string_view path) {
  for (std::size_t i = 0; i < path.size();) {
    const Rune r = DecodeRune(path, i);
    // Quotes and backslashes print, so they alone do not cause quoting; one bad byte or
    // unprintable character gets the entire path quoted.
    if (r.code < 0 || !IsPrint(r.code)) {
      return Quote(path);
    }
    i += r.len;
  }
  return std::string(path);
}

bool IsSpace(std::int32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool IsPrint(std::int32_t r) {
  // Negative values end here as not printing, so the casts below see 0x80 or more.
  if (r < 0x80) {
    return r >= 0x20 && r < 0x7F;
  }
  if (r < 0x10000) {
    return InRanges(printable::kBmp, static_cast<std::uint32_t>(r));
  }
  return r <= 0x10FFFF && InRanges(printable::kAstral, static_cast<std::uint32_t>(r));
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const auto [r, n] = DecodeRune(s, i);
    if (r < 0) {
      out += "\\x";
      // Here n is 1, so just this byte is escaped and decoding resumes after it.
      AppendHex(out, static_cast<std::uint8_t>(s[i]), 2);
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrint(r)) {
      out.append(s.substr(i, n));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            AppendHex(out, static_cast<std::uint32_t>(r), 2);
          } else if (r < 0x10000) {
            out += "\\u";
            AppendHex(out, static_cast<std::uint32_t>(r), 4);
          } else {
            out += "\\U";
            AppendHex(out, static_cast<std::uint32_t>(r), 8);
          }
      }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    const auto [r, n] = DecodeRune(s, 0);
    // A byte that is not UTF-8 stops the trimming and stays in the result.
    if (r < 0 || !IsSpace(r)) {
      break;
    }
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Step back to the start of the last sequence (at most 4 bytes).
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    const auto [r, n] = DecodeRune(s, start);
    // The sequence must reach the end of s: for a space followed by a stray 0x80, start is 0 and n
    // is 1 but the size is 2, and removing one byte would drop the 0x80 instead of the space.
    if (r < 0 || start + n != s.size() || !IsSpace(r)) {
      break;
    }
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace parvelin

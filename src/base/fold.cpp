// Simple case folding, over the generated table.
#include "base/fold.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/casefold.h"
#include "base/text.h"

namespace parvelin {
namespace {

std::uint32_t Fold(std::uint32_t code) {
  const auto* end = std::end(casefold::kFolds);
  // The binary search needs kFolds sorted by ascending `from`.
  const auto* at = std::lower_bound(std::begin(casefold::kFolds), end, code,
                                    [](const casefold::Fold& f, std::uint32_t c) { return f.from < c; });
  // The search stops at the first entry not below `code`, which may be a larger one or the end, so
  // a character without an entry is returned unchanged.
  return at != end && at->from == code ? at->to : code;
}

// The lead byte carries the length mark and the top bits, each later byte six more: 0xe9 becomes
// 0xc3 0xa9.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

}  // namespace

std::string FoldCase(std::string_view text) {
  std::string out;
  // Only a first guess: folding can lengthen the text, as U+023A (two bytes) becomes U+2C65
  // (three).
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Rune r = DecodeRune(text, i);
    if (r.code < 0) {
      // Copies one byte, so it relies on `r.len` being 1 here.
      out += text[i];
    } else {
      AppendUtf8(out, Fold(static_cast<std::uint32_t>(r.code)));
    }
    i += r.len;
  }
  return out;
}

}  // namespace parvelin

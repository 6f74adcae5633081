// Key files, read from their bytes: the key printout, or one line of key
// text.
#include <algorithm>
#include <array>
#include <optional>

#include "base/text.h"
#include "job/keys.h"

namespace parvelin::job {
namespace {

constexpr std::size_t kPrintoutLines = 9;
constexpr std::string_view kEqualsLine = "====================================";

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

// Text that may be a key: not empty, valid UTF-8, no control character.
bool IsKeyText(std::string_view s) {
  if (s.empty() || HasControlByte(s)) {
    return false;
  }
  for (std::size_t i = 0; i < s.size();) {
    const Rune r = DecodeRune(s, i);
    if (r.code < 0) {
      return false;
    }
    i += r.len;
  }
  return true;
}

// Writes the UTF-8 form of `code` at out[at] on; returns its length.
std::size_t PutUtf8(std::span<std::uint8_t> out, std::size_t at, std::uint32_t code) {
  if (code < 0x80) {
    out[at] = static_cast<std::uint8_t>(code);
    return 1;
  }
  if (code < 0x800) {
    out[at] = static_cast<std::uint8_t>(0xc0 | (code >> 6));
    out[at + 1] = static_cast<std::uint8_t>(0x80 | (code & 0x3f));
    return 2;
  }
  if (code < 0x10000) {
    out[at] = static_cast<std::uint8_t>(0xe0 | (code >> 12));
    out[at + 1] = static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3f));
    out[at + 2] = static_cast<std::uint8_t>(0x80 | (code & 0x3f));
    return 3;
  }
  out[at] = static_cast<std::uint8_t>(0xf0 | (code >> 18));
  out[at + 1] = static_cast<std::uint8_t>(0x80 | ((code >> 12) & 0x3f));
  out[at + 2] = static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3f));
  out[at + 3] = static_cast<std::uint8_t>(0x80 | (code & 0x3f));
  return 4;
}

// UTF-16LE (without its byte-order mark) as UTF-8 into `out`. False for an
// odd length or an unpaired surrogate.
bool Utf16LeToUtf8(ByteView in, SecretBuffer<>& out) {
  if (in.size() % 2 != 0) {
    return false;
  }
  out = SecretBuffer<>::ForOverwrite(in.size() / 2 * 3);  // no unit takes more than 3 bytes
  std::size_t len = 0;
  for (std::size_t i = 0; i < in.size(); i += 2) {
    std::uint32_t code = in[i] | (in[i + 1] << 8);
    if (code >= 0xdc00 && code <= 0xdfff) {
      return false;
    }
    if (code >= 0xd800 && code <= 0xdbff) {
      if (i + 4 > in.size()) {
        return false;
      }
      const std::uint32_t low = in[i + 2] | (in[i + 3] << 8);
      if (low < 0xdc00 || low > 0xdfff) {
        return false;
      }
      code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
      i += 2;
    }
    len += PutUtf8(out.span(), len, code);
  }
  out.resize(len);
  return true;
}

// The key line of UTF-8 text, as FindKeyText describes it.
// `printout`, when given, tells whether the text is the key printout.
std::optional<std::string_view> KeyLine(std::string_view text, KeyRole role, bool* printout = nullptr) {
  if (text.starts_with("\xef\xbb\xbf")) {
    text.remove_prefix(3);
  }
  // Up to one line more than a printout has, to tell it from more.
  std::array<std::string_view, kPrintoutLines + 1> lines;
  std::size_t count = 0;
  while (!text.empty() && count < lines.size()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines[count++] = TrimBlanks(line);
  }
  if (!text.empty()) {
    return std::nullopt;  // more lines than a printout
  }
  if (count == 1) {
    return lines[0];
  }
  if (count == kPrintoutLines && lines[1] == kEqualsLine && lines[3] == kEqualsLine && lines[4].empty() &&
      lines[6] == kEqualsLine && lines[8] == kEqualsLine) {
    if (printout != nullptr) {
      *printout = true;
    }
    return lines[role == KeyRole::kPublic ? 7 : 2];
  }
  return std::nullopt;
}

// The contents as UTF-8: as they are, or converted from UTF-16LE after its
// byte-order mark into `converted`. Nothing for UTF-16 that is not.
std::optional<ByteView> AsUtf8(ByteView contents, SecretBuffer<>& converted) {
  if (contents.size() >= 2 && contents[0] == 0xff && contents[1] == 0xfe) {
    if (!Utf16LeToUtf8(contents.subspan(2), converted)) {
      return std::nullopt;
    }
    return converted.view();
  }
  return contents;
}

bool IsPrivateKeyText(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

bool FindKeyText(ByteView contents, KeyRole role, SecretBuffer<char>& key) {
  SecretBuffer<> converted;
  const auto utf8 = AsUtf8(contents, converted);
  if (!utf8) {
    return false;
  }
  const auto line = KeyLine(AsText(*utf8), role);
  if (!line || !IsKeyText(*line)) {
    return false;
  }
  key = SecretBuffer<char>(std::span(*line));
  return true;
}

bool HoldsKey(ByteView contents) {
  if (contents.size() > kKeyFileMax) {
    return false;
  }
  SecretBuffer<> converted;
  const auto utf8 = AsUtf8(contents, converted);
  if (!utf8) {
    return false;
  }
  bool printout = false;
  const auto line = KeyLine(AsText(*utf8), KeyRole::kPrivate, &printout);
  return line && (printout || IsPrivateKeyText(*line));
}

Error NoKeyFound(std::string_view path) { return Error("keyfile " + QuotePath(path) + ": no key found"); }

}  // namespace parvelin::job

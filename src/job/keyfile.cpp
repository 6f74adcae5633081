// Key files, read from their bytes: the key printout, or one line of key
// text.
#include <algorithm>
#include <array>
#include <optional>

#include "base/text.h"
#include "job/keys.h"
#include "job/protected.h"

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
// odd length or an unpaired surrogate; `out` then holds what converted
// before the fault.
bool Utf16LeToUtf8(ByteView in, SecretBuffer<char>& out) {
  out = SecretBuffer<char>::ForOverwrite(in.size() / 2 * 3);  // no unit takes more than 3 bytes
  const std::span<std::uint8_t> utf8(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  std::size_t len = 0;
  bool whole = in.size() % 2 == 0;
  for (std::size_t i = 0; i + 2 <= in.size(); i += 2) {
    std::uint32_t code = in[i] | (in[i + 1] << 8);
    if (code >= 0xdc00 && code <= 0xdfff) {
      whole = false;
      break;
    }
    if (code >= 0xd800 && code <= 0xdbff) {
      const std::uint32_t low = i + 4 <= in.size() ? in[i + 2] | (in[i + 3] << 8) : 0;
      if (low < 0xdc00 || low > 0xdfff) {
        whole = false;
        break;
      }
      code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
      i += 2;
    }
    len += PutUtf8(utf8, len, code);
  }
  out.resize(len);
  return whole;
}

// The key lines of UTF-8 text, as FindKeyText describes them: a single
// line, or a printout's lines 3 and 8.
struct KeyLines {
  std::string_view first;                 // the single line, or line 3
  std::optional<std::string_view> line8;  // a printout's
};

// `text` as KeyFileText gives it.
std::optional<KeyLines> FindKeyLines(std::string_view text) {
  // Up to one line more than a printout has, to tell it from more.
  std::array<std::string_view, kPrintoutLines + 1> lines;
  std::size_t count = 0;
  while (!text.empty() && count < lines.size()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A CR before each LF is gone already; a last line without its LF
    // may still end in the CR of a CR LF cut short.
    if (end == std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines[count++] = TrimBlanks(line);
  }
  if (!text.empty()) {
    return std::nullopt;  // more lines than a printout
  }
  if (count == 1) {
    return KeyLines{lines[0], std::nullopt};
  }
  if (count == kPrintoutLines && lines[1] == kEqualsLine && lines[3] == kEqualsLine && lines[4].empty() &&
      lines[6] == kEqualsLine && lines[8] == kEqualsLine) {
    return KeyLines{lines[2], lines[7]};
  }
  return std::nullopt;
}

bool IsPrivateKeyText(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

bool KeyFileText(ByteView contents, SecretBuffer<char>& text, Conversion conversion) {
  SecretBuffer<char> utf8;
  std::string_view in = AsText(contents);
  bool whole = true;
  if (contents.size() >= 2 && contents[0] == 0xff && contents[1] == 0xfe) {
    whole = Utf16LeToUtf8(contents.subspan(2), utf8);
    if (!whole && conversion == Conversion::kWhole) {
      return false;
    }
    in = utf8.text();
  }
  if (in.starts_with("\xef\xbb\xbf")) {
    in.remove_prefix(3);
  }
  text = SecretBuffer<char>::ForOverwrite(in.size());
  std::size_t len = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\r' || i + 1 == in.size() || in[i + 1] != '\n') {
      text[len++] = in[i];
    }
  }
  text.resize(len);
  return true;
}

bool FindKeyText(ByteView contents, KeyRole role, SecretBuffer<char>& key) {
  SecretBuffer<char> text;
  const auto lines = KeyFileText(contents, text) ? FindKeyLines(text.text()) : std::nullopt;
  if (!lines) {
    return false;
  }
  const std::string_view line = role == KeyRole::kPublic && lines->line8 ? *lines->line8 : lines->first;
  if (!IsKeyText(line)) {
    return false;
  }
  key = SecretBuffer<char>(std::span(line));
  return true;
}

bool FindEitherKeyText(ByteView contents, SecretBuffer<char>& key, std::optional<std::string>& printed_public) {
  SecretBuffer<char> text;
  const auto lines = KeyFileText(contents, text) ? FindKeyLines(text.text()) : std::nullopt;
  if (!lines || !IsKeyText(lines->first)) {
    return false;
  }
  key = SecretBuffer<char>(std::span(lines->first));
  printed_public.reset();
  if (lines->line8) {
    printed_public.emplace(*lines->line8);
  }
  return true;
}

bool HoldsKey(ByteView contents) {
  if (IsProtectedKeyFile(contents)) {
    return true;
  }
  if (contents.size() > kKeyFileMax) {
    return false;
  }
  SecretBuffer<char> text;
  const auto lines = KeyFileText(contents, text) ? FindKeyLines(text.text()) : std::nullopt;
  return lines && (lines->line8 || IsPrivateKeyText(lines->first));
}

Error NoKeyFound(std::string_view path) { return Error("keyfile " + QuotePath(path) + ": no key found"); }

Error KeysDisagree(std::string_view path) {
  return Error("keyfile " + QuotePath(path) + ": public key does not match private key");
}

}  // namespace parvelin::job

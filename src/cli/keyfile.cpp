// Reading the key for a job from a file.
#include "cli/keyfile.h"

#include <array>
#include <optional>

#include "base/text.h"
#include "base/wipe.h"
#include "platform/platform.h"

namespace parvelin::cli {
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

void AppendUtf8(Bytes& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<std::uint8_t>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xc0 | (code >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (code & 0x3f)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<std::uint8_t>(0xe0 | (code >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (code & 0x3f)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xf0 | (code >> 18)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((code >> 12) & 0x3f)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (code & 0x3f)));
  }
}

// UTF-16LE (without its byte-order mark) as UTF-8 into `out`, whose
// capacity is reserved first so that it never moves. False for an odd
// length or an unpaired surrogate.
bool Utf16LeToUtf8(ByteView in, Bytes& out) {
  if (in.size() % 2 != 0) {
    return false;
  }
  out.reserve(in.size() / 2 * 3);  // no unit takes more than 3 bytes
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
    AppendUtf8(out, code);
  }
  return true;
}

// The key line of UTF-8 text, as FindKeyText describes it.
std::optional<std::string_view> KeyLine(std::string_view text, KeyRole role) {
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
    return lines[role == KeyRole::kPublic ? 7 : 2];
  }
  return std::nullopt;
}

}  // namespace

bool FindKeyText(ByteView contents, KeyRole role, std::string& key) {
  Bytes converted;
  const WipeOnExit wipe_converted(converted);
  ByteView utf8 = contents;
  if (contents.size() >= 2 && contents[0] == 0xff && contents[1] == 0xfe) {
    if (!Utf16LeToUtf8(contents.subspan(2), converted)) {
      return false;
    }
    utf8 = converted;
  }
  const auto line = KeyLine(AsText(utf8), role);
  if (!line || !IsKeyText(*line)) {
    return false;
  }
  key.reserve(line->size());
  key.assign(*line);
  return true;
}

Result<void> ReadKeyFile(std::string_view path, KeyRole role, std::string& key) {
  auto in = platform::InputFile::Open(path);
  if (!in) {
    return in.error();
  }
  Bytes buf(kKeyFileMax + 1);
  const WipeOnExit wipe_buf(buf);
  auto n = in->ReadFull(buf);
  if (!n) {
    return n.error();
  }
  if (*n > kKeyFileMax || !FindKeyText(ByteView(buf).first(*n), role, key)) {
    return Error("keyfile " + QuotePath(path) + ": no key found");
  }
  return {};
}

}  // namespace parvelin::cli

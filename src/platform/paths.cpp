// Path splitting and file names in Windows conventions, the same on every
// platform.
#include "base/text.h"
#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>

namespace parvelin::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// COM and LPT take a digit 1 to 9, or a superscript one, two or three
// (¹ ² ³, here in UTF-8), which Windows reads as ports too.
bool IsPortName(std::string_view base) {
  if (base.size() < 4) {
    return false;
  }
  const std::string_view prefix = base.substr(0, 3);
  if (!EqualsIgnoringAsciiCase(prefix, "com") && !EqualsIgnoringAsciiCase(prefix, "lpt")) {
    return false;
  }
  const std::string_view unit = base.substr(3);
  return (unit.size() == 1 && unit[0] >= '1' && unit[0] <= '9') || unit == "\xc2\xb9" || unit == "\xc2\xb2" ||
         unit == "\xc2\xb3";
}

#if !defined(_WIN32)
// A number as the system spells it: decimal, no sign, no leading zero.
std::optional<int> Number(std::string_view digits) {
  if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) {
    return std::nullopt;
  }
  int n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    n = n * 10 + (c - '0');
  }
  return n;
}
#endif

}  // namespace

std::size_t VolumeNameLen(std::string_view path) {
  const std::size_t l = path.size();
  if (l < 2) {
    return 0;
  }
  const char c = path[0];
  if (path[1] == ':' && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
    return 2;
  }
  // UNC: two separators, a host name, a separator, a share name.
  if (l >= 5 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]) && path[2] != '.') {
    for (std::size_t n = 3; n < l - 1; ++n) {
      if (IsSeparator(path[n])) {
        ++n;
        if (IsSeparator(path[n]) || path[n] == '.') {
          return 0;
        }
        while (n < l && !IsSeparator(path[n])) {
          ++n;
        }
        return n;
      }
    }
  }
  return 0;
}

std::string_view LastElement(std::string_view path) {
  const std::size_t vol = VolumeNameLen(path);
  std::size_t i = path.size();
  while (i > vol && !IsSeparator(path[i - 1])) {
    --i;
  }
  return path.substr(i);
}

bool IsReservedOnWindows(std::string_view name) {
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') {
      return true;
    }
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    return true;
  }
  return IsDeviceNameOnWindows(name);
}

bool IsDeviceNameOnWindows(std::string_view name) {
  // A device name counts alone and before any extension, blanks between
  // the two ignored: "nul", "NUL.txt" and "nul .tar.gz" are all the device.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') {
    base.remove_suffix(1);
  }
  static constexpr std::array<std::string_view, 6> kDevices = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (const std::string_view device : kDevices) {
    if (EqualsIgnoringAsciiCase(base, device)) {
      return true;
    }
  }
  return IsPortName(base);
}

std::optional<int> DescriptorName(std::string_view path) {
#if defined(_WIN32)
  // The console's own names, in any case as Windows takes them.
  if (EqualsIgnoringAsciiCase(path, "conin$")) {
    return 0;
  }
  if (EqualsIgnoringAsciiCase(path, "conout$")) {
    return 1;
  }
  return std::nullopt;
#else
  // The elements of an absolute path, repeated slashes and "." dropped.
  if (!path.starts_with('/')) {
    return std::nullopt;
  }
  std::array<std::string_view, 5> e;
  std::size_t count = 0;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view element = path.substr(at, end - at);
    at = end + 1;
    if (element.empty() || element == ".") {
      continue;
    }
    if (count == e.size()) {
      return std::nullopt;
    }
    e[count++] = element;
  }
  if (count == 2 && e[0] == "dev") {
    if (e[1] == "stdin") {
      return 0;
    }
    if (e[1] == "stdout") {
      return 1;
    }
    if (e[1] == "stderr") {
      return 2;
    }
  }
  if (count == 3 && e[0] == "dev" && e[1] == "fd") {
    return Number(e[2]);
  }
  if (count == 4 && e[0] == "proc" && e[2] == "fd" &&
      (e[1] == "self" || e[1] == "thread-self" || Number(e[1]) == static_cast<int>(::getpid()))) {
    return Number(e[3]);
  }
  return std::nullopt;
#endif
}

std::string CutReceivedName(std::string_view filename) {
  // The shown form of filename[0, n) is that many bytes while every
  // character prints, and `quoted` bytes from the first one that does not;
  // either only grows with n.
  std::size_t n = 0;
  std::size_t quoted = 2;
  bool prints = true;
  while (n < filename.size()) {
    const Rune r = DecodeRune(filename, n);
    const bool next_prints = prints && r.code >= 0 && IsPrint(r.code);
    const std::size_t next_quoted = quoted + Quote(filename.substr(n, r.len)).size() - 2;
    if ((next_prints ? n + r.len : next_quoted) > kMaxReceivedName) {
      break;
    }
    n += r.len;
    quoted = next_quoted;
    prints = next_prints;
  }
  return std::string(filename.substr(0, n)) + "…";
}

Result<std::string> ReceivedPath(std::string_view filename, std::uint64_t length) {
  if (length > kMaxReceivedName) {
#if defined(_WIN32)
    const int too_long = ERROR_FILENAME_EXCED_RANGE;
#else
    const int too_long = ENAMETOOLONG;
#endif
    return FileError("open", CutReceivedName(filename), too_long);
  }
  const std::string_view name = LastElement(filename);
#if defined(_WIN32)
  if (IsReservedOnWindows(name)) {
    return FileError("open", name, ERROR_INVALID_NAME);
  }
#endif
  return std::string(name);
}

}  // namespace parvelin::platform

// UTF-8 and UTF-16 through the system's own converters.
#include "platform/windows/text.h"

#include <windows.h>

#include <climits>

namespace parvelin::platform::windows {
namespace {

std::optional<std::wstring> Convert(std::string_view utf8, DWORD flags) {
  // MultiByteToWideChar treats a zero length as an error, so empty text is answered here and stays
  // distinct from a failed conversion.
  if (utf8.empty()) {
    return std::wstring();
  }
  if (utf8.size() > INT_MAX) {
    return std::nullopt;
  }
  const int len = static_cast<int>(utf8.size());
  // Without an output buffer the call only measures. The explicit length means no terminator is
  // needed or counted: bytes C3 A9 give n = 1.
  const int n = MultiByteToWideChar(CP_UTF8, flags, utf8.data(), len, nullptr, 0);
  if (n <= 0) {
    return std::nullopt;
  }
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, flags, utf8.data(), len, out.data(), n) != n) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<std::wstring> Widen(std::string_view utf8) { return Convert(utf8, MB_ERR_INVALID_CHARS); }

// Without the strict flag, invalid bytes do not fail the conversion; input over INT_MAX bytes
// still does, and comes out empty.
std::wstring WidenLeniently(std::string_view utf8) { return Convert(utf8, 0).value_or(std::wstring()); }

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > INT_MAX) {
    return std::string();
  }
  const int len = static_cast<int>(utf16.size());
  // Here n counts bytes, not UTF-16 units: one surrogate pair, len = 2, gives n = 4.
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    return std::string();
  }
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), len, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace parvelin::platform::windows

// The operating system's error texts on Windows: FormatMessageW's message
// for a system error code.
#include <windows.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows/text.h"

namespace parvelin::platform {
namespace {

// The system's message for `code` in `language`, or nothing when the system
// has none in that language.
bool Message(DWORD code, DWORD language, std::wstring& out) {
  wchar_t* buf = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, language, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0 || buf == nullptr) {
    return false;
  }
  out.assign(buf, n);
  LocalFree(buf);
  return true;
}

}  // namespace

std::string ErrorText(int code) {
  const auto c = static_cast<DWORD>(code);
  std::wstring text;
  // English (United States) when the system has it; else language 0, which
  // FormatMessageW resolves to the thread's, the user's or the system's
  // default language.
  if (!Message(c, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text) && !Message(c, 0, text)) {
    return "Unknown error " + std::to_string(c);
  }
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) {
    text.pop_back();
  }
  return windows::Narrow(text);
}

}  // namespace parvelin::platform

// Console output on Windows. A console shows UTF-16 characters whatever its
// code page, so text for one goes through WriteConsoleW; a redirected
// stream gets the UTF-8 bytes unchanged, line feeds included (WriteFile on
// the handle: no text-mode translation on the way).
#include <windows.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/process.h"
#include "platform/windows/text.h"

namespace parvelin::platform {
namespace {

// Each returns 0 once every character is written, else the error code.
DWORD WriteToConsole(HANDLE h, std::wstring_view text) {
  // Older consoles refuse very long writes; go in pieces that never split
  // a surrogate pair.
  constexpr std::size_t kPiece = 8192;
  while (!text.empty()) {
    std::size_t n = std::min(text.size(), kPiece);
    if (n < text.size() && IS_HIGH_SURROGATE(text[n - 1])) {
      --n;
    }
    DWORD written = 0;
    if (!WriteConsoleW(h, text.data(), static_cast<DWORD>(n), &written, nullptr)) {
      return GetLastError();
    }
    if (written == 0) {
      return ERROR_WRITE_FAULT;
    }
    text.remove_prefix(written);
  }
  return 0;
}

DWORD WriteBytes(HANDLE h, std::string_view text) {
  while (!text.empty()) {
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, text.data(), n, &written, nullptr)) {
      return GetLastError();
    }
    if (written == 0) {
      return ERROR_WRITE_FAULT;
    }
    text.remove_prefix(written);
  }
  return 0;
}

DWORD Write(DWORD stream, std::string_view text) {
  const HANDLE h = GetStdHandle(stream);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    return ERROR_INVALID_HANDLE;
  }
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    return WriteToConsole(h, windows::WidenLeniently(text));
  }
  return WriteBytes(h, text);
}

}  // namespace

Result<void> WriteStdout(std::string_view text) {
  if (ClosedAtStart(1)) {
    return FileError("write", "/dev/stdout", ERROR_INVALID_HANDLE);
  }
  if (const DWORD err = Write(STD_OUTPUT_HANDLE, text); err != 0) {
    return FileError("write", "/dev/stdout", static_cast<int>(err));
  }
  return {};
}

void WriteStderr(std::string_view text) { (void)Write(STD_ERROR_HANDLE, text); }

}  // namespace parvelin::platform

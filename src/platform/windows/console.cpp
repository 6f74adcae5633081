// Console output on Windows. A console shows UTF-16 characters whatever its
// code page, so text for one goes through WriteConsoleW; a redirected
// stream gets the UTF-8 bytes unchanged, line feeds included (WriteFile on
// the handle: no text-mode translation on the way).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <string>

#include "platform/platform.h"
#include "platform/process.h"
#include "platform/terminal.h"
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

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// The width of the status line shown, in characters; 0 when none is.
std::atomic<std::size_t> g_status_width{0};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::towupper(static_cast<unsigned char>(x)) == std::towupper(static_cast<unsigned char>(y));
         });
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

bool StderrIsTerminal() { return IsConsole(GetStdHandle(STD_ERROR_HANDLE)); }

bool IsTerminal(std::string_view path) {
  if (const auto n = DescriptorName(path)) {
    const DWORD streams[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    return *n >= 0 && *n <= 2 && IsConsole(GetStdHandle(streams[*n]));
  }
  const std::string_view name = LastElement(path);
  return EqualsIgnoringCase(name, "CON") || EqualsIgnoringCase(name, "CONIN$") || EqualsIgnoringCase(name, "CONOUT$");
}

bool InForeground() { return true; }

void ShowStatusLine(std::string_view line) {
  const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring text = L"\r" + windows::WidenLeniently(line);
  const std::size_t width = line.size();
  const std::size_t before = g_status_width.exchange(width);
  if (before > width) {
    text.append(before - width, L' ');
  }
  (void)WriteToConsole(h, text);
}

void EraseStatusLine() {
  const std::size_t width = g_status_width.exchange(0);
  if (width == 0) {
    return;
  }
  std::wstring text = L"\r";
  text.append(width, L' ');
  text += L'\r';
  (void)WriteToConsole(GetStdHandle(STD_ERROR_HANDLE), text);
}

bool AloneOnConsole() {
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) {
    return false;
  }
  for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (!IsConsole(GetStdHandle(stream))) {
      return false;
    }
  }
  return true;
}

void WaitForEnter(std::string_view prompt) {
  const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    return;
  }
  // Keys pressed while the job ran must not end the wait before it is seen.
  FlushConsoleInputBuffer(in);
  WriteStderr(prompt);
  // In line input, a read returns once Enter is pressed; otherwise, with
  // each key: read until the Enter comes.
  wchar_t buf[256];
  for (;;) {
    DWORD got = 0;
    if (!ReadConsoleW(in, buf, static_cast<DWORD>(std::size(buf)), &got, nullptr) || got == 0) {
      break;
    }
    if (std::find_if(buf, buf + got, [](wchar_t c) { return c == L'\r' || c == L'\n'; }) != buf + got) {
      break;
    }
  }
  CloseHandle(in);
}

}  // namespace parvelin::platform

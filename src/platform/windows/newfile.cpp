// A new file that replaces nothing, on Windows.
#include "platform/newfile.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "platform/windows/text.h"

namespace parvelin::platform {

Result<void> WriteNewFile(std::string_view path, ByteView contents) {
  if (path.find('\0') != std::string_view::npos) {
    return FileError("open", path, ERROR_INVALID_NAME);
  }
  const auto wide = windows::Widen(path);
  if (!wide) {
    return FileError("open", path, ERROR_NO_UNICODE_TRANSLATION);
  }
  // Shared with no one while it is written; CREATE_NEW fails on any
  // existing name, a link's included.
  const HANDLE h = CreateFileW(wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return FileError("open", path, static_cast<int>(GetLastError()));
  }
  DWORD err = 0;
  for (ByteView rest = contents; !rest.empty() && err == 0;) {
    DWORD written = 0;
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
    if (!WriteFile(h, rest.data(), n, &written, nullptr)) {
      err = GetLastError();
    } else if (written == 0) {
      err = ERROR_WRITE_FAULT;
    } else {
      rest = rest.subspan(written);
    }
  }
  if (err == 0 && !FlushFileBuffers(h)) {
    err = GetLastError();
  }
  if (!CloseHandle(h) && err == 0) {
    err = GetLastError();
  }
  if (err != 0) {
    // The name was made by this call, a moment ago, exclusively.
    DeleteFileW(wide->c_str());
    return FileError("write", path, static_cast<int>(err));
  }
  return {};
}

Result<void> CheckNewFile(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return FileError("open", path, ERROR_INVALID_NAME);
  }
  const auto wide = windows::Widen(path);
  if (!wide) {
    return FileError("open", path, ERROR_NO_UNICODE_TRANSLATION);
  }
  // The name itself, a link's included, not what a link leads to.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) {
    return FileError("open", path, ERROR_FILE_EXISTS);  // what CREATE_NEW gives
  }
  // The name is free when its folder is there (ERROR_PATH_NOT_FOUND is
  // what CREATE_NEW gives for a missing folder).
  const DWORD err = GetLastError();
  if (err != ERROR_FILE_NOT_FOUND) {
    return FileError("open", path, static_cast<int>(err));
  }
  return {};
}

}  // namespace parvelin::platform

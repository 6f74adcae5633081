// Files on Windows: opening and reading inputs, and outputs that replace their
// path atomically. Every path goes to the system as UTF-16.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "parvelin/random.h"
#include "platform/platform.h"
#include "platform/windows/text.h"

namespace parvelin::platform {
namespace {

// Others may read, write, rename or delete a file while we have it open,
// as on POSIX systems; in particular an output may replace its own input.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes an existing file keeps when it is replaced.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                  FILE_ATTRIBUTE_SYSTEM;

// ReadFile and WriteFile take DWORD lengths.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

HANDLE Native(NativeFile f) { return static_cast<HANDLE>(f); }

// A path as the system takes it, or the open error for one it cannot take:
// a NUL byte would cut the path short and name another file, and bytes
// that are not UTF-8 name no file at all.
Result<std::wstring> SystemPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return FileError("open", path, ERROR_INVALID_NAME);
  }
  auto wide = windows::Widen(path);
  if (!wide) {
    return FileError("open", path, ERROR_NO_UNICODE_TRANSLATION);
  }
  return std::move(*wide);
}

Result<void> WriteAll(HANDLE h, ByteView data, std::string_view path) {
  while (!data.empty()) {
    const DWORD n = static_cast<DWORD>(std::min(data.size(), kMaxPiece));
    DWORD written = 0;
    if (!::WriteFile(h, data.data(), n, &written, nullptr)) {
      return FileError("write", path, static_cast<int>(GetLastError()));
    }
    data = data.subspan(written);
  }
  return {};
}

// The path up to and including its last separator (or its volume name):
// where a file beside `path` is made.
std::string DirPrefix(std::string_view path) {
  const std::string_view last = LastElement(path);
  return std::string(path.substr(0, path.size() - last.size()));
}

// The path of the file `h` really is, links resolved; empty if the system
// cannot tell.
std::wstring FinalPath(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    if (n == 0) {
      return std::wstring();
    }
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.assign(n, L'\0');
  }
  return std::wstring();
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{};
  BY_HANDLE_FILE_INFORMATION y{};
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// --- Removing the temporary file when the console ends the process -------
//
// Ctrl+C, Ctrl+Break and the closing of the console reach the process as
// calls of a handler on a thread of their own. One output is in progress
// at a time; its temporary path sits in a fixed buffer under a lock, which
// Commit also holds while it moves the file into place, so the handler
// never removes a file that is no longer ours. The temporary file is open
// with FILE_SHARE_DELETE: deleting it while we still write marks it, and
// it goes when the process ends and the handle is closed.

SRWLOCK g_temp_lock = SRWLOCK_INIT;
std::array<wchar_t, 32768> g_temp_path{};
bool g_temp_set = false;

BOOL WINAPI RemoveTempOnControl(DWORD) {
  AcquireSRWLockExclusive(&g_temp_lock);
  if (!g_temp_set) {
    ReleaseSRWLockExclusive(&g_temp_lock);
    return FALSE;  // on to the default handler, which ends the process
  }
  DeleteFileW(g_temp_path.data());
  // End as the default handler would, with its status, but at once: the
  // default's orderly exit runs the C runtime's shutdown while the other
  // threads may hold its locks. Closing the handles removes the file.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

void InstallHandlerOnce() {
  static const bool installed = SetConsoleCtrlHandler(RemoveTempOnControl, TRUE) != 0;
  (void)installed;
}

class TempLock {
 public:
  TempLock() { AcquireSRWLockExclusive(&g_temp_lock); }
  ~TempLock() { ReleaseSRWLockExclusive(&g_temp_lock); }
  TempLock(const TempLock&) = delete;
  TempLock& operator=(const TempLock&) = delete;
};

// Creates a new temporary file with `attributes` in the directory `dir`
// (a prefix ending in a separator or a volume name, or empty for the
// working directory), registers it for removal and sets `temp` to its path.
// Returns the handle, or null with the system's error in `error`.
HANDLE CreateTemp(const std::string& dir, DWORD attributes, std::string& temp, DWORD& error) {
  InstallHandlerOnce();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<std::uint8_t, 8> r{};
    if (!SystemRandom().Read(r)) {
      const auto v = static_cast<std::uint64_t>(GetCurrentProcessId()) * 1000003u +
                     static_cast<std::uint64_t>(GetTickCount64()) + static_cast<std::uint64_t>(attempt);
      std::memcpy(r.data(), &v, sizeof v);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name = ".parvelin-";
    for (const std::uint8_t b : r) {
      name += kDigits[b >> 4];
      name += kDigits[b & 0x0f];
    }
    const std::string candidate = dir + name + ".tmp";
    auto wide = windows::Widen(candidate);
    if (!wide) {
      error = ERROR_NO_UNICODE_TRANSLATION;
      return nullptr;
    }
    if (wide->size() >= g_temp_path.size()) {
      error = ERROR_FILENAME_EXCED_RANGE;
      return nullptr;
    }
    TempLock lock;
    const HANDLE h = CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, attributes,
                                 nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      std::copy(wide->begin(), wide->end(), g_temp_path.begin());
      g_temp_path[wide->size()] = L'\0';
      g_temp_set = true;
      temp = candidate;
      return h;
    }
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      return nullptr;
    }
  }
  return nullptr;
}

void ForgetTemp() {
  TempLock lock;
  g_temp_set = false;
}

}  // namespace

// --- Input ---------------------------------------------------------------

Result<InputFile> InputFile::Open(std::string_view path) {
  auto wide = SystemPath(path);
  if (!wide) {
    return wide.error();
  }
  const HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return FileError("open", path, static_cast<int>(GetLastError()));
  }
  LARGE_INTEGER size{};
  const bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size);
  return InputFile(std::string(path), h, regular, regular ? static_cast<std::uint64_t>(size.QuadPart) : 0);
}

void InputFile::Close() {
  if (fd_ != kNoFile) {
    CloseHandle(Native(fd_));
    fd_ = kNoFile;
  }
}

Result<std::size_t> InputFile::Read(std::span<std::uint8_t> out) {
  const DWORD n = static_cast<DWORD>(std::min(out.size(), kMaxPiece));
  DWORD got = 0;
  if (!::ReadFile(Native(fd_), out.data(), n, &got, nullptr)) {
    const DWORD err = GetLastError();
    // A pipe whose writer has gone, or a file read past its end, is done.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) {
      return std::size_t{0};
    }
    return FileError("read", path_, static_cast<int>(err));
  }
  return static_cast<std::size_t>(got);
}

Result<void> InputFile::Rewind() {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(Native(fd_), zero, nullptr, FILE_BEGIN)) {
    return FileError("read", path_, static_cast<int>(GetLastError()));
  }
  return {};
}

// --- Output --------------------------------------------------------------

Result<OutputFile> OutputFile::Create(std::string_view path) {
  auto wide = SystemPath(path);
  if (!wide) {
    return wide.error();
  }
  OutputFile out;
  out.path_ = std::string(path);

  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  const HANDLE existing = CreateFileW(wide->c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    if (GetFileType(existing) != FILE_TYPE_DISK) {
      // A console, a pipe or a device such as NUL is written in place.
      out.fd_ = existing;
      return out;
    }
    // An existing file that we may write, as a plain open requires (a
    // read-only file or a directory failed above): it is replaced where it
    // really lives, and keeps its attributes.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(existing, &info)) {
      if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        // Windows refuses to open a read-only file for writing; so do we
        // where the system let the open through (Wine run by root).
        CloseHandle(existing);
        return FileError("open", path, ERROR_ACCESS_DENIED);
      }
      attributes = info.dwFileAttributes & kKeptAttributes;
      if (attributes == 0) {
        attributes = FILE_ATTRIBUTE_NORMAL;
      }
    }
    const std::wstring real = FinalPath(existing);
    CloseHandle(existing);
    out.target_ = real.empty() ? out.path_ : windows::Narrow(real);
    out.replaces_ = true;
  } else {
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND) {
      return FileError("open", path, static_cast<int>(err));
    }
    if (LastElement(path).empty()) {
      // No file can be made under a name that ends in a separator; let the
      // system say why.
      const HANDLE h = CreateFileW(wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        DeleteFileW(wide->c_str());
        return FileError("open", path, ERROR_INVALID_NAME);
      }
      return FileError("open", path, static_cast<int>(GetLastError()));
    }
    out.target_ = out.path_;
  }

  DWORD err = 0;
  const HANDLE temp = CreateTemp(DirPrefix(out.target_), attributes, out.temp_, err);
  if (temp == nullptr) {
    if (out.replaces_ && err == ERROR_ACCESS_DENIED) {
      // A writable file in a directory we may not add to: the only way to
      // write it is in place, as a plain open would.
      const HANDLE direct = CreateFileW(wide->c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
      if (direct == INVALID_HANDLE_VALUE) {
        return FileError("open", path, static_cast<int>(GetLastError()));
      }
      out.target_.clear();
      out.replaces_ = false;
      out.fd_ = direct;
      out.truncate_pending_ = true;
      return out;
    }
    return FileError("open", path, static_cast<int>(err));
  }
  out.fd_ = temp;
  return out;
}

Result<void> OutputFile::Write(ByteView data) {
  if (truncate_pending_) {
    truncate_pending_ = false;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(Native(fd_), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(Native(fd_))) {
      return FileError("write", path_, static_cast<int>(GetLastError()));
    }
  }
  return WriteAll(Native(fd_), data, path_);
}

Result<void> OutputFile::Commit() {
  if (temp_.empty()) {
    if (truncate_pending_) {
      if (auto emptied = Write({}); !emptied) {
        return emptied;
      }
    }
    const HANDLE h = Native(fd_);
    fd_ = kNoFile;
    if (!CloseHandle(h)) {
      return FileError("close", path_, static_cast<int>(GetLastError()));
    }
    return {};
  }
  // A replaced file must not be lost if the system stops right after the
  // move: its successor's data reaches the disk first.
  if (replaces_ && !FlushFileBuffers(Native(fd_))) {
    const DWORD err = GetLastError();
    Discard();
    return FileError("write", path_, static_cast<int>(err));
  }
  const HANDLE h = Native(fd_);
  fd_ = kNoFile;
  if (!CloseHandle(h)) {
    const DWORD err = GetLastError();
    Discard();
    return FileError("close", path_, static_cast<int>(err));
  }
  const auto from = windows::Widen(temp_);
  const auto to = windows::Widen(target_);
  DWORD err = ERROR_NO_UNICODE_TRANSLATION;
  if (from && to) {
    TempLock lock;
    if (MoveFileExW(from->c_str(), to->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      g_temp_set = false;
      temp_.clear();
      return {};
    }
    err = GetLastError();
  }
  Discard();
  return FileError("open", path_, static_cast<int>(err));
}

void OutputFile::Discard() {
  if (fd_ != kNoFile) {
    CloseHandle(Native(fd_));
    fd_ = kNoFile;
  }
  if (!temp_.empty()) {
    if (const auto wide = windows::Widen(temp_)) {
      DeleteFileW(wide->c_str());
    }
    ForgetTemp();
    temp_.clear();
  }
}

bool OutputFile::Overwrites(const InputFile& in) const {
  return direct() && fd_ != kNoFile && in.fd_ != kNoFile && SameFile(Native(fd_), Native(in.fd_));
}

}  // namespace parvelin::platform

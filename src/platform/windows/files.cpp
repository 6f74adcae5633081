// Files on Windows: inputs, outputs that take their path whole and durably,
// outputs written in place, files with no lasting name for bytes kept aside,
// and the standard handles named CONIN$ and CONOUT$. Every path goes to the
// system as UTF-16.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "parvelin/random.h"
#include "platform/native.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/windows/text.h"

namespace parvelin::platform {
namespace {

// Others may read, write, rename or delete a file we read or write in
// place, as on POSIX systems; in particular an output may replace its own
// input. Files of our own are shared with no one.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes an existing file keeps when it is replaced.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_SYSTEM;

// ERROR_DISK_QUOTA_EXCEEDED, which MinGW-w64's headers lack.
constexpr DWORD kQuotaExceeded = 1295;

// ReadFile and WriteFile take DWORD lengths.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

HANDLE Native(NativeFile f) { return static_cast<HANDLE>(f); }

int Code(DWORD err) { return static_cast<int>(err); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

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

// Whether `path` starts with \\.\ or \\?\ (either separator): the system's
// device namespace, where pipes and devices live and no file of ours is made
// beside anything.
bool InDeviceNamespace(std::string_view path) {
  return path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == '.' || path[2] == '?') &&
         IsSeparator(path[3]);
}

// Whether `path` names a named pipe: \\.\pipe\NAME or \\?\pipe\NAME. Opening
// one connects to its server, so it is opened only to be used.
bool IsPipeName(std::string_view path) {
  if (!InDeviceNamespace(path) || path.size() < 9) {
    return false;
  }
  std::string dir(path.substr(4, 4));
  for (char& c : dir) {
    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return dir == "pipe" && IsSeparator(path[8]);
}

// The path up to and including its last separator (or its volume name):
// where a file beside `path` is made.
std::string DirPrefix(std::string_view path) {
  const std::string_view last = LastElement(path);
  return std::string(path.substr(0, path.size() - last.size()));
}

// `dir` and `name` joined: a directory given without a final separator gets
// one, except a bare drive (C:), which names that drive's working directory.
std::string Join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && !IsSeparator(path.back()) && VolumeNameLen(path) != path.size()) {
    path += '\\';
  }
  return path + std::string(name);
}

// The path of the file `h` really is, links resolved, in the system's long
// form (\\?\…); empty if the system cannot tell.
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

// The absolute form of `path`, in the long form (\\?\…) when it is too long
// for the short one. ReplaceFileW is given these: Wine's takes nothing else.
std::wstring FullPath(const std::wstring& path) {
  std::wstring buf(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) {
      return path;
    }
    if (n < buf.size()) {
      buf.resize(n);
      if (buf.size() < MAX_PATH || buf.starts_with(L"\\\\?\\") || buf.starts_with(L"\\\\.\\")) {
        return buf;
      }
      return buf.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + buf.substr(2) : L"\\\\?\\" + buf;
    }
    buf.assign(n, L'\0');
  }
  return path;
}

bool SameFile(HANDLE a, HANDLE b) {
  if (a == b) {
    return true;
  }
  BY_HANDLE_FILE_INFORMATION x{};
  BY_HANDLE_FILE_INFORMATION y{};
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// Whether the volume that holds the file at `path` keeps named streams.
bool KeepsStreams(const std::wstring& path) {
  const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD flags = 0;
  const bool known = GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) != 0;
  CloseHandle(h);
  return known && (flags & FILE_NAMED_STREAMS) != 0;
}

// Marks the file at `path` as coming from elsewhere, as browsers and
// archivers mark what they bring in: a Zone.Identifier stream saying the
// Internet zone (3), which Windows asks about before running it. Where the
// volume keeps no named streams (FAT), nothing is marked.
bool MarkFromElsewhere(const std::string& path) {
  const auto file = windows::Widen(path);
  const auto wide = windows::Widen(path + ":Zone.Identifier");
  if (!file || !wide || !KeepsStreams(*file)) {
    return false;
  }
  const HANDLE h = CreateFileW(wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  static constexpr char kZone[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
  DWORD written = 0;
  const bool ok = ::WriteFile(h, kZone, sizeof kZone - 1, &written, nullptr) && written == sizeof kZone - 1;
  CloseHandle(h);
  return ok;
}

FileId IdOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) {
    return {};
  }
  return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Whether the file `h` (opened with FILE_FLAG_OPEN_REPARSE_POINT) is a link
// to another name: a symbolic link, a junction, or any other reparse point
// that stands for a name (a name surrogate).
bool IsLink(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) &&
         (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(info.ReparseTag);
}

// Creates a new file of our own beside others in `dir` (see Join), under a
// fresh name each time one is taken, opened with `access` and shared with
// no one. Returns the handle and sets `path` to its path, or returns null
// with the system's error in `error`.
HANDLE CreateOwnFile(std::string_view dir, DWORD access, DWORD flags, std::string& path, DWORD& error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = Join(dir, TempName(attempt));
    auto wide = windows::Widen(candidate);
    if (!wide) {
      error = ERROR_NO_UNICODE_TRANSLATION;
      return nullptr;
    }
    const HANDLE h = CreateFileW(wide->c_str(), access, 0, nullptr, CREATE_NEW, flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      path = candidate;
      return h;
    }
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      return nullptr;
    }
  }
  return nullptr;
}

// Marks the file `h` (opened with DELETE) to be deleted when it is closed,
// or takes the mark back. While marked, no one can open it, and the system
// removes it however the process ends.
constexpr bool kMark = true;
constexpr bool kUnmark = false;
bool MarkForDeletion(HANDLE h, bool mark) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = mark ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// --- The instant an output has a name of its own ---------------------------
//
// An output's file is marked for deletion while it is written, so that it
// goes whatever ends the process. Only while Commit moves it into place has
// it a name of its own: Commit holds this lock from taking the mark back
// until the move is done or the file removed. Ctrl+C, Ctrl+Break and the
// closing of the console reach the process as calls of a handler on a
// thread of its own, which takes the lock first, and so never ends the
// process in that instant.

SRWLOCK g_commit_lock = SRWLOCK_INIT;

BOOL WINAPI EndOutsideCommit(DWORD) {
  AcquireSRWLockExclusive(&g_commit_lock);
  EraseStatusLine();
  // End as the default handler would, with its status, but at once and with
  // the lock held: the default's orderly exit runs the C runtime's shutdown
  // while the other threads may hold its locks. Closing the handles removes
  // every file marked for deletion.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

void InstallHandlerOnce() {
  static const bool installed = SetConsoleCtrlHandler(EndOutsideCommit, TRUE) != 0;
  (void)installed;
}

class CommitLock {
 public:
  CommitLock() { AcquireSRWLockExclusive(&g_commit_lock); }
  ~CommitLock() { ReleaseSRWLockExclusive(&g_commit_lock); }
  CommitLock(const CommitLock&) = delete;
  CommitLock& operator=(const CommitLock&) = delete;
};

// --- Standard handles -------------------------------------------------------

HANDLE StandardHandle(int n) {
  return GetStdHandle(n == 0 ? STD_INPUT_HANDLE : n == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

// --- Primitives -------------------------------------------------------------

namespace native {

int WriteAll(NativeFile f, ByteView data, std::uint64_t& done) {
  while (!data.empty()) {
    const DWORD n = static_cast<DWORD>(std::min(data.size(), kMaxPiece));
    DWORD written = 0;
    if (!::WriteFile(Native(f), data.data(), n, &written, nullptr)) {
      return Code(GetLastError());
    }
    done += written;
    data = data.subspan(written);
  }
  return 0;
}

Result<std::size_t> Read(NativeFile f, std::span<std::uint8_t> out, std::string_view name) {
  const DWORD n = static_cast<DWORD>(std::min(out.size(), kMaxPiece));
  DWORD got = 0;
  if (!::ReadFile(Native(f), out.data(), n, &got, nullptr)) {
    const DWORD err = GetLastError();
    // A pipe whose writer has gone or whose server has disconnected (after
    // flushing: the end of a named pipe's stream), or a file read past its
    // end, is done. A message longer than the buffer arrives in parts.
    if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED || err == ERROR_HANDLE_EOF) {
      return std::size_t{0};
    }
    if (err != ERROR_MORE_DATA) {
      return FileError("read", name, Code(err));
    }
  }
  return static_cast<std::size_t>(got);
}

int Close(NativeFile f) { return CloseHandle(Native(f)) ? 0 : Code(GetLastError()); }

int SetLength(NativeFile f, std::uint64_t size) {
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(Native(f), end, nullptr, FILE_BEGIN) && SetEndOfFile(Native(f)) ? 0 : Code(GetLastError());
}

int Flush(NativeFile f) { return FlushFileBuffers(Native(f)) ? 0 : Code(GetLastError()); }

int Rewind(NativeFile f) {
  return SetFilePointerEx(Native(f), LARGE_INTEGER{}, nullptr, FILE_BEGIN) ? 0 : Code(GetLastError());
}

// Windows starts writing back by itself; there is no call to hurry it.
void StartWriteback(NativeFile, std::uint64_t, std::uint64_t) {}

Result<NativeFile> Duplicate(int n, std::string_view path) {
  if (NamedButClosed(n)) {
    return FileError("open", path, ClosedStreamError());
  }
  const HANDLE std_handle = StandardHandle(n);
  if (std_handle == nullptr || std_handle == INVALID_HANDLE_VALUE) {
    return FileError("open", path, ERROR_INVALID_HANDLE);
  }
  HANDLE h = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), std_handle, GetCurrentProcess(), &h, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return FileError("open", path, Code(GetLastError()));
  }
  return h;
}

bool MayNotCreate(int err) { return err == Code(ERROR_ACCESS_DENIED); }

FileId IdOf(NativeFile f) { return platform::IdOf(Native(f)); }

}  // namespace native

bool OutputPath::IsStandardOutput() const {
  if (!descriptor_) {
    return false;
  }
  const int n = *descriptor_;
  if (n == 1) {
    return true;
  }
  if (ClosedAtStart(n) || ClosedAtStart(1)) {
    return false;
  }
  const HANDLE a = StandardHandle(n);
  const HANDLE b = StandardHandle(1);
  return a != nullptr && a != INVALID_HANDLE_VALUE && b != nullptr && b != INVALID_HANDLE_VALUE && SameFile(a, b);
}

// --- Input ------------------------------------------------------------------

Result<InputFile> InputFile::Open(std::string_view path) {
  auto wide = SystemPath(path);
  if (!wide) {
    return wide.error();
  }
  HANDLE h;
  if (const auto n = DescriptorName(path)) {
    auto dup = native::Duplicate(*n, path);
    if (!dup) {
      return dup.error();
    }
    h = static_cast<HANDLE>(*dup);
  } else {
    h = CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      return FileError("open", path, Code(GetLastError()));
    }
  }
  LARGE_INTEGER size{};
  LARGE_INTEGER at{};
  // From where reading starts: a standard handle may stand anywhere in it.
  const bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size) &&
                       SetFilePointerEx(h, LARGE_INTEGER{}, &at, FILE_CURRENT) && at.QuadPart <= size.QuadPart;
  const std::uint64_t left = regular ? static_cast<std::uint64_t>(size.QuadPart - at.QuadPart) : 0;
  return InputFile(std::string(path), h, regular, left, IdOf(h));
}

// --- Output -----------------------------------------------------------------

namespace {

// The first `max` bytes of the regular file at `path` (the entry itself,
// not a link's target), if it can be read and is still the file `id`.
std::optional<Bytes> ReadHeadOf(const std::string& path, const FileId& id, std::size_t max) {
  const auto wide = windows::Widen(path);
  if (!wide) {
    return std::nullopt;
  }
  const HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  std::optional<Bytes> head;
  if (IdOf(h) == id) {
    head = native::ReadHead(h, max);
  }
  CloseHandle(h);
  return head;
}

// The facts of the open file `h`: what it is, whether Windows would write
// it, and which file it is.
void NoteFile(HANDLE h, bool entry, Facts& facts) {
  facts.id = {};
  facts.read_only = false;
  if (entry && IsLink(h)) {
    facts.leads = Leads::kLink;
    return;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    facts.leads = Leads::kDevice;  // a console, a pipe or a device such as NUL
    return;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  facts.leads = known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Leads::kDirectory : Leads::kRegular;
  facts.read_only = known && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  facts.id = IdOf(h);
}

}  // namespace

void native::LookAt(std::string_view path, Facts& facts, OutputPlace& place) {
  if (!SystemPath(path)) {
    facts.leads = Leads::kUnreachable;
    facts.error = path.find('\0') != std::string_view::npos ? ERROR_INVALID_NAME : ERROR_NO_UNICODE_TRANSLATION;
    return;
  }
  place.name = std::string(path);
  if (InDeviceNamespace(path) || (facts.by == ChosenBy::kUser && IsDeviceNameOnWindows(LastElement(path)))) {
    // A pipe or device, which might notice being opened: only the job opens
    // it, to use it.
    facts.leads = Leads::kDevice;
    return;
  }
  place.held = true;
  GatherFacts(place, facts.by == ChosenBy::kUser ? Follow::kFollow : Follow::kEntry, facts);
}

void native::GatherFacts(const OutputPlace& place, Follow follow, Facts& facts) {
  const auto wide = windows::Widen(place.name);
  if (!wide) {
    facts.leads = Leads::kUnreachable;
    facts.error = ERROR_NO_UNICODE_TRANSLATION;
    return;
  }
  // Opened to read its attributes alone, which reaches no device's data.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow == Follow::kEntry ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  const HANDLE h = CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    facts.id = {};
    if (err == ERROR_FILE_NOT_FOUND && !IsPipeName(place.name)) {
      if (!LastElement(place.name).empty()) {
        facts.leads = Leads::kNothing;
        return;
      }
      // No file can be made under a name that ends in a separator; let the
      // system say why.
      const HANDLE made =
          CreateFileW(wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (made != INVALID_HANDLE_VALUE) {
        CloseHandle(made);
        DeleteFileW(wide->c_str());
        err = ERROR_INVALID_NAME;
      } else {
        err = GetLastError();
      }
    }
    facts.leads = Leads::kUnreachable;
    facts.error = Code(err);
    return;
  }
  NoteFile(h, follow == Follow::kEntry, facts);
  CloseHandle(h);
}

void native::GatherCloser(const OutputPlace& place, const Guard* guard, Facts& facts) {
  Facts::Closer closer;
  if (facts.leads == Leads::kRegular && guard != nullptr && guard->holds_key != nullptr) {
    const std::optional<Bytes> head = ReadHeadOf(place.name, facts.id, guard->head);
    closer.holds_key = head && guard->holds_key(*head);
  }
  facts.closer = closer;
}

int OutputFile::OpenExisting(Facts& facts) {
  const auto wide = windows::Widen(place_.name);
  if (!wide) {
    return ERROR_NO_UNICODE_TRANSLATION;
  }
  const bool follow = facts.by == ChosenBy::kUser;
  const HANDLE h = CreateFileW(wide->c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                               follow ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return Code(GetLastError());
  }
  NoteFile(h, !follow, facts);
  facts.key_file = native::Guarded(guard_, facts.id);
  facts.in_use = InUseAtStart(facts.id);
  if (facts.leads != Leads::kRegular) {
    fd_ = h;
    return 0;
  }
  // An existing file that we may write, as a plain open requires: it is
  // replaced where it really lives, and keeps its attributes.
  BY_HANDLE_FILE_INFORMATION info{};
  keep_ = GetFileInformationByHandle(h, &info) ? info.dwFileAttributes & kKeptAttributes : 0;
  if (keep_ == 0) {
    keep_ = FILE_ATTRIBUTE_NORMAL;
  }
  if (follow && (GetFileAttributesW(wide->c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // The path is a link to the file: the file is replaced, the link stays.
    const std::wstring real = FinalPath(h);
    if (!real.empty()) {
      place_.name = windows::Narrow(real);
    }
  }
  old_ = h;
  return 0;
}

int OutputFile::TakeOff(std::uint32_t) {
  // Windows has no mode bits; what it asks before running a file is where
  // it came from.
  if (facts_.by == ChosenBy::kSender) {
    (void)MarkFromElsewhere(place_.name);
  }
  return 0;
}

int OutputFile::CreateReplacement() {
  // The file is written unshared and marked for deletion: no one else can
  // open it, and it goes with the process unless Commit moves it into place.
  InstallHandlerOnce();
  DWORD err = 0;
  const HANDLE temp = CreateOwnFile(DirPrefix(place_.name), GENERIC_WRITE | DELETE,
                                    keep_ != 0 ? keep_ : FILE_ATTRIBUTE_NORMAL, temp_, err);
  if (temp == nullptr) {
    temp_.clear();
    return Code(err);
  }
  if (!MarkForDeletion(temp, kMark)) {
    err = GetLastError();
    CloseHandle(temp);
    if (const auto w = windows::Widen(temp_)) {
      DeleteFileW(w->c_str());
    }
    temp_.clear();
    return Code(err);
  }
  fd_ = temp;
  anonymous_ = true;
  return 0;
}

Result<void> OutputFile::Reserve(std::uint64_t size) {
  if (!InPlace()) {
    return {};
  }
  // FAT volumes hold no file of 4 GiB or more.
  std::array<wchar_t, MAX_PATH + 1> fs{};
  if (size > 0xffffffffu &&
      GetVolumeInformationByHandleW(Native(fd_), nullptr, 0, nullptr, nullptr, nullptr, fs.data(),
                                    static_cast<DWORD>(fs.size())) &&
      std::wstring_view(fs.data()).starts_with(L"FAT")) {
    return FileError("write", path_, ERROR_FILE_TOO_LARGE);
  }
  // Room for the whole result, allocated to the file without changing a
  // byte of it. A system or file system that cannot reserve space says so,
  // and is written on all the same.
  FILE_STANDARD_INFO standard{};
  if (size > 0 && GetFileInformationByHandleEx(Native(fd_), FileStandardInfo, &standard, sizeof standard) &&
      static_cast<std::uint64_t>(standard.AllocationSize.QuadPart) < size) {
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(Native(fd_), FileAllocationInfo, &allocation, sizeof allocation)) {
      const DWORD err = GetLastError();
      if (err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL || err == ERROR_FILE_TOO_LARGE ||
          err == kQuotaExceeded) {
        return FileError("write", path_, Code(err));
      }
    }
  }
  return {};
}

Result<void> OutputFile::CommitReplacement() {
  const auto from = windows::Widen(temp_);
  const auto to = windows::Widen(place_.name);
  if (!from || !to) {
    Discard();
    return FileError("open", path_, ERROR_NO_UNICODE_TRANSLATION);
  }
  if (auto refused = Recheck()) {
    Discard();
    return *refused;
  }
  CommitLock lock;
  if (!MarkForDeletion(Native(fd_), kUnmark)) {
    const DWORD err = GetLastError();
    Discard();
    return FileError("open", path_, Code(err));
  }
  anonymous_ = false;
  // Both moves open the file themselves, which its sharing would refuse;
  // and the replaced file is let go.
  const HANDLE h = Native(std::exchange(fd_, kNoFile));
  const bool closed = CloseHandle(h) != 0;
  DWORD err = closed ? 0 : GetLastError();
  const bool replaces = old_ != kNoFile;
  if (replaces) {
    CloseHandle(Native(std::exchange(old_, kNoFile)));
  }
  bool moved = false;
  if (closed && replaces) {
    // ReplaceFileW keeps the replaced file's access list, attributes and
    // other streams; it has no write-through mode.
    moved = ReplaceFileW(FullPath(*to).c_str(), FullPath(*from).c_str(), nullptr,
                         REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr) != 0;
    err = moved ? 0 : GetLastError();
  }
  if (closed && (!replaces || err == ERROR_FILE_NOT_FOUND)) {
    // A new file (or the replaced one gone meanwhile): the move returns once
    // it is on the disk.
    moved = MoveFileExW(from->c_str(), to->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    err = moved ? 0 : GetLastError();
  }
  if (!moved) {
    DeleteFileW(from->c_str());
    temp_.clear();
    return FileError(closed ? "open" : "close", path_, Code(err));
  }
  temp_.clear();
  (void)TakeOff(take_off_);
  return {};
}

void OutputFile::Discard() {
  if (fd_ != kNoFile) {
    // Marked for deletion, the file goes as it is closed.
    CloseHandle(Native(fd_));
    fd_ = kNoFile;
  }
  if (!temp_.empty() && !anonymous_) {
    if (const auto wide = windows::Widen(temp_)) {
      DeleteFileW(wide->c_str());
    }
  }
  temp_.clear();
  if (old_ != kNoFile) {
    CloseHandle(Native(old_));
    old_ = kNoFile;
  }
}

std::string OutputPath::ScratchDirectory() const {
  const std::string_view path = path_;
  const auto wide = windows::Widen(path);
  // Neither a standard handle, nor a device or pipe (which might notice being
  // opened), nor a stream of a file, nor a name no file can have.
  if (!wide || path.find('\0') != std::string_view::npos || descriptor_ || InDeviceNamespace(path) ||
      LastElement(path).empty() || IsReservedOnWindows(LastElement(path))) {
    return SpoolDirectory();
  }
  std::string dir = DirPrefix(path);
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return SpoolDirectory();
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A link: the file it leads to is the one replaced.
      const HANDLE h = CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        return SpoolDirectory();
      }
      const bool disk = GetFileType(h) == FILE_TYPE_DISK;
      const std::wstring real = FinalPath(h);
      CloseHandle(h);
      if (!disk || real.empty()) {
        return SpoolDirectory();
      }
      dir = DirPrefix(windows::Narrow(real));
    }
  }
  // Without its last separator, unless that is all there is of it.
  if (dir.empty()) {
    dir = ".";
  } else if (dir.size() > 1 && IsSeparator(dir.back()) && dir.size() - 1 > VolumeNameLen(dir)) {
    dir.pop_back();
  }
  // Opening the directory to add a file is the system's own check that the
  // process may make one there.
  const auto wdir = windows::Widen(dir);
  const HANDLE h = wdir ? CreateFileW(wdir->c_str(), FILE_ADD_FILE, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                        : INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) {
    return SpoolDirectory();
  }
  CloseHandle(h);
  return dir;
}

// --- Files with no lasting name ---------------------------------------------

Result<AnonymousFile> AnonymousFile::Create(std::string_view dir) {
  if (dir.find('\0') != std::string_view::npos) {
    return FileError("open", dir, ERROR_INVALID_NAME);
  }
  // Windows gives every file a name; this one is shared with no one, and
  // the system deletes it when it is closed, however the process ends.
  std::string path;
  DWORD err = 0;
  const HANDLE h = CreateOwnFile(dir, GENERIC_READ | GENERIC_WRITE | DELETE,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, path, err);
  if (h == nullptr) {
    return FileError("open", dir, Code(err));
  }
  return AnonymousFile(std::string(dir), h);
}

std::string SpoolDirectory() {
  // GetTempPathW reads TMP, then TEMP, then USERPROFILE, then falls back to
  // the Windows directory; its answer ends with a separator.
  std::wstring buf(MAX_PATH + 1, L'\0');
  DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  if (n > buf.size()) {
    buf.assign(n, L'\0');
    n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  }
  if (n == 0 || n > buf.size()) {
    return ".";
  }
  buf.resize(n);
  std::string dir = windows::Narrow(buf);
  if (dir.size() > 1 && IsSeparator(dir.back()) && dir.size() - 1 > VolumeNameLen(dir)) {
    dir.pop_back();
  }
  return dir;
}

}  // namespace parvelin::platform

// Setting up the process on Windows: the standard handles, and no crash
// dialog.
#include <windows.h>

#include "platform/process.h"

#include <cstdint>
#include <iterator>

namespace parvelin::platform {
namespace {

bool closed_at_start[3] = {false, false, false};

FileId IdOfHandle(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(h, &info)) {
    return {};
  }
  return {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// The program's own file.
FileId ProgramId() {
  wchar_t path[32768];
  const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  if (n == 0 || n >= std::size(path)) {
    return {};
  }
  const HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return {};
  }
  const FileId id = IdOfHandle(h);
  CloseHandle(h);
  return id;
}

}  // namespace

Result<void> SetUpProcess() {
  // A crash ends the process without Windows Error Reporting's dialog,
  // which would keep it, and the keys in its memory, alive until answered.
  SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
  // Windows hands out no handle in a standard stream's place, so an absent
  // one needs no filling: remembering it is enough.
  const DWORD streams[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    const HANDLE h = GetStdHandle(streams[i]);
    closed_at_start[i] = h == nullptr || h == INVALID_HANDLE_VALUE;
    RememberInUse(IdOfHandle(h));
  }
  RememberInUse(ProgramId());
  return {};
}

bool ClosedAtStart(int fd) { return fd >= 0 && fd <= 2 && closed_at_start[fd]; }

int ClosedStreamError() { return ERROR_INVALID_HANDLE; }

// The console's names stand for the standard handles, which SetUpProcess
// has looked at.
void NoteNamedDescriptors(std::span<const std::string_view>) {}

bool NamedButClosed(int n) { return ClosedAtStart(n); }

}  // namespace parvelin::platform

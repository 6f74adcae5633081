// Setting up the process on Windows: the standard handles, and no crash
// dialog.
#include <windows.h>

#include "platform/process.h"

namespace parvelin::platform {
namespace {

bool closed_at_start[3] = {false, false, false};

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
  }
  return {};
}

bool ClosedAtStart(int fd) { return fd >= 0 && fd <= 2 && closed_at_start[fd]; }

int ClosedStreamError() { return ERROR_INVALID_HANDLE; }

}  // namespace parvelin::platform

// The server end of a Windows named pipe, as tests use it to stand in for a
// reader or a writer that the tool opens by name.
#pragma once

#if defined(_WIN32)
#include <windows.h>

namespace parvelin::testing {

// Waits for the one client of `pipe`. A client that connected before the
// call counts, and so does one that has already written, closed and gone:
// what it wrote is still there to read.
inline bool AcceptClient(HANDLE pipe) {
  if (ConnectNamedPipe(pipe, nullptr)) {
    return true;
  }
  const DWORD error = GetLastError();
  return error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA;
}

}  // namespace parvelin::testing
#endif

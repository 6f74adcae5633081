// Setting up the process before it does anything else, and what the set-up
// found about the standard streams. linux/ and windows/ implement it.
#pragma once

#include <span>
#include <string_view>

#include "parvelin/result.h"
#include "platform/platform.h"

namespace parvelin::platform {

// Call first thing in main, before any file is opened and before a second
// thread starts.
//
// Linux:
// - The core file size limit is set to 0 (soft and hard), and the
//   process is marked not dumpable (PR_SET_DUMPABLE): no core file, and no
//   other unprivileged process can read its memory, which holds keys.
// - SIGXFSZ is ignored, so that going over the file-size limit is an
//   ordinary write error (EFBIG). SIGPIPE is set to its default action and
//   unblocked, whatever the parent left: a reader that goes away ends the
//   run at once and quietly.
// - Every descriptor open on a regular file is remembered, with the
//   running program (InUseAtStart): read from /proc/self/fd before anything
//   is opened, or, without /proc, descriptors 0 to 2 alone. Then each of
//   descriptors 0, 1 and 2 that is closed is remembered (ClosedAtStart)
//   and opened on /dev/null, so that no file the process opens later can
//   take its number and be taken for a standard stream.
// Windows: absent standard handles are remembered, and those on files; a
// crash does not start Windows Error Reporting's dialog.
//
// Error: "open /dev/null: …" when a closed descriptor cannot be filled;
// the process must then end.
Result<void> SetUpProcess();

// Whether standard stream `fd` (0 input, 1 output, 2 error) was closed (on
// Windows: had no handle) when SetUpProcess ran. Whatever would use it as
// the caller's stream must fail as the system fails on a bad descriptor:
// EBADF (ERROR_INVALID_HANDLE on Windows). False for other numbers, and
// when SetUpProcess has not run.
bool ClosedAtStart(int fd);

// The system's error code for a stream that ClosedAtStart names: EBADF,
// or ERROR_INVALID_HANDLE on Windows.
int ClosedStreamError();

// Whether `id` is a file the run itself rests on, as SetUpProcess found
// them: the running program, and each regular file open in the process when
// it started (on Windows, on a standard handle). False before SetUpProcess,
// and for an unknown id.
bool InUseAtStart(const FileId& id);
// What SetUpProcess remembers for it.
void RememberInUse(const FileId& id);

// Notes which descriptors the paths in `paths` name (DescriptorName) and
// whether each is open now. Call right after the command line is parsed,
// before the process opens any file of its own: a descriptor named there
// and found closed is then refused however it is reached later, so that a
// file the process opened meanwhile under that number is never taken for
// the caller's. Descriptors never noted are taken as they stand.
void NoteNamedDescriptors(std::span<const std::string_view> paths);

// Whether NoteNamedDescriptors found descriptor `n` closed (or
// ClosedAtStart does).
bool NamedButClosed(int n);

}  // namespace parvelin::platform

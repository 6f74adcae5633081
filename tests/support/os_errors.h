// The system error codes the tests expect, named by what went wrong, for the
// system the tests are built for. Tests compare the tool's messages with
// platform::ErrorText of these codes, never with a system's text itself:
// that differs between systems and languages.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#endif

namespace parvelin::testing {

#if defined(_WIN32)
inline constexpr int kErrNoFile = ERROR_FILE_NOT_FOUND;  // the last element is missing
inline constexpr int kErrNoPath = ERROR_PATH_NOT_FOUND;  // a directory on the way is missing, or the path is empty
inline constexpr int kErrDenied = ERROR_ACCESS_DENIED;   // a read-only file, or a directory we may not add to
inline constexpr int kErrOpenDir = ERROR_ACCESS_DENIED;  // a directory opened as a file
inline constexpr int kErrBadName = ERROR_INVALID_NAME;   // a name no file can have, such as one with a NUL
inline constexpr int kErrExists = ERROR_FILE_EXISTS;     // a new file's name is taken
#else
inline constexpr int kErrNoFile = ENOENT;
inline constexpr int kErrNoPath = ENOENT;
inline constexpr int kErrDenied = EACCES;
inline constexpr int kErrOpenDir = EISDIR;
inline constexpr int kErrBadName = EINVAL;
inline constexpr int kErrExists = EEXIST;
#endif

}  // namespace parvelin::testing

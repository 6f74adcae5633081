// A file made new for contents that must never take the place of another
// file: a key printout written with -keyout. linux/newfile.cpp and
// windows/newfile.cpp implement it.
#pragma once

#include <string_view>

#include "parvelin/bytes.h"
#include "parvelin/result.h"

namespace parvelin::platform {

// Writes `contents` to a new file at `path`, created only if nothing at all
// has that name (O_CREAT | O_EXCL, so that not even a symbolic link is
// followed; CREATE_NEW on Windows), readable and writable by its owner
// alone (mode 0600 less the umask; on Windows, the folder's inherited
// access list), then flushes its data and its directory to disk.
//
// Errors: "open PATH: …" when the file cannot be made, the system's text
// for an existing name ("open PATH: File exists") included, and nothing
// changes; "write PATH: …" when it cannot be written or flushed, after
// which the file made here is removed again. PATH is shown as FileError
// shows it.
Result<void> WriteNewFile(std::string_view path, ByteView contents);

// Whether WriteNewFile could make a file at `path` now, as far as a look
// tells, for a job that asks its user for something first: nothing is
// made or changed. Errors: "open PATH: …" as WriteNewFile would give it
// when something has that name ("open PATH: File exists", a link that
// leads nowhere included), and when the folder it would go in is missing,
// is not a folder, or may not be searched or added to (Linux).
Result<void> CheckNewFile(std::string_view path);

}  // namespace parvelin::platform

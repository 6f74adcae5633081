// Each system's primitives under the file code that every system shares
// (files.cpp): linux/files.cpp and windows/files.cpp implement them, each
// returning 0 or the system's error code (errno, or GetLastError).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "parvelin/bytes.h"
#include "parvelin/result.h"
#include "platform/decide.h"
#include "platform/platform.h"

namespace parvelin::platform::native {

// Writes all of `data`; `done` counts what reached the file, also when a
// later write fails.
int WriteAll(NativeFile f, ByteView data, std::uint64_t& done);
// Reads up to out.size() bytes; 0 only at the end (of a file, or of a pipe
// whose writer has gone). Error: "read NAME: …".
Result<std::size_t> Read(NativeFile f, std::span<std::uint8_t> out, std::string_view name);
int Close(NativeFile f);
// Cuts or extends the file to `size` bytes.
int SetLength(NativeFile f, std::uint64_t size);
// Brings the file's data, and what the system needs to find it, to the
// disk. A file that cannot be flushed at all (a special file) counts as
// flushed.
int Flush(NativeFile f);
// Goes back to the start of the file.
int Rewind(NativeFile f);
// Starts the writeback of bytes [from, to) without waiting for it, where
// the system can.
void StartWriteback(NativeFile f, std::uint64_t from, std::uint64_t to);
// A file of our own on what standard stream or descriptor `n` stands for,
// which the caller gave by name as `path`; it shares the open file's
// position. Error: "open PATH: …".
Result<NativeFile> Duplicate(int n, std::string_view path);
// Whether making a file in a directory failed because the process may not
// add files there (as opposed to the directory's being gone, or full).
bool MayNotCreate(int err);

// The first `max` bytes of `f` (fewer at its end, or where a read fails).
Bytes ReadHead(NativeFile f, std::size_t max);
// Which file `f` is; unknown (zero) where the system cannot tell.
FileId IdOf(NativeFile f);

// The system's error codes for the decision's refusals.
#if defined(_WIN32)
inline constexpr int kPermissionDenied = 5;  // ERROR_ACCESS_DENIED
inline constexpr int kNotPermitted = 5;      // ERROR_ACCESS_DENIED
inline constexpr int kIsDirectory = 5;       // ERROR_ACCESS_DENIED: what opening one for writing gives
inline constexpr int kLoop = 1921;           // ERROR_CANT_RESOLVE_FILENAME: a name links cannot resolve
#else
inline constexpr int kPermissionDenied = 13;  // EACCES
inline constexpr int kNotPermitted = 1;       // EPERM
inline constexpr int kIsDirectory = 21;       // EISDIR
inline constexpr int kLoop = 40;              // ELOOP
#endif

// --- Gathering the facts of an output (decide.h) ----------------------------

// Looks at `path` (no descriptor name) for an output: finds where it goes
// (a path the user chose followed through its links) into `place`, holding
// its directory, and gathers the facts of what is there.
void LookAt(std::string_view path, Facts& facts, OutputPlace& place);

// Gathers what `place` leads to now, and its directory's facts, without
// opening anything but the directory: the file a path the user chose links
// to (kFollow, at open), or the entry itself (kEntry: a received name, and
// every name at publish).
enum class Follow { kFollow, kEntry };
void GatherFacts(const OutputPlace& place, Follow follow, Facts& facts);

// What only reading tells (Facts::Closer), for a received name.
void GatherCloser(const OutputPlace& place, const Guard* guard, Facts& facts);

// Whether `id` is a file the guard names (files.cpp).
bool Guarded(const Guard* guard, const FileId& id);

}  // namespace parvelin::platform::native

namespace parvelin::platform {

// A fresh name for a file of ours: ".parvelin-" and 16 random hexadecimal
// digits (from the process and the moment, should the random source fail:
// `attempt` then tells successive names apart).
std::string TempName(int attempt);

}  // namespace parvelin::platform

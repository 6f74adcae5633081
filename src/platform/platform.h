// The thin layer between the system and the operating system: console
// output, files, the process's arguments, and the operating system's error
// texts. The random source is declared in parvelin/random.h. posix/ and
// windows/ implement it; paths.cpp is the same on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "parvelin/bytes.h"
#include "parvelin/result.h"

namespace parvelin::platform {

#if defined(_WIN32)
using NativeFile = void*;  // a HANDLE; null when there is none
inline constexpr NativeFile kNoFile = nullptr;
#else
using NativeFile = int;  // a file descriptor; -1 when there is none
inline constexpr NativeFile kNoFile = -1;
#endif

// Writes UTF-8 text to standard output or standard error in one write
// (retried until complete). On a console the text appears as Unicode
// characters; redirected, the bytes go out unchanged.
//
// WriteStdout fails with "write /dev/stdout: DESCRIPTION" (that name on
// every system) when the text cannot be written whole, and when standard
// output was closed at start (ClosedAtStart in platform/process.h), with
// the system's text for a bad descriptor. WriteStderr ignores errors:
// there is nowhere left to report them.
Result<void> WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

// The operating system's description of an error code: errno on POSIX
// systems; on Windows a system error code (GetLastError), described in
// English (United States) when the system has that text, else in its
// default language, without trailing line breaks.
std::string ErrorText(int code);

// The file layer's error: "OP PATH: DESCRIPTION", with PATH exactly as the
// caller gave it, or quoted with escapes if it holds a control byte
// (QuotePath in base/text.h), and DESCRIPTION the system's text for `code`.
Error FileError(std::string_view op, std::string_view path, int code);

// A file opened for reading. Paths are taken byte for byte; one holding a
// NUL byte is refused as the system refuses an invalid argument, never cut
// short.
class InputFile {
 public:
  // Error: "open PATH: …".
  static Result<InputFile> Open(std::string_view path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  ~InputFile();

  // A regular file has a size known in advance; pipes and devices do not.
  bool regular() const { return regular_; }
  std::uint64_t size() const { return size_; }

  // Reads up to out.size() bytes; 0 only at the end. Error: "read PATH: …".
  Result<std::size_t> Read(std::span<std::uint8_t> out);
  // Reads until `out` is full or the file ends; returns the count.
  Result<std::size_t> ReadFull(std::span<std::uint8_t> out);
  // Everything from the current position to the end.
  Result<Bytes> ReadRest();
  // Goes back to the start of a regular file. Error: "read PATH: …".
  Result<void> Rewind();
  // The path as the caller gave it.
  const std::string& path() const { return path_; }
  // Closes the file before it is dropped; nothing may be read afterwards.
  // (Windows will not move another file over one that is still open.)
  void Close();

 private:
  InputFile(std::string path, NativeFile fd, bool regular, std::uint64_t size)
      : path_(std::move(path)), fd_(fd), regular_(regular), size_(size) {}

  friend class OutputFile;

  std::string path_;
  NativeFile fd_ = kNoFile;
  bool regular_ = false;
  std::uint64_t size_ = 0;
};

// Reads a whole file. Errors: "open PATH: …", "read PATH: …".
Result<Bytes> ReadFile(std::string_view path);

// A file being written that appears at its path only when complete.
//
// A regular file at the path (symbolic links followed, as a plain open
// follows them) is replaced atomically: the bytes go to a temporary file in
// the same directory, which is renamed over it on Commit (MoveFileExW on
// Windows). An existing file keeps its permission bits (on Windows its
// attributes); a new one gets 0644 less the umask (on Windows it is an
// ordinary, writable file). If the path is not writable the error is the
// one a plain open would give. Until Commit, and after any failure, the
// path is as it was and the temporary file is gone, also if the process is
// ended by SIGINT, SIGTERM or SIGHUP (on Windows by Ctrl+C, Ctrl+Break or
// the closing of its console).
//
// A path that names something other than a regular file (a terminal, a
// pipe, a device such as /dev/null or /dev/stdout, NUL or CON) is written
// directly.
class OutputFile {
 public:
  // Error: "open PATH: …".
  static Result<OutputFile> Create(std::string_view path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();  // discards unless committed

  // Error: "write PATH: …".
  Result<void> Write(ByteView data);
  // Flushes, closes and moves the file into place. Errors: "write PATH: …"
  // for a failed flush, "close PATH: …", and "open PATH: …" if the file
  // cannot be moved over the path.
  Result<void> Commit();
  // Drops what was written and leaves the path as it was.
  void Discard();
  // Whether bytes go straight to the path (a device, a pipe, or a file in a
  // directory we may not add to) instead of appearing only on Commit. Such
  // an output is emptied at the first Write or Commit, not before.
  bool direct() const { return temp_.empty(); }
  // Whether a direct output is the very file `in` reads: writing it would
  // overwrite what is still to be read.
  bool Overwrites(const InputFile& in) const;

 private:
  OutputFile() = default;

  std::string path_;    // as the caller gave it, for messages
  std::string target_;  // what the temporary file replaces; empty when writing directly
  std::string temp_;
  NativeFile fd_ = kNoFile;
  bool replaces_ = false;          // a file exists at target_
  bool truncate_pending_ = false;  // a direct regular file, still to be emptied
};

// Writes `data` to `path` through an OutputFile.
Result<void> WriteFile(std::string_view path, ByteView data);

// Paths in Windows conventions, on every platform: both \ and / separate
// elements, and a drive (C:) or UNC (\\host\share) volume name leads.
//
// The length of the path's volume name; 0 when it has none.
std::size_t VolumeNameLen(std::string_view path);
// What follows the last separator after the volume name: the whole path
// without its volume name when there is no separator, empty when the path
// ends with one.
std::string_view LastElement(std::string_view path);

// Whether Windows would take the file name `name` (one path element) for
// something other than an ordinary file of that very name: a reserved
// device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$,
// CONOUT$; in any case, alone or before an extension), a name holding ':'
// (an alternate data stream), one of <>"|?* or a control character, or a
// name ending in a dot or a blank (which Windows drops).
bool IsReservedOnWindows(std::string_view name);

// The path to write a decrypted file to when the message's own file name
// decides: the last element of `filename`, in the working directory. On
// Windows a last element that IsReservedOnWindows picks out fails with the
// open error Windows gives for an invalid name (ERROR_INVALID_NAME), so that
// a sender can reach neither a device nor a stream nor another name than
// the one written; elsewhere such names are ordinary. Error: "open NAME: …",
// NAME being that last element.
Result<std::string> ReceivedPath(std::string_view filename);

// Overwrites argument `index` of `argv` from byte `offset` to its end with
// 'x', and the same characters wherever the system shows the process's
// command line to other processes: on POSIX systems that is argv itself;
// on Windows it is the command line GetCommandLineW returns, which is
// overwritten too, along with the C runtime's wide copy of the arguments.
void HideArgument(char** argv, int index, std::size_t offset);

#if defined(_WIN32)
// wmain's arguments as UTF-8, for the rest of the system. argv() ends with
// a null pointer as main's does, and its strings may be written to (as
// HideArgument does); they live as long as this object. An argument that
// is not valid UTF-16 (an unpaired surrogate) gets U+FFFD in its place.
class Utf8Arguments {
 public:
  Utf8Arguments(int argc, wchar_t** argv);
  Utf8Arguments(const Utf8Arguments&) = delete;
  Utf8Arguments& operator=(const Utf8Arguments&) = delete;

  int argc() const { return static_cast<int>(args_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> pointers_;
};
#endif

}  // namespace parvelin::platform

// The thin layer between the system and the operating system: console
// output, files, and the operating system's error texts. The random source
// is declared in parvelin/random.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>

#include "parvelin/bytes.h"
#include "parvelin/result.h"

namespace parvelin::platform {

// Writes UTF-8 text to standard output or standard error in one write
// (retried until complete). On a console the text appears as Unicode
// characters; redirected, the bytes go out unchanged. Errors are ignored:
// there is nowhere left to report them.
void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

// The operating system's description of an error code (errno here).
std::string ErrorText(int code);

// The file layer's error: "OP PATH: DESCRIPTION", with PATH exactly as the
// caller gave it and DESCRIPTION the system's text for `code`.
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

 private:
  InputFile(std::string path, int fd, bool regular, std::uint64_t size)
      : path_(std::move(path)), fd_(fd), regular_(regular), size_(size) {}

  friend class OutputFile;

  std::string path_;
  int fd_ = -1;
  bool regular_ = false;
  std::uint64_t size_ = 0;
};

// Reads a whole file. Errors: "open PATH: …", "read PATH: …".
Result<Bytes> ReadFile(std::string_view path);

// A file being written that appears at its path only when complete.
//
// A regular file at the path (symbolic links followed, as a plain open
// follows them) is replaced atomically: the bytes go to a temporary file in
// the same directory, which is renamed over it on Commit. An existing file
// keeps its permission bits; a new one gets 0644 less the umask. If the path
// is not writable the error is the one a plain open would give. Until
// Commit, and after any failure, the path is as it was and the temporary
// file is gone, also if the process is ended by SIGINT, SIGTERM or SIGHUP.
//
// A path that names something other than a regular file (a terminal, a
// pipe, a device such as /dev/null or /dev/stdout) is written directly.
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
  int fd_ = -1;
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

}  // namespace parvelin::platform

// The thin layer between the system and the operating system: console
// output, files, the process's arguments, and the operating system's error
// texts. The random source is declared in parvelin/random.h. linux/ and
// windows/ implement it; paths.cpp is the same on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parvelin/bytes.h"
#include "parvelin/result.h"
#include "platform/decide.h"
#include "platform/fileid.h"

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

// The operating system's description of an error code: errno on Linux; on Windows a system error code (GetLastError),
// described in English (United States) when the system has that text, else in its default language, without trailing
// line breaks.
std::string ErrorText(int code);

// The file layer's error: "OP PATH: DESCRIPTION", with PATH exactly as the
// caller gave it, or quoted with escapes if it holds a character that does
// not print or a byte that is not UTF-8 (QuotePath in base/text.h), and
// DESCRIPTION the system's text for `code`.
Error FileError(std::string_view op, std::string_view path, int code);

// The descriptor a path names by its spelling alone, repeated slashes and
// "." elements aside: /dev/stdin (0), /dev/stdout (1), /dev/stderr (2),
// /dev/fd/N, /proc/self/fd/N, /proc/thread-self/fd/N and /proc/PID/fd/N
// with the process's own PID. Such a name means the open file behind that
// descriptor, used as it is (its offset, its O_APPEND); any other path,
// even one that leads to the same file, is a path. On Windows the names are
// the console's, CONIN$ (0) and CONOUT$ (1) in any case, and mean the
// standard input and output handles as they stand, redirected or not.
std::optional<int> DescriptorName(std::string_view path);

// A file opened for reading. Paths are taken byte for byte; one holding a
// NUL byte is refused as the system refuses an invalid argument, never cut
// short. A descriptor name reads that descriptor from where it stands; one
// that was closed when the process started fails with the system's error
// for a bad descriptor.
class InputFile {
 public:
  // Error: "open PATH: …".
  static Result<InputFile> Open(std::string_view path);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  ~InputFile();

  // A regular file has a size known in advance: from where reading starts
  // to its end. Pipes, sockets and devices do not.
  bool regular() const { return regular_; }
  std::uint64_t size() const { return size_; }
  // Which file it is.
  const FileId& id() const { return id_; }

  // Reads up to out.size() bytes; 0 only at the end. Error: "read PATH: …".
  Result<std::size_t> Read(std::span<std::uint8_t> out);
  // Reads until `out` is full or the file ends; returns the count.
  Result<std::size_t> ReadFull(std::span<std::uint8_t> out);
  // The path as the caller gave it.
  const std::string& path() const { return path_; }
  // Closes the file before it is dropped; nothing may be read afterwards.
  // (Windows will not move another file over one that is still open.)
  void Close();

 private:
  InputFile(std::string path, NativeFile fd, bool regular, std::uint64_t size, FileId id)
      : path_(std::move(path)), fd_(fd), regular_(regular), size_(size), id_(id) {}

  std::string path_;
  NativeFile fd_ = kNoFile;
  bool regular_ = false;
  std::uint64_t size_ = 0;
  FileId id_;
};

// What a received name must never replace, beyond the files the run rests
// on (InUseAtStart): the files named here, and any file in whose first
// `head` bytes the caller's test finds a key.
struct Guard {
  std::vector<FileId> files;
  bool (*holds_key)(ByteView head) = nullptr;
  std::size_t head = 0;
};

// Where an output goes, as its system found it: the directory held open
// (Linux), and the name there (on Windows, the whole path).
struct OutputPlace {
  bool held = false;         // found, and may be looked at again
  NativeFile dir = kNoFile;  // the directory it goes in (Linux)
  std::string dir_path;      // the same as a path, for spools
  std::string name;          // its name in dir (Linux), its whole path (Windows)
};

// An output's path, looked at once, before the job starts: a descriptor
// name is recognised, the directory the file would go in is found and held
// (so that what follows happens there even if it is moved), and what the
// path leads to is noted. Looking opens nothing else and changes nothing.
class OutputPath {
 public:
  // `guard`, for a received name, must outlive what is made of it.
  static OutputPath Look(std::string_view path, ChosenBy by = ChosenBy::kUser, const Guard* guard = nullptr);

  OutputPath(OutputPath&& other) noexcept;
  OutputPath& operator=(OutputPath&& other) noexcept;
  ~OutputPath();

  // The path as the caller gave it, for messages.
  const std::string& path() const { return path_; }
  // Whether it is the process's standard output itself: descriptor 1, or a
  // descriptor name on the same file.
  bool IsStandardOutput() const;
  // Where bytes kept aside for this output go: beside it, on the same
  // disk, when it will be a file of its own there (it is a regular file or
  // nothing yet) and the process may make files in its directory; else
  // SpoolDirectory().
  std::string ScratchDirectory() const;

 private:
  friend class OutputFile;
  OutputPath() = default;

  std::string path_;
  const Guard* guard_ = nullptr;
  Facts facts_;                    // as the look found them
  std::optional<int> descriptor_;  // DescriptorName's number
  OutputPlace place_;
};

// A file being written, the way Decide chose (decide.h): a new file or a
// replacement is written to a file of its own, which takes the path on
// Commit, whole and durably, and until then leaves the path as it was,
// whatever ends the process; a file in place is overwritten from its start
// (Reserve comes first); a descriptor, FIFO or device is written as it
// stands, nothing truncated or flushed. A replacement keeps the replaced
// file's attributes but for the bits the verdict takes off. The name is
// looked at again just before the file takes it (Policy::recheck).
class OutputFile {
 public:
  // Decides how `target` is written, from what it leads to now, and opens
  // it. Errors: "open PATH: …", the system's or the decision's refusal.
  static Result<OutputFile> Create(OutputPath target);
  static Result<OutputFile> Create(std::string_view path, ChosenBy by = ChosenBy::kUser) {
    return Create(OutputPath::Look(path, by));
  }

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();  // discards unless committed

  const std::string& path() const { return path_; }
  // Whether nothing written reaches the path before Commit: a new file or
  // a replacement.
  bool Atomic() const { return step_ == Verdict::Step::kWriteNew || step_ == Verdict::Step::kReplace; }
  // Whether an existing file is overwritten in place (Reserve first).
  bool InPlace() const { return step_ == Verdict::Step::kInPlace; }
  // The file the bytes go straight to (in place, a descriptor, a FIFO or a
  // device); unknown when they go to a file of their own.
  const FileId& id() const { return id_; }

  // In place, before any Write: makes sure `size` bytes will fit (the space
  // reserved where the filesystem can, and the file-size limit; on Windows,
  // FAT's 4 GiB) while the file is untouched. Error: "write PATH: …".
  // Nothing otherwise.
  Result<void> Reserve(std::uint64_t size);
  // Error: "write PATH: …"; in place once the file has been changed,
  // "write PATH: … (output incomplete)".
  Result<void> Write(ByteView data);
  // Completes the output: a file of its own is flushed and takes the path,
  // and the directory is flushed; a file written in place is cut to what
  // was written and flushed; the others are only closed. Errors: "write
  // PATH: …" for a failed flush, "close PATH: …", and "open PATH: …" if
  // the file cannot take the path, refusals included.
  Result<void> Commit();
  // Drops what was written and leaves the path as it was.
  void Discard();

 private:
  OutputFile() = default;

  // Decides, gathering the facts the decision asks for.
  Verdict Settle(Facts& facts);
  // Carries out `verdict`, once the path's file is open (`opened`, with
  // the facts from it) where the verdict needs one.
  Result<void> Carry(Verdict verdict);
  // The name, just before the file takes it (Policy::recheck): the refusal,
  // or none; a file that has come there meanwhile is the one replaced.
  std::optional<Error> Recheck();

  // Each system's own steps:
  // - opens the existing file as a plain open for writing would (no
  //   truncation), into old_ (a regular file) or fd_, and sets `facts` from
  //   the open file. Returns 0 or the system's error code.
  int OpenExisting(Facts& facts);
  // - makes the file of our own that takes the path on Commit, in its
  //   directory, into fd_. Returns 0 or the system's error code.
  int CreateReplacement();
  // - takes `bits` off the file written in place (on Windows, marks a
  //   received file as coming from elsewhere). Returns 0 or the error.
  int TakeOff(std::uint32_t bits);
  // - moves the file of our own into place, once its data is flushed.
  Result<void> CommitReplacement();
  // The file has taken its name: by a link (a new file), or by a rename
  // over another.
  enum class Took { kLinked, kRenamed };
  Result<void> Published(Took took);

  std::string path_;  // as the caller gave it, for messages
  const Guard* guard_ = nullptr;
  Facts facts_;  // what the decision was made on
  Verdict::Step step_ = Verdict::Step::kAsIs;
  std::uint32_t take_off_ = 0;  // the verdict's
  OutputPlace place_;
  FileId id_;        // the file the bytes go straight to
  FileId replaced_;  // the file a replacement replaces
  NativeFile fd_ = kNoFile;
  NativeFile old_ = kNoFile;  // the file being replaced, whose attributes pass on
  std::string temp_;          // a temporary name of the file's, while it has one
  bool anonymous_ = false;    // the file has no name until Commit
  std::uint32_t keep_ = 0;    // the attributes a replacement keeps (Windows)
  std::uint64_t written_ = 0;
  std::uint64_t writeback_ = 0;  // writeback started up to here
};

// A file with no name in any directory, for bytes kept aside during a run:
// nothing of it outlives the process, however it ends. Not flushed. (On
// Windows it has a name, but no one else can open it, and the system
// deletes it when it is closed.)
class AnonymousFile {
 public:
  // A new, empty one in the directory `dir`. Error: "open DIR: …".
  static Result<AnonymousFile> Create(std::string_view dir);

  AnonymousFile(AnonymousFile&& other) noexcept;
  AnonymousFile& operator=(AnonymousFile&& other) noexcept;
  ~AnonymousFile();

  // Appends. Error: "write DIR: …".
  Result<void> Write(ByteView data);
  // Goes back to the start. Error: "read DIR: …".
  Result<void> Rewind();
  // Reads up to out.size() bytes; 0 only at the end. Error: "read DIR: …".
  Result<std::size_t> Read(std::span<std::uint8_t> out);

 private:
  AnonymousFile(std::string dir, NativeFile fd) : dir_(std::move(dir)), fd_(fd) {}

  std::string dir_;
  NativeFile fd_ = kNoFile;
};

// The directory for bytes kept aside when no output's directory takes
// them: $TMPDIR when it is set and not empty, else /var/tmp, which is on
// disk by convention (/tmp often lives in memory). On Windows, the user's
// temporary folder.
std::string SpoolDirectory();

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
// Whether `name` is one of those device names.
bool IsDeviceNameOnWindows(std::string_view name);

// The longest received name taken for an output: PATH_MAX, the longest
// path the system takes, terminator included.
inline constexpr std::uint64_t kMaxReceivedName = 4096;

// How a received name too long to take is shown in its error: its longest
// beginning that ends between two characters (a byte that is not UTF-8
// counting as one) and whose shown form (QuotePath), quotes and escapes
// and all, is at most kMaxReceivedName bytes, marked with "…". A name that
// prints as it is shows up to its first 4096 bytes; a quoted one, fewer.
std::string CutReceivedName(std::string_view filename);

// The path to write a decrypted file to when the message's own file name
// decides: the last element of `filename`, in the working directory.
// `length` is the name's full length, of which `filename` may hold only the
// first kMaxReceivedName bytes: a longer one fails with the open error the
// system gives for a name too long, the name shown cut by CutReceivedName.
// On Windows a last element that IsReservedOnWindows picks out fails with
// the open error Windows gives for an invalid name (ERROR_INVALID_NAME), so
// that a sender can reach neither a device nor a stream nor another name
// than the one written; elsewhere such names are ordinary. Error: "open NAME: …", NAME being that last element.
Result<std::string> ReceivedPath(std::string_view filename, std::uint64_t length);

// Overwrites argument `index` of `argv` from byte `offset` to its end with
// 'x', and the same characters wherever the system shows the process's
// command line to other processes: on Linux that is argv itself;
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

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

// Which file an open file or a name is: its device and inode (on Windows,
// its volume's serial number and its file ID). Zero where it has none.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool known() const { return device != 0 || file != 0; }
  friend bool operator==(const FileId&, const FileId&) = default;
};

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

// Who chose an output's path: the user (-o, or the input's path and the
// suffix), or the sender of the message (the name its record carries,
// taken in the working directory). A sender's name is held to the
// stricter rules (OutputFile).
enum class NamedBy { kUser, kSender };

// What a name the sender chose must never replace, beyond the files the run
// rests on (InUseAtStart): files the caller names, and any file whose first
// kGuardHead bytes the caller's test finds a key in.
struct Guard {
  std::vector<FileId> files;
  bool (*holds_key)(ByteView head) = nullptr;
};
inline constexpr std::size_t kGuardHead = 64 * 1024 + 1;

// What an output's path names, as the decision of OutputFile::Create sees
// it.
enum class Named {
  kNothing,           // no file of that name: a new one is made
  kRegular,           // an existing regular file
  kDirectory,         // a directory
  kFifo,              // a FIFO or a socket
  kDevice,            // a terminal or another device
  kLink,              // a symbolic link, under a name the sender chose
  kMagicLink,         // a path whose resolution passes through a /proc magic
                      // link (any other spelling of an open file than
                      // DescriptorName's)
  kDescriptor,        // a descriptor of ours, by its spelling (DescriptorName)
  kClosedDescriptor,  // the same, closed when the process started or when
                      // the command line named it (NamedButClosed)
  kUnreachable,       // no file can be reached by it: the directory is missing,
                      // or closed to us, or no file can have the name
};

// An output's path, looked at once: a descriptor name is recognised, and
// the directory the file would go in is found and held on to (on Linux,
// opened, so that what follows happens there even if the directory is
// moved). Looking opens nothing else and changes nothing.
class OutputPath {
 public:
  // `guard`, for a name the sender chose, must outlive what is made of it.
  static OutputPath Look(std::string_view path, NamedBy by = NamedBy::kUser, const Guard* guard = nullptr);

  OutputPath(OutputPath&& other) noexcept;
  OutputPath& operator=(OutputPath&& other) noexcept;
  ~OutputPath();

  // The path as the caller gave it, for messages.
  const std::string& path() const { return path_; }
  // What the path named when it was looked at; OutputFile::Create looks
  // again, since it may have changed meanwhile.
  Named named() const { return named_; }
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
  // Each system's own look at a path that is no descriptor name: its
  // directory, its name there, and what that is.
  void LookAtPath();

  std::string path_;
  NamedBy by_ = NamedBy::kUser;
  const Guard* guard_ = nullptr;
  Named named_ = Named::kUnreachable;
  std::optional<int> descriptor_;  // DescriptorName's number
  NativeFile dir_ = kNoFile;       // the directory it goes in (Linux)
  std::string dir_path_;           // the same as a path, for messages and spools
  std::string name_;               // its name in dir_ (Linux), its whole path (Windows)
  int error_ = 0;                  // why it is unreachable: the system's error code, if known
};

// A file being written.
//
// A regular file (new, or an existing one replaced) is written to a file of
// its own, which takes the path on Commit, whole (a replacement). An
// existing file we may write in a directory where no file may be made is
// overwritten in place from its start (Reserve comes first). A terminal,
// pipe, socket, device or descriptor is written straight out; a descriptor
// through the open file as it stands, its offset and O_APPEND, and nothing
// is truncated or flushed.
//
// What may be written, by who named the path:
// - Any path: a file is foreign when its directory is sticky and others may
//   write in it, and its owner is neither the process's user nor the
//   directory's (the kernel's protected_regular=2 rule). A foreign FIFO or
//   regular file is refused, "open PATH: Permission denied", whatever the
//   kernel is set to do. A path whose resolution passes through a /proc
//   magic link is refused, "open PATH: Too many levels of symbolic links".
//   An existing target other than a descriptor is opened as a plain open
//   with O_CREAT (no O_EXCL) would open it, so that the kernel's
//   protected_fifos and protected_regular apply.
// - A name the sender chose: an existing FIFO, socket or device is
//   refused, "open NAME: Permission denied", without being opened; so is a
//   symbolic link ("too many levels of symbolic links"). A file the run
//   rests on (InUseAtStart), one the guard names, or one whose first bytes
//   hold a key by the guard's test, is never replaced: "open NAME: in use
//   by this run or holds a key; name the output with -o", checked when the
//   output is opened and again, by device and inode, when it is published.
//   Nothing of the sender's becomes executable: a replacement takes the old
//   mode less every execute, set-user-ID, set-group-ID and sticky bit
//   (& ~07111) and the old access ACL less every execute permission; a
//   file written in place first has those bits cleared, or, where the
//   process may not (it is not the owner), is refused, "open NAME:
//   Operation not permitted", before a byte changes. On Windows a received
//   file is marked as coming from elsewhere (a Zone.Identifier stream,
//   ZoneId=3).
//
// A replacement: an existing file (through links, when followed) keeps its
// permission bits except set-user-ID and set-group-ID (and, under a name
// the sender chose, the rest above), its owner where the process may set
// it, and its extended attributes that the process may set (user.*, the
// access ACL, the security label; never security.capability). A new file
// gets 0644 less the umask and the directory's default ACL. No other user
// can open it while it is written. On Commit its data reaches the disk
// before it takes the path, and the directory after; a new file is linked
// to its name, which never replaces anything (a file that appeared there
// meanwhile is looked at by the rules above and replaced). Until Commit,
// and after any failure, the path is as it was and nothing is left behind,
// whatever ends the process: the file has no name (a private temporary name
// where the filesystem has no unnamed files, removed on every signal whose
// default action ends the process, but SIGKILL). Only a SIGKILL in the
// instant between linking a replacement under a private name and renaming
// it over the path leaves a copy, ".parvelin-" and 16 hexadecimal digits
// and ".tmp", readable by the owner only. Everything happens through the
// directory as it was looked at: moving it meanwhile moves the output with
// it. Hard links to the replaced file keep the old contents, as with any
// file replaced by renaming.
//
// On Windows the file has a temporary name beside the path, but is shared
// with no one and marked for deletion, so that no other process can open it
// and it goes however the process ends; Commit flushes it, takes the mark
// back and moves it into place (ReplaceFileW, which keeps the replaced
// file's access list and attributes; MoveFileExW, write-through, for a new
// file), an instant that Ctrl+C, Ctrl+Break and the closing of the console
// wait out. The directory cannot be moved while the file is open in it.
//
// If the path is not writable the error is the one a plain open would give.
class OutputFile {
 public:
  // Decides how `target` is written, from what it names now and who named
  // it, and opens it. Errors: "open PATH: …", and the refusals above; for a
  // symbolic link under a name the sender chose, the system's text for too
  // many levels of links (on Windows, for a name that links cannot resolve,
  // ERROR_CANT_RESOLVE_FILENAME; a junction counts as a link).
  static Result<OutputFile> Create(OutputPath target);
  static Result<OutputFile> Create(std::string_view path, NamedBy by = NamedBy::kUser) {
    return Create(OutputPath::Look(path, by));
  }

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();  // discards unless committed

  const std::string& path() const { return path_; }
  // Whether nothing written reaches the path before Commit (a replacement).
  bool Atomic() const { return kind_ == Kind::kReplace; }
  // Whether an existing file is overwritten in place (Reserve first).
  bool InPlace() const { return kind_ == Kind::kInPlace; }
  // Which file is written, where the bytes go straight to one (in place, a
  // descriptor, a device); unknown for a replacement.
  const FileId& id() const { return id_; }

  // In place, before any Write: makes sure `size` bytes will fit (the space
  // reserved where the filesystem can, and the file-size limit; on Windows,
  // FAT's 4 GiB) while the file is untouched. Error: "write PATH: …".
  // Nothing otherwise.
  Result<void> Reserve(std::uint64_t size);
  // Error: "write PATH: …"; in place once the file has been changed,
  // "write PATH: … (output incomplete)".
  Result<void> Write(ByteView data);
  // Completes the output: a replacement is flushed and moved into place; a
  // file written in place is cut to what was written and flushed; the
  // others are only closed. Errors: "write PATH: …" for a failed flush,
  // "close PATH: …", and "open PATH: …" if the file cannot take the path.
  Result<void> Commit();
  // Drops what was written and leaves the path as it was (a replacement).
  void Discard();

 private:
  // How the bytes go: the decision Create makes.
  enum class Kind { kReplace, kDirect, kDescriptor, kInPlace };

  // What the path names, and the facts the decision rests on.
  struct Found {
    Named named = Named::kNothing;
    FileId id;             // an existing file's
    bool foreign = false;  // another user's in a sticky directory (see above)
  };

  OutputFile() = default;

  // The rules above, for what `found` says the path names now: the refusal,
  // or none. Reads the start of an existing file under a name the sender
  // chose, for the guard's test.
  std::optional<Error> Refusal(const Found& found);

  // Each system's own steps, under the decision that files.cpp makes:
  // - Classify looks at what the path names now, without opening it.
  //   Errors: "open PATH: …" for a path that reaches nothing, and for what
  //   no open may write (a directory; a link under a sender's name).
  Result<Found> Classify();
  // - OpenExisting opens the file Classify found as a plain open for
  //   writing would (no truncation): a regular file into old_, anything
  //   else into fd_, and says what it opened. Errors: "open PATH: …".
  Result<Found> OpenExisting();
  // - ReadExisting gives the first kGuardHead bytes of the regular file
  //   Classify found, when it can be read and is still that file (`id`).
  std::optional<Bytes> ReadExisting(const FileId& id);
  // - Disarm takes from the file written in place, under a sender's name,
  //   what would let its contents run: every execute, set-user-ID,
  //   set-group-ID and sticky bit (on Windows it marks the file as coming
  //   from elsewhere). Returns 0 or the error.
  int Disarm();
  // - CreateReplacement makes the file of our own that takes the path on
  //   Commit, in the directory the path leads to, into fd_. Returns 0 or
  //   the system's error code.
  int CreateReplacement();
  // - CommitReplacement moves it into place, once its data is flushed.
  Result<void> CommitReplacement();
  // Linux's steps of CommitReplacement: another look at the name before a
  // rename takes it, and what follows once the file has its name.
  std::optional<Error> Retake();
  Result<void> Published(bool renamed);

  std::string path_;  // as the caller gave it, for messages
  NamedBy by_ = NamedBy::kUser;
  const Guard* guard_ = nullptr;
  Named named_ = Named::kUnreachable;  // what the look found
  int look_error_ = 0;                 // and why it found nothing, if it knows
  Kind kind_ = Kind::kDirect;
  FileId id_;  // the file written straight to, or the one replaced
  NativeFile fd_ = kNoFile;
  NativeFile dir_ = kNoFile;  // the directory the file goes in (Linux)
  NativeFile old_ = kNoFile;  // the file being replaced, whose attributes pass on
  std::string name_;          // where it goes: its name in dir_ (Linux), its whole path (Windows)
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

// What files do the same way on every system, built on each system's own
// opening, replacing and discarding, and its primitives (native.h):
// reading, writing, outputs written straight out or in place, files kept
// aside, and the names of files of ours.
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "base/hexdigit.h"
#include "base/text.h"
#include "parvelin/random.h"
#include "platform/native.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace parvelin::platform {

Error FileError(std::string_view op, std::string_view path, int code) {
  std::string text(op);
  text += ' ';
  text += QuotePath(path);
  text += ": ";
  text += ErrorText(code);
  return Error(std::move(text));
}

InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), regular_(other.regular_), size_(other.size_), id_(other.id_) {
  other.fd_ = kNoFile;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    regular_ = other.regular_;
    size_ = other.size_;
    id_ = other.id_;
    other.fd_ = kNoFile;
  }
  return *this;
}

InputFile::~InputFile() { Close(); }

Result<std::size_t> InputFile::Read(std::span<std::uint8_t> out) { return native::Read(fd_, out, path_); }

void InputFile::Close() {
  if (fd_ != kNoFile) {
    native::Close(std::exchange(fd_, kNoFile));
  }
}

Result<std::size_t> InputFile::ReadFull(std::span<std::uint8_t> out) {
  std::size_t used = 0;
  while (used < out.size()) {
    auto n = Read(out.subspan(used));
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      break;
    }
    used += *n;
  }
  return used;
}

Bytes native::ReadHead(NativeFile f, std::size_t max) {
  Bytes head(max);
  std::size_t got = 0;
  while (got < head.size()) {
    auto n = Read(f, std::span(head).subspan(got), "");
    if (!n || *n == 0) {
      break;
    }
    got += *n;
  }
  head.resize(got);
  return head;
}

OutputPath OutputPath::Look(std::string_view path, NamedBy by, const Guard* guard) {
  OutputPath out;
  out.path_ = std::string(path);
  out.by_ = by;
  out.guard_ = guard;
  if (const auto n = DescriptorName(path); n && by == NamedBy::kUser) {
    out.descriptor_ = *n;
    out.named_ = NamedButClosed(*n) ? Named::kClosedDescriptor : Named::kDescriptor;
    return out;
  }
  out.LookAtPath();
  return out;
}

OutputPath::OutputPath(OutputPath&& other) noexcept { *this = std::move(other); }

OutputPath& OutputPath::operator=(OutputPath&& other) noexcept {
  if (this != &other) {
    if (dir_ != kNoFile) {
      native::Close(dir_);
    }
    path_ = std::move(other.path_);
    by_ = other.by_;
    guard_ = other.guard_;
    named_ = other.named_;
    descriptor_ = other.descriptor_;
    dir_ = std::exchange(other.dir_, kNoFile);
    dir_path_ = std::move(other.dir_path_);
    name_ = std::move(other.name_);
    error_ = other.error_;
  }
  return *this;
}

OutputPath::~OutputPath() {
  if (dir_ != kNoFile) {
    native::Close(dir_);
  }
}

namespace {

// The refusal of a file the run rests on or that holds a key, under a name
// the sender chose.
Error InUseError(std::string_view path) {
  return Error("open " + QuotePath(path) + ": in use by this run or holds a key; name the output with -o");
}

}  // namespace

std::optional<Error> OutputFile::Refusal(const Found& found) {
  const bool sender = by_ == NamedBy::kSender;
  switch (found.named) {
    case Named::kFifo:
      if (sender || found.foreign) {
        return FileError("open", path_, native::kPermissionDenied);
      }
      return std::nullopt;
    case Named::kDevice:
      if (sender) {
        return FileError("open", path_, native::kPermissionDenied);
      }
      return std::nullopt;
    case Named::kRegular:
      if (sender) {
        bool in_use = InUseAtStart(found.id);
        if (guard_ != nullptr) {
          for (const FileId& id : guard_->files) {
            in_use = in_use || (id.known() && id == found.id);
          }
          if (!in_use && guard_->holds_key != nullptr) {
            const std::optional<Bytes> head = ReadExisting(found.id);
            in_use = head && guard_->holds_key(*head);
          }
        }
        if (in_use) {
          return InUseError(path_);
        }
      }
      if (found.foreign) {
        return FileError("open", path_, native::kPermissionDenied);
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The decision, the same on every system: what the path names now, and who
// named it, decide how its bytes go.
Result<OutputFile> OutputFile::Create(OutputPath target) {
  OutputFile out;
  out.path_ = target.path_;
  if (target.descriptor_) {
    auto fd = native::Duplicate(*target.descriptor_, out.path_);
    if (!fd) {
      return fd.error();
    }
    out.fd_ = *fd;
    out.kind_ = Kind::kDescriptor;
    out.id_ = native::IdOf(out.fd_);
    return out;
  }
  out.by_ = target.by_;
  out.guard_ = target.guard_;
  out.named_ = target.named_;
  out.look_error_ = target.error_;
  out.dir_ = std::exchange(target.dir_, kNoFile);
  out.name_ = target.name_;
  // Looked at before it is opened, so that a refused FIFO or device never
  // sees an open; and looked at again once it is, in case it changed.
  auto found = out.Classify();
  if (!found) {
    return found.error();
  }
  if (auto refused = out.Refusal(*found)) {
    return *refused;
  }
  if (found->named != Named::kNothing) {
    auto opened = out.OpenExisting();
    if (!opened) {
      return opened.error();
    }
    if (opened->id != found->id || opened->named != found->named) {
      if (auto refused = out.Refusal(*opened)) {
        out.Discard();
        return *refused;
      }
    }
    found = std::move(opened);
    out.id_ = found->id;
  }
  switch (found->named) {
    case Named::kFifo:
    case Named::kDevice:
      // A terminal, pipe, socket or device is written as it is.
      out.kind_ = Kind::kDirect;
      return out;
    case Named::kRegular:
    case Named::kNothing:
      break;
    default:
      // Classify has refused the others.
      return FileError("open", out.path_, native::kNotAFile);
  }
  if (const int err = out.CreateReplacement(); err != 0) {
    if (found->named == Named::kRegular && native::MayNotCreate(err)) {
      // A writable file in a directory we may not add to: the only way to
      // write it is in place, as a plain open would. Nothing of the
      // sender's may run from it.
      out.kind_ = Kind::kInPlace;
      out.fd_ = std::exchange(out.old_, kNoFile);
      if (out.by_ == NamedBy::kSender) {
        if (const int denied = out.Disarm(); denied != 0) {
          out.Discard();
          return FileError("open", out.path_, denied);
        }
      }
      return out;
    }
    return FileError("open", out.path_, err);
  }
  out.kind_ = Kind::kReplace;
  return out;
}

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    Discard();
    path_ = std::move(other.path_);
    kind_ = other.kind_;
    fd_ = std::exchange(other.fd_, kNoFile);
    dir_ = std::exchange(other.dir_, kNoFile);
    old_ = std::exchange(other.old_, kNoFile);
    name_ = std::move(other.name_);
    temp_ = std::exchange(other.temp_, std::string());
    anonymous_ = other.anonymous_;
    keep_ = other.keep_;
    by_ = other.by_;
    guard_ = other.guard_;
    named_ = other.named_;
    look_error_ = other.look_error_;
    id_ = other.id_;
    written_ = other.written_;
    writeback_ = other.writeback_;
  }
  return *this;
}

OutputFile::~OutputFile() { Discard(); }

namespace {

// The error of a write to `path`; once a file written in place has changed,
// it says so.
constexpr bool kIncomplete = true;
Error WriteError(std::string_view path, int code, bool incomplete) {
  const Error err = FileError("write", path, code);
  return incomplete ? Error(err.text() + " (output incomplete)") : err;
}

// The writeback of an output is started while it is written, a window at a
// time, without waiting for it: the flush at the end then waits only for
// the tail. (Waiting a window behind as well, to bound what is dirty,
// stalled the writer for nothing: the system bounds dirty memory itself.)
constexpr std::uint64_t kWritebackWindow = std::uint64_t{8} << 20;

}  // namespace

Result<void> OutputFile::Write(ByteView data) {
  if (const int err = native::WriteAll(fd_, data, written_); err != 0) {
    return WriteError(path_, err, kind_ == Kind::kInPlace && written_ > 0);
  }
  if ((kind_ == Kind::kReplace || kind_ == Kind::kInPlace) && written_ - writeback_ >= kWritebackWindow) {
    native::StartWriteback(fd_, writeback_, written_);
    writeback_ = written_;
  }
  return {};
}

Result<void> OutputFile::Commit() {
  switch (kind_) {
    case Kind::kDirect:
    case Kind::kDescriptor:
      if (const int err = native::Close(std::exchange(fd_, kNoFile)); err != 0) {
        return FileError("close", path_, err);
      }
      return {};
    case Kind::kInPlace: {
      // The final length last, then everything to the disk.
      int err = native::SetLength(fd_, written_);
      if (err == 0) {
        err = native::Flush(fd_);
      }
      const NativeFile f = std::exchange(fd_, kNoFile);
      if (err != 0) {
        native::Close(f);
        return WriteError(path_, err, kIncomplete);
      }
      if (const int closed = native::Close(f); closed != 0) {
        return FileError("close", path_, closed);
      }
      return {};
    }
    case Kind::kReplace:
      break;
  }
  // The data reaches the disk before the file takes the path.
  if (const int err = native::Flush(fd_); err != 0) {
    Discard();
    return FileError("write", path_, err);
  }
  return CommitReplacement();
}

std::string TempName(int attempt) {
  std::array<std::uint8_t, 8> r{};
  if (!SystemRandom().Read(r)) {
    // Names need only differ: a clash is found by the create and retried.
    static const int here = 0;
    const auto v = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                   reinterpret_cast<std::uintptr_t>(&here) ^ static_cast<std::uint64_t>(attempt);
    std::memcpy(r.data(), &v, sizeof v);
  }
  std::string digits(2 * r.size(), '\0');
  EncodeHexTo(r, digits);
  return ".parvelin-" + digits + ".tmp";
}

AnonymousFile::AnonymousFile(AnonymousFile&& other) noexcept
    : dir_(std::move(other.dir_)), fd_(std::exchange(other.fd_, kNoFile)) {}

AnonymousFile& AnonymousFile::operator=(AnonymousFile&& other) noexcept {
  if (this != &other) {
    if (fd_ != kNoFile) {
      native::Close(fd_);
    }
    dir_ = std::move(other.dir_);
    fd_ = std::exchange(other.fd_, kNoFile);
  }
  return *this;
}

AnonymousFile::~AnonymousFile() {
  if (fd_ != kNoFile) {
    native::Close(fd_);
  }
}

Result<void> AnonymousFile::Write(ByteView data) {
  std::uint64_t done = 0;
  if (const int err = native::WriteAll(fd_, data, done); err != 0) {
    return FileError("write", dir_, err);
  }
  return {};
}

Result<void> AnonymousFile::Rewind() {
  if (const int err = native::Rewind(fd_); err != 0) {
    return FileError("read", dir_, err);
  }
  return {};
}

Result<std::size_t> AnonymousFile::Read(std::span<std::uint8_t> out) { return native::Read(fd_, out, dir_); }

}  // namespace parvelin::platform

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

bool native::Guarded(const Guard* guard, const FileId& id) {
  if (guard == nullptr || !id.known()) {
    return false;
  }
  for (const FileId& file : guard->files) {
    if (file == id) {
      return true;
    }
  }
  return false;
}

OutputPath OutputPath::Look(std::string_view path, ChosenBy by, const Guard* guard) {
  OutputPath out;
  out.path_ = std::string(path);
  out.guard_ = guard;
  out.facts_.path = out.path_;
  out.facts_.by = by;
  if (const auto n = DescriptorName(path); n && by == ChosenBy::kUser) {
    out.descriptor_ = *n;
    out.facts_.leads = NamedButClosed(*n) ? Leads::kClosedDescriptor : Leads::kDescriptor;
    return out;
  }
  // A name the decision refuses as it stands is not looked at.
  if (Decide(out.facts_).step == Verdict::Step::kLook) {
    native::LookAt(path, out.facts_, out.place_);
  }
  return out;
}

OutputPath::OutputPath(OutputPath&& other) noexcept { *this = std::move(other); }

OutputPath& OutputPath::operator=(OutputPath&& other) noexcept {
  if (this != &other) {
    if (place_.dir != kNoFile) {
      native::Close(place_.dir);
    }
    path_ = std::move(other.path_);
    guard_ = other.guard_;
    facts_ = std::move(other.facts_);
    descriptor_ = other.descriptor_;
    place_ = std::move(other.place_);
    other.place_.dir = kNoFile;
  }
  return *this;
}

OutputPath::~OutputPath() {
  if (place_.dir != kNoFile) {
    native::Close(place_.dir);
  }
}

Verdict OutputFile::Settle(Facts& facts) {
  for (;;) {
    const Verdict verdict = Decide(facts);
    switch (verdict.step) {
      case Verdict::Step::kLook:
        native::GatherFacts(place_, facts.by == ChosenBy::kUser ? native::Follow::kFollow : native::Follow::kEntry,
                            facts);
        facts.key_file = native::Guarded(guard_, facts.id);
        facts.in_use = InUseAtStart(facts.id);
        break;
      case Verdict::Step::kLookCloser:
        native::GatherCloser(place_, guard_, facts);
        break;
      default:
        return verdict;
    }
  }
}

Result<OutputFile> OutputFile::Create(OutputPath target) {
  OutputFile out;
  out.path_ = std::move(target.path_);
  out.guard_ = target.guard_;
  out.facts_ = std::move(target.facts_);
  out.place_ = std::move(target.place_);
  target.place_.dir = kNoFile;
  if (target.descriptor_) {
    auto fd = native::Duplicate(*target.descriptor_, out.path_);
    if (!fd) {
      return fd.error();
    }
    out.fd_ = *fd;
    out.id_ = native::IdOf(out.fd_);
    return out;
  }
  // Looked at again now: it may have changed since the look.
  if (out.place_.held) {
    out.facts_.leads = Leads::kNotLooked;
    out.facts_.closer.reset();
  }
  if (auto r = out.Carry(out.Settle(out.facts_)); !r) {
    out.Discard();
    return r.error();
  }
  return out;
}

Result<void> OutputFile::Carry(Verdict verdict) {
  if (verdict.step == Verdict::Step::kRefuse) {
    return *verdict.refusal;
  }
  if (verdict.step != Verdict::Step::kWriteNew && fd_ == kNoFile && old_ == kNoFile) {
    // Opened as a plain open would, so that the system's own checks apply;
    // and looked at again once it is, in case it changed.
    Facts opened = facts_;
    if (const int err = OpenExisting(opened); err != 0) {
      return FileError("open", path_, err);
    }
    if (opened.leads != facts_.leads || opened.id != facts_.id) {
      opened.closer.reset();
      facts_ = std::move(opened);
      return Carry(Settle(facts_));
    }
    facts_ = std::move(opened);
  }
  step_ = verdict.step;
  take_off_ = verdict.take_off;
  switch (verdict.step) {
    case Verdict::Step::kAsIs:
      id_ = facts_.id;
      return {};
    case Verdict::Step::kInPlace:
      fd_ = std::exchange(old_, kNoFile);
      id_ = facts_.id;
      if (const int err = TakeOff(take_off_); err != 0) {
        return FileError("open", path_, err);
      }
      return {};
    case Verdict::Step::kWriteNew:
    case Verdict::Step::kReplace:
      replaced_ = verdict.step == Verdict::Step::kReplace ? facts_.id : FileId{};
      if (const int err = CreateReplacement(); err != 0) {
        if (!native::MayNotCreate(err)) {
          return FileError("open", path_, err);
        }
        // The directory takes no new file: a fact the decision weighs.
        facts_.add_error = err;
        return Carry(Decide(facts_));
      }
      return {};
    default:
      return FileError("open", path_, native::kPermissionDenied);
  }
}

std::optional<Error> OutputFile::Recheck() {
  if (kPolicy.recheck == Recheck::kReceivedNames && facts_.by != ChosenBy::kSender) {
    return std::nullopt;
  }
  Facts now;
  now.path = facts_.path;
  now.by = facts_.by;
  native::GatherFacts(place_, native::Follow::kEntry, now);
  if (replaced_.known() && now.id == replaced_) {
    return std::nullopt;
  }
  now.key_file = native::Guarded(guard_, now.id);
  now.in_use = InUseAtStart(now.id);
  Verdict verdict = Settle(now);
  if (verdict.step == Verdict::Step::kRefuse) {
    return verdict.refusal;
  }
  // Whatever is there now is what the file replaces.
  replaced_ = now.id;
  if (verdict.step == Verdict::Step::kReplace) {
    take_off_ = verdict.take_off;
  }
  return std::nullopt;
}

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    Discard();
    path_ = std::move(other.path_);
    guard_ = other.guard_;
    facts_ = std::move(other.facts_);
    step_ = other.step_;
    take_off_ = other.take_off_;
    place_ = std::move(other.place_);
    other.place_.dir = kNoFile;
    id_ = other.id_;
    replaced_ = other.replaced_;
    fd_ = std::exchange(other.fd_, kNoFile);
    old_ = std::exchange(other.old_, kNoFile);
    temp_ = std::exchange(other.temp_, std::string());
    anonymous_ = other.anonymous_;
    keep_ = other.keep_;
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
    return WriteError(path_, err, InPlace() && written_ > 0);
  }
  if (step_ != Verdict::Step::kAsIs && written_ - writeback_ >= kWritebackWindow) {
    native::StartWriteback(fd_, writeback_, written_);
    writeback_ = written_;
  }
  return {};
}

Result<void> OutputFile::Commit() {
  switch (step_) {
    case Verdict::Step::kAsIs:
      if (const int err = native::Close(std::exchange(fd_, kNoFile)); err != 0) {
        return FileError("close", path_, err);
      }
      return {};
    case Verdict::Step::kInPlace: {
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
    default:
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

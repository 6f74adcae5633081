// The decision of how an output is written, the same on every system: the
// rules in the order they apply, each a few lines over the facts.
#include "platform/decide.h"

#include "base/text.h"
#include "platform/native.h"
#include "platform/process.h"

namespace parvelin::platform {
namespace {

Verdict Step(Verdict::Step step, std::uint32_t take_off = 0) { return Verdict{step, take_off, std::nullopt}; }

Verdict Refuse(Error why) { return Verdict{Verdict::Step::kRefuse, 0, std::move(why)}; }

Verdict Refuse(const Facts& f, int code) { return Refuse(FileError("open", f.path, code)); }

// Another user's trap: in a sticky directory that others may write to, a
// file that is neither the process's user's nor the directory's owner's
// (the kernel's protected_fifos and protected_regular rule, applied
// whatever they are set to).
bool Foreign(const Facts& f) { return f.sticky_shared && !f.owned && !f.dir_owner; }

// A name that a later "rm *" would take for an option, or that hides from
// "ls": a start-up file such as .bashrc, or "-rf".
bool HiddenOrOptionLike(std::string_view name) {
  return name != "." && name != ".." && (name.starts_with('.') || name.starts_with('-'));
}

}  // namespace

Error InUseError(std::string_view path) {
  return Error("open " + QuotePath(path) + ": in use by this run or holds a key; name the output with -o");
}

Verdict Decide(const Facts& f, const Policy& policy) {
  const bool received = f.by == ChosenBy::kSender;
  // On the name alone, before anything is looked at.
  if (received && HiddenOrOptionLike(f.path)) {
    return Refuse(Error("open " + QuotePath(f.path) + ": name begins with \".\" or \"-\"; name the output with -o"));
  }
  switch (f.leads) {
    case Leads::kNotLooked:
      return Step(Verdict::Step::kLook);
    case Leads::kDescriptor:
      return Step(Verdict::Step::kAsIs);
    case Leads::kClosedDescriptor:
      return Refuse(f, ClosedStreamError());
    case Leads::kMagicLink:
      return Refuse(f, native::kLoop);
    case Leads::kUnreachable:
      return Refuse(f, f.error);
    default:
      break;
  }
  if (f.foreign_link) {
    return Refuse(f, native::kPermissionDenied);
  }
  switch (f.leads) {
    case Leads::kLink:
      // A received name is never followed. A link the user's path meets
      // now, where the look found none, is replaced as any entry is.
      if (received) {
        return Refuse(f, native::kLoop);
      }
      return Step(Verdict::Step::kReplace, policy.chosen_take_off);
    case Leads::kDirectory:
      return Refuse(f, native::kIsDirectory);
    case Leads::kFifo:
      // Opening a FIFO under a received name could block: never. The
      // user's own are written as they are.
      if (received || Foreign(f)) {
        return Refuse(f, native::kPermissionDenied);
      }
      return Step(Verdict::Step::kAsIs);
    case Leads::kDevice:
      if (received) {
        return Refuse(f, native::kPermissionDenied);
      }
      return Step(Verdict::Step::kAsIs);
    default:
      break;
  }
  // A regular file, or none yet.
  if (f.leads == Leads::kRegular && Foreign(f)) {
    return Refuse(f, native::kPermissionDenied);
  }
  if (received) {
    if (!f.closer) {
      return Step(Verdict::Step::kLookCloser);
    }
    if (f.key_file || f.in_use || f.closer->holds_key || f.closer->variant_in_use || f.closer->variant_holds_key) {
      return Refuse(InUseError(f.path));
    }
    // The plaintext never goes to a file another user owns, whose mode and
    // owner a replacement would keep.
    if (f.leads == Leads::kRegular && !f.owned) {
      return Refuse(f, native::kPermissionDenied);
    }
  }
  if (f.leads == Leads::kRegular && f.read_only) {
    return Refuse(f, native::kPermissionDenied);
  }
  if (f.leads == Leads::kNothing) {
    if (f.add_error != 0) {
      return Refuse(f, f.add_error);
    }
    return Step(Verdict::Step::kWriteNew);
  }
  const std::uint32_t mask = received ? policy.received_take_off : policy.chosen_take_off;
  if (f.add_error == 0) {
    return Step(Verdict::Step::kReplace, mask);
  }
  if (!native::MayNotCreate(f.add_error)) {
    return Refuse(f, f.add_error);
  }
  // The directory takes no new file: the only way to write the file is in
  // place, as a plain open would, with the bits taken off first.
  std::uint32_t take_off = f.mode & mask;
  if (take_off != 0 && !f.may_chmod) {
    if (received) {
      return Refuse(f, native::kNotPermitted);
    }
    take_off = 0;  // an unprivileged writer's write takes them off itself
  }
  return Step(Verdict::Step::kInPlace, take_off);
}

}  // namespace parvelin::platform

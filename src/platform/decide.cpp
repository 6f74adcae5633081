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

}  // namespace

Error InUseError(std::string_view path) {
  return Error("open " + QuotePath(path) + ": in use by this run or holds a key; name the output with -o");
}

Verdict Decide(const Facts& f, const Policy& policy) {
  const bool received = f.by == ChosenBy::kSender;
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
    case Leads::kNothing:
    case Leads::kRegular:
      break;
  }
  if (received && f.leads == Leads::kRegular) {
    if (!f.closer) {
      return Step(Verdict::Step::kLookCloser);
    }
    if (f.key_file || f.in_use || f.closer->holds_key) {
      return Refuse(InUseError(f.path));
    }
  }
  if (f.leads == Leads::kRegular && (Foreign(f) || f.read_only)) {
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
  // place, as a plain open would; nothing of the sender's may run from it.
  const std::uint32_t take_off = received ? f.mode & mask : 0;
  if (take_off != 0 && !f.may_chmod) {
    return Refuse(f, native::kNotPermitted);
  }
  return Step(Verdict::Step::kInPlace, take_off);
}

}  // namespace parvelin::platform

// The output rules as a table: the facts a system gathers about a path,
// and what the decision makes of them, with each refusal's exact message.
// The rows follow the man page's FILES and STREAMS AND DESCRIPTORS; the
// end-to-end tables check that each system gathers the facts right.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/decide.h"
#include "platform/native.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/os_errors.h"

namespace parvelin::platform {
namespace {

using Step = Verdict::Step;

// Builds the plain facts that a row then edits. Only a regular file gets an id and a mode, and
// 0644 has no execute, set-ID or sticky bit. A row about taking bits off an in-place file must
// therefore set its own mode, or there is nothing to remove.
Facts Path(ChosenBy by, Leads leads, const char* path = "a.txt") {
  Facts f;
  f.path = path;
  f.by = by;
  f.leads = leads;
  if (leads == Leads::kRegular) {
    f.id = {1, 2};
    f.mode = 0644;
  }
  return f;
}
Facts User(Leads leads, const char* path = "a.txt") { return Path(ChosenBy::kUser, leads, path); }
Facts Received(Leads leads, const char* path = "a.txt") { return Path(ChosenBy::kSender, leads, path); }

// A received name's facts, read closer, as the decision asks for them.
Facts Read(Facts f, Facts::Closer closer = {}) {
  // Even an empty Closer counts as having looked. A received name with nothing there gives
  // kLookCloser while this is unset, and kWriteNew once it is set with no finding.
  f.closer = closer;
  return f;
}

// Edits its own copy of the facts, so a row can start from a shared helper and change just the
// facts it is about without touching another row.
Facts With(Facts f, const std::function<void(Facts&)>& set) {
  set(f);
  return f;
}

// Expected refusals are built from the path and the error code, so a row fails if the decision
// reports the wrong code or names another path.
std::string Open(const char* path, int code) { return FileError("open", path, code).text(); }
std::string InUse(const char* path) { return InUseError(path).text(); }
// Spelled out here in full, unlike the two helpers above, so this wording is checked letter by
// letter.
std::string HiddenName(const char* name) {
  return "open " + std::string(name) + ": name begins with \".\" or \"-\"; name the output with -o";
}

// As add_error, this code sends an existing regular file to an in-place write, but refuses a name
// with nothing there, since there is no file to write into. A different code, such as kErrBadName,
// refuses the existing file too.
constexpr int kMayNotAdd = testing::kErrDenied;  // what creating a file in such a directory gives

// One set of facts and the whole verdict expected from it. The last two fields default to "nothing
// to take off" and "no refusal", so a row that needs neither can stop after step; a refusing row
// has to write the 0 to reach its text.
struct Row {
  const char* what;
  Facts facts;
  Step step;
  std::uint32_t take_off = 0;
  std::string refusal = {};
};

// Compares every part of the verdict, including those a row leaves at their defaults. A decision
// that asks for bits to be taken off where the row gives none fails, and so does one that carries
// a refusal without the refusing step.
void Check(const Row& row) {
  SCOPED_TRACE(row.what);
  const Verdict v = Decide(row.facts);
  // Compared as integers so that a failure prints the step's number.
  EXPECT_EQ(static_cast<int>(v.step), static_cast<int>(row.step));
  EXPECT_EQ(v.take_off, row.take_off);
  if (row.step == Step::kRefuse) {
    // Stops this row here if there is no refusal, because the next line dereferences it.
    ASSERT_TRUE(v.refusal);
    EXPECT_EQ(v.refusal->text(), row.refusal);
  } else {
    EXPECT_FALSE(v.refusal);
  }
}

// A path the user chose (-o, or the input's path and the suffix).
TEST(Decide, APathTheUserChose) {
  // For a user's path, a replacement withholds 06000 whatever the old mode was: the plain 0644
  // file gets it too. An in-place write instead takes off the set-ID bits the file really has.
  const Row rows[] = {
      {"not looked at yet", User(Leads::kNotLooked), Step::kLook},
      {"nothing there: a new file", User(Leads::kNothing), Step::kWriteNew},
      {"a file: replaced, set-ID bits withheld", User(Leads::kRegular), Step::kReplace, 06000},
      {"a file in a directory that takes no new file: in place, set-ID bits taken off first",
       With(User(Leads::kRegular),
            [](Facts& f) {
              // The directory takes no new file, so the existing one must be written in place. Of
              // mode 06755 only the set-ID part goes, 06755 & 06000 = 06000; the execute bits stay
              // because the user chose the path.
              f.add_error = kMayNotAdd;
              f.mode = 06755;
            }),
       Step::kInPlace, 06000},
      {"in place, another user's set-ID file: the system takes the bits off an unprivileged write",
       With(User(Leads::kRegular),
            [](Facts& f) {
              // Same mode as the row before, but it can't be changed here, so the verdict goes
              // ahead with nothing to take off. A received name in the like position is refused
              // instead.
              f.add_error = kMayNotAdd;
              f.mode = 06755;
              f.owned = false;
              f.may_chmod = false;
            }),
       Step::kInPlace},
      {"in place, a directory full or read-only rather than closed: its error",
       With(User(Leads::kRegular), [](Facts& f) { f.add_error = testing::kErrBadName; }), Step::kRefuse, 0,
       Open("a.txt", testing::kErrBadName)},
      {"a new file in such a directory", With(User(Leads::kNothing), [](Facts& f) { f.add_error = kMayNotAdd; }),
       Step::kRefuse, 0, Open("a.txt", kMayNotAdd)},
      {"a directory", User(Leads::kDirectory, "dir"), Step::kRefuse, 0, Open("dir", native::kIsDirectory)},
      {"unreachable: the system's reason",
       With(User(Leads::kUnreachable, "no/a.txt"), [](Facts& f) { f.error = testing::kErrNoPath; }), Step::kRefuse, 0,
       Open("no/a.txt", testing::kErrNoPath)},
      {"a FIFO of the user's own", User(Leads::kFifo, "fifo"), Step::kAsIs},
      {"a device", User(Leads::kDevice, "/dev/null"), Step::kAsIs},
      {"a descriptor", User(Leads::kDescriptor, "/dev/stdout"), Step::kAsIs},
      {"a descriptor closed at start", User(Leads::kClosedDescriptor, "/dev/fd/3"), Step::kRefuse, 0,
       Open("/dev/fd/3", ClosedStreamError())},
      {"through a /proc magic link", User(Leads::kMagicLink, "link"), Step::kRefuse, 0, Open("link", native::kLoop)},
      {"a link met only at publish is replaced, not followed", User(Leads::kLink), Step::kReplace, 06000},
      {"a key file the user names is the user's to replace",
       With(User(Leads::kRegular), [](Facts& f) { f.key_file = true; }), Step::kReplace, 06000},
  };
  for (const Row& row : rows) {
    Check(row);
  }
}

// Another user's trap, under any name: in a sticky directory that others
// may write to, a FIFO or file that is neither the user's nor the
// directory's owner's.
TEST(Decide, AnotherUsersTrap) {
  // Both facts are needed for a trap. With owned false alone, a user's path is still replaced, and
  // setting dir_owner on top of both lifts the refusal again.
  const auto foreign = [](Facts f) {
    f.sticky_shared = true;
    f.owned = false;
    return f;
  };
  // These rows also fix the order of the rules. The foreign file under a received name is refused
  // without a Closer, where an ordinary one would first give kLookCloser. A foreign link is
  // refused whatever it leads to, though a FIFO would otherwise be used as it is and a free name
  // written new.
  const Row rows[] = {
      {"a foreign FIFO", foreign(User(Leads::kFifo, "fifo")), Step::kRefuse, 0,
       Open("fifo", native::kPermissionDenied)},
      {"a foreign file", foreign(User(Leads::kRegular, "file")), Step::kRefuse, 0,
       Open("file", native::kPermissionDenied)},
      {"the directory owner's file is no trap",
       With(foreign(User(Leads::kRegular)), [](Facts& f) { f.dir_owner = true; }), Step::kReplace, 06000},
      {"another user's file outside a sticky directory, for the user",
       With(User(Leads::kRegular), [](Facts& f) { f.owned = false; }), Step::kReplace, 06000},
      {"a foreign file under a received name, before any look closer", foreign(Received(Leads::kRegular)),
       Step::kRefuse, 0, Open("a.txt", native::kPermissionDenied)},
      {"a link on the way that is another user's, in such a directory",
       With(User(Leads::kRegular, "/tmp/x/plain.txt"), [](Facts& f) { f.foreign_link = true; }), Step::kRefuse, 0,
       Open("/tmp/x/plain.txt", native::kPermissionDenied)},
      {"the same link, to a FIFO",
       With(User(Leads::kFifo, "/tmp/x/plain.txt"), [](Facts& f) { f.foreign_link = true; }), Step::kRefuse, 0,
       Open("/tmp/x/plain.txt", native::kPermissionDenied)},
      {"the same link, to nothing yet",
       With(User(Leads::kNothing, "/tmp/x/plain.txt"), [](Facts& f) { f.foreign_link = true; }), Step::kRefuse, 0,
       Open("/tmp/x/plain.txt", native::kPermissionDenied)},
  };
  for (const Row& row : rows) {
    Check(row);
  }
}

// A name the sender chose: held to stricter rules.
TEST(Decide, ANameTheSenderChose) {
  // Order matters here as well. A hidden or option-like name is refused before the path is looked
  // at, and links, FIFOs, devices and directories before any closer look. Of the closer findings,
  // a key in the file comes before its ownership, so the user reads the in-use message and not a
  // denied permission.
  const Row rows[] = {
      {"nothing there: its case-folded neighbours read first", Received(Leads::kNothing), Step::kLookCloser},
      {"nothing there: a new file", Read(Received(Leads::kNothing)), Step::kWriteNew},
      {"a file: read closer first (never a FIFO or device)", Received(Leads::kRegular), Step::kLookCloser},
      {"a hidden name, on the name alone", Received(Leads::kNotLooked, ".bashrc"), Step::kRefuse, 0,
       HiddenName(".bashrc")},
      {"an option-like name", Received(Leads::kNotLooked, "-rf"), Step::kRefuse, 0, HiddenName("-rf")},
      {"a hidden name the user chose is the user's", User(Leads::kNotLooked, ".bashrc"), Step::kLook},
      {"\".\" is looked at, as a directory", Received(Leads::kNotLooked, "."), Step::kLook},
      {"a file of the user's own: replaced, nothing of the sender's executable", Read(Received(Leads::kRegular)),
       Step::kReplace, 07111},
      {"a symbolic link", Received(Leads::kLink), Step::kRefuse, 0, Open("a.txt", native::kLoop)},
      {"a FIFO", Received(Leads::kFifo), Step::kRefuse, 0, Open("a.txt", native::kPermissionDenied)},
      {"a device", Received(Leads::kDevice), Step::kRefuse, 0, Open("a.txt", native::kPermissionDenied)},
      {"a directory", Received(Leads::kDirectory), Step::kRefuse, 0, Open("a.txt", native::kIsDirectory)},
      {"\"..\" is a directory", Received(Leads::kDirectory, ".."), Step::kRefuse, 0, Open("..", native::kIsDirectory)},
      {"the key file", Read(With(Received(Leads::kRegular), [](Facts& f) { f.key_file = true; })), Step::kRefuse, 0,
       InUse("a.txt")},
      {"a file the run rests on", Read(With(Received(Leads::kRegular), [](Facts& f) { f.in_use = true; })),
       Step::kRefuse, 0, InUse("a.txt")},
      {"a file that holds a key", Read(Received(Leads::kRegular), {.holds_key = true}), Step::kRefuse, 0,
       InUse("a.txt")},
      {"another spelling of the name, in use (a filesystem that folds case)",
       Read(Received(Leads::kRegular, "INPUT.LOG"), {.variant_in_use = true}), Step::kRefuse, 0, InUse("INPUT.LOG")},
      {"another spelling that holds a key, where the name is free",
       Read(Received(Leads::kNothing, "BOB.KEYS"), {.variant_holds_key = true}), Step::kRefuse, 0, InUse("BOB.KEYS")},
      {"another user's file, in any directory",
       Read(With(Received(Leads::kRegular), [](Facts& f) { f.owned = false; })), Step::kRefuse, 0,
       Open("a.txt", native::kPermissionDenied)},
      {"another user's file that holds a key: the key's message first",
       Read(With(Received(Leads::kRegular), [](Facts& f) { f.owned = false; }), {.holds_key = true}), Step::kRefuse, 0,
       InUse("a.txt")},
      {"in place: every execute, set-ID and sticky bit taken off first",
       Read(With(Received(Leads::kRegular),
                 [](Facts& f) {
                   // A received name loses execute and sticky bits as well as set-ID ones: 07755 &
                   // 07111 = 07111. With the default 0644 the same mask leaves 0, as the next row
                   // expects.
                   f.add_error = kMayNotAdd;
                   f.mode = 07755;
                 })),
       Step::kInPlace, 07111},
      {"in place with no such bit: nothing to take off",
       Read(With(Received(Leads::kRegular), [](Facts& f) { f.add_error = kMayNotAdd; })), Step::kInPlace, 0},
      {"in place where the mode may not be changed",
       Read(With(Received(Leads::kRegular),
                 [](Facts& f) {
                   // 0755 & 07111 leaves 0111 to take off, but the mode can't be changed. Writing
                   // anyway would put the sender's bytes in an executable file, so the verdict is
                   // a refusal.
                   f.add_error = kMayNotAdd;
                   f.mode = 0755;
                   f.may_chmod = false;
                 })),
       Step::kRefuse, 0, Open("a.txt", native::kNotPermitted)},
  };
  for (const Row& row : rows) {
    Check(row);
  }
}

// Windows refuses to write a read-only file (which Wine run by root would
// let through); the fact is never set elsewhere.
TEST(Decide, ReadOnlyFiles) {
  // Without read_only these facts would give kReplace with 06000, so this one fact is what turns
  // the verdict into a refusal, even for a path the user chose.
  Check({"read-only", With(User(Leads::kRegular), [](Facts& f) { f.read_only = true; }), Step::kRefuse, 0,
         Open("a.txt", native::kPermissionDenied)});
}

}  // namespace
}  // namespace parvelin::platform

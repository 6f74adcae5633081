// How an output is written: the facts each system gathers about the path,
// and the one decision over them that every system shares. The rules live
// in Decide and in the table that tests it (tests/platform/decide_test.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "parvelin/result.h"
#include "platform/fileid.h"

namespace parvelin::platform {

// Who chose an output's path: the user (-o, or the input's path and the
// suffix), or the sender of the message (the name its record carries, in
// the working directory), whose choice is held to stricter rules.
enum class ChosenBy { kUser, kSender };

// What an output's path leads to.
enum class Leads {
  kNotLooked,         // nothing gathered yet but the path and who chose it
  kNothing,           // no file of that name: a new one is made
  kRegular,           // an existing regular file
  kDirectory,         // a directory
  kFifo,              // a FIFO or a socket
  kDevice,            // a terminal or another device
  kLink,              // a symbolic link, not followed (a received name)
  kMagicLink,         // a path through a /proc magic link, other than a
                      // descriptor name of ours
  kDescriptor,        // a descriptor of ours, by its spelling (DescriptorName)
  kClosedDescriptor,  // the same, closed at start or when the command line
                      // named it (NamedButClosed)
  kUnreachable,       // no file can be reached by it; `error` says why
};

// What a system knows about an output target. Each system fills it from its
// own primitives (GatherFacts), when the path is looked at and again just
// before the file takes it; a fact a system cannot have is never set.
struct Facts {
  std::string path;  // as messages show it: a received name is its last element
  ChosenBy by = ChosenBy::kUser;
  Leads leads = Leads::kNotLooked;
  int error = 0;  // kUnreachable: the system's error code

  // An existing file.
  FileId id;
  std::uint32_t mode = 0;  // permission and set-ID bits (07777); 0 where there are none
  bool owned = true;       // its owner is the effective user (Linux)
  bool dir_owner = false;  // its owner is its directory's owner (Linux)
  bool may_chmod = true;   // the process may change its mode (its owner, or privileged)
  bool read_only = false;  // Windows: marked read-only, which Windows will not write
  bool key_file = false;   // a file the guard names
  bool in_use = false;     // open in this process at start, or the program (InUseAtStart)

  // Its directory, and the way there.
  bool sticky_shared = false;  // sticky, and group or others may write in it (Linux)
  bool foreign_link = false;   // a symbolic link on the way lies in such a directory and is
                               // neither the effective user's nor that directory's owner's (Linux)
  int add_error = 0;           // 0 where a file may be added to it, else the system's error

  // What only reading tells: the directory's other entries, and the first
  // bytes of files. Gathered only when Decide asks (Step::kLookCloser), and
  // only for a received name: never by opening a FIFO, socket or device.
  struct Closer {
    bool holds_key = false;          // the file reads as a key file (Guard::holds_key)
    bool variant_in_use = false;     // another entry whose name folds to the same (simple
                                     // case folding) is in use or the key file (Linux)
    bool variant_holds_key = false;  // or reads as a key file (Linux)
  };
  std::optional<Closer> closer;
};

// What Decide returns: a way to write the output, a refusal, or the facts
// it needs first.
struct Verdict {
  enum class Step {
    kLook,        // gather what the path leads to, then decide again
    kLookCloser,  // gather Facts::closer, then decide again
    kWriteNew,    // a new file, linked to the name when complete
    kReplace,     // a file of its own that takes the name when complete
    kInPlace,     // the existing file, overwritten from its start
    kAsIs,        // the descriptor, FIFO or device, written as it stands
    kRefuse,      // `refusal` says why
  };
  Step step = Step::kRefuse;
  // kReplace: the mode bits the new file does not take over from the old
  // (any execute bit among them: the access ACL's execute permissions, and,
  // on Windows, a mark that the file came from elsewhere). kInPlace: the
  // bits taken off the file before a byte of it changes.
  std::uint32_t take_off = 0;
  std::optional<Error> refusal;
};

// When a name is looked at once more, just before the file takes it.
enum class Recheck {
  kEveryName,      // whoever chose it
  kReceivedNames,  // only a name the sender chose
};

struct Policy {
  Recheck recheck = Recheck::kEveryName;
  // The mode bits that never pass to contents someone else chose:
  // set-user-ID and set-group-ID; and under a received name every execute
  // bit and the sticky bit too, so that nothing of the sender's becomes a
  // program.
  std::uint32_t chosen_take_off = 06000;
  std::uint32_t received_take_off = 07111;
};

// This system's policy.
#if defined(_WIN32)
// No sticky directories: no one else can plant a file where the user chose
// to write, so only a received name is looked at again.
inline constexpr Policy kPolicy{.recheck = Recheck::kReceivedNames};
#else
// In a sticky directory a neighbour may plant a FIFO or a link under any
// name at any moment, so every name is looked at again.
inline constexpr Policy kPolicy{.recheck = Recheck::kEveryName};
#endif

// The decision: pure, with no handle and no system call.
Verdict Decide(const Facts& facts, const Policy& policy = kPolicy);

// The refusal of a file that the run rests on or that holds a key, under a
// received name.
Error InUseError(std::string_view path);

}  // namespace parvelin::platform

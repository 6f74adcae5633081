// An output that answers for itself: the jobs write to it and commit it,
// and it decides, from what its path names, whether their bytes may go out
// at once or must wait in a spool until Commit.
#pragma once

#include <cstddef>
#include <optional>

#include "cli/pipeline.h"
#include "cli/spool.h"
#include "parvelin/bytes.h"
#include "parvelin/result.h"
#include "platform/platform.h"

namespace parvelin::cli {

class Output {
 public:
  // What must not reach the path before Commit.
  enum class Hold {
    // Anything: the bytes are plaintext not yet authenticated. Only a
    // replacement, which nobody sees before Commit, takes them at once;
    // everything else gets them from a secret spool on Commit.
    kUntilCommit,
    // Changes to an existing file: a file overwritten in place, or the
    // input's own file however it is reached (a descriptor on it, say),
    // gets its bytes from a spool on Commit, once the whole result exists.
    // Everything else takes them at once.
    kInPlace,
  };

  // Opens `target` (platform::OutputFile::Create). A spool keeps up to
  // `memory` bytes in memory. `input` is the job's input file, if known.
  // Errors: "open PATH: …".
  static Result<Output> Open(platform::OutputPath target, Hold hold, const StreamOptions& options, std::size_t memory,
                             const platform::FileId& input = {});

  Output(Output&&) noexcept = default;
  Output& operator=(Output&&) noexcept = default;

  // Errors: the file's ("write PATH: …") or the spool's.
  Result<void> Write(ByteView bytes);
  // Delivers what was held (room for it reserved first), then completes the
  // file. Errors: those of platform::OutputFile's Reserve, Write and
  // Commit, and the spool's.
  Result<void> Commit();
  // Dropped uncommitted, an output leaves its path as it was, where it can.

 private:
  Output(platform::OutputFile file, const StreamOptions& options)
      : file_(std::move(file)), chunk_(options.chunk), progress_(options.progress) {}

  platform::OutputFile file_;
  std::size_t chunk_;
  Progress* progress_;  // told of the delivery and the flush, when shown
  std::optional<Spool> held_;
};

}  // namespace parvelin::cli

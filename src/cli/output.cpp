// Outputs that hold back what must wait for Commit.
#include "cli/output.h"

#include <algorithm>

#include "base/secret.h"
#include "cli/progress.h"

namespace parvelin::cli {

Result<Output> Output::Open(platform::OutputPath target, Hold hold, const StreamOptions& options, std::size_t memory,
                            const platform::FileId& input) {
  auto file = platform::OutputFile::Create(std::move(target));
  if (!file) {
    return file.error();
  }
  Output out(std::move(*file), options);
  switch (hold) {
    case Hold::kUntilCommit:
      // Asked of the file just created, since only the opened file can tell how it will be
      // replaced. Without a spool, held_ stays empty and Write goes straight through.
      if (!out.file_.Atomic()) {
        out.held_.emplace(platform::SpoolDirectory(), Spool::kSecret, memory);
      }
      break;
    case Hold::kInPlace:
      // Comparing ids finds the input's own file under another path too. When the input is not
      // known, InPlace() alone decides.
      if (out.file_.InPlace() || (input.known() && out.file_.id() == input)) {
        out.held_.emplace(platform::SpoolDirectory(), Spool::kNotSecret, memory);
      }
      break;
  }
  return out;
}

Result<void> Output::Write(ByteView bytes) { return held_ ? held_->Write(bytes) : file_.Write(bytes); }

Result<void> Output::Commit() {
  if (held_) {
    // Reserved before the first held byte is written, so a refusal for want of room comes back
    // with none of them delivered.
    if (auto r = file_.Reserve(held_->size()); !r) {
      return r;
    }
    SecretBuffer<> buf = SecretBuffer<>::ForOverwrite(chunk_);  // may be plaintext
    if (progress_ != nullptr) {
      progress_->Begin(Progress::Phase::kWriting, held_->size());
    }
    // With 150 bytes held and a chunk of 64, the pieces are 64, 64 and 22. The minimum is taken in
    // 64 bits before narrowing, so a large spool is not cut short where size_t is smaller. The
    // chunk must not be zero, or `left` would never shrink.
    for (std::uint64_t left = held_->size(); left > 0;) {
      const std::span<std::uint8_t> piece =
          buf.span().first(static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk_)));
      auto n = held_->ReadFull(piece);
      if (!n) {
        return n.error();
      }
      if (auto w = file_.Write(piece); !w) {
        return w;
      }
      left -= piece.size();
      if (progress_ != nullptr) {
        progress_->Add(piece.size());
      }
    }
  }
  if (progress_ != nullptr) {
    // Reached with or without a spool; a flush has no byte count to show, hence no total.
    progress_->Begin(Progress::Phase::kFlushing, std::nullopt);
  }
  return file_.Commit();
}

}  // namespace parvelin::cli

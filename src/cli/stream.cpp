// Streaming encryption and decryption of inputs of every kind.
#include "cli/stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/secret.h"
#include "base/text.h"
#include "base/wipe.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/spool.h"
#include "job/job.h"
#include "job/keys.h"
#include "parvelin/payload.h"

namespace parvelin::cli {
namespace {

Error SizeChanged(const platform::InputFile& in) {
  return Error("read " + QuotePath(in.path()) + ": file changed size while being read");
}

// Reads exactly out.size() bytes, or fails: a short read means the file
// shrank since its size was taken.
Result<void> ReadExactly(platform::InputFile& in, std::span<std::uint8_t> out) {
  auto n = in.ReadFull(out);
  if (!n) {
    return n.error();
  }
  if (*n != out.size()) {
    return SizeChanged(in);
  }
  return {};
}

// Fails if the file goes on past where its size said it ends.
Result<void> ExpectEnd(platform::InputFile& in) {
  std::uint8_t extra;
  auto n = in.Read({&extra, 1});
  if (!n) {
    return n.error();
  }
  if (*n != 0) {
    return SizeChanged(in);
  }
  return {};
}

// Reads all of `in` into `spool`.
Result<void> SpoolInput(platform::InputFile& in, Spool& spool, const StreamOptions& options) {
  SecretBuffer<> buf = SecretBuffer<>::ForOverwrite(options.chunk);  // plaintext
  if (options.progress != nullptr) {
    options.progress->Begin(Progress::Phase::kReading, std::nullopt);
  }
  for (;;) {
    // Whole chunks: a pipe gives a buffer's worth at a time, and the spool
    // is written in fewer, larger pieces.
    auto n = in.ReadFull(buf.span());
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      return {};
    }
    if (auto r = spool.Write(buf.span().first(*n)); !r) {
      return r;
    }
    if (options.progress != nullptr) {
      options.progress->Add(*n);
    }
  }
}

// The plaintext to encrypt: a regular input, read by the size it had when
// it was opened, or a spool that holds all of another input.
class PlainSource {
 public:
  explicit PlainSource(platform::InputFile& in) : in_(&in), size_(in.size()) {}
  explicit PlainSource(Spool& spool) : spool_(&spool), size_(spool.size()) {}

  std::uint64_t size() const { return size_; }

  // Exactly out.size() more bytes.
  Result<void> Read(std::span<std::uint8_t> out) {
    if (in_ != nullptr) {
      return ReadExactly(*in_, out);
    }
    if (auto n = spool_->ReadFull(out); !n) {
      return n.error();
    }
    return {};
  }
  // After the last byte: a file must end where its size said.
  Result<void> End() { return in_ != nullptr ? ExpectEnd(*in_) : Result<void>(); }

 private:
  platform::InputFile* in_ = nullptr;
  Spool* spool_ = nullptr;
  std::uint64_t size_;
};

// Where a record's Data goes as it is decrypted: the output is opened as
// soon as the record's head names it, and holds Data until Commit. Errors
// are held, not returned, since the tag must be checked first.
class RecordSink {
 public:
  // `out` is the output the user named, or none, for the name the record
  // carries, which `guard` guards.
  RecordSink(std::optional<platform::OutputPath> out, const platform::Guard& guard, const StreamOptions& options)
      : chosen_(std::move(out)), guard_(guard), options_(options) {}

  // The next Data bytes; `layout` is the record's once its head has passed.
  void Take(const payload::ParvelinLayout* layout, ByteView data) {
    if (!opened_ && layout != nullptr) {
      opened_ = true;
      Open(*layout);
    }
    if (data.empty() || !out_ || write_error_) {
      return;
    }
    if (auto w = out_->Write(data); !w) {
      write_error_ = w.error();
    }
  }

  // Once the verdict has passed: the output's open or write error.
  Result<void> Finish() {
    for (const auto* held : {&open_error_, &write_error_}) {
      if (*held) {
        return **held;
      }
    }
    return {};
  }

  // The output, complete.
  Result<void> Commit() { return out_->Commit(); }

 private:
  void Open(const payload::ParvelinLayout& layout) {
    std::optional<platform::OutputPath> target = std::move(chosen_);
    if (!target) {
      // A name the sender chose is held to the sender's rules.
      auto path = platform::ReceivedPath(AsText(layout.Filename), layout.name_len);
      if (!path) {
        open_error_ = path.error();
        return;
      }
      target.emplace(platform::OutputPath::Look(*path, platform::ChosenBy::kSender, &guard_));
    }
    auto out = Output::Open(std::move(*target), Output::Hold::kUntilCommit, options_, options_.spool_memory);
    if (!out) {
      open_error_ = out.error();
      return;
    }
    out_.emplace(std::move(*out));
  }

  std::optional<platform::OutputPath> chosen_;  // the output the user chose, if any
  const platform::Guard& guard_;
  const StreamOptions& options_;
  bool opened_ = false;
  std::optional<Output> out_;
  std::optional<Error> open_error_;
  std::optional<Error> write_error_;
};

}  // namespace

Result<void> EncryptFile(platform::InputFile& in, std::string_view inFile, platform::OutputPath outPath,
                         std::string_view pubKey, RandomSource& rand, const StreamOptions& options) {
  // The record's header carries Data's length, which a stream tells only at
  // its end: it is kept aside until then, beside the output where that is a
  // file of its own.
  std::optional<Spool> spooled;
  if (!in.regular()) {
    spooled.emplace(outPath.ScratchDirectory(), Spool::kSecret, options.spool_memory);
    if (auto r = SpoolInput(in, *spooled, options); !r) {
      return r;
    }
  }
  PlainSource source = spooled ? PlainSource(*spooled) : PlainSource(in);
  const std::uint64_t size = source.size();

  auto key = job::ReadPublicKey(pubKey);
  if (!key) {
    return key.error();
  }
  // A one-byte Data is encoded by its value, so read it before the head.
  std::uint8_t only_byte = 0;
  if (size == 1) {
    if (auto r = source.Read({&only_byte, 1}); !r) {
      return r;
    }
  }
  auto sealer = job::Sealer::Begin(rand, *key, AsBytes(platform::LastElement(inFile)), size, only_byte);
  if (!sealer) {
    return sealer.error();
  }
  // A file written in place is changed only once the whole message exists;
  // so it may even be the input itself. (A spooled input has had its turn
  // in memory.)
  auto out =
      Output::Open(std::move(outPath), Output::Hold::kInPlace, options, spooled ? 0 : options.spool_memory, in.id());
  if (!out) {
    return out.error();
  }
  if (auto w = out->Write(sealer->Head()); !w) {
    return w;
  }

  job::Sealer& s = *sealer;
  ChunkRing ring(options, size, 0, [&s](ByteView c) { s.Authenticate(c); });
  if (options.progress != nullptr) {
    options.progress->Begin(Progress::Phase::kEncrypting, size);
  }
  for (std::uint64_t remaining = size; remaining > 0;) {
    const std::span<std::uint8_t> pt =
        ring.Next(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, ring.chunk())));
    if (size == 1) {
      pt[0] = only_byte;
    } else if (auto r = source.Read(pt); !r) {
      Wipe(pt.data(), pt.size());  // what was read of it is plaintext
      return r;
    }
    remaining -= pt.size();
    s.Encrypt(pt, pt);
    ring.Authenticate(pt);
    // The worker reads this chunk while it is written out.
    if (auto w = out->Write(pt); !w) {
      return w;
    }
    if (options.progress != nullptr) {
      options.progress->Add(pt.size());
    }
  }
  if (auto r = source.End(); !r) {
    return r;
  }
  ring.Finish();
  auto tag = s.Finish();
  if (!tag) {
    return tag.error();
  }
  if (auto w = out->Write(*tag); !w) {
    return w;
  }
  in.Close();  // the output may be about to take the input's place
  return out->Commit();
}

Result<void> DecryptFile(platform::InputFile& in, std::optional<platform::OutputPath> outPath, std::string_view prvKey,
                         const StreamOptions& options, const platform::FileId& key_file) {
  auto key = job::ReadPrivateKey(prvKey);
  if (!key) {
    return key.error();
  }
  // Enough of the message to tell a short one from a long one; the length
  // of the rest is known only at its end.
  Bytes head(job::Opener::HeadSize(*key));
  auto got = in.ReadFull(head);
  if (!got) {
    return got.error();
  }
  head.resize(*got);
  // A name the sender chose is read only as far as a name can go.
  const job::Opener::Options reading{job::Opener::Reading::kRecord, outPath ? 0 : platform::kMaxReceivedName};
  auto opener = job::Opener::Begin(*key, head, std::nullopt, reading);
  if (!opener) {
    return opener.error();
  }
  job::Opener& o = *opener;
  constexpr std::size_t kHeld = job::Opener::kHeld;

  const platform::Guard guard{{key_file}, &job::HoldsKey, job::kKeyFileMax + 1};
  RecordSink sink(std::move(outPath), guard, options);
  const std::optional<std::uint64_t> size = in.regular() ? std::optional(in.size()) : std::nullopt;
  ChunkRing ring(options, size, kHeld, [&o](ByteView c) { o.Authenticate(c); });
  // The worker authenticates a chunk where it was read while the chunk is
  // decrypted into here.
  SecretBuffer<> plain = SecretBuffer<>::ForOverwrite(ring.chunk() + kHeld);
  if (options.progress != nullptr) {
    options.progress->Begin(Progress::Phase::kAuthenticating, size);
    options.progress->Add(head.size());
  }
  for (;;) {
    const std::span<std::uint8_t> buf = ring.Next(kHeld + ring.chunk());
    auto n = in.ReadFull(buf.subspan(kHeld, ring.chunk()));
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      break;
    }
    const std::span<std::uint8_t> span = o.Push(buf.first(kHeld + *n));
    ring.Authenticate(span);
    const std::span<std::uint8_t> pt = plain.span().first(span.size());
    const job::Opener::Span data = o.Decrypt(span, pt);
    sink.Take(o.layout(), ByteView(pt).subspan(data.offset, data.size));
    if (options.progress != nullptr) {
      options.progress->Add(*n);
    }
    if (*n < ring.chunk()) {
      break;  // the input has ended
    }
  }
  ring.Finish();
  if (auto verdict = o.Finish(); !verdict) {
    return verdict.error();
  }
  if (auto r = sink.Finish(); !r) {
    return r;
  }
  in.Close();  // the output may be about to take the input's place
  return sink.Commit();
}

}  // namespace parvelin::cli

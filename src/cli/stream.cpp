// Streaming encryption and decryption of regular files.
#include "cli/stream.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli.h"
#include "cli/pipeline.h"
#include "parvelin/ecies.h"
#include "parvelin/payload.h"
#include "parvelin/rlp.h"

namespace parvelin::cli {
namespace {

Error SizeChanged(const platform::InputFile& in) {
  return Error("read " + in.path() + ": file changed size while being read");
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

// The chunks in flight between the caller, who reads, ciphers and writes
// them, and the MAC worker: a ring of buffers, each reused only once the
// worker is done with its last contents. Buffers are no larger than the
// data needs and left uninitialised, since reads fill them: a small file
// costs no more than its size.
class ChunkRing {
 public:
  ChunkRing(const StreamOptions& options, std::uint64_t total, std::function<void(ByteView)> mac)
      : chunk_(static_cast<std::size_t>(std::clamp<std::uint64_t>(total, 1, std::max<std::size_t>(options.chunk, 64)))) {
    const std::uint64_t chunks = (total + chunk_ - 1) / chunk_;
    const std::size_t count =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(chunks, 1, std::max<std::size_t>(options.depth, 1)));
    for (std::size_t i = 0; i < count; ++i) {
      bufs_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(chunk_));
    }
    in_use_.resize(count);
    worker_.emplace(std::move(mac), options.threaded && total > chunk_);
  }

  std::size_t chunk() const { return chunk_; }

  // The next buffer, cut to n ≤ chunk() bytes.
  std::span<std::uint8_t> Next(std::size_t n) {
    current_ = next_;
    next_ = (next_ + 1) % bufs_.size();
    if (in_use_[*current_]) {
      worker_->Wait(*in_use_[*current_]);
    }
    return {bufs_[*current_].get(), n};
  }

  // Hands bytes to the MAC: those of the buffer Next gave last, or bytes of
  // the caller's own that stay in place until Finish.
  void Authenticate(ByteView bytes) {
    const std::uint64_t ticket = worker_->Submit(bytes);
    if (current_) {
      in_use_[*current_] = ticket;
      current_.reset();
    }
  }

  // Returns once the MAC has seen everything.
  void Finish() { worker_->WaitAll(); }

 private:
  std::size_t chunk_;
  std::vector<std::unique_ptr<std::uint8_t[]>> bufs_;
  std::vector<std::optional<std::uint64_t>> in_use_;  // each buffer's last chunk for the MAC
  std::size_t next_ = 0;
  std::optional<std::size_t> current_;
  std::optional<ChunkWorker> worker_;  // last: stops before the buffers go
};

// Where the plaintext of a message goes: the record's head is scanned as it
// arrives, and Data's bytes are passed to the output. Errors are held, not
// returned, since the tag must be checked before any of them is reported.
class RecordSink {
 public:
  // `out` is the output of an earlier pass to write to, or null to create
  // one when the record's name is known.
  RecordSink(std::string_view outFile, platform::OutputFile* out) : out_file_(outFile), out_(out) {}

  // The plaintext is `total` bytes long.
  void Begin(std::uint64_t total) {
    total_ = total;
    Scan();
  }

  void Consume(ByteView pt) {
    while (!pt.empty() && !layout_ && !record_error_) {
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(pt.size(), need_ - head_.size()));
      head_.insert(head_.end(), pt.begin(), pt.begin() + static_cast<std::ptrdiff_t>(take));
      pt = pt.subspan(take);
      pos_ += take;
      if (head_.size() >= need_) {
        Scan();
      }
    }
    if (layout_ && !pt.empty()) {
      Route(pt, pos_);
      pos_ += pt.size();
    }
  }

  const std::optional<Error>& record_error() const { return record_error_; }
  const std::optional<Error>& open_error() const { return open_error_; }
  const std::optional<Error>& write_error() const { return write_error_; }
  // Whether the output is direct, so that nothing was written yet.
  bool deferred() const { return deferred_; }
  platform::OutputFile* output() { return out_; }

 private:
  void Scan() {
    auto r = payload::ScanParvelinHead(head_, total_);
    if (auto* more = std::get_if<payload::NeedMore>(&r)) {
      need_ = more->bytes;
    } else if (auto* err = std::get_if<Error>(&r)) {
      record_error_ = *err;
    } else {
      layout_ = std::move(std::get<payload::ParvelinLayout>(r));
      Open();
      // Bytes of Data that came with the head.
      if (head_.size() > layout_->data_offset) {
        Route(ByteView(head_).subspan(static_cast<std::size_t>(layout_->data_offset)), layout_->data_offset);
      }
    }
  }

  void Open() {
    if (out_ != nullptr) {
      return;
    }
    // Only the last element of the recorded name counts, in the working
    // directory: a sender cannot steer the output elsewhere.
    auto path = out_file_.empty() ? platform::ReceivedPath(AsText(layout_->Filename))
                                  : Result<std::string>(std::string(out_file_));
    if (!path) {
      open_error_ = path.error();
      return;
    }
    auto out = platform::OutputFile::Create(*path);
    if (!out) {
      open_error_ = out.error();
      return;
    }
    owned_.emplace(std::move(*out));
    out_ = &*owned_;
    // Bytes written straight to a device or pipe could not be taken back
    // if the tag turned out wrong: they wait for a second pass.
    deferred_ = out_->direct();
  }

  // Writes the part of `bytes` (at plaintext offset `at`) that is Data.
  void Route(ByteView bytes, std::uint64_t at) {
    if (out_ == nullptr || deferred_ || write_error_) {
      return;
    }
    const std::uint64_t begin = std::max(at, layout_->data_offset);
    const std::uint64_t end = std::min(at + bytes.size(), layout_->data_offset + layout_->data_len);
    if (begin >= end) {
      return;
    }
    if (auto w = out_->Write(bytes.subspan(static_cast<std::size_t>(begin - at), static_cast<std::size_t>(end - begin)));
        !w) {
      write_error_ = w.error();
    }
  }

  std::string_view out_file_;
  platform::OutputFile* out_;
  std::optional<platform::OutputFile> owned_;
  std::uint64_t total_ = 0;
  std::uint64_t need_ = 0;
  std::uint64_t pos_ = 0;  // plaintext bytes consumed
  Bytes head_;
  std::optional<payload::ParvelinLayout> layout_;
  bool deferred_ = false;
  std::optional<Error> record_error_;
  std::optional<Error> open_error_;
  std::optional<Error> write_error_;
};

// One pass over the message in `in`, from its start: the envelope's checks,
// the symmetric part through the MAC (on the worker) and the cipher into
// `sink`, then the tag. Returns the first read or envelope error.
Result<void> ReadMessage(platform::InputFile& in, const ecies::PrivateKey& key, RecordSink& sink,
                         const StreamOptions& options) {
  const std::uint64_t size = in.size();
  constexpr std::size_t kHeadMax = 65;
  Bytes head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadMax)));
  if (auto r = ReadExactly(in, head); !r) {
    return r;
  }
  auto dec = ecies::Decryptor::Begin(key, head, size);
  if (!dec) {
    return dec.error();
  }
  const std::size_t point = dec->PointSize();
  const std::size_t iv_size = dec->IVSize();
  const std::size_t tag_size = dec->TagSize();
  // Begin has made sure the message holds R, a byte and the tag.
  const std::uint64_t em_len = size - point - tag_size;
  // R is longer than the head read so far only for curves with longer
  // points; skip what remains of it.
  if (point > head.size()) {
    Bytes rest(point - head.size());
    if (auto r = ReadExactly(in, rest); !r) {
      return r;
    }
  }
  sink.Begin(em_len >= iv_size ? em_len - iv_size : 0);

  ecies::Decryptor& d = *dec;
  ChunkRing ring(options, em_len, [&d](ByteView c) { d.Authenticate(c); });
  const auto plain = std::make_unique_for_overwrite<std::uint8_t[]>(ring.chunk());

  bool started = false;
  for (std::uint64_t remaining = em_len; remaining > 0;) {
    const std::span<std::uint8_t> ct =
        ring.Next(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, ring.chunk())));
    if (auto r = ReadExactly(in, ct); !r) {
      return r;
    }
    remaining -= ct.size();
    ring.Authenticate(ct);
    ByteView body = ct;
    if (!started) {
      if (em_len < iv_size) {
        continue;  // too short to hold the IV; the tag decides first
      }
      // The IV leads the symmetric part, within the first chunk.
      if (auto r = d.StartCipherBeforeVerify(body.first(iv_size)); !r) {
        return r;
      }
      body = body.subspan(iv_size);
      started = true;
    }
    const std::span<std::uint8_t> out(plain.get(), body.size());
    d.Decrypt(body, out);
    sink.Consume(out);
  }
  Bytes tag(tag_size);
  if (auto r = ReadExactly(in, tag); !r) {
    return r;
  }
  if (auto r = ExpectEnd(in); !r) {
    return r;
  }
  ring.Finish();
  if (auto r = d.Verify(tag); !r) {
    return r;
  }
  if (em_len < iv_size) {
    return ecies::ErrInvalidMessage;
  }
  return {};
}

}  // namespace

Result<void> EncryptFile(platform::InputFile& in, std::string_view inFile, std::string_view outPath,
                         std::string_view pubKey, RandomSource& rand, const StreamOptions& options) {
  const std::uint64_t size = in.size();
  auto key = ReadPublicKey(pubKey);
  if (!key) {
    return key.error();
  }
  // A one-byte Data is encoded by its value, so read it before the prefix.
  std::uint8_t single = 0;
  if (size == 1) {
    if (auto r = ReadExactly(in, {&single, 1}); !r) {
      return r;
    }
  }
  Bytes prefix = payload::EncodeParvelinPrefix(AsBytes(platform::LastElement(inFile)), size, single);

  auto enc = ecies::Encryptor::Begin(rand, *key);
  if (!enc) {
    return enc.error();
  }
  auto out = platform::OutputFile::Create(outPath);
  if (!out) {
    return out.error();
  }
  // An output written in place over the input itself (-o naming it, in a
  // directory we may not add to) would overwrite what is still to be read:
  // read the rest first.
  std::optional<Bytes> held;
  std::size_t held_pos = 0;
  if (out->Overwrites(in)) {
    auto rest = in.ReadRest();
    if (!rest) {
      return rest.error();
    }
    if (rest->size() + (size == 1 ? 1 : 0) != size) {
      return SizeChanged(in);
    }
    held = std::move(*rest);
  }
  if (auto w = out->Write(enc->Header()); !w) {
    return w;
  }

  ecies::Encryptor& e = *enc;
  ChunkRing ring(options, size, [&e](ByteView c) { e.Authenticate(c); });
  e.Encrypt(prefix, prefix);
  ring.Authenticate(prefix);
  if (auto w = out->Write(prefix); !w) {
    return w;
  }
  for (std::uint64_t remaining = size; remaining > 0;) {
    const std::span<std::uint8_t> pt =
        ring.Next(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, ring.chunk())));
    if (size == 1) {
      pt[0] = single;
    } else if (held) {
      std::copy_n(held->begin() + static_cast<std::ptrdiff_t>(held_pos), pt.size(), pt.begin());
      held_pos += pt.size();
    } else if (auto r = ReadExactly(in, pt); !r) {
      return r;
    }
    remaining -= pt.size();
    e.Encrypt(pt, pt);
    ring.Authenticate(pt);
    // The worker reads this chunk while it is written out.
    if (auto w = out->Write(pt); !w) {
      return w;
    }
  }
  if (auto r = held ? Result<void>() : ExpectEnd(in); !r) {
    return r;
  }
  ring.Finish();
  const ecies::Tag tag = e.Finish();
  if (auto w = out->Write(tag); !w) {
    return w;
  }
  in.Close();  // the output may be about to take the input's place
  return out->Commit();
}

Result<void> DecryptFile(platform::InputFile& in, std::string_view outFile, std::string_view prvKey,
                         const StreamOptions& options) {
  auto key = ReadPrivateKey(prvKey);
  if (!key) {
    return key.error();
  }
  RecordSink sink(outFile, nullptr);
  if (auto r = ReadMessage(in, *key, sink, options); !r) {
    return r;
  }
  for (const auto* held : {&sink.record_error(), &sink.open_error(), &sink.write_error()}) {
    if (*held) {
      return **held;
    }
  }
  if (sink.deferred() && sink.output()->Overwrites(in)) {
    // The output is the encrypted file itself, written in place: hold the
    // whole message, then write.
    if (auto r = in.Rewind(); !r) {
      return r;
    }
    auto ct = in.ReadRest();
    if (!ct) {
      return ct.error();
    }
    auto plaintext = key->Decrypt(*ct);
    if (!plaintext) {
      return plaintext.error();
    }
    std::unique_ptr<payload::Parvelin> record;
    if (auto decoded = rlp::DecodeBytes(*plaintext, &record); !decoded) {
      return decoded.error();
    }
    if (auto w = sink.output()->Write(record->Data); !w) {
      return w;
    }
  } else if (sink.deferred()) {
    // The message is authentic and the record sound: now write the direct
    // output, in a second pass that checks the tag again, in case the file
    // changed in between.
    if (auto r = in.Rewind(); !r) {
      return r;
    }
    RecordSink second(outFile, sink.output());
    if (auto r = ReadMessage(in, *key, second, options); !r) {
      return r;
    }
    if (second.write_error()) {
      return *second.write_error();
    }
  }
  in.Close();  // the output may be about to take the input's place
  return sink.output()->Commit();
}

}  // namespace parvelin::cli

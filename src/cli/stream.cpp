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
#include "cli/cli.h"
#include "cli/spool.h"
#include "parvelin/ecies.h"
#include "parvelin/payload.h"

#if defined(_WIN32)
// <windows.h>, which base/wipe.h includes there, names its file-encryption
// calls EncryptFile and DecryptFile.
#undef EncryptFile
#undef DecryptFile
#endif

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
Result<void> SpoolInput(platform::InputFile& in, Spool& spool, std::size_t chunk) {
  SecretBuffer<> buf = SecretBuffer<>::ForOverwrite(chunk);  // plaintext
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
  }
}

// Hands what a spool holds to an output, once room for it is sure.
Result<void> Deliver(Spool& spool, platform::OutputFile& out, std::size_t chunk) {
  if (auto r = out.Reserve(spool.size()); !r) {
    return r;
  }
  SecretBuffer<> buf = SecretBuffer<>::ForOverwrite(chunk);  // plaintext
  for (std::uint64_t left = spool.size(); left > 0;) {
    const std::span<std::uint8_t> piece =
        buf.span().first(static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk)));
    auto n = spool.ReadFull(piece);
    if (!n) {
      return n.error();
    }
    if (auto w = out.Write(piece); !w) {
      return w;
    }
    left -= piece.size();
  }
  return {};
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

// Where a message's plaintext goes as it is decrypted. The record's head
// is followed to find its layout, and Data's bytes go on to the output:
// straight into a replacing output's file, which nobody sees before
// Commit, or else into a secret spool, delivered only after the checks.
// Errors are held, not returned, since the tag must be checked first.
class RecordSink {
 public:
  RecordSink(std::string_view outFile, const StreamOptions& options)
      : out_file_(outFile), options_(options), head_(outFile.empty() ? platform::kMaxReceivedName : 0) {}

  void Consume(ByteView pt) {
    const bool known = head_.layout() != nullptr;
    head_.Consume(pt);
    if (!known && head_.layout() != nullptr) {
      Open();
    }
    if (head_.layout() != nullptr) {
      Route(pt, pos_);
    }
    pos_ += pt.size();
  }

  // Once the tag has been accepted, `total` plaintext bytes consumed: the
  // record's verdict, then the output's open or write error.
  Result<void> Finish(std::uint64_t total) {
    const auto verdict = head_.Finish(total);
    if (const auto* err = std::get_if<Error>(&verdict)) {
      return *err;
    }
    for (const auto* held : {&open_error_, &write_error_}) {
      if (*held) {
        return **held;
      }
    }
    return {};
  }

  // The output, complete.
  Result<void> Commit() {
    if (spool_) {
      if (auto r = Deliver(*spool_, *out_, options_.chunk); !r) {
        return r;
      }
    }
    return out_->Commit();
  }

 private:
  void Open() {
    const payload::ParvelinLayout& layout = *head_.layout();
    auto path = out_file_.empty() ? platform::ReceivedPath(AsText(layout.Filename), layout.name_len)
                                  : Result<std::string>(std::string(out_file_));
    if (!path) {
      open_error_ = path.error();
      return;
    }
    // A path the user named may lead through links; a name the sender chose
    // must not.
    auto out =
        platform::OutputFile::Create(*path, out_file_.empty() ? platform::Links::kRefuse : platform::Links::kFollow);
    if (!out) {
      open_error_ = out.error();
      return;
    }
    out_.emplace(std::move(*out));
    if (out_->kind() != platform::OutputKind::kReplace) {
      // Bytes written there could not be taken back if the tag turned out
      // wrong: they wait in a spool until it has been checked.
      spool_.emplace(platform::SpoolDirectory(), true, options_.spool_memory);
    }
  }

  // Passes on the part of `bytes` (at plaintext offset `at`) that is Data.
  void Route(ByteView bytes, std::uint64_t at) {
    if (!out_ || write_error_) {
      return;
    }
    const payload::ParvelinLayout& layout = *head_.layout();
    const std::uint64_t begin = std::max(at, layout.data_offset);
    const std::uint64_t end = std::min(at + bytes.size(), layout.data_offset + layout.data_len);
    if (begin >= end) {
      return;
    }
    const ByteView data = bytes.subspan(static_cast<std::size_t>(begin - at), static_cast<std::size_t>(end - begin));
    if (auto w = spool_ ? spool_->Write(data) : out_->Write(data); !w) {
      write_error_ = w.error();
    }
  }

  std::string_view out_file_;
  const StreamOptions& options_;
  payload::ParvelinHead head_;
  std::uint64_t pos_ = 0;  // plaintext bytes consumed
  std::optional<platform::OutputFile> out_;
  std::optional<Spool> spool_;
  std::optional<Error> open_error_;
  std::optional<Error> write_error_;
};

}  // namespace

Result<void> EncryptFile(platform::InputFile& in, std::string_view inFile, std::string_view outPath,
                         std::string_view pubKey, RandomSource& rand, const StreamOptions& options) {
  // The record's header carries Data's length, which a stream tells only at
  // its end: it is kept aside until then, beside the output where that is a
  // file of its own.
  std::optional<Spool> spooled;
  if (!in.regular()) {
    const std::string beside = platform::DirectoryBeside(outPath);
    spooled.emplace(beside.empty() ? platform::SpoolDirectory() : beside, true, options.spool_memory);
    if (auto r = SpoolInput(in, *spooled, options.chunk); !r) {
      return r;
    }
  }
  PlainSource source = spooled ? PlainSource(*spooled) : PlainSource(in);
  const std::uint64_t size = source.size();

  auto key = ReadPublicKey(pubKey);
  if (!key) {
    return key.error();
  }
  // A one-byte Data is encoded by its value, so read it before the prefix.
  std::uint8_t single = 0;
  if (size == 1) {
    if (auto r = source.Read({&single, 1}); !r) {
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
  // A file written in place is changed only once the whole message exists,
  // made meanwhile in a spool; so it may even be the input itself.
  std::optional<Spool> staged;
  if (out->kind() == platform::OutputKind::kInPlace) {
    staged.emplace(platform::SpoolDirectory(), false, spooled ? 0 : options.spool_memory);
  }
  auto write = [&](ByteView bytes) { return staged ? staged->Write(bytes) : out->Write(bytes); };
  if (auto w = write(enc->Header()); !w) {
    return w;
  }

  ecies::Encryptor& e = *enc;
  ChunkRing ring(options, size, 0, [&e](ByteView c) { e.Authenticate(c); });
  e.Encrypt(prefix, prefix);
  ring.Authenticate(prefix);
  if (auto w = write(prefix); !w) {
    return w;
  }
  for (std::uint64_t remaining = size; remaining > 0;) {
    const std::span<std::uint8_t> pt =
        ring.Next(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, ring.chunk())));
    if (size == 1) {
      pt[0] = single;
    } else if (auto r = source.Read(pt); !r) {
      return r;
    }
    remaining -= pt.size();
    e.Encrypt(pt, pt);
    ring.Authenticate(pt);
    // The worker reads this chunk while it is written out.
    if (auto w = write(pt); !w) {
      return w;
    }
  }
  if (auto r = source.End(); !r) {
    return r;
  }
  ring.Finish();
  const ecies::Tag tag = e.Finish();
  if (auto w = write(tag); !w) {
    return w;
  }
  if (staged) {
    if (auto r = Deliver(*staged, *out, options.chunk); !r) {
      return r;
    }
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
  // Enough of the message to tell a short one from a long one; the length
  // of the rest is known only at its end.
  Bytes head(ecies::Decryptor::StreamHeadSize(*key));
  auto got = in.ReadFull(head);
  if (!got) {
    return got.error();
  }
  head.resize(*got);
  auto dec = ecies::Decryptor::BeginStream(*key, head);
  if (!dec) {
    return dec.error();
  }
  ecies::Decryptor& d = *dec;
  const std::size_t tag_size = d.TagSize();
  const std::size_t iv_size = d.IVSize();

  RecordSink sink(outFile, options);
  const std::optional<std::uint64_t> size = in.regular() ? std::optional(in.size()) : std::nullopt;
  ChunkRing ring(options, size, tag_size, [&d](ByteView c) { d.Authenticate(c); });
  SecretBuffer<> plain = SecretBuffer<>::ForOverwrite(ring.chunk() + tag_size);
  Bytes iv;
  std::uint64_t em_len = 0;
  // The next bytes of the symmetric part, in order: to the MAC, and,
  // after the IV, through the cipher to the sink. They stay in place until
  // the MAC is done.
  auto take = [&](ByteView em) -> Result<void> {
    ring.Authenticate(em);
    em_len += em.size();
    if (iv.size() < iv_size) {
      const std::size_t n = std::min(iv_size - iv.size(), em.size());
      iv.insert(iv.end(), em.begin(), em.begin() + static_cast<std::ptrdiff_t>(n));
      em = em.subspan(n);
      if (iv.size() == iv_size) {
        if (auto r = d.StartCipherBeforeVerify(iv); !r) {
          return r;
        }
      }
    }
    if (!em.empty()) {
      const std::span<std::uint8_t> out = plain.span().first(em.size());
      d.Decrypt(em, out);
      sink.Consume(out);
    }
    return {};
  };

  // The last tag_size bytes read are held back: the tag if the input ends
  // there, the symmetric part's if more follows. BeginStream has made sure
  // the head holds R, the tag and at least one byte.
  std::array<std::uint8_t, sizeof(ecies::Tag)> held{};
  const ByteView after_r = ByteView(head).subspan(d.PointSize());
  if (auto r = take(after_r.first(after_r.size() - tag_size)); !r) {
    return r;
  }
  std::copy(after_r.end() - static_cast<std::ptrdiff_t>(tag_size), after_r.end(), held.begin());
  for (;;) {
    const std::span<std::uint8_t> buf = ring.Next(tag_size + ring.chunk());
    std::copy_n(held.begin(), tag_size, buf.begin());
    auto n = in.ReadFull(buf.subspan(tag_size, ring.chunk()));
    if (!n) {
      return n.error();
    }
    if (*n == 0) {
      break;
    }
    std::copy_n(buf.begin() + static_cast<std::ptrdiff_t>(*n), tag_size, held.begin());
    if (auto r = take(buf.first(*n)); !r) {
      return r;
    }
    if (*n < ring.chunk()) {
      break;  // the input has ended
    }
  }
  ring.Finish();
  if (auto r = d.Verify(ByteView(held).first(tag_size)); !r) {
    return r;
  }
  if (em_len < iv_size) {
    return ecies::ErrInvalidMessage;
  }
  if (auto r = sink.Finish(em_len - iv_size); !r) {
    return r;
  }
  in.Close();  // the output may be about to take the input's place
  return sink.Commit();
}

}  // namespace parvelin::cli

// The page's jobs: the key printout, and encryption and decryption in
// chunks.
#include "web/session.h"

#include <algorithm>

#include "base/text.h"
#include "base/wipe.h"
#include "cli/cli.h"
#include "platform/platform.h"

namespace parvelin::web {
namespace {

// Gathers the printout's lines in a secret buffer.
class TextConsole final : public cli::Console {
 public:
  explicit TextConsole(SecretBuffer<char>& text) : text_(text) { text_.reserve(512); }
  Result<void> Out(std::string_view text) override {
    const std::size_t at = text_.size();
    text_.resize(at + text.size());
    std::copy(text.begin(), text.end(), text_.begin() + at);
    return {};
  }
  void Err(std::string_view) override {}

 private:
  SecretBuffer<char>& text_;
};

// The Windows build's texts for the open errors of a received name: those
// of ERROR_FILENAME_EXCED_RANGE, ERROR_PATH_NOT_FOUND (the empty path) and
// ERROR_INVALID_NAME, as the system gives them in English (United States).
constexpr std::string_view kNameTooLong = "The filename or extension is too long.";
constexpr std::string_view kPathNotFound = "The system cannot find the path specified.";
constexpr std::string_view kInvalidName = "The filename, directory name, or volume label syntax is incorrect.";

Error OpenError(std::string_view name, std::string_view description) {
  std::string text = "open ";
  text += QuotePath(name);
  text += ": ";
  text += description;
  return Error(std::move(text));
}

}  // namespace

Result<SecretBuffer<char>> KeyPrintout(RandomSource& rand) {
  auto key = cli::NewKey(rand);
  if (!key) {
    return key.error();
  }
  SecretBuffer<char> text;
  TextConsole console(text);
  (void)cli::PrintKey(console, *key);  // gathering cannot fail
  return text;
}

Result<std::string> ReceivedName(std::string_view filename, std::uint64_t length) {
  if (length > platform::kMaxReceivedName) {
    return OpenError(platform::CutReceivedName(filename), kNameTooLong);
  }
  const std::string_view name = platform::LastElement(filename);
  if (name.empty()) {
    return OpenError(name, kPathNotFound);
  }
  if (platform::IsReservedOnWindows(name)) {
    return OpenError(name, kInvalidName);
  }
  return std::string(name);
}

// ---- encryption ----

Result<EncryptSession> EncryptSession::Begin(RandomSource& rand, const ecies::PublicKey& pub, ByteView name,
                                             std::uint64_t data_len, std::uint8_t single_byte) {
  auto enc = ecies::Encryptor::Begin(rand, pub);
  if (!enc) {
    return enc.error();
  }
  Bytes prefix = payload::EncodeParvelinPrefix(name, data_len, single_byte);
  const ByteView header = enc->Header();
  Bytes head;
  head.reserve(header.size() + prefix.size());
  head.assign(header.begin(), header.end());
  enc->Encrypt(prefix, prefix);
  enc->Authenticate(prefix);
  head.insert(head.end(), prefix.begin(), prefix.end());
  return EncryptSession(std::move(*enc), std::move(head));
}

void EncryptSession::Update(std::span<std::uint8_t> chunk) {
  enc_.Encrypt(chunk, chunk);
  enc_.Authenticate(chunk);
}

ecies::Tag EncryptSession::Finish() { return enc_.Finish(); }

// ---- decryption ----

Result<DecryptSession> DecryptSession::Begin(const ecies::PrivateKey& prv, ByteView head, std::uint64_t message_len,
                                             Mode mode) {
  auto dec = ecies::Decryptor::Begin(prv, head, message_len);
  if (!dec) {
    return dec.error();
  }
  return DecryptSession(std::move(*dec), message_len, mode);
}

DecryptSession::DecryptSession(ecies::Decryptor dec, std::uint64_t message_len, Mode mode)
    : dec_(std::move(dec)),
      message_len_(message_len),
      mode_(mode),
      // Begin has checked that R, one byte and the tag fit.
      em_begin_(dec_.PointSize()),
      em_end_(message_len - dec_.TagSize()),
      record_(platform::kMaxReceivedName) {}

DecryptSession::Span DecryptSession::Update(std::span<std::uint8_t> chunk) {
  Span data;
  const std::uint64_t at = pos_;
  pos_ += chunk.size();
  // The part of the chunk in em, in file offsets.
  const std::uint64_t em_from = std::max(at, em_begin_);
  const std::uint64_t em_to = std::min(pos_, em_end_);
  if (em_from < em_to) {
    std::span<std::uint8_t> em =
        chunk.subspan(static_cast<std::size_t>(em_from - at), static_cast<std::size_t>(em_to - em_from));
    dec_.Authenticate(em);
    std::uint64_t em_at = em_from - em_begin_;  // offset in em
    const std::size_t iv_size = dec_.IVSize();
    if (em_at < iv_size) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(iv_size - em_at, em.size()));
      iv_.insert(iv_.end(), em.begin(), em.begin() + static_cast<std::ptrdiff_t>(n));
      em = em.subspan(n);
      em_at += n;
      if (iv_.size() == iv_size) {
        if (auto r = dec_.StartCipherBeforeVerify(iv_); !r) {
          error_ = r.error();
        } else {
          cipher_started_ = true;
        }
      }
    }
    // The ciphertext in this chunk: decrypted in place unless only the
    // record's head is wanted and it is known already.
    const bool wanted = mode_ == Mode::kDecrypt || record_.layout() == nullptr;
    if (!em.empty() && cipher_started_ && wanted && plain_pos_ == em_at - iv_size) {
      dec_.Decrypt(em, em);
      record_.Consume(em);
      const std::uint64_t p0 = plain_pos_;
      plain_pos_ += em.size();
      if (const payload::ParvelinLayout* layout = record_.layout(); layout != nullptr && mode_ == Mode::kDecrypt) {
        const std::uint64_t d0 = std::max(p0, layout->data_offset);
        const std::uint64_t d1 = std::min(plain_pos_, layout->data_offset + layout->data_len);
        if (d0 < d1) {
          data.offset = static_cast<std::size_t>(em.data() - chunk.data() + (d0 - p0));
          data.size = static_cast<std::size_t>(d1 - d0);
        }
      }
    }
  }
  // The part of the chunk in the tag.
  const std::uint64_t tag_from = std::max(at, em_end_);
  if (tag_from < pos_) {
    const auto from = chunk.begin() + static_cast<std::ptrdiff_t>(tag_from - at);
    tag_.insert(tag_.end(), from, chunk.end());
  }
  return data;
}

Result<std::string> DecryptSession::Finish() {
  // The tag first, as Decrypt checks it before anything else it finds.
  if (pos_ != message_len_) {
    return ecies::ErrInvalidMessage;
  }
  if (auto r = dec_.Verify(tag_); !r) {
    return r.error();
  }
  if (error_) {
    return *error_;
  }
  if (!cipher_started_) {
    // em is shorter than the IV: StartCipher gives Decrypt's own error.
    if (auto r = dec_.StartCipher(iv_); !r) {
      return r.error();
    }
  }
  const std::uint64_t plain_len = em_end_ - em_begin_ - dec_.IVSize();
  auto record = record_.Finish(plain_len);
  if (auto* err = std::get_if<Error>(&record)) {
    return *err;
  }
  const auto& layout = std::get<payload::ParvelinLayout>(record);
  return ReceivedName(AsText(layout.Filename), layout.name_len);
}

}  // namespace parvelin::web

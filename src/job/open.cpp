// Opening: a message authenticated and decrypted in pieces, its record
// followed as it passes; and the one-shot decryption with a key text.
#include <algorithm>
#include <utility>

#include "base/wipe.h"
#include "job/job.h"
#include "job/keys.h"

namespace parvelin::job {

std::size_t Opener::HeadSize(const ecies::PrivateKey& prv) { return ecies::Decryptor::StreamHeadSize(prv); }

Opener::Opener(ecies::Decryptor dec, const Options& options)
    : dec_(std::move(dec)),
      reading_(options.reading),
      record_(options.reading == Reading::kWhole ? 0 : options.max_name) {}

Result<Opener> Opener::Begin(const ecies::PrivateKey& prv, ByteView head, std::optional<std::uint64_t> message_len,
                             const Options& options) {
  auto dec = message_len ? ecies::Decryptor::Begin(prv, head, *message_len) : ecies::Decryptor::BeginStream(prv, head);
  if (!dec) {
    return dec.error();
  }
  // Begin has made sure that the message holds R, one byte and the tag; a
  // head that does not is a caller's fault, and gets the envelope's answer.
  const std::size_t head_size = HeadSize(prv);
  if (head.size() < head_size) {
    return ecies::ErrInvalidMessage;
  }
  Opener opener(std::move(*dec), options);
  const ByteView after_r = head.subspan(opener.dec_.PointSize(), head_size - opener.dec_.PointSize());
  // What precedes the bytes held back is too short to reach past the IV:
  // it passes here, and no plaintext comes of it.
  const ByteView em = after_r.first(after_r.size() - kHeld);
  opener.dec_.Authenticate(em);
  Bytes scratch(em.size());
  (void)opener.Decrypt(em, scratch);
  std::copy(after_r.end() - kHeld, after_r.end(), opener.held_.begin());
  return opener;
}

std::span<std::uint8_t> Opener::Push(std::span<std::uint8_t> buf) {
  std::copy(held_.begin(), held_.end(), buf.begin());
  std::copy(buf.end() - kHeld, buf.end(), held_.begin());
  return buf.first(buf.size() - kHeld);
}

void Opener::Authenticate(ByteView span) { dec_.Authenticate(span); }

Opener::Span Opener::Decrypt(ByteView in, std::span<std::uint8_t> out) {
  Span data;
  std::size_t at = 0;
  const std::size_t iv_size = dec_.IVSize();
  if (iv_.size() < iv_size) {
    at = std::min(iv_size - iv_.size(), in.size());
    iv_.insert(iv_.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
    if (iv_.size() == iv_size) {
      // The keystream starts before the tag is known; every byte it gives
      // stays with the caller until Finish has passed the tag.
      if (auto r = dec_.StartCipherBeforeVerify(iv_); !r) {
        cipher_ = r.error();
      } else {
        started_ = true;
      }
    }
  }
  em_ += in.size();
  const ByteView ct = in.subspan(at);
  if (ct.empty() || !started_ || (reading_ == Reading::kRecordHead && record_.layout() != nullptr)) {
    return data;
  }
  const std::span<std::uint8_t> pt = out.subspan(at, ct.size());
  dec_.Decrypt(ct, pt);
  const std::uint64_t from = plain_;
  plain_ += ct.size();
  if (reading_ == Reading::kWhole) {
    return {at, ct.size()};
  }
  record_.Consume(pt);
  const payload::ParvelinLayout* layout = record_.layout();
  if (reading_ == Reading::kRecord && layout != nullptr) {
    const std::uint64_t begin = std::max(from, layout->data_offset);
    const std::uint64_t end = std::min(plain_, layout->data_offset + layout->data_len);
    if (begin < end) {
      data = {at + static_cast<std::size_t>(begin - from), static_cast<std::size_t>(end - begin)};
    }
  }
  return data;
}

Result<payload::ParvelinLayout> Opener::Finish() {
  // The tag first: nothing else is said about a message that fails it.
  if (auto r = dec_.Verify(held_); !r) {
    return r.error();
  }
  if (em_ < dec_.IVSize()) {
    return ecies::ErrInvalidMessage;
  }
  if (cipher_) {
    return *cipher_;
  }
  const std::uint64_t total = em_ - dec_.IVSize();
  if (reading_ == Reading::kWhole) {
    return payload::ParvelinLayout{{}, 0, 0, 0, total};
  }
  auto verdict = record_.Finish(total);
  if (auto* err = std::get_if<Error>(&verdict)) {
    return *err;
  }
  return std::get<payload::ParvelinLayout>(std::move(verdict));
}

Result<Bytes> ECIESdecrypt(std::string_view prv, ByteView ct) {
  auto key = ReadPrivateKey(prv);
  if (!key) {
    return key.error();
  }
  const std::size_t head = std::min(ct.size(), Opener::HeadSize(*key));
  auto opener = Opener::Begin(*key, ct.first(head), ct.size(), {Opener::Reading::kWhole});
  if (!opener) {
    return opener.error();
  }
  Bytes buf;
  buf.reserve(Opener::kHeld + ct.size() - head);
  buf.resize(Opener::kHeld);
  buf.insert(buf.end(), ct.begin() + static_cast<std::ptrdiff_t>(head), ct.end());
  const std::span<std::uint8_t> span = opener->Push(buf);
  opener->Authenticate(span);
  const Opener::Span data = opener->Decrypt(span, span);
  if (auto layout = opener->Finish(); !layout) {
    Wipe(buf.data(), buf.size());  // what the keystream made of a message that failed
    return layout.error();
  }
  buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(data.offset));
  buf.resize(data.size);
  return buf;
}

}  // namespace parvelin::job

// Sealing: a record, or any plaintext, encrypted in pieces; and the
// one-shot encryption of a key text's message.
#include <algorithm>
#include <utility>

#include "job/job.h"
#include "job/keys.h"

namespace parvelin::job {

Result<Sealer> Sealer::Begin(RandomSource& rand, const ecies::PublicKey& pub, ByteView name, std::uint64_t size,
                             std::uint8_t only_byte) {
  auto enc = ecies::Encryptor::Begin(rand, pub);
  if (!enc) {
    return enc.error();
  }
  Bytes prefix = payload::EncodeParvelinPrefix(name, size, only_byte);
  const ByteView header = enc->Header();
  Bytes head;
  head.reserve(header.size() + prefix.size());
  head.assign(header.begin(), header.end());
  // Encrypted in place. Authenticate follows because it takes ciphertext, and the prefix must go
  // through both before any contents do, as it precedes them in the message.
  enc->Encrypt(prefix, prefix);
  enc->Authenticate(prefix);
  head.insert(head.end(), prefix.begin(), prefix.end());
  // The byte is kept for contents of size 1 alone, where Encrypt compares it with what arrives;
  // for other sizes that check is off.
  return Sealer(std::move(*enc), std::move(head), size, size == 1 ? std::optional(only_byte) : std::nullopt);
}

// No record prefix is encoded here, so the head is the envelope's header alone and the plaintext
// starts with the caller's first byte.
Result<Sealer> Sealer::BeginWhole(RandomSource& rand, const ecies::PublicKey& pub, std::uint64_t size) {
  auto enc = ecies::Encryptor::Begin(rand, pub);
  if (!enc) {
    return enc.error();
  }
  const ByteView header = enc->Header();
  Bytes head(header.begin(), header.end());
  return Sealer(std::move(*enc), std::move(head), size, std::nullopt);
}

void Sealer::Encrypt(ByteView in, std::span<std::uint8_t> out) {
  // With one announced byte, 0x41 say, a first byte of 0x42 marks a change, and so does any byte
  // after the first. Finish reports it.
  if (only_byte_ && !in.empty() && (encrypted_ != 0 || in[0] != *only_byte_)) {
    changed_ = true;
  }
  encrypted_ += in.size();
  enc_.Encrypt(in, out);
}

void Sealer::Authenticate(ByteView ciphertext) { enc_.Authenticate(ciphertext); }

Result<ecies::Tag> Sealer::Finish() {
  ecies::Tag tag = enc_.Finish();
  // Contents that grew, shrank or differ from the announced byte get an error in place of the tag,
  // so the message can't be completed.
  if (changed_ || encrypted_ != size_) {
    return ErrContentsChanged;
  }
  return tag;
}

Result<Bytes> ECIESencrypt(std::string_view pub, ByteView src, RandomSource& rand) {
  auto key = ReadPublicKey(pub);
  if (!key) {
    return key.error();
  }
  auto sealer = Sealer::BeginWhole(rand, *key, src.size());
  if (!sealer) {
    return sealer.error();
  }
  const ByteView head = sealer->Head();
  Bytes message(static_cast<std::size_t>(sealer->MessageSize()));
  std::copy(head.begin(), head.end(), message.begin());
  // The ciphertext lies between the head and the tag, and is as long as the plaintext.
  const std::span<std::uint8_t> ciphertext = std::span(message).subspan(head.size(), src.size());
  sealer->Encrypt(src, ciphertext);
  sealer->Authenticate(ciphertext);
  auto tag = sealer->Finish();
  if (!tag) {
    return tag.error();
  }
  std::copy(tag->begin(), tag->end(), message.end() - static_cast<std::ptrdiff_t>(tag->size()));
  return message;
}

}  // namespace parvelin::job

// Messages: the incremental encryptor and decryptor, and the whole-message
// Encrypt and Decrypt built on them.
#include <algorithm>
#include <cstdlib>

#include "base/declassify.h"
#include "crypto/ecies/internal.h"

namespace parvelin::ecies {
namespace {

static_assert(std::tuple_size_v<Tag> == primitives::HmacSha256::kSize);

// The documented order of calls was broken (a call after Finish, keystream
// before StartCipher): going on could hand out keystream or plaintext that
// must not exist, so stop instead.
void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

constexpr std::size_t kIVSize = primitives::Aes128Ctr::kBlockSize;

}  // namespace

// ---- Encryptor ----

struct Encryptor::State {
  Bytes header;  // R ‖ IV
  primitives::Aes128Ctr ctr;
  primitives::HmacSha256 mac;
  Bytes s2;
};

Encryptor::Encryptor(std::unique_ptr<State> state) : state_(std::move(state)) {}
Encryptor::~Encryptor() = default;
Encryptor::Encryptor(Encryptor&&) noexcept = default;
Encryptor& Encryptor::operator=(Encryptor&&) noexcept = default;

Result<Encryptor> Encryptor::Begin(RandomSource& rand, const PublicKey& pub, ByteView s1, ByteView s2) {
  const ECIESParams* params = paramsOf(pub);
  if (params == nullptr) {
    return ErrUnsupportedECIESParameters;
  }
  const auto ephemeral = GenerateKey(rand, pub.Curve, params);
  if (!ephemeral) {
    return ephemeral.error();
  }
  primitives::Sha256 hash = params->Hash.New();
  const auto keys = deriveKeys(*ephemeral, pub, *params, hash, s1);
  if (!keys) {
    return keys.error();
  }
  // As symEncrypt does it: the cipher from Ke first, then the IV.
  auto cipher = params->Cipher(keys->Ke.view());
  if (!cipher) {
    return cipher.error();
  }
  const auto iv = generateIV(*params, rand);
  if (!iv) {
    return iv.error();
  }
  cipher->Start(ByteView(*iv).first<kIVSize>());
  primitives::HmacSha256 mac = params->Hash.Hmac(keys->Km.view());
  mac.Write(*iv);

  Bytes header = crypto::Marshal(pub.Curve, ephemeral->PublicKey.X, ephemeral->PublicKey.Y);  // Rb
  header.insert(header.end(), iv->begin(), iv->end());
  return Encryptor(std::make_unique<State>(
      State{std::move(header), std::move(*cipher), std::move(mac), Bytes(s2.begin(), s2.end())}));
}

ByteView Encryptor::Header() const {
  Require(state_ != nullptr);
  return state_->header;
}

std::size_t Encryptor::TagSize() const { return primitives::HmacSha256::kSize; }

void Encryptor::Encrypt(ByteView in, std::span<std::uint8_t> out) {
  Require(state_ != nullptr);
  state_->ctr.Apply(in, out);
}

void Encryptor::Authenticate(ByteView ciphertext) {
  Require(state_ != nullptr);
  state_->mac.Write(ciphertext);
}

Tag Encryptor::Finish() {
  Require(state_ != nullptr);
  state_->mac.Write(state_->s2);
  const Tag tag = state_->mac.Finish();
  state_.reset();  // the key schedule and the HMAC state are wiped as they go
  return tag;
}

// ---- Decryptor ----

struct Decryptor::State {
  const ECIESParams* params = nullptr;
  std::size_t point_size = 0;
  std::size_t tag_size = 0;
  std::optional<std::uint64_t> em_size;       // what Verify expects to have been authenticated, when known
  std::uint64_t authenticated = 0;            // what Authenticate has seen
  std::optional<primitives::HmacSha256> mac;  // until Verify
  SecretBuffer<> ke;                          // until StartCipher
  std::optional<primitives::Aes128Ctr> ctr;   // from StartCipher on
  Bytes s2;
  bool verified = false;
};

Decryptor::Decryptor(std::unique_ptr<State> state) : state_(std::move(state)) {}
Decryptor::~Decryptor() = default;
Decryptor::Decryptor(Decryptor&&) noexcept = default;
Decryptor& Decryptor::operator=(Decryptor&&) noexcept = default;

Result<Decryptor> Decryptor::Begin(const PrivateKey& prv, ByteView head, std::uint64_t message_len, ByteView s1,
                                   ByteView s2) {
  return begin(prv, head, message_len, s1, s2);
}

Result<Decryptor> Decryptor::BeginStream(const PrivateKey& prv, ByteView head, ByteView s1, ByteView s2) {
  if (head.size() < StreamHeadSize(prv)) {
    return begin(prv, head, head.size(), s1, s2);
  }
  return begin(prv, head, std::nullopt, s1, s2);
}

std::size_t Decryptor::StreamHeadSize(const PrivateKey& prv) {
  return 1 + 2 * coordinateLength(prv.PublicKey.Curve) + std::tuple_size_v<Tag> + 1;
}

// Begin's checks; a message of unknown length has at least
// StreamHeadSize bytes, which is all the length checks need to know.
Result<Decryptor> Decryptor::begin(const PrivateKey& prv, ByteView head, std::optional<std::uint64_t> message_len,
                                   ByteView s1, ByteView s2) {
  if (message_len == 0) {
    return ErrInvalidMessage;
  }
  const ECIESParams* params = paramsOf(prv.PublicKey);
  if (params == nullptr) {
    return ErrUnsupportedECIESParameters;
  }
  primitives::Sha256 hash = params->Hash.New();
  const std::size_t hLen = hash.Size();
  if (head.empty()) {
    return ErrInvalidMessage;
  }
  // Only the compressed and uncompressed prefixes pass here, before the
  // length is looked at: a message of any length that starts with another
  // byte is a bad key, not a short message.
  if (head[0] != 0x02 && head[0] != 0x03 && head[0] != 0x04) {
    return ErrInvalidPublicKey;
  }
  const crypto::EllipticCurve* curve = prv.PublicKey.Curve;
  const std::size_t rLen = 1 + 2 * coordinateLength(curve);
  if (message_len && *message_len < rLen + hLen + 1) {
    return ErrInvalidMessage;
  }
  if (head.size() < rLen) {
    return ErrInvalidMessage;
  }
  auto point = crypto::Unmarshal(curve, head.first(rLen));
  if (!point) {
    return ErrInvalidPublicKey;
  }
  const PublicKey ephemeral{std::move(point->X), std::move(point->Y), curve, params};
  auto keys = deriveKeys(prv, ephemeral, *params, hash, s1);
  if (!keys) {
    return keys.error();
  }

  auto state = std::make_unique<State>();
  state->params = params;
  state->point_size = rLen;
  state->tag_size = hLen;
  if (message_len) {
    state->em_size = *message_len - rLen - hLen;
  }
  state->mac.emplace(params->Hash.Hmac(keys->Km.view()));
  state->ke = std::move(keys->Ke);
  state->s2.assign(s2.begin(), s2.end());
  return Decryptor(std::move(state));
}

std::size_t Decryptor::PointSize() const { return state_->point_size; }
std::size_t Decryptor::IVSize() const { return state_->params->BlockSize; }
std::size_t Decryptor::TagSize() const { return state_->tag_size; }

void Decryptor::Authenticate(ByteView em_chunk) {
  Require(state_ != nullptr && state_->mac.has_value());
  state_->mac->Write(em_chunk);
  state_->authenticated += em_chunk.size();
}

Result<void> Decryptor::Verify(ByteView tag) {
  Require(state_ != nullptr);
  if (!state_->mac) {
    return ErrInvalidMessage;
  }
  state_->mac->Write(state_->s2);
  Tag want = state_->mac->Finish();
  state_->mac.reset();
  // All of the tag is compared whatever its contents; only the verdict
  // leaves the comparison.
  const bool same = Declassified(primitives::ConstantTimeEqual(want, tag));
  Wipe(want.data(), want.size());
  if (!same || (state_->em_size && state_->authenticated != *state_->em_size)) {
    return ErrInvalidMessage;
  }
  state_->verified = true;
  return {};
}

Result<void> Decryptor::StartCipher(ByteView iv) {
  Require(state_ != nullptr);
  if (!state_->verified) {
    return ErrInvalidMessage;
  }
  return StartCipherBeforeVerify(iv);
}

Result<void> Decryptor::StartCipherBeforeVerify(ByteView iv) {
  Require(state_ != nullptr);
  if (state_->ctr || iv.size() < state_->params->BlockSize) {
    return ErrInvalidMessage;
  }
  auto cipher = state_->params->Cipher(state_->ke.view());
  state_->ke.clear();
  if (!cipher) {
    return cipher.error();
  }
  cipher->Start(iv.first<kIVSize>());
  state_->ctr.emplace(std::move(*cipher));
  return {};
}

void Decryptor::Decrypt(ByteView in, std::span<std::uint8_t> out) {
  Require(state_ != nullptr && state_->ctr.has_value());
  state_->ctr->Apply(in, out);
}

// ---- whole messages ----

Result<Bytes> Encrypt(RandomSource& rand, const PublicKey& pub, ByteView m, ByteView s1, ByteView s2) {
  auto enc = Encryptor::Begin(rand, pub, s1, s2);
  if (!enc) {
    return enc.error();
  }
  const ByteView header = enc->Header();
  Bytes ct(header.size() + m.size() + enc->TagSize());
  std::copy(header.begin(), header.end(), ct.begin());
  // One CTR pass, then one MAC pass: faster than alternating the two over
  // cache-sized chunks, measured on AES-NI and SHA-NI.
  const std::span<std::uint8_t> ciphertext = std::span(ct).subspan(header.size(), m.size());
  enc->Encrypt(m, ciphertext);
  enc->Authenticate(ciphertext);
  const Tag d = enc->Finish();
  std::copy(d.begin(), d.end(), ct.end() - static_cast<std::ptrdiff_t>(d.size()));
  return ct;
}

Result<Bytes> PrivateKey::Decrypt(ByteView c, ByteView s1, ByteView s2) const {
  auto dec = Decryptor::Begin(*this, c, c.size(), s1, s2);
  if (!dec) {
    return dec.error();
  }
  const std::size_t rLen = dec->PointSize();
  const std::size_t mEnd = c.size() - dec->TagSize();
  const ByteView em = c.subspan(rLen, mEnd - rLen);
  dec->Authenticate(em);
  if (auto verified = dec->Verify(c.subspan(mEnd)); !verified) {
    return verified.error();
  }
  const std::size_t iv_size = dec->IVSize();
  if (auto started = dec->StartCipher(em.first(std::min(em.size(), iv_size))); !started) {
    return started.error();
  }
  Bytes m(em.size() - iv_size);
  dec->Decrypt(em.subspan(iv_size), m);
  return m;
}

}  // namespace parvelin::ecies

// The symmetric primitives over OpenSSL 3's EVP interfaces.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "base/handle.h"
#include "base/memory.h"
#include "base/openssl.h"
#include "primitives/primitives.h"

namespace parvelin::primitives {
namespace {

using MdCtx = Handle<EVP_MD_CTX, &EVP_MD_CTX_free>;
using MacCtx = Handle<EVP_MAC_CTX, &EVP_MAC_CTX_free>;
using CipherCtx = Handle<EVP_CIPHER_CTX, &EVP_CIPHER_CTX_free>;

// Every fetch goes to the tool's own library context, whose one provider is
// the built-in default: a call on a state made for a fixed algorithm then
// fails only when memory runs out. That is reported as operator new
// reports it, and stops the computation: a wrong digest or keystream must
// never come out.
void Check(int ok) {
  if (ok <= 0) {
    ThrowOutOfMemory();
  }
}

template <class T>
T* Check(T* p) {
  if (p == nullptr) {
    ThrowOutOfMemory();
  }
  return p;
}

// What OpenSSL promises about a call that succeeded: anything else is a
// fault of the library, with no safe way on.
void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// The algorithms are fetched once and kept for the life of the process:
// a fetch per state would cost more than hashing a short message.
const EVP_MD* Sha256Md() {
  static const EVP_MD* const md = Check(EVP_MD_fetch(openssl::Context(), "SHA2-256", nullptr));
  return md;
}

EVP_MAC* HmacMac() {
  static EVP_MAC* const mac = Check(EVP_MAC_fetch(openssl::Context(), "HMAC", nullptr));
  return mac;
}

const EVP_CIPHER* Aes128CtrCipher() {
  static const EVP_CIPHER* const cipher = Check(EVP_CIPHER_fetch(openssl::Context(), "AES-128-CTR", nullptr));
  return cipher;
}

// EVP takes lengths as int; longer inputs go through in pieces of this size.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

}  // namespace

// ---- SHA-256 ----

struct Sha256::State {
  MdCtx ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  const EVP_MD* const md = Sha256Md();  // first: sets up the library context
  state_->ctx.reset(Check(EVP_MD_CTX_new()));
  Check(EVP_DigestInit_ex2(state_->ctx.get(), md, nullptr));
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Write(ByteView data) { Check(EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size())); }

Sha256::Digest Sha256::Sum() const {
  // Finishing consumes a state, so finish a copy.
  const MdCtx copy(Check(EVP_MD_CTX_new()));
  Check(EVP_MD_CTX_copy_ex(copy.get(), state_->ctx.get()));
  Digest out{};
  unsigned int len = 0;
  Check(EVP_DigestFinal_ex(copy.get(), out.data(), &len));
  Require(len == kSize);
  return out;
}

void Sha256::Reset() { Check(EVP_DigestInit_ex2(state_->ctx.get(), Sha256Md(), nullptr)); }

// ---- HMAC-SHA-256 ----

struct HmacSha256::State {
  MacCtx ctx;
};

HmacSha256::HmacSha256(ByteView key) : state_(std::make_unique<State>()) {
  state_->ctx.reset(Check(EVP_MAC_CTX_new(HmacMac())));
  std::string digest = "SHA2-256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest.data(), 0),
      OSSL_PARAM_construct_end(),
  };
  // A null key means "keep the previous key" to EVP_MAC_init; an empty
  // key must still be set, so hand it a valid pointer.
  static const unsigned char kNoKey = 0;
  const unsigned char* k = key.empty() ? &kNoKey : key.data();
  Check(EVP_MAC_init(state_->ctx.get(), k, key.size(), params));
}

HmacSha256::~HmacSha256() = default;
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;

void HmacSha256::Write(ByteView data) {
  if (!data.empty()) {
    Check(EVP_MAC_update(state_->ctx.get(), data.data(), data.size()));
  }
}

HmacSha256::Tag HmacSha256::Finish() {
  Tag out{};
  std::size_t len = 0;
  Check(EVP_MAC_final(state_->ctx.get(), out.data(), &len, out.size()));
  Require(len == kSize);
  state_.reset();  // EVP_MAC_CTX_free cleanses the key and the inner states
  return out;
}

// ---- AES-128-CTR ----

struct Aes128Ctr::State {
  CipherCtx ctx;
  bool started = false;
};

Aes128Ctr::Aes128Ctr(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<Aes128Ctr> Aes128Ctr::New(ByteView key) {
  if (key.size() != kKeySize) {
    return Error("aes-128: key is " + std::to_string(key.size()) + " bytes, not 16");
  }
  const EVP_CIPHER* const cipher = Aes128CtrCipher();  // first: sets up the library context
  auto state = std::make_unique<State>();
  state->ctx.reset(Check(EVP_CIPHER_CTX_new()));
  // OpenSSL's CTR mode carries the increment through all 16 bytes of the
  // counter block and wraps at 2^128, which is the counter we want.
  Check(EVP_EncryptInit_ex2(state->ctx.get(), cipher, key.data(), nullptr, nullptr));
  return Aes128Ctr(std::move(state));
}

Aes128Ctr::~Aes128Ctr() = default;
Aes128Ctr::Aes128Ctr(Aes128Ctr&&) noexcept = default;
Aes128Ctr& Aes128Ctr::operator=(Aes128Ctr&&) noexcept = default;

void Aes128Ctr::Start(Block iv) {
  // Re-initialising with only an IV keeps the key schedule and drops the
  // unused part of the last keystream block.
  Check(EVP_EncryptInit_ex2(state_->ctx.get(), nullptr, nullptr, iv.data(), nullptr));
  state_->started = true;
}

void Aes128Ctr::Apply(ByteView in, std::span<std::uint8_t> out) {
  if (!state_->started || out.size() != in.size()) {
    std::abort();  // a caller bug: no keystream yet, or nowhere to put it
  }
  for (std::size_t done = 0; done < in.size();) {
    const std::size_t n = std::min(in.size() - done, kMaxPiece);
    int len = 0;
    Check(EVP_EncryptUpdate(state_->ctx.get(), out.data() + done, &len, in.data() + done, static_cast<int>(n)));
    Require(static_cast<std::size_t>(len) == n);
    done += n;
  }
}

// ---- comparison ----

bool ConstantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) {
    return false;
  }
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace parvelin::primitives

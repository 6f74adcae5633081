// The symmetric primitives over Mbed TLS 2.28, for the browser build, where
// neither OpenSSL nor CNG exists.
//
// Mbed TLS keeps its states in plain structures that need no allocation of
// their own (the HMAC state's two digest contexts excepted); each *_free
// wipes the structure, and with it the key schedule or the HMAC pads.
#include <mbedtls/aes.h>
// The one header of the library without its own extern "C".
extern "C" {
#include <mbedtls/constant_time.h>
}
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/memory.h"
#include "primitives/primitives.h"

namespace parvelin::primitives {
namespace {

// Calls on a state set up for a fixed algorithm cannot fail but for want of
// memory (the HMAC state's allocation), which is reported as operator new
// reports it; any other failure is a fault of the library, with no safe way
// on. A wrong digest or keystream never comes out.
void Check(int ret) {
  if (ret == MBEDTLS_ERR_MD_ALLOC_FAILED) {
    ThrowOutOfMemory();
  }
  if (ret != 0) {
    std::abort();
  }
}

const mbedtls_md_info_t* Sha256Info() {
  static const mbedtls_md_info_t* const info = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  if (info == nullptr) {
    std::abort();  // the configuration lacks SHA-256
  }
  return info;
}

}  // namespace

// ---- SHA-256 ----

struct Sha256::State {
  State() {
    mbedtls_sha256_init(&ctx);
    Check(mbedtls_sha256_starts_ret(&ctx, 0));
  }
  ~State() { mbedtls_sha256_free(&ctx); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  mbedtls_sha256_context ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Write(ByteView data) { Check(mbedtls_sha256_update_ret(&state_->ctx, data.data(), data.size())); }

Sha256::Digest Sha256::Sum() const {
  // Finishing ends a state, so finish a copy.
  State copy;
  mbedtls_sha256_clone(&copy.ctx, &state_->ctx);
  Digest out{};
  Check(mbedtls_sha256_finish_ret(&copy.ctx, out.data()));
  return out;
}

void Sha256::Reset() { Check(mbedtls_sha256_starts_ret(&state_->ctx, 0)); }

// ---- HMAC-SHA-256 ----

struct HmacSha256::State {
  State() { mbedtls_md_init(&ctx); }
  ~State() { mbedtls_md_free(&ctx); }  // wipes the pads and the digest states
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  mbedtls_md_context_t ctx;
};

HmacSha256::HmacSha256(ByteView key) : state_(std::make_unique<State>()) {
  Check(mbedtls_md_setup(&state_->ctx, Sha256Info(), 1));
  // md.c hashes a key longer than a block, as RFC 2104 says; an empty key
  // is valid and needs no pointer.
  Check(mbedtls_md_hmac_starts(&state_->ctx, key.data(), key.size()));
}

HmacSha256::~HmacSha256() = default;
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;

void HmacSha256::Write(ByteView data) {
  if (!data.empty()) {
    Check(mbedtls_md_hmac_update(&state_->ctx, data.data(), data.size()));
  }
}

HmacSha256::Tag HmacSha256::Finish() {
  Tag out{};
  Check(mbedtls_md_hmac_finish(&state_->ctx, out.data()));
  state_.reset();
  return out;
}

// ---- AES-128-CTR ----

struct Aes128Ctr::State {
  State() { mbedtls_aes_init(&ctx); }
  ~State() { mbedtls_aes_free(&ctx); }  // wipes the key schedule
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  mbedtls_aes_context ctx;
  // Mbed TLS's CTR state: the next counter block, the keystream block in
  // use and the offset into it. It increments all 16 bytes of the counter
  // as one big-endian number and wraps at 2^128, the counter we want.
  unsigned char counter[kBlockSize] = {};
  unsigned char stream[kBlockSize] = {};
  std::size_t offset = 0;
  bool started = false;
};

Aes128Ctr::Aes128Ctr(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<Aes128Ctr> Aes128Ctr::New(ByteView key) {
  if (key.size() != kKeySize) {
    return Error("aes-128: key is " + std::to_string(key.size()) + " bytes, not 16");
  }
  auto state = std::make_unique<State>();
  Check(mbedtls_aes_setkey_enc(&state->ctx, key.data(), 128));
  return Aes128Ctr(std::move(state));
}

Aes128Ctr::~Aes128Ctr() {
  if (state_) {
    mbedtls_platform_zeroize(state_->stream, sizeof state_->stream);
  }
}
Aes128Ctr::Aes128Ctr(Aes128Ctr&&) noexcept = default;
Aes128Ctr& Aes128Ctr::operator=(Aes128Ctr&&) noexcept = default;

void Aes128Ctr::Start(Block iv) {
  std::copy(iv.begin(), iv.end(), state_->counter);
  mbedtls_platform_zeroize(state_->stream, sizeof state_->stream);
  state_->offset = 0;
  state_->started = true;
}

void Aes128Ctr::Apply(ByteView in, std::span<std::uint8_t> out) {
  if (!state_->started || out.size() != in.size()) {
    std::abort();  // a caller bug: no keystream yet, or nowhere to put it
  }
  if (in.empty()) {
    return;
  }
  Check(mbedtls_aes_crypt_ctr(&state_->ctx, in.size(), &state_->offset, state_->counter, state_->stream, in.data(),
                              out.data()));
}

// ---- comparison ----

bool ConstantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) {
    return false;
  }
  return a.empty() || mbedtls_ct_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace parvelin::primitives

// The primitives of keys at rest over libsodium: crypto_pwhash's Argon2id,
// crypto_aead_chacha20poly1305_ietf_*, sodium_malloc's guarded memory.
#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <utility>

#include "base/memory.h"
#include "primitives/protect.h"

namespace parvelin::primitives {
namespace {

// sodium_init sets the library up once for the process (its own random
// source, its choice of implementations for this processor); later calls
// return at once. It fails only when the system gives it no randomness,
// with no safe way on.
void Init() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

constexpr std::uint32_t kMinMemoryKib = 8;
constexpr std::uint32_t kMaxMemoryKib = 1024 * 1024;
constexpr std::uint32_t kMinPasses = 1;
constexpr std::uint32_t kMaxPasses = 20;

}  // namespace

// ---- SecureBuffer ----

SecureBuffer::SecureBuffer(std::size_t size, std::size_t capacity) {
  if (size > capacity) {
    std::abort();
  }
  Init();
  void* p = sodium_malloc(capacity == 0 ? 1 : capacity);
  if (p == nullptr) {
    ThrowOutOfMemory();
  }
  data_ = static_cast<std::uint8_t*>(p);
  capacity_ = capacity;
  size_ = size;
  sodium_memzero(data_, capacity_);  // sodium_malloc fills with 0xdb
}

SecureBuffer::~SecureBuffer() { Release(); }

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecureBuffer::resize(std::size_t n) {
  if (n > capacity_) {
    std::abort();
  }
  sodium_memzero(data_ + n, capacity_ - n);
  size_ = n;
}

void SecureBuffer::Release() {
  if (data_ != nullptr) {
    // sodium_free wipes only where it guards pages; in the browser's
    // build it is free() alone.
    sodium_memzero(data_, capacity_);
    sodium_free(data_);
    data_ = nullptr;
  }
  size_ = 0;
  capacity_ = 0;
}

// ---- Argon2id ----

Result<void> Argon2id(ByteView passphrase, std::span<const std::uint8_t, kArgon2SaltSize> salt, Argon2Settings settings,
                      std::span<std::uint8_t, kArgon2KeySize> out) {
  sodium_memzero(out.data(), out.size());
  if (settings.m_kib < kMinMemoryKib || settings.m_kib > kMaxMemoryKib || settings.passes < kMinPasses ||
      settings.passes > kMaxPasses || passphrase.size() > crypto_pwhash_argon2id_PASSWD_MAX) {
    return ErrKdfSettings;
  }
  Init();
  static_assert(crypto_pwhash_argon2id_SALTBYTES == kArgon2SaltSize);
  // crypto_pwhash's Argon2id has one lane; its memory limit is in bytes,
  // its operations limit the number of passes.
  const int r = crypto_pwhash(out.data(), out.size(), reinterpret_cast<const char*>(passphrase.data()),
                              passphrase.size(), salt.data(), settings.passes,
                              static_cast<std::size_t>(settings.m_kib) * 1024, crypto_pwhash_ALG_ARGON2ID13);
  if (r != 0) {
    sodium_memzero(out.data(), out.size());
    // Within the bounds above, libsodium refuses nothing but memory it
    // could not have.
    return ErrKdfMemory;
  }
  return {};
}

// ---- ChaCha20-Poly1305 ----

void ChaCha20Poly1305Seal(AeadKey key, AeadNonce nonce, ByteView plain, ByteView associated,
                          std::span<std::uint8_t> out) {
  static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == kAeadKeySize);
  static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == kAeadNonceSize);
  static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == kAeadTagSize);
  if (out.size() != plain.size() + kAeadTagSize) {
    std::abort();
  }
  Init();
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, plain.data(), plain.size(), associated.data(),
                                                associated.size(), nullptr, nonce.data(), key.data()) != 0 ||
      written != out.size()) {
    std::abort();
  }
}

bool ChaCha20Poly1305Open(AeadKey key, AeadNonce nonce, ByteView sealed, ByteView associated,
                          std::span<std::uint8_t> out) {
  if (sealed.size() < kAeadTagSize || out.size() != sealed.size() - kAeadTagSize) {
    sodium_memzero(out.data(), out.size());
    return false;
  }
  Init();
  unsigned long long written = 0;
  // Checks the tag in constant time before it decrypts; on a wrong tag it
  // writes nothing but zeros.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(), sealed.size(),
                                                associated.data(), associated.size(), nonce.data(), key.data()) != 0) {
    sodium_memzero(out.data(), out.size());
    return false;
  }
  return true;
}

}  // namespace parvelin::primitives

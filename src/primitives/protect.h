// The primitives that keep a private key at rest: Argon2id to make a key of
// a passphrase, ChaCha20-Poly1305 to seal the private key under it, and
// guarded memory for the three secrets involved (the passphrase, the
// derived key, the private key). One backend implements this header on
// every system, over libsodium; nothing of that library shows here.
//
// Failures: as in primitives.h, a fault of the library itself ends the
// process with std::abort, and memory for a guarded buffer that cannot be
// had throws std::bad_alloc, as operator new does. The memory of a key
// derivation, which the caller sizes, is the one failure returned as an
// Error (ErrKdfMemory).
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "parvelin/bytes.h"
#include "parvelin/result.h"

namespace parvelin::primitives {

// Memory for a secret: a buffer of up to capacity() bytes, of which the
// first size() are in use. Where the system allows it, the memory is kept
// out of swap and core dumps and lies between pages that fault on any
// access, with a canary checked when it is freed (the process ends if it
// was overwritten). Whatever the system, every byte is wiped when the
// buffer is dropped or shrinks. Move-only; a moved-from buffer is empty.
class SecureBuffer {
 public:
  SecureBuffer() = default;
  // `capacity` bytes, all zero, of which `size` (at most `capacity`) are
  // in use. Throws std::bad_alloc when the memory cannot be had.
  explicit SecureBuffer(std::size_t size) : SecureBuffer(size, size) {}
  SecureBuffer(std::size_t size, std::size_t capacity);
  ~SecureBuffer();
  SecureBuffer(SecureBuffer&& other) noexcept;
  SecureBuffer& operator=(SecureBuffer&& other) noexcept;
  SecureBuffer(const SecureBuffer&) = delete;
  SecureBuffer& operator=(const SecureBuffer&) = delete;

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }

  std::span<std::uint8_t> span() { return {data_, size_}; }
  ByteView view() const { return {data_, size_}; }
  // The bytes in use as text, for a secret that is text (a passphrase,
  // hexadecimal digits).
  std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }
  // All capacity() bytes, for a reader that fills the buffer before it
  // knows how many bytes it will take (then resize).
  std::span<std::uint8_t> whole() { return {data_, capacity_}; }

  // Sets the size to `n`, at most capacity(). Bytes past the new size are
  // wiped, so that a shorter secret leaves nothing of a longer one.
  void resize(std::size_t n);

 private:
  void Release();

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// --- Argon2id (RFC 9106), version 0x13, one lane ----------------------------

inline constexpr std::size_t kArgon2SaltSize = 16;
inline constexpr std::size_t kArgon2KeySize = 32;

struct Argon2Settings {
  std::uint32_t m_kib;   // memory, in KiB: 8 to 1048576 (1 GiB)
  std::uint32_t passes;  // t: 1 to 20
};

// The error when the memory a derivation asks for cannot be had.
inline const Error ErrKdfMemory{"not enough memory for the key derivation"};
// The error for settings outside the bounds above.
inline const Error ErrKdfSettings{"key derivation settings out of bounds"};

// out = Argon2id(passphrase, salt, t = settings.passes, m = settings.m_kib,
// p = 1), 32 bytes. Errors, with out zero: ErrKdfSettings when the
// settings lie outside the bounds above (nothing is taken), ErrKdfMemory
// when m KiB cannot be had. The memory taken is wiped and freed before it
// returns.
Result<void> Argon2id(ByteView passphrase, std::span<const std::uint8_t, kArgon2SaltSize> salt, Argon2Settings settings,
                      std::span<std::uint8_t, kArgon2KeySize> out);

// --- ChaCha20-Poly1305, the IETF construction (RFC 8439 section 2.8) --------

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;

using AeadKey = std::span<const std::uint8_t, kAeadKeySize>;
using AeadNonce = std::span<const std::uint8_t, kAeadNonceSize>;

// out = the ciphertext of `plain` followed by the 16-byte tag over it and
// `associated`. out.size() must be plain.size() + kAeadTagSize, and out
// must not overlap plain.
void ChaCha20Poly1305Seal(AeadKey key, AeadNonce nonce, ByteView plain, ByteView associated,
                          std::span<std::uint8_t> out);

// The plaintext of `sealed` (ciphertext followed by its tag) into `out`,
// whose size must be sealed.size() − kAeadTagSize, when the tag is right
// for it and `associated` under `key` and `nonce`; the tag is checked in
// constant time before anything is decrypted. Returns false, with `out`
// zero, when it is not (or sealed is shorter than a tag).
bool ChaCha20Poly1305Open(AeadKey key, AeadNonce nonce, ByteView sealed, ByteView associated,
                          std::span<std::uint8_t> out);

}  // namespace parvelin::primitives

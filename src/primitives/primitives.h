// The symmetric primitives the envelope is built on: SHA-256, HMAC-SHA-256,
// AES-128 in CTR mode and a constant-time comparison. One backend
// implements this header per platform library; nothing of that library
// shows here.
//
// Failures: the states below are made for fixed algorithms and checked
// sizes, so once made they cannot fail on valid use. When memory runs out,
// a call throws std::bad_alloc, as operator new does; a backend whose
// library fails for another reason (an algorithm missing from the system)
// ends the process with std::abort. Neither hands back a wrong digest or
// keystream. The one failure a caller can cause, a key of the wrong
// length, is returned as an Error.
//
// Threads: a state is used by one thread at a time; distinct states are
// independent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "parvelin/bytes.h"
#include "parvelin/result.h"

namespace parvelin::primitives {

// A SHA-256 hash state (FIPS 180-4).
class Sha256 {
 public:
  static constexpr std::size_t kSize = 32;       // output size
  static constexpr std::size_t kBlockSize = 64;  // input block size
  using Digest = std::array<std::uint8_t, kSize>;

  // An empty state.
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  // Adds `data` to what has been written.
  void Write(ByteView data);
  // The digest of everything written since construction or the last
  // Reset; the state is left as it was, so writing may go on.
  Digest Sum() const;
  // Forgets everything written.
  void Reset();

  std::size_t Size() const { return kSize; }
  std::size_t BlockSize() const { return kBlockSize; }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// HMAC-SHA-256 (RFC 2104) over a message written in pieces. The key is
// wiped from memory when the state is finished or dropped.
class HmacSha256 {
 public:
  static constexpr std::size_t kSize = Sha256::kSize;
  using Tag = std::array<std::uint8_t, kSize>;

  // Any key length is allowed, as RFC 2104 allows.
  explicit HmacSha256(ByteView key);
  ~HmacSha256();
  HmacSha256(HmacSha256&&) noexcept;
  HmacSha256& operator=(HmacSha256&&) noexcept;

  // Adds `data` to the message.
  void Write(ByteView data);
  // The tag of the whole message. The state is spent afterwards: it wipes
  // its key and takes no more calls.
  Tag Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// AES-128 (FIPS 197) in CTR mode (NIST SP 800-38A). The counter is the
// whole 16-byte block taken as one big-endian number; it grows by one per
// block and wraps from 2^128 − 1 to zero. The keystream runs on across
// calls of any length, so a message may be processed in pieces split
// anywhere. The key schedule is wiped when the state is dropped.
class Aes128Ctr {
 public:
  static constexpr std::size_t kKeySize = 16;
  static constexpr std::size_t kBlockSize = 16;
  using Block = std::span<const std::uint8_t, kBlockSize>;

  // The cipher keyed with `key`, awaiting its first counter block. Fails
  // unless the key is exactly 16 bytes.
  static Result<Aes128Ctr> New(ByteView key);
  ~Aes128Ctr();
  Aes128Ctr(Aes128Ctr&&) noexcept;
  Aes128Ctr& operator=(Aes128Ctr&&) noexcept;

  // Starts the keystream at the counter block `iv`, dropping any keystream
  // left over from before. Must be called before the first Apply.
  void Start(Block iv);
  // out = in XOR the next in.size() keystream bytes. out.size() must equal
  // in.size(); out may be the very buffer of in, but must not partly
  // overlap it.
  void Apply(ByteView in, std::span<std::uint8_t> out);

 private:
  struct State;
  explicit Aes128Ctr(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Whether a and b hold the same bytes. For equal lengths the time taken
// depends only on the length, never on the contents; strings of different
// lengths are unequal at once (lengths are not secret).
bool ConstantTimeEqual(ByteView a, ByteView b);

}  // namespace parvelin::primitives

// The ECIES envelope: encrypts a byte string to an elliptic-curve public key
// and authenticates and decrypts it with the matching private key.
//
// A message is R ‖ IV ‖ ciphertext ‖ tag. R is a fresh ephemeral public key
// (65 bytes, 04 ‖ X ‖ Y); the ECDH secret between its private half and the
// recipient's key is stretched by the concatenation KDF into an AES key Ke
// and MAC key material whose hash is the HMAC key Km; the plaintext is
// encrypted with AES-128-CTR under a random 16-byte IV, and the tag is
// HMAC-SHA-256 under Km over IV ‖ ciphertext ‖ s2. A message is N + 113
// bytes for N bytes of plaintext. The optional strings s1 (fed to the KDF)
// and s2 (fed to the MAC) are never sent; both sides must use the same.
// An absent (default) s1 or s2 is the same as an empty one.
//
// Secrets (ephemeral scalar, shared secret, key data, Ke, Km) are wiped
// from memory when the operation that made them ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "parvelin/big.h"
#include "parvelin/bytes.h"
#include "parvelin/crypto.h"
#include "parvelin/random.h"
#include "parvelin/result.h"

namespace parvelin::ecies {

// The envelope's errors. Each is one value, compared by identity.
inline const Error ErrInvalidCurve{"ecies: invalid elliptic curve"};
inline const Error ErrInvalidPublicKey{"ecies: invalid public key"};
inline const Error ErrSharedKeyIsPointAtInfinity{"ecies: shared key is point at infinity"};
inline const Error ErrSharedKeyTooBig{"ecies: shared key params are too big"};
inline const Error ErrKeyDataTooLong{"ecies: can't supply requested key data"};
inline const Error ErrInvalidMessage{"ecies: invalid message"};
inline const Error ErrUnsupportedECIESParameters{"ecies: unsupported ECIES parameters"};

// ---- parameter sets ----

// One parameter set: the hash, the cipher and the key lengths. Its fields
// are the envelope's own business; the library's users pass parameter sets
// by address only.
struct ECIESParams;

// AES-128-CTR, SHA-256 and HMAC-SHA-256, with 16-byte keys and blocks: the
// set of secp256k1, and so of every key in this system.
extern const ECIESParams ECIES_AES128_SHA256;

// The parameter set registered for `curve` (by the identity of the handle),
// or null when the curve has none. crypto::S256() has ECIES_AES128_SHA256.
const ECIESParams* ParamsFromCurve(const crypto::EllipticCurve* curve);

// ---- keys ----

// The envelope's public key. The curve handle is never null.
struct PublicKey {
  math::Int X;
  math::Int Y;
  const crypto::EllipticCurve* Curve = nullptr;
  const ECIESParams* Params = nullptr;  // not owned; null when none was found

  // The curve's operations, called on the key.
  bool IsOnCurve(const math::Int& x, const math::Int& y) const { return Curve->IsOnCurve(x, y); }
  std::optional<crypto::Point> Add(const math::Int& x1, const math::Int& y1, const math::Int& x2,
                                   const math::Int& y2) const {
    return Curve->Add(x1, y1, x2, y2);
  }
  std::optional<crypto::Point> Double(const math::Int& x, const math::Int& y) const { return Curve->Double(x, y); }
  std::optional<crypto::Point> ScalarBaseMult(ByteView k) const { return Curve->ScalarBaseMult(k); }
  std::optional<crypto::Point> ScalarMult(const math::Int& x, const math::Int& y, ByteView k) const {
    return Curve->ScalarMult(x, y, k);
  }
};

// The envelope's private key: its public key and the scalar D, below the
// curve's order n. D is wiped when the key is dropped.
struct PrivateKey {
  ecies::PublicKey PublicKey;
  math::Int D;

  // The ECDH secret with `pub`: the x-coordinate of D·pub, big-endian and
  // right-aligned in exactly skLen + macLen bytes (leading zeros kept). The
  // caller owns the bytes and should wipe them. Errors, in this order:
  // ErrInvalidCurve when the keys carry different curve handles;
  // ErrSharedKeyTooBig when skLen + macLen exceeds MaxSharedKeyLength(pub);
  // ErrSharedKeyIsPointAtInfinity when the product has no affine point.
  Result<Bytes> GenerateShared(const ecies::PublicKey& pub, std::size_t skLen, std::size_t macLen) const;

  // The plaintext of the message `c`, after its tag has been checked in
  // constant time; nothing is decrypted before. Errors, in this order:
  // ErrInvalidMessage for an empty message; ErrUnsupportedECIESParameters
  // when the key has no parameter set and its curve none either;
  // ErrInvalidPublicKey when the first byte is not 2, 3 or 4;
  // ErrInvalidMessage when c is shorter than R, one byte and the tag;
  // ErrInvalidPublicKey when R is not an uncompressed point on the curve;
  // the errors of GenerateShared; ErrInvalidMessage for a wrong tag (which
  // covers any change to IV, ciphertext or tag, and a wrong s1 or s2) and
  // for a symmetric part shorter than the IV.
  Result<Bytes> Decrypt(ByteView c, ByteView s1 = {}, ByteView s2 = {}) const;
};

// The key codec's keys with the parameter set of their curve attached
// (none when the curve is not registered: the import itself never fails).
PublicKey ImportECDSAPublic(const crypto::ECDSAPublicKey& pub);
PrivateKey ImportECDSA(const crypto::ECDSAPrivateKey& prv);

// A new key pair on `curve` with `params` attached (or, when null, the
// curve's registered set). The scalar is drawn uniformly from [1, n − 1] by
// rejection: each attempt reads ⌈bitlen(n) / 8⌉ bytes (32 here), masks them
// to bitlen(n) bits, and is repeated while the number is not below n or is
// zero. Returns the random source's error unchanged if a read fails.
Result<PrivateKey> GenerateKey(RandomSource& rand, const crypto::EllipticCurve* curve, const ECIESParams* params);

// The coordinate length of pub's curve in bytes, (BitSize + 7) / 8: 32 for
// secp256k1. The most GenerateShared can hand out.
std::size_t MaxSharedKeyLength(const PublicKey& pub);

// ---- messages ----

// The message that carries `m` to `pub`, allocated once at its final size,
// which the caller owns. Reads `rand` twice: the ephemeral scalar (32
// bytes, more only when a candidate is rejected), then the IV (16 bytes).
// Does not check that pub lies on its curve; the key codec did so when it
// read the key. Errors: ErrUnsupportedECIESParameters when pub has no
// parameter set and its curve none either; the random source's error; the
// errors of GenerateShared. An empty m gives a message of 113 bytes.
Result<Bytes> Encrypt(RandomSource& rand, const PublicKey& pub, ByteView m, ByteView s1 = {}, ByteView s2 = {});

// The HMAC tag of a message.
using Tag = std::array<std::uint8_t, 32>;

// One message, encrypted in pieces: Begin, then Header() (R ‖ IV), then the
// plaintext in order through Encrypt and the resulting ciphertext in order
// through Authenticate, then Finish for the tag. The whole-message Encrypt
// is built on this; for the same random bytes both give the same message.
//
// Threads: Encrypt (the CTR half) and Authenticate (the MAC half) keep
// separate state, so one thread may encrypt chunk i while another
// authenticates chunk i − 1. Each half takes its chunks in message order,
// split anywhere, from one thread at a time. Header may be read from any
// thread until Finish, which comes after both halves are done.
class Encryptor {
 public:
  // Draws the ephemeral scalar, then the IV, from `rand` and derives Ke and
  // Km; s2 is copied. Errors are those of the whole-message Encrypt.
  static Result<Encryptor> Begin(RandomSource& rand, const PublicKey& pub, ByteView s1 = {}, ByteView s2 = {});
  ~Encryptor();
  Encryptor(Encryptor&&) noexcept;
  Encryptor& operator=(Encryptor&&) noexcept;

  // R ‖ IV, the first bytes of the message (81 here); valid until Finish.
  ByteView Header() const;
  // The tag's length (32 here): a message is Header() + N + TagSize() bytes.
  std::size_t TagSize() const;

  // out = in encrypted; the keystream runs on from the previous call.
  // out.size() must equal in.size(); out may be in's own buffer.
  void Encrypt(ByteView in, std::span<std::uint8_t> out);
  // Adds the next ciphertext bytes to the tag.
  void Authenticate(ByteView ciphertext);
  // The tag over IV ‖ ciphertext ‖ s2, the last bytes of the message. Ends
  // the message and wipes its keys; the object takes no further calls.
  Tag Finish();

 private:
  struct State;
  explicit Encryptor(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One message, checked and decrypted in pieces: Begin (every check on R and
// the length), then the symmetric part em = IV ‖ ciphertext in order
// through Authenticate, then Verify with the tag, then StartCipher with the
// IV and the ciphertext through Decrypt. Nothing can be decrypted before
// Verify has accepted the tag. PrivateKey::Decrypt is built on this.
//
// A message of message_len bytes is R (PointSize() bytes), then em
// (message_len − PointSize() − TagSize() bytes), then the tag.
//
// A message whose length is known only when it ends (read from a pipe)
// starts with BeginStream instead. The tag is then the last TagSize() bytes
// of whatever follows R: a reader holds back the last TagSize() bytes it
// has read, passes everything before them through Authenticate as em, and
// when the input ends passes the bytes held back to Verify.
class Decryptor {
 public:
  // Runs, in order, every check Decrypt makes before the tag. `head` holds
  // at least the first min(message_len, PointSize()) bytes of the message
  // (65 here); further bytes are ignored. s2 is copied. Errors: those of
  // PrivateKey::Decrypt up to and including GenerateShared's;
  // ErrInvalidMessage also when head is shorter than required.
  static Result<Decryptor> Begin(const PrivateKey& prv, ByteView head, std::uint64_t message_len, ByteView s1 = {},
                                 ByteView s2 = {});
  // Begin for a message of a length not known yet. `head` holds its first
  // StreamHeadSize(prv) bytes, or the whole message when it is shorter: a
  // shorter head is taken as the complete message, so that every error is
  // the one Decrypt gives for the same bytes. Further bytes are ignored.
  // The same errors as Begin.
  static Result<Decryptor> BeginStream(const PrivateKey& prv, ByteView head, ByteView s1 = {}, ByteView s2 = {});
  // The bytes BeginStream needs to tell a short message from a long one:
  // R, one byte and the tag (98 here).
  static std::size_t StreamHeadSize(const PrivateKey& prv);
  ~Decryptor();
  Decryptor(Decryptor&&) noexcept;
  Decryptor& operator=(Decryptor&&) noexcept;

  std::size_t PointSize() const;  // R's length, where em begins (65 here)
  std::size_t IVSize() const;     // 16 here
  std::size_t TagSize() const;    // 32 here

  // Adds the next bytes of em to the tag.
  void Authenticate(ByteView em_chunk);
  // Compares `tag` in constant time with the tag of everything
  // authenticated and s2. ErrInvalidMessage when they differ, when not
  // exactly the em of message_len bytes was authenticated (after Begin), or
  // when called a second time.
  Result<void> Verify(ByteView tag);
  // Starts the keystream at `iv`: the first IVSize() bytes of em, or all of
  // em when it is shorter. ErrInvalidMessage when iv is shorter than
  // IVSize() or Verify has not accepted the tag; the cipher's error when it
  // cannot be keyed. Ke is wiped here.
  Result<void> StartCipher(ByteView iv);
  // StartCipher without waiting for Verify, for a caller that decrypts in
  // the same pass as it authenticates and holds every plaintext byte back
  // (in a file no one sees, say) until Verify has accepted the tag. The
  // same errors, except that an unverified tag is no error here.
  Result<void> StartCipherBeforeVerify(ByteView iv);
  // out = in decrypted; the keystream runs on from the previous call.
  // Only after StartCipher or StartCipherBeforeVerify succeeded.
  // out.size() must equal in.size(); out may be in's own buffer.
  void Decrypt(ByteView in, std::span<std::uint8_t> out);

 private:
  struct State;
  explicit Decryptor(std::unique_ptr<State> state);
  static Result<Decryptor> begin(const PrivateKey& prv, ByteView head, std::optional<std::uint64_t> message_len,
                                 ByteView s1, ByteView s2);
  std::unique_ptr<State> state_;
};

}  // namespace parvelin::ecies

// The job engine: a file's record sealed into a message, and a message
// opened back into its record, in pieces, for every front end. A front end
// reads bytes, hands them here, and writes what comes back; the envelope,
// the record and the order of their checks live only here.
//
// Sealing (Sealer):
//   Begin            the recipient's key, the record's name and Data's size:
//                    the message head, R ‖ IV ‖ the record's prefix encrypted
//   Encrypt(span)    Data's contents in order, the CTR half
//   Authenticate     the same spans once encrypted, in order, the MAC half
//   Finish           the tag, the message's last bytes
//
// Opening (Opener):
//   Begin            the private key and the message's first HeadSize()
//                    bytes, with the message's length when it is known
//   Push(buf)        the next bytes read: returns the span of them (and of
//                    those held back before) that is not the tag; the last
//                    kHeld bytes read are always held back
//   Authenticate     each span Push returned, in order, the MAC half
//   Decrypt          the same spans, in order, the CTR half: the plaintext
//                    and where the record's Data stands in it
//   Finish           after the last Push and every Authenticate: the
//                    verdict and the record's layout
//
// Order of errors. Opening gives exactly the errors, in exactly the order,
// that authenticating and decrypting the whole message and then decoding
// its record give (ecies::PrivateKey::Decrypt, rlp::DecodeBytes): Begin the
// envelope's checks up to the key derivation; Finish the tag, then a
// message too short for its IV, then the cipher's own error, then the
// record's. Nothing about the record is reported before the tag has passed:
// an error found early is held until Finish. Sealing fails only in Begin
// (the envelope's errors and the random source's), and in Finish when the
// contents did not match the size given to Begin.
//
// After an error, an object takes no further calls; an object that Begin
// did not return never existed. Finish ends the object either way.
//
// Threads: in each object the CTR half (Encrypt; Push and Decrypt) and the
// MAC half (Authenticate) keep separate state, so one thread may run the
// CTR half on span i while another authenticates span i − 1. Each half
// takes its spans in order, from one thread at a time, and a span stays in
// place, unchanged, until its Authenticate has returned. Begin and Finish
// run when neither half is busy.
//
// Secrets: the keys live inside the envelope's objects and are wiped with
// them; plaintext passes only through the caller's buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "parvelin/bytes.h"
#include "parvelin/ecies.h"
#include "parvelin/payload.h"
#include "parvelin/random.h"
#include "parvelin/result.h"

namespace parvelin::job {

// The tool's fixed errors for missing arguments: no file to encrypt, no
// file to decrypt, no recipient's public key, no private key. Every front
// end reports them with these values.
inline const Error FileNot1{"暗号ファイルがありません。"};
inline const Error FileNot2{"復号ファイルがありません。"};
inline const Error NotKey1{"送信相手の公開鍵がありません。"};
inline const Error NotKey2{"秘密鍵がありません。"};

// The version every front end shows, the project's (CMakeLists.txt).
inline constexpr std::string_view kVersion = PARVELIN_VERSION;

// What the encrypt job appends to its input's path for its output's.
inline constexpr std::string_view kSuffix = "haha";

// A front end handed a Sealer other contents than it announced: fewer or
// more bytes than the size, or another single byte. A message that would
// not decrypt to what was read is never finished.
inline const Error ErrContentsChanged{"job: contents differ from the size announced"};

class Sealer {
 public:
  // Begins the message of the record {name, Data} for `pub`, Data being
  // `size` bytes. A one-byte Data's encoding depends on the byte (below
  // 0x80 it has no header): pass it as `only_byte` when size is 1; it is
  // ignored otherwise. Reads `rand` as ecies::Encrypt does. Errors: those of
  // ecies::Encryptor::Begin.
  static Result<Sealer> Begin(RandomSource& rand, const ecies::PublicKey& pub, ByteView name, std::uint64_t size,
                              std::uint8_t only_byte = 0);
  // Begins a message whose plaintext is `size` bytes of anything, not a
  // record: the envelope alone.
  static Result<Sealer> BeginWhole(RandomSource& rand, const ecies::PublicKey& pub, std::uint64_t size);

  // The message's first bytes: R ‖ IV ‖ the record's prefix, encrypted and
  // already authenticated. Valid until Finish.
  ByteView Head() const { return head_; }
  // The message's length: Head(), Data, the tag.
  std::uint64_t MessageSize() const { return head_.size() + size_ + sizeof(ecies::Tag); }

  // CTR half: out = the next bytes of Data, encrypted. out.size() must equal
  // in.size(); out may be in's own buffer.
  void Encrypt(ByteView in, std::span<std::uint8_t> out);
  // MAC half: the ciphertext Encrypt gave, in the same order.
  void Authenticate(ByteView ciphertext);
  // The tag. ErrContentsChanged when Encrypt did not see exactly the size
  // announced (or, for one byte, another byte); no tag is given then.
  Result<ecies::Tag> Finish();

 private:
  Sealer(ecies::Encryptor enc, Bytes head, std::uint64_t size, std::optional<std::uint8_t> only_byte)
      : enc_(std::move(enc)), head_(std::move(head)), size_(size), only_byte_(only_byte) {}

  ecies::Encryptor enc_;
  Bytes head_;
  std::uint64_t size_;
  std::optional<std::uint8_t> only_byte_;  // a one-byte record's byte, checked as it passes
  std::uint64_t encrypted_ = 0;
  bool changed_ = false;
};

class Opener {
 public:
  // What the plaintext is read as.
  enum class Reading {
    kRecord,      // a record: Decrypt gives its Data, Finish its layout
    kRecordHead,  // a record, decrypted only until its head is known: Decrypt
                  // gives no Data, Finish the same verdict and layout
    kWhole,       // anything: Decrypt gives all of it, Finish a layout whose
                  // Data is the whole plaintext
  };
  struct Options {
    Reading reading = Reading::kRecord;
    // A record's name longer than this is not read (ParvelinHead): the
    // layout then holds only its first max_name bytes.
    std::uint64_t max_name = std::numeric_limits<std::uint64_t>::max();
  };

  // Room in front of each buffer given to Push: the bytes held back.
  static constexpr std::size_t kHeld = sizeof(ecies::Tag);

  // The message bytes Begin looks at: R, one byte and the tag (98 here).
  static std::size_t HeadSize(const ecies::PrivateKey& prv);

  // `head` holds the message's first HeadSize() bytes, or all of it when it
  // is shorter; `message_len` is its length when known (a file), nullopt
  // when it is known only at its end (a pipe). A head shorter than
  // HeadSize() is taken as the whole message. Bytes of `head` beyond
  // HeadSize() are not looked at: the first Push continues after
  // HeadSize(). Errors, in order: those of ecies::Decryptor::Begin.
  static Result<Opener> Begin(const ecies::PrivateKey& prv, ByteView head, std::optional<std::uint64_t> message_len,
                              const Options& options);

  // `buf` holds kHeld bytes of room, then the next n bytes of the message.
  // Puts the bytes held back into the room, holds back the last kHeld bytes
  // of `buf` instead, and returns the first n bytes of `buf`: the next span
  // of the symmetric part, to pass to Authenticate and then Decrypt.
  std::span<std::uint8_t> Push(std::span<std::uint8_t> buf);

  // MAC half: the spans Push returned, in order.
  void Authenticate(ByteView span);

  // Where, in a span, the record's Data stands.
  struct Span {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  // CTR half: the spans Push returned, in order. out = the span decrypted
  // (out.size() == in.size(); out may be in's own buffer once Authenticate
  // has returned for it); the bytes of the IV, which are no plaintext, are
  // left as they were. Returns where Data's bytes stand in `out`.
  Span Decrypt(ByteView in, std::span<std::uint8_t> out);

  // The record's layout as soon as the plaintext so far tells it, before any
  // verdict: null before, and for bytes that start no record. A front end
  // may prepare its output by it; it must deliver nothing before Finish.
  const payload::ParvelinLayout* layout() const { return record_.layout(); }

  // After the last Push, once Authenticate has returned for every span: the
  // verdict, in the order the header gives, and the record's layout.
  Result<payload::ParvelinLayout> Finish();

 private:
  Opener(ecies::Decryptor dec, const Options& options);

  ecies::Decryptor dec_;
  Reading reading_;
  payload::ParvelinHead record_;
  std::array<std::uint8_t, kHeld> held_{};
  Bytes iv_;                     // the IV as it passes
  std::uint64_t em_ = 0;         // bytes of the symmetric part passed to Decrypt
  std::uint64_t plain_ = 0;      // plaintext bytes decrypted
  std::optional<Error> cipher_;  // the cipher's error, found before the verdict
  bool started_ = false;         // the keystream runs
};

// The ECIES message of `src` for the public key text `pub`: the key text's
// hexadecimal errors (the decoder's own messages), then UnmarshalPubkey's,
// then ecies::Encrypt's.
Result<Bytes> ECIESencrypt(std::string_view pub, ByteView src, RandomSource& rand);

// The plaintext of the message `ct` for the private key text `prv`:
// HexToECDSA's errors, then ecies::PrivateKey::Decrypt's.
Result<Bytes> ECIESdecrypt(std::string_view prv, ByteView ct);

}  // namespace parvelin::job

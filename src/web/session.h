// The page's jobs, in pieces that JavaScript drives one chunk of a file at a
// time: the key printout, an encryption and a decryption. abi.cpp exposes
// them to JavaScript as plain C functions over one buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "parvelin/bytes.h"
#include "parvelin/ecies.h"
#include "parvelin/payload.h"
#include "parvelin/random.h"
#include "parvelin/result.h"

namespace parvelin::web {

// The nine lines of the tool's key printout, each ended by a line feed, for
// a fresh key pair; or the random source's error.
Result<SecretBuffer<char>> KeyPrintout(RandomSource& rand);

// The name a decrypted file is offered under: the last element of the
// record's `filename`, whose full length is `length` (`filename` may hold
// only its first kMaxReceivedName bytes). The download may land on any
// system, so every name that either build of the tool refuses is refused
// here, with the Windows build's message, which refuses the most: a name
// longer than kMaxReceivedName bytes, an empty one, and every name that
// platform::IsReservedOnWindows picks out (among them "." and "..", which
// end in a dot). Error: "open NAME: …".
Result<std::string> ReceivedName(std::string_view filename, std::uint64_t length);

// One file encrypted in order: Begin gives the message's first bytes (R,
// IV and the encrypted record prefix), Update encrypts the file's contents
// in place, chunk by chunk, and Finish gives the tag. The output is
// byte-compatible with the tool's: the same record, the same envelope.
class EncryptSession {
 public:
  // `name` is the record's Filename; `data_len` the file's size, and
  // `single_byte` its one byte when data_len is 1. Errors: those of
  // ecies::Encryptor::Begin.
  static Result<EncryptSession> Begin(RandomSource& rand, const ecies::PublicKey& pub, ByteView name,
                                      std::uint64_t data_len, std::uint8_t single_byte);

  // R ‖ IV ‖ the encrypted record prefix.
  ByteView head() const { return head_; }
  // Encrypts the file's next bytes in place.
  void Update(std::span<std::uint8_t> chunk);
  // The tag; the session takes no further calls.
  ecies::Tag Finish();

 private:
  EncryptSession(ecies::Encryptor enc, Bytes head) : enc_(std::move(enc)), head_(std::move(head)) {}

  ecies::Encryptor enc_;
  Bytes head_;
};

// One encrypted file of known length, read in order, in one of two ways:
//
// - kDecrypt: every byte is authenticated and decrypted in the same pass;
//   Update reports the record's Data bytes that a chunk held, decrypted in
//   place, to be held back by the caller until Finish has accepted the
//   whole file;
// - kCheck: every byte is authenticated, and only as much is decrypted as
//   the record's head needs: Finish gives the verdict and the name without
//   any Data byte having been decrypted.
//
// Finish gives the same verdict either way, and the same errors, in the
// same order, as the tool: the envelope's, then the record's, then the
// received name's.
class DecryptSession {
 public:
  enum class Mode { kCheck, kDecrypt };

  // `head` holds the file's first min(message_len, 65) bytes (more are
  // ignored). Errors: those of ecies::Decryptor::Begin.
  static Result<DecryptSession> Begin(const ecies::PrivateKey& prv, ByteView head, std::uint64_t message_len,
                                      Mode mode);

  // Where, in the chunk last given to Update, the Data bytes it held now
  // stand, decrypted (kDecrypt only; empty in kCheck).
  struct Span {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  // The file's next bytes, from its start (R included) to its end (the tag
  // included), split anywhere.
  Span Update(std::span<std::uint8_t> chunk);
  // After the last byte: the received name under which the Data may be
  // offered (ReceivedName), or the first error. The session takes no
  // further calls.
  Result<std::string> Finish();

 private:
  DecryptSession(ecies::Decryptor dec, std::uint64_t message_len, Mode mode);

  ecies::Decryptor dec_;
  std::uint64_t message_len_;
  Mode mode_;
  std::uint64_t em_begin_;  // where em (IV ‖ ciphertext) starts: after R
  std::uint64_t em_end_;    // where the tag starts
  std::uint64_t pos_ = 0;   // file bytes seen
  Bytes iv_;
  Bytes tag_;
  bool cipher_started_ = false;
  std::optional<Error> error_;   // a failure found before Finish
  std::uint64_t plain_pos_ = 0;  // plaintext bytes decrypted
  payload::ParvelinHead record_;
};

}  // namespace parvelin::web

// The C functions the page's worker calls. Data passes through one fixed
// buffer in the module's memory (pv_buffer): the worker copies a chunk of
// a file in, calls a function, and copies the result out. A function that
// fails returns -1 and leaves the message in pv_text(); one that succeeds
// returns a count (or 0) and leaves its text result, if any, in pv_text().
//
// One job at a time: a new Begin drops the session before it. The keys
// stay here, in the worker, from the moment they are set until they are
// replaced or forgotten; JavaScript never holds a parsed key.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/secret.h"
#include "base/wipe.h"
#include "cli/cli.h"
#include "cli/keyfile.h"
#include "parvelin/random.h"
#include "web/session.h"

namespace parvelin::web {
namespace {

// A file passes in chunks of 1 MiB; the first chunk of an encryption takes
// the record prefix and R ‖ IV in front of it.
constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kBufferSize = kChunk + 64 * 1024;

alignas(16) std::uint8_t buffer[kBufferSize];

struct State {
  std::string text;            // the last message or text result, wiped when replaced
  std::size_t dec_offset = 0;  // where pv_dec_update left the Data bytes
  std::optional<ecies::PublicKey> pub;
  std::optional<ecies::PrivateKey> prv;
  std::optional<EncryptSession> enc;
  std::optional<DecryptSession> dec;
};

State& state() {
  static State s;
  return s;
}

void SetText(std::string text) {
  std::string& t = state().text;
  Wipe(t.data(), t.size());
  t = std::move(text);
}

int Fail(const Error& err) {
  SetText(err.text());
  return -1;
}

bool FitsBuffer(std::size_t n) { return n <= kBufferSize; }

std::string_view BufferText(std::size_t n) { return {reinterpret_cast<const char*>(buffer), n}; }

}  // namespace
}  // namespace parvelin::web

using namespace parvelin;
using namespace parvelin::web;

extern "C" {

EMSCRIPTEN_KEEPALIVE std::uint8_t* pv_buffer() { return buffer; }
EMSCRIPTEN_KEEPALIVE std::size_t pv_buffer_size() { return kBufferSize; }
EMSCRIPTEN_KEEPALIVE std::size_t pv_chunk_size() { return kChunk; }
EMSCRIPTEN_KEEPALIVE const char* pv_text() { return state().text.c_str(); }
EMSCRIPTEN_KEEPALIVE std::size_t pv_text_size() { return state().text.size(); }

// Wipes the buffer's first n bytes, after a secret passed through them.
EMSCRIPTEN_KEEPALIVE void pv_wipe(std::size_t n) {
  if (FitsBuffer(n)) {
    Wipe(buffer, n);
  }
}

// The tool's message for a job without a file: job 0 encrypts, 1 decrypts.
EMSCRIPTEN_KEEPALIVE int pv_missing_file(int job) { return Fail(job == 0 ? cli::FileNot1 : cli::FileNot2); }

// A new key pair: its nine-line printout in pv_text().
EMSCRIPTEN_KEEPALIVE int pv_keygen() {
  auto printout = KeyPrintout(SystemRandom());
  if (!printout) {
    return Fail(printout.error());
  }
  SetText(std::move(*printout));
  return 0;
}

// The key text in a key file's first n bytes (the printout or one line,
// as the tool's -keyfile reads it), into pv_text(); role 0 the public key,
// 1 the private. 0 when found, -1 when the contents hold no key.
EMSCRIPTEN_KEEPALIVE int pv_find_key(std::size_t n, int role) {
  if (!FitsBuffer(n)) {
    return -1;
  }
  SecretBuffer<char> key;
  const bool found =
      n <= cli::kKeyFileMax &&
      cli::FindKeyText(ByteView(buffer, n), role == 0 ? cli::KeyRole::kPublic : cli::KeyRole::kPrivate, key);
  SetText(found ? std::string(key.text()) : std::string());
  return found ? 0 : -1;
}

// The recipient's public key from its text in the buffer's first n bytes.
EMSCRIPTEN_KEEPALIVE int pv_set_public_key(std::size_t n) {
  state().pub.reset();
  if (!FitsBuffer(n)) {
    return Fail(crypto::errInvalidPubkey);
  }
  if (n == 0) {
    return Fail(cli::NotKey1);
  }
  auto key = cli::ReadPublicKey(BufferText(n));
  if (!key) {
    return Fail(key.error());
  }
  state().pub = std::move(*key);
  return 0;
}

// The holder's private key from its text in the buffer's first n bytes,
// which are wiped.
EMSCRIPTEN_KEEPALIVE int pv_set_private_key(std::size_t n) {
  state().prv.reset();
  if (!FitsBuffer(n)) {
    return Fail(Error("invalid hex string"));
  }
  if (n == 0) {
    return Fail(cli::NotKey2);
  }
  auto key = cli::ReadPrivateKey(BufferText(n));
  Wipe(buffer, n);
  if (!key) {
    return Fail(key.error());
  }
  state().prv = std::move(*key);
  return 0;
}

// Drops both keys and any session, and wipes the buffer, which last held a
// plaintext or a key text.
EMSCRIPTEN_KEEPALIVE void pv_forget() {
  State& s = state();
  s.enc.reset();
  s.dec.reset();
  s.pub.reset();
  s.prv.reset();
  SetText({});
  Wipe(buffer, kBufferSize);
}

// Starts encrypting a file of data_len bytes (its one byte `single_byte`
// when data_len is 1) whose name is in the buffer's first name_len bytes.
// The message's first bytes are put in the buffer; returns their count.
EMSCRIPTEN_KEEPALIVE int pv_enc_begin(std::size_t name_len, double data_len, int single_byte) {
  State& s = state();
  s.enc.reset();
  s.dec.reset();
  if (!s.pub) {
    return Fail(cli::NotKey1);
  }
  if (!FitsBuffer(name_len) || name_len + 128 > kBufferSize) {
    return Fail(Error("file name too long"));
  }
  auto session = EncryptSession::Begin(SystemRandom(), *s.pub, ByteView(buffer, name_len),
                                       static_cast<std::uint64_t>(data_len), static_cast<std::uint8_t>(single_byte));
  if (!session) {
    return Fail(session.error());
  }
  const ByteView head = session->head();
  std::copy(head.begin(), head.end(), buffer);
  s.enc = std::move(*session);
  return static_cast<int>(head.size());
}

// Encrypts the file's next n bytes in place in the buffer.
EMSCRIPTEN_KEEPALIVE int pv_enc_update(std::size_t n) {
  if (!state().enc || !FitsBuffer(n)) {
    return Fail(Error("no encryption under way"));
  }
  state().enc->Update(std::span(buffer, n));
  return static_cast<int>(n);
}

// The tag, into the buffer; returns its length. Ends the encryption.
EMSCRIPTEN_KEEPALIVE int pv_enc_finish() {
  State& s = state();
  if (!s.enc) {
    return Fail(Error("no encryption under way"));
  }
  const ecies::Tag tag = s.enc->Finish();
  s.enc.reset();
  std::copy(tag.begin(), tag.end(), buffer);
  return static_cast<int>(tag.size());
}

// Starts reading an encrypted file of message_len bytes whose first
// head_len bytes are in the buffer. mode 0 checks (authenticates and reads
// the record's head only), mode 1 decrypts.
EMSCRIPTEN_KEEPALIVE int pv_dec_begin(std::size_t head_len, double message_len, int mode) {
  State& s = state();
  s.enc.reset();
  s.dec.reset();
  if (!s.prv) {
    return Fail(cli::NotKey2);
  }
  if (!FitsBuffer(head_len)) {
    return Fail(ecies::ErrInvalidMessage);
  }
  auto session = DecryptSession::Begin(*s.prv, ByteView(buffer, head_len), static_cast<std::uint64_t>(message_len),
                                       mode == 0 ? DecryptSession::Mode::kCheck : DecryptSession::Mode::kDecrypt);
  if (!session) {
    return Fail(session.error());
  }
  s.dec = std::move(*session);
  return 0;
}

// The file's next n bytes, from the buffer. Returns the size of the Data
// bytes they held, now decrypted in place at pv_dec_offset().
EMSCRIPTEN_KEEPALIVE int pv_dec_update(std::size_t n) {
  State& s = state();
  if (!s.dec || !FitsBuffer(n)) {
    return Fail(Error("no decryption under way"));
  }
  const DecryptSession::Span data = s.dec->Update(std::span(buffer, n));
  s.dec_offset = data.offset;
  return static_cast<int>(data.size);
}
EMSCRIPTEN_KEEPALIVE std::size_t pv_dec_offset() { return state().dec_offset; }

// The verdict on the whole file: 0 with the name to offer the Data under in
// pv_text(), or -1 with the tool's message. Ends the decryption.
EMSCRIPTEN_KEEPALIVE int pv_dec_finish() {
  State& s = state();
  if (!s.dec) {
    return Fail(Error("no decryption under way"));
  }
  auto name = s.dec->Finish();
  s.dec.reset();
  if (!name) {
    return Fail(name.error());
  }
  SetText(std::move(*name));
  return 0;
}

}  // extern "C"

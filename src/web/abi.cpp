// The C functions the page's worker calls: plumbing over the job engine.
// Data passes through one fixed buffer in the module's memory: the worker
// copies the next bytes of a file in at pv_input(), calls a function, and
// copies the result out from pv_buffer() + an offset. A function that fails
// returns -1 and leaves the message in pv_text(); one that succeeds returns
// a count (or 0) and leaves its text result, if any, in pv_text().
//
// One job at a time: a new Begin drops the job before it. The keys stay
// here, in the worker, from the moment they are set until they are
// replaced or forgotten; JavaScript never holds a parsed key.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/secret.h"
#include "base/text.h"
#include "base/wipe.h"
#include "job/job.h"
#include "job/keys.h"
#include "job/protected.h"
#include "parvelin/random.h"
#include "platform/platform.h"
#include "web/hints.h"
#include "web/long_key.h"
#include "web/names.h"

namespace parvelin::web {
namespace {

// A file passes in chunks of 1 MiB, after room for the bytes an opening
// holds back; the head of an encryption is written there whole.
constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kRoom = job::Opener::kHeld;
constexpr std::size_t kBufferSize = kRoom + kChunk + 64 * 1024;

alignas(16) std::uint8_t buffer[kBufferSize];
std::uint8_t* const input = buffer + kRoom;
constexpr std::size_t kInputSize = kBufferSize - kRoom;

struct State {
  SecretBuffer<char> text;  // the last message or text result and a NUL, wiped when replaced
  std::size_t offset = 0;   // where the last call left its bytes, from pv_buffer()
  std::optional<ecies::PublicKey> pub;
  std::optional<ecies::PrivateKey> prv;
  std::optional<job::Sealer> enc;
  std::optional<job::Opener> dec;
  std::optional<LongKeyText> long_key;  // a key text too long for the input, while its pieces pass
  // A private key unsealed for a decryption in two passes, kept from the
  // first to the second so that the passphrase is asked for once.
  std::optional<ecies::PrivateKey> kept;
};

State& state() {
  static State s;
  return s;
}

// Takes `text` as pv_text(), with a NUL after it for C.
void SetText(SecretBuffer<char> text) {
  const std::size_t n = text.size();
  text.resize(n + 1);  // the new byte is zero
  state().text = std::move(text);
}

void SetText(std::string_view text) { SetText(SecretBuffer<char>(std::span<const char>(text))); }

int Fail(const Error& err) {
  SetText(err.text());
  return -1;
}

// A call that does not fit the job under way: the worker's fault, never
// the user's.
int Misuse() { return Fail(Error("no such job under way")); }

bool FitsInput(std::size_t n) { return n <= kInputSize; }

std::string_view InputText(std::size_t n) { return {reinterpret_cast<const char*>(input), n}; }

// The fingerprint of a key text: a public key's own, or the public key's
// of a private key.
Result<std::string> KeyFingerprint(std::string_view text, job::KeyRole role) {
  if (role == job::KeyRole::kPublic) {
    auto key = job::ReadPublicKey(text);
    if (!key) {
      return key.error();
    }
    return job::Fingerprint(*key);
  }
  auto key = job::ReadPrivateKey(text);
  if (!key) {
    return key.error();
  }
  return job::Fingerprint(key->PublicKey);
}

constexpr std::size_t kPrivateKeyDigits = 64;

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The key derivation of a protected key file, in a WebAssembly memory of
// its own: the worker's deriveKey makes one for this derivation, sized for
// its m KiB, runs Argon2id in the key derivation's module (kdf.cpp) with
// the passphrase and the salt copied from here, writes the 32-byte key to
// `key` and drops that memory. 0 done, 1 the memory refused, 2 anything
// else.
EM_JS(int, pv_js_derive_key,
      (const std::uint8_t* passphrase, std::size_t n, const std::uint8_t* salt, std::uint32_t m_kib,
       std::uint32_t passes, std::uint8_t* key),
      { return Module['deriveKey'](passphrase, n, salt, m_kib, passes, key); });

Result<void> DeriveInOwnMemory(ByteView passphrase, std::span<const std::uint8_t, job::kSaltSize> salt,
                               job::KdfSettings settings, std::span<std::uint8_t, job::kDerivedKeySize> key) {
  switch (pv_js_derive_key(passphrase.data(), passphrase.size(), salt.data(), settings.m_kib, settings.passes,
                           key.data())) {
    case 0:
      return {};
    case 1:
      return primitives::ErrKdfMemory;
    default:
      return primitives::ErrKdfSettings;
  }
}

// The protected key file in the input's first n bytes, its name in the next
// name_len: read and checked (job::ReadProtectedKeyFile), or the message.
Result<job::ProtectedKeyFile> ReadProtectedInput(std::size_t n, std::size_t name_len) {
  return job::ReadProtectedKeyFile(std::string_view(reinterpret_cast<const char*>(input) + n, name_len),
                                   ByteView(input, n));
}

// Pushes the message bytes in buffer[from, from + kRoom + n) (the room,
// then n bytes read) through the opening: the Data they hold is left in
// place, at pv_offset(); returns its size.
int Open(std::size_t from, std::size_t n) {
  job::Opener& o = *state().dec;
  const std::span<std::uint8_t> span = o.Push(std::span(buffer + from, kRoom + n));
  o.Authenticate(span);
  const job::Opener::Span data = o.Decrypt(span, span);
  state().offset = from + data.offset;
  return static_cast<int>(data.size);
}

}  // namespace
}  // namespace parvelin::web

using namespace parvelin;
using namespace parvelin::web;

extern "C" {

EMSCRIPTEN_KEEPALIVE std::uint8_t* pv_buffer() { return buffer; }
EMSCRIPTEN_KEEPALIVE std::uint8_t* pv_input() { return input; }
EMSCRIPTEN_KEEPALIVE std::size_t pv_input_size() { return kInputSize; }
EMSCRIPTEN_KEEPALIVE std::size_t pv_chunk_size() { return kChunk; }
EMSCRIPTEN_KEEPALIVE std::size_t pv_offset() { return state().offset; }
EMSCRIPTEN_KEEPALIVE const char* pv_text() { return state().text.empty() ? "" : state().text.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t pv_text_size() { return state().text.empty() ? 0 : state().text.size() - 1; }

// What the page must not keep copies of: the encrypted file's suffix in
// pv_text(), and the most of a key file that is read.
EMSCRIPTEN_KEEPALIVE int pv_suffix() {
  SetText(job::kSuffix);
  return 0;
}
EMSCRIPTEN_KEEPALIVE std::size_t pv_key_file_max() { return job::kKeyFileMax; }

// The version, the same as the tool's, in pv_text().
EMSCRIPTEN_KEEPALIVE int pv_version() {
  SetText(job::kVersion);
  return 0;
}

// The path or name in the input's first n bytes as messages show it
// (QuotePath), in pv_text().
EMSCRIPTEN_KEEPALIVE int pv_quote_path(std::size_t n) {
  if (!FitsInput(n)) {
    return Misuse();
  }
  SetText(QuotePath(InputText(n)));
  return 0;
}

// The hint for the message in the input's first n bytes, for a page in
// English (language 0) or Japanese (1): 1 with its line and its next step
// in pv_text(), separated by a line feed; 0 when the table has none.
EMSCRIPTEN_KEEPALIVE int pv_hint(std::size_t n, int language) {
  if (!FitsInput(n)) {
    return Misuse();
  }
  const auto hint = HintFor(InputText(n), language == 1 ? Language::kJapanese : Language::kEnglish);
  if (!hint) {
    SetText(std::string_view());
    return 0;
  }
  std::string text(hint->line);
  text += '\n';
  text += hint->next;
  SetText(text);
  return 1;
}

// Wipes the input's first n bytes, after a secret passed through them.
EMSCRIPTEN_KEEPALIVE void pv_wipe(std::size_t n) { Wipe(input, std::min(n, kInputSize)); }

// The tool's message for a job without a file: job 0 encrypts, 1 decrypts.
EMSCRIPTEN_KEEPALIVE int pv_missing_file(int job) { return Fail(job == 0 ? job::FileNot1 : job::FileNot2); }

// A new key pair: its nine-line printout in pv_text().
EMSCRIPTEN_KEEPALIVE int pv_keygen() {
  auto key = job::NewKey(SystemRandom());
  if (!key) {
    return Fail(key.error());
  }
  SecretBuffer<char> text;
  text.reserve(512);
  (void)job::PrintKey(*key, [&text](std::string_view line) -> Result<void> {
    const std::size_t at = text.size();
    text.resize(at + line.size());
    std::copy(line.begin(), line.end(), text.begin() + at);
    return {};
  });
  SetText(std::move(text));
  return 0;
}

// The key text in a key file's first n bytes (the printout or one line,
// as the tool's -keyfile reads it), into pv_text(); role 0 the public key,
// 1 the private. 0 when found; -1 when the contents hold no key, with the
// tool's message for the file whose name is in the input's next name_len
// bytes. For the public key, a protected key file gives the public key it
// holds in the clear, or its message (pv_protected_key_file).
EMSCRIPTEN_KEEPALIVE int pv_find_key(std::size_t n, std::size_t name_len, int role) {
  if (!FitsInput(n) || !FitsInput(n + name_len)) {
    return Misuse();
  }
  if (role == 0 && job::IsProtectedKeyFile(ByteView(input, std::min(n, job::kKeyFileMax)))) {
    auto file = ReadProtectedInput(n, name_len);
    if (!file) {
      return Fail(file.error());
    }
    SetText(file->PublicKey);
    return 0;
  }
  SecretBuffer<char> key;
  const bool found =
      n <= job::kKeyFileMax &&
      job::FindKeyText(ByteView(input, n), role == 0 ? job::KeyRole::kPublic : job::KeyRole::kPrivate, key);
  if (!found) {
    return Fail(job::NoKeyFound(std::string_view(reinterpret_cast<const char*>(input) + n, name_len)));
  }
  SetText(std::move(key));
  return 0;
}

// What a key file holds, as the tool's -fingerprint reads it: the key file's
// contents in the input's first n bytes, its name in the next name_len.
// Returns 0 for a public key, 1 for a private key alone, 2 for a key pair
// (the printout, whose line 8 must be its line 3's public key), 3 for a
// protected key file (read as job::ReadProtectedKeyFile reads it, without
// its passphrase), with the fingerprint of the public key in pv_text(); -1
// with the tool's message.
// The input's bytes are wiped.
EMSCRIPTEN_KEEPALIVE int pv_check_key_file(std::size_t n, std::size_t name_len) {
  if (!FitsInput(n) || !FitsInput(n + name_len)) {
    return Misuse();
  }
  const std::string name(reinterpret_cast<const char*>(input) + n, name_len);
  if (job::IsProtectedKeyFile(ByteView(input, std::min(n, job::kKeyFileMax)))) {
    auto file = ReadProtectedInput(n, name_len);
    Wipe(input, n);
    if (!file) {
      return Fail(file.error());
    }
    SetText(file->Fingerprint);
    return 3;
  }
  SecretBuffer<char> key;
  std::optional<std::string> printed_public;
  const bool found = n <= job::kKeyFileMax && job::FindEitherKeyText(ByteView(input, n), key, printed_public);
  Wipe(input, n);
  if (!found) {
    return Fail(job::NoKeyFound(name));
  }
  if (!printed_public && key.size() != kPrivateKeyDigits) {
    auto pub = job::ReadPublicKey(key.text());
    if (!pub) {
      return Fail(pub.error());
    }
    SetText(job::Fingerprint(*pub));
    return 0;
  }
  auto prv = job::ReadPrivateKey(key.text());
  if (!prv) {
    return Fail(prv.error());
  }
  // Key texts are read in either case; the uncompressed point has one form.
  if (printed_public && !EqualIgnoringCase(*printed_public, job::PublicKeyText(prv->PublicKey))) {
    return Fail(job::KeysDisagree(name));
  }
  SetText(job::Fingerprint(prv->PublicKey));
  return printed_public ? 2 : 1;
}

// Whether the key file in the input's first n bytes (its name in the next
// name_len) is a protected key file: 0 when it is not, the input left as it
// is; 1 when it is and reads (job::ReadProtectedKeyFile), with its public
// key's fingerprint in pv_text(); -1 with the message when it does not.
// The input's bytes are wiped but for 0.
EMSCRIPTEN_KEEPALIVE int pv_protected_key_file(std::size_t n, std::size_t name_len) {
  if (!FitsInput(n) || !FitsInput(n + name_len)) {
    return Misuse();
  }
  if (!job::IsProtectedKeyFile(ByteView(input, std::min(n, job::kKeyFileMax)))) {
    return 0;
  }
  auto file = ReadProtectedInput(n, name_len);
  Wipe(input, n);
  if (!file) {
    return Fail(file.error());
  }
  SetText(file->Fingerprint);
  return 1;
}

// The holder's private key from the protected key file in the input's
// first n bytes, its name in the next name_len and the passphrase's bytes
// in the next pass_len: read as pv_protected_key_file reads it, then
// unsealed (job::UnsealProtectedKey), the key derived in a memory of its
// own (DeriveInOwnMemory). Every try is one call, and a wrong passphrase
// gets job::WrongPassphrase's message at once: the page does not count
// tries. The input's bytes are wiped. With `keep`, the key is also kept for
// pv_use_kept_key(), until pv_drop_kept_key().
EMSCRIPTEN_KEEPALIVE int pv_set_protected_key(std::size_t n, std::size_t name_len, std::size_t pass_len, int keep) {
  State& s = state();
  s.prv.reset();
  s.kept.reset();
  if (!FitsInput(n) || !FitsInput(n + name_len) || !FitsInput(n + name_len + pass_len)) {
    Wipe(input, kInputSize);
    return Misuse();
  }
  const std::string name(reinterpret_cast<const char*>(input) + n, name_len);
  auto file = ReadProtectedInput(n, name_len);
  auto unsealed =
      file ? job::UnsealProtectedKey(name, *file, ByteView(input + n + name_len, pass_len), DeriveInOwnMemory)
           : Result<job::Unsealed>(file.error());
  Wipe(input, n + name_len + pass_len);
  if (!unsealed) {
    return Fail(unsealed.error());
  }
  if (unsealed->wrong_passphrase) {
    return Fail(job::WrongPassphrase(name));
  }
  auto key = job::ReadPrivateKey(unsealed->PrivateKey.text());
  if (!key) {
    return Fail(key.error());
  }
  if (keep != 0) {
    s.kept = *key;
  }
  s.prv = std::move(*key);
  return 0;
}

// The private key kept by pv_set_protected_key, for the second pass of a
// decryption; -1 with the tool's message for no private key when none is.
EMSCRIPTEN_KEEPALIVE int pv_use_kept_key() {
  State& s = state();
  if (!s.kept) {
    return Fail(job::NotKey2);
  }
  s.prv = *s.kept;
  return 0;
}

EMSCRIPTEN_KEEPALIVE void pv_drop_kept_key() { state().kept.reset(); }

// A protected key file for the private key text in the input's first n
// bytes, under the passphrase in the next pass_len (job::ProtectKey, at the
// default settings, the key derived in a memory of its own), in pv_text().
// The input's bytes are wiped.
EMSCRIPTEN_KEEPALIVE int pv_protect_key(std::size_t n, std::size_t pass_len) {
  if (!FitsInput(n) || !FitsInput(n + pass_len)) {
    Wipe(input, kInputSize);
    return Misuse();
  }
  auto text = job::ProtectKey(InputText(n), ByteView(input + n, pass_len), SystemRandom(), job::KdfSettings{},
                              DeriveInOwnMemory);
  Wipe(input, n + pass_len);
  if (!text) {
    return Fail(text.error());
  }
  SetText(*text);
  return 0;
}

// The recipient's public key from its text in the input's first n bytes.
EMSCRIPTEN_KEEPALIVE int pv_set_public_key(std::size_t n) {
  state().pub.reset();
  if (!FitsInput(n)) {
    return Misuse();
  }
  if (n == 0) {
    return Fail(job::NotKey1);
  }
  auto key = job::ReadPublicKey(InputText(n));
  if (!key) {
    return Fail(key.error());
  }
  state().pub = std::move(*key);
  return 0;
}

// The holder's private key from its text in the input's first n bytes,
// which are wiped.
EMSCRIPTEN_KEEPALIVE int pv_set_private_key(std::size_t n) {
  state().prv.reset();
  if (!FitsInput(n)) {
    return Misuse();
  }
  if (n == 0) {
    return Fail(job::NotKey2);
  }
  auto key = job::ReadPrivateKey(InputText(n));
  Wipe(input, n);
  if (!key) {
    return Fail(key.error());
  }
  state().prv = std::move(*key);
  return 0;
}

// A key text longer than the input, which holds no key: the worker passes
// it a piece at a time, each at the input (the first `first`, pv_input_size()
// bytes each but the last, `last`), and each piece is wiped. Returns -1 with
// the error the key codec gives the whole text (web::LongKeyText) once it
// is settled, at the latest with the last piece; 0 while it waits for the
// next. role 0 a public key, 1 a private key; either key is dropped.
EMSCRIPTEN_KEEPALIVE int pv_long_key(std::size_t n, int role, int first, int last) {
  State& s = state();
  s.pub.reset();
  s.prv.reset();
  if (!FitsInput(n) || (first == 0 && !s.long_key)) {
    Wipe(input, std::min(n, kInputSize));
    return Misuse();
  }
  if (first != 0) {
    s.long_key.emplace(role == 0 ? job::KeyRole::kPublic : job::KeyRole::kPrivate);
  }
  const auto verdict = s.long_key->Add(std::span(input, n), last != 0);
  if (!verdict && last == 0) {
    return 0;
  }
  s.long_key.reset();
  return verdict ? Fail(*verdict) : Misuse();
}

// The fingerprint of the key whose text is in the input's first n bytes
// (job::Fingerprint), in pv_text(): role 0 a public key, 1 a private key,
// whose public key's it is; the input's bytes are wiped. -1 with the
// message the key text would get in a job.
EMSCRIPTEN_KEEPALIVE int pv_fingerprint(std::size_t n, int role) {
  if (!FitsInput(n)) {
    return Misuse();
  }
  if (n == 0) {
    return Fail(role == 0 ? job::NotKey1 : job::NotKey2);
  }
  auto fingerprint = KeyFingerprint(InputText(n), role == 0 ? job::KeyRole::kPublic : job::KeyRole::kPrivate);
  Wipe(input, n);
  if (!fingerprint) {
    return Fail(fingerprint.error());
  }
  SetText(*fingerprint);
  return 0;
}

// Drops both keys and any job, and wipes the buffer, which last held a
// plaintext or a key text.
EMSCRIPTEN_KEEPALIVE void pv_forget() {
  State& s = state();
  s.enc.reset();
  s.dec.reset();
  s.pub.reset();
  s.prv.reset();
  s.long_key.reset();
  SetText(SecretBuffer<char>());
  Wipe(buffer, kBufferSize);
}

// Starts encrypting a file of data_len bytes (its one byte `only_byte` when
// data_len is 1) whose name is in the input's first name_len bytes. The
// message's first bytes are put at the input; returns their count.
EMSCRIPTEN_KEEPALIVE int pv_enc_begin(std::size_t name_len, double data_len, int only_byte) {
  State& s = state();
  s.enc.reset();
  s.dec.reset();
  if (!s.pub) {
    return Fail(job::NotKey1);
  }
  if (!FitsInput(name_len) || name_len + 128 > kInputSize) {
    return Fail(Error("file name too long"));
  }
  auto sealer = job::Sealer::Begin(SystemRandom(), *s.pub, ByteView(input, name_len),
                                   static_cast<std::uint64_t>(data_len), static_cast<std::uint8_t>(only_byte));
  if (!sealer) {
    return Fail(sealer.error());
  }
  const ByteView head = sealer->Head();
  std::copy(head.begin(), head.end(), input);
  s.enc = std::move(*sealer);
  return static_cast<int>(head.size());
}

// Encrypts the file's next n bytes in place at the input.
EMSCRIPTEN_KEEPALIVE int pv_enc_update(std::size_t n) {
  if (!state().enc || !FitsInput(n)) {
    return Misuse();
  }
  const std::span<std::uint8_t> chunk(input, n);
  state().enc->Encrypt(chunk, chunk);
  state().enc->Authenticate(chunk);
  return static_cast<int>(n);
}

// The tag, at the input; returns its length. Ends the encryption.
EMSCRIPTEN_KEEPALIVE int pv_enc_finish() {
  State& s = state();
  if (!s.enc) {
    return Misuse();
  }
  auto tag = s.enc->Finish();
  s.enc.reset();
  if (!tag) {
    return Fail(tag.error());
  }
  std::copy(tag->begin(), tag->end(), input);
  return static_cast<int>(tag->size());
}

// Starts reading an encrypted file of message_len bytes whose first n bytes
// are at the input, and takes all n. mode 0 checks (authenticates, and
// decrypts only the record's head), mode 1 decrypts. Returns the size of
// the Data those bytes held, now decrypted in place at pv_offset().
EMSCRIPTEN_KEEPALIVE int pv_dec_begin(std::size_t n, double message_len, int mode) {
  State& s = state();
  s.enc.reset();
  s.dec.reset();
  if (!s.prv) {
    return Fail(job::NotKey2);
  }
  if (!FitsInput(n)) {
    return Misuse();
  }
  const std::size_t head = std::min(n, job::Opener::HeadSize(*s.prv));
  const job::Opener::Options reading{mode == 0 ? job::Opener::Reading::kRecordHead : job::Opener::Reading::kRecord,
                                     platform::kMaxReceivedName};
  auto opener = job::Opener::Begin(*s.prv, ByteView(input, head), static_cast<std::uint64_t>(message_len), reading);
  if (!opener) {
    return Fail(opener.error());
  }
  s.dec = std::move(*opener);
  s.offset = 0;
  // The head has been taken: its last kRoom bytes are the room before the
  // rest (buffer + head is the input's byte head − kRoom).
  return n > head ? Open(head, n - head) : 0;
}

// The file's next n bytes, at the input: as pv_dec_begin.
EMSCRIPTEN_KEEPALIVE int pv_dec_update(std::size_t n) {
  if (!state().dec || !FitsInput(n)) {
    return Misuse();
  }
  return Open(0, n);
}

// The verdict on the whole file: 0 with the name to offer the Data under in
// pv_text(), or -1 with the tool's message. Ends the decryption.
EMSCRIPTEN_KEEPALIVE int pv_dec_finish() {
  State& s = state();
  if (!s.dec) {
    return Misuse();
  }
  auto layout = s.dec->Finish();
  s.dec.reset();
  if (!layout) {
    return Fail(layout.error());
  }
  auto name = ReceivedName(AsText(layout->Filename), layout->name_len);
  if (!name) {
    return Fail(name.error());
  }
  SetText(*name);
  return 0;
}

}  // extern "C"

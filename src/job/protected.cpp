// Protected key files: written, read in their order of checks, and
// unsealed.
#include "job/protected.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/hexdigit.h"
#include "base/text.h"
#include "job/keys.h"

namespace parvelin::job {
namespace {

// Ends at the colon, so a file of an unknown or malformed version is still recognised as a
// protected key file. Reading then demands kVersionField, with its space, and gives the exact
// error.
constexpr std::string_view kMagic = "parvelin-protected-key:";
constexpr std::string_view kVersionField = "parvelin-protected-key: ";
// Each text begins with "#" and ends with LF, so the reader skips both as comment lines.
constexpr std::string_view kComments[] = {
    "# パスフレーズで保護された秘密鍵です。そのパスフレーズがなければ開けません。\n",
    "# A private key protected by a passphrase. It opens only with its passphrase.\n",
};
constexpr std::uint32_t kArgonVersion = 19;     // 0x13
// Eight groups of four digits and the seven spaces between them: 8 * 4 + 7 = 39.
constexpr std::size_t kFingerprintLength = 39;  // eight groups of four digits

bool IsComment(std::string_view line) { return line.starts_with('#'); }

// Upper-case digits are refused, so a value has one accepted spelling. FromHex relies on this
// check for both the length and the digits.
bool IsLowerHex(std::string_view s, std::size_t length) {
  return s.size() == length &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number with no leading zero ("0" itself is one), or nothing.
// A number too large for 32 bits comes out as UINT32_MAX, which no bound
// lets through.
std::optional<std::uint32_t> Decimal(std::string_view s) {
  if (!IsDigits(s) || (s.size() > 1 && s.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  for (const char c : s) {
    // Clamping at each step keeps v * 10 + 9 far inside 64 bits however many digits follow.
    // "4294967296" stops at 4294967295, which is above kKdfMaxMemoryKib and kKdfMaxPasses.
    v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(c - '0'), UINT32_MAX);
  }
  return static_cast<std::uint32_t>(v);
}

// "xxxx xxxx … xxxx": eight groups of four lower-case digits.
bool IsFingerprintText(std::string_view s) {
  if (s.size() != kFingerprintLength) {
    return false;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Positions 4, 9, 14 and so on up to 34 hold the spaces; the last one, 38, is a digit again.
    if (i % 5 == 4 ? s[i] != ' ' : !IsLowerHex(s.substr(i, 1), 1)) {
      return false;
    }
  }
  return true;
}

// The caller must have checked that `hex` holds 2 * N hexadecimal digits, as nothing is checked
// here. The high digit comes first: "1f" gives 1 << 4 | 15 = 31.
template <std::size_t N>
std::array<std::uint8_t, N> FromHex(std::string_view hex) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = static_cast<std::uint8_t>(HexDigit(hex[2 * i]) << 4 | HexDigit(hex[2 * i + 1]));
  }
  return out;
}

std::string ToHex(ByteView bytes) {
  std::string out(2 * bytes.size(), '0');
  EncodeHexTo(bytes, out);
  return out;
}

// The lines of converted text; a last LF ends the last line and starts no
// other.
std::vector<std::string_view> Lines(std::string_view text) {
  // The views point into `text`, which must outlive them. An empty line is kept as an empty view:
  // "a\n\nb" gives "a", "" and "b". Since it is neither a comment nor a field, a blank line makes
  // the file damaged.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// The settings line's value: "argon2id v=D m=D t=D p=D".
struct KdfLine {
  std::uint32_t v, m, t, p;
};

// Checks the form alone. A well-formed line with other numbers, such as v=18 or p=2, is parsed
// here and refused later as out of bounds, not as damaged.
std::optional<KdfLine> ParseKdf(std::string_view value) {
  constexpr std::string_view kName = "argon2id ";
  if (!value.starts_with(kName)) {
    return std::nullopt;
  }
  value.remove_prefix(kName.size());
  std::uint32_t numbers[4];
  constexpr std::string_view kKeys[] = {"v=", "m=", "t=", "p="};
  for (std::size_t i = 0; i < 4; ++i) {
    // The first three items end at a space and the last takes all that remains, so trailing text
    // lands in p's number and fails Decimal. A doubled space leaves an empty item, which lacks its
    // key.
    const std::size_t end = i < 3 ? value.find(' ') : value.size();
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view item = value.substr(0, end);
    if (!item.starts_with(kKeys[i])) {
      return std::nullopt;
    }
    const auto n = Decimal(item.substr(kKeys[i].size()));
    if (!n) {
      return std::nullopt;
    }
    numbers[i] = *n;
    value.remove_prefix(i < 3 ? end + 1 : end);
  }
  return KdfLine{numbers[0], numbers[1], numbers[2], numbers[3]};
}

// Reading, unsealing and sealing all ask this before they derive a key or accept the settings, so
// a file's numbers can't make the derivation take more than kKdfMaxMemoryKib.
bool WithinBounds(KdfSettings s) {
  return s.m_kib >= kKdfMinMemoryKib && s.m_kib <= kKdfMaxMemoryKib && s.passes >= kKdfMinPasses &&
         s.passes <= kKdfMaxPasses;
}

// Must spell what ParseKdf accepts, as the result is written to the file. The default settings
// give "argon2id v=19 m=65536 t=3 p=1".
std::string KdfValue(KdfSettings s) {
  return "argon2id v=" + std::to_string(kArgonVersion) + " m=" + std::to_string(s.m_kib) +
         " t=" + std::to_string(s.passes) + " p=1";
}

// The 32 bytes a private key text spells (already checked to be 64
// hexadecimal digits), into guarded memory.
primitives::SecureBuffer ScalarBytes(std::string_view hex) {
  primitives::SecureBuffer out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(HexDigit(hex[2 * i]) << 4 | HexDigit(hex[2 * i + 1]));
  }
  return out;
}

Error KeyfileError(std::string_view path, std::string_view what) {
  return Error("keyfile " + QuotePath(path) + ": " + std::string(what));
}

}  // namespace

Result<void> Argon2idKdf(ByteView passphrase, std::span<const std::uint8_t, kSaltSize> salt, KdfSettings settings,
                         std::span<std::uint8_t, kDerivedKeySize> key) {
  return primitives::Argon2id(passphrase, salt, {settings.m_kib, settings.passes}, key);
}

bool IsProtectedKeyFile(ByteView contents) {
  SecretBuffer<char> text;
  (void)KeyFileText(contents.first(std::min(contents.size(), kKeyFileMax)), text, Conversion::kPrefix);
  std::string_view rest = text.text();
  while (true) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // The first line that is not a comment decides, even an empty one, so empty contents give
    // false.
    if (!IsComment(line)) {
      return line.starts_with(kMagic);
    }
    // The text ended within a comment, and no line is left to decide by.
    if (end == std::string_view::npos) {
      return false;
    }
    rest.remove_prefix(end + 1);
  }
}

Result<ProtectedKeyFile> ReadProtectedKeyFile(std::string_view path, ByteView contents) {
  // 1. As for every key file.
  if (contents.size() > kKeyFileMax) {
    return NoKeyFound(path);
  }
  SecretBuffer<char> text;
  if (!KeyFileText(contents, text)) {
    return DamagedProtectedKey(path);
  }
  const std::vector<std::string_view> lines = Lines(text.text());
  // The position is shared by all calls of `next`, and through it of `field`: each call takes its
  // line for good, so the order of the calls below is the order the file must have.
  std::size_t at = 0;
  // The next line that is not a comment, or nothing at the end.
  const auto next = [&]() -> std::optional<std::string_view> {
    while (at < lines.size() && IsComment(lines[at])) {
      ++at;
    }
    if (at == lines.size()) {
      return std::nullopt;
    }
    return lines[at++];
  };
  ProtectedKeyFile file;
  // 2. The version line.
  const auto version_line = next();
  if (!version_line || !version_line->starts_with(kVersionField)) {
    return DamagedProtectedKey(path);
  }
  const std::string_view version = version_line->substr(kVersionField.size());
  // The test on the first digit refuses "0" as well as "01". The limit of nine digits bounds what
  // the unsupported-version message repeats.
  if (!IsDigits(version) || version.size() > 9 || version.front() == '0') {
    return DamagedProtectedKey(path);
  }
  if (version != "1") {
    return UnsupportedProtectedKey(path, version);
  }
  // The line goes in as it stands, with one LF, because the seal was made over these bytes.
  // Comments are skipped by `next` and so stay outside the seal.
  file.AssociatedData.append(*version_line).append("\n");
  // 3. The other lines, each "name: value" in its place.
  const auto field = [&](std::string_view name) -> std::optional<std::string_view> {
    const auto line = next();
    if (!line || !line->starts_with(name) || !line->substr(name.size()).starts_with(": ")) {
      return std::nullopt;
    }
    // The sealed value is the output of the encryption that covers the other lines, so it can't be
    // part of what is covered.
    if (name != "sealed") {
      file.AssociatedData.append(*line).append("\n");
    }
    return line->substr(name.size() + 2);
  };
  const auto public_key = field("public-key");
  // 130 digits are 65 bytes: the leading 04 and two coordinates of 32 bytes.
  if (!public_key || !IsLowerHex(*public_key, 130)) {
    return DamagedProtectedKey(path);
  }
  const auto fingerprint = field("fingerprint");
  if (!fingerprint || !IsFingerprintText(*fingerprint)) {
    return DamagedProtectedKey(path);
  }
  const auto kdf_value = field("kdf");
  const auto kdf = kdf_value ? ParseKdf(*kdf_value) : std::nullopt;
  if (!kdf) {
    return DamagedProtectedKey(path);
  }
  const auto salt = field("salt");
  if (!salt || !IsLowerHex(*salt, 2 * kSaltSize)) {
    return DamagedProtectedKey(path);
  }
  const auto nonce = field("nonce");
  if (!nonce || !IsLowerHex(*nonce, 2 * kNonceSize)) {
    return DamagedProtectedKey(path);
  }
  // Comments come only before it: "sealed" is the last line.
  const auto sealed = field("sealed");
  // Any line left over makes the file damaged, be it a comment or the blank line that a second LF
  // at the end gives.
  if (!sealed || !IsLowerHex(*sealed, 2 * kSealedSize) || at != lines.size()) {
    return DamagedProtectedKey(path);
  }
  // 4. The bounds, before anything is derived.
  file.Kdf = {kdf->m, kdf->t};
  if (kdf->v != kArgonVersion || kdf->p != 1 || !WithinBounds(file.Kdf)) {
    return KdfOutOfBounds(path);
  }
  // 5. The public key, and its fingerprint.
  const auto pub = ReadPublicKey(*public_key);
  // The fingerprint is computed again from the key and compared as text, so the one in the file
  // can't name a different key.
  if (!pub || Fingerprint(*pub) != *fingerprint) {
    return DamagedProtectedKey(path);
  }
  file.PublicKey = std::string(*public_key);
  file.Fingerprint = std::string(*fingerprint);
  file.Salt = FromHex<kSaltSize>(*salt);
  file.Nonce = FromHex<kNonceSize>(*nonce);
  file.Sealed = FromHex<kSealedSize>(*sealed);
  return file;
}

Result<Unsealed> UnsealProtectedKey(std::string_view path, const ProtectedKeyFile& file, ByteView passphrase,
                                    const DeriveKey& derive) {
  // Answered as a wrong passphrase, not an error, and before `derive` is called.
  if (passphrase.size() > kPassphraseMax) {
    return Unsealed{true, {}};
  }
  // ProtectedKeyFile is a plain struct that a caller can fill or change, so the bounds are tested
  // again before `derive` is given the settings.
  if (!WithinBounds(file.Kdf)) {
    return KdfOutOfBounds(path);
  }
  primitives::SecureBuffer key(kDerivedKeySize);
  if (auto r = derive(passphrase, file.Salt, file.Kdf, key.span().first<kDerivedKeySize>()); !r) {
    if (r.error() == primitives::ErrKdfMemory) {
      return KdfOutOfMemory(path, file.Kdf.m_kib);
    }
    return r.error();
  }
  primitives::SecureBuffer scalar(kSealedSize - primitives::kAeadTagSize);
  // The tag covers the associated data too: a change to a field above "sealed:" fails here just as
  // a wrong passphrase does. The scalar takes 48 - 16 = 32 bytes.
  if (!primitives::ChaCha20Poly1305Open(key.view().first<primitives::kAeadKeySize>(), file.Nonce, file.Sealed,
                                        AsBytes(file.AssociatedData), scalar.span())) {
    return Unsealed{true, {}};
  }
  Unsealed out{false, primitives::SecureBuffer(2 * scalar.size())};
  EncodeHexTo(scalar.view(), std::span(reinterpret_cast<char*>(out.PrivateKey.data()), out.PrivateKey.size()));
  const auto prv = ReadPrivateKey(out.PrivateKey.text());
  // The seal shows that the file is as it was made, not that its two keys belong together, so the
  // public key is derived from the private one and compared.
  if (!prv || PublicKeyText(prv->PublicKey) != file.PublicKey) {
    return KeysDisagree(path);
  }
  return out;
}

Result<std::string> ProtectKey(std::string_view private_key, ByteView passphrase, RandomSource& rand, KdfSettings kdf,
                               const DeriveKey& derive) {
  if (passphrase.empty() || passphrase.size() > kPassphraseMax) {
    return ErrPassphraseLength;
  }
  if (!WithinBounds(kdf)) {
    return primitives::ErrKdfSettings;
  }
  // Read before any randomness is drawn or key derived, so a bad key text costs neither.
  // ScalarBytes below depends on its having passed.
  const auto prv = ReadPrivateKey(private_key);
  if (!prv) {
    return prv.error();
  }
  std::array<std::uint8_t, kSaltSize> salt;
  std::array<std::uint8_t, kNonceSize> nonce;
  if (auto r = rand.Read(salt); !r) {
    return r.error();
  }
  if (auto r = rand.Read(nonce); !r) {
    return r.error();
  }
  // These bytes must equal what ReadProtectedKeyFile gathers again from the file: the same names,
  // order, spacing and LFs. A difference in one byte, and the seal would not open.
  std::string associated;
  associated.append(kVersionField).append("1\n");
  associated.append("public-key: ").append(PublicKeyText(prv->PublicKey)).append("\n");
  associated.append("fingerprint: ").append(Fingerprint(prv->PublicKey)).append("\n");
  associated.append("kdf: ").append(KdfValue(kdf)).append("\n");
  associated.append("salt: ").append(ToHex(salt)).append("\n");
  associated.append("nonce: ").append(ToHex(nonce)).append("\n");

  primitives::SecureBuffer key(kDerivedKeySize);
  if (auto r = derive(passphrase, salt, kdf, key.span().first<kDerivedKeySize>()); !r) {
    return r.error();
  }
  const primitives::SecureBuffer scalar = ScalarBytes(private_key);
  std::array<std::uint8_t, kSealedSize> sealed;
  primitives::ChaCha20Poly1305Seal(key.view().first<primitives::kAeadKeySize>(), nonce, scalar.view(),
                                   AsBytes(associated), sealed);
  std::string out;
  // The comments are added after sealing and are not covered by it, so rewording them leaves
  // existing files readable.
  for (const std::string_view comment : kComments) {
    out.append(comment);
  }
  out.append(associated).append("sealed: ").append(ToHex(sealed)).append("\n");
  return out;
}

Error DamagedProtectedKey(std::string_view path) { return KeyfileError(path, "damaged protected key file"); }

Error UnsupportedProtectedKey(std::string_view path, std::string_view version) {
  return KeyfileError(path, "protected key file version " + std::string(version) + " is not supported");
}

Error KdfOutOfBounds(std::string_view path) { return KeyfileError(path, "key derivation settings out of bounds"); }

Error KdfOutOfMemory(std::string_view path, std::uint32_t m_kib) {
  return KeyfileError(path, "not enough memory for this file's key derivation (m=" + std::to_string(m_kib) + " KiB)");
}

Error WrongPassphrase(std::string_view path) { return KeyfileError(path, "wrong passphrase"); }

}  // namespace parvelin::job

// Protected key files: a private key sealed under a passphrase, kept as
// text that can be printed and typed back (docs/FORMAT.md, "Protected key
// files"). Made and read from their bytes, for the tool and the page
// alike: nothing here opens a file or asks anyone for anything.
//
// Reading is split in two, so that a key file's public key can be used
// (-enc, -fingerprint, the page's fingerprint) without the passphrase:
// ReadProtectedKeyFile checks everything the file holds in the clear, and
// UnsealProtectedKey, given a passphrase, opens the seal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "parvelin/bytes.h"
#include "parvelin/random.h"
#include "parvelin/result.h"
#include "primitives/protect.h"

namespace parvelin::job {

// The key derivation's settings: Argon2id version 19 (0x13) with one lane,
// m KiB of memory and t passes. The defaults are those every new file gets.
struct KdfSettings {
  std::uint32_t m_kib = 65536;
  std::uint32_t passes = 3;
};

// The bounds a file's settings must lie within, inclusive.
inline constexpr std::uint32_t kKdfMinMemoryKib = 8;
inline constexpr std::uint32_t kKdfMaxMemoryKib = 1024 * 1024;  // 1 GiB
inline constexpr std::uint32_t kKdfMinPasses = 1;
inline constexpr std::uint32_t kKdfMaxPasses = 20;

// The longest passphrase, in bytes (UTF-8). A longer one is refused
// wherever it is typed, as a wrong one.
inline constexpr std::size_t kPassphraseMax = 1024;

// Sizes of the fields, in bytes.
inline constexpr std::size_t kSaltSize = primitives::kArgon2SaltSize;       // 16
inline constexpr std::size_t kNonceSize = primitives::kAeadNonceSize;       // 12
inline constexpr std::size_t kSealedSize = 32 + primitives::kAeadTagSize;   // 48
inline constexpr std::size_t kDerivedKeySize = primitives::kArgon2KeySize;  // 32

// The key derivation as sealing and unsealing call it: 32 bytes of key
// from the passphrase, the salt and the settings, into `key`; an error
// passes through as it is (primitives::ErrKdfMemory, for one). Argon2idKdf
// is the one files are made with; tests put one of their own to see
// whether, and with what, a derivation is asked for.
using DeriveKey = std::function<Result<void>(ByteView passphrase, std::span<const std::uint8_t, kSaltSize> salt,
                                             KdfSettings settings, std::span<std::uint8_t, kDerivedKeySize> key)>;
Result<void> Argon2idKdf(ByteView passphrase, std::span<const std::uint8_t, kSaltSize> salt, KdfSettings settings,
                         std::span<std::uint8_t, kDerivedKeySize> key);

// Whether a file whose contents begin with `contents` (any length) is a
// protected key file, as far as its first kKeyFileMax bytes show: after the
// conversion every key file is read through (KeyFileText, as far as those
// bytes convert), the first line that is not a comment (a line beginning
// with "#") begins with "parvelin-protected-key:". Whatever the version,
// and whether or not the rest parses: such a file is read with
// ReadProtectedKeyFile and not as a key printout, and a received name never
// replaces it (HoldsKey).
bool IsProtectedKeyFile(ByteView contents);

// What a protected key file holds in the clear, checked.
struct ProtectedKeyFile {
  std::string PublicKey;    // 130 lower-case hexadecimal digits ("04…"), a point on the curve
  std::string Fingerprint;  // the public key's, as Fingerprint gives it
  KdfSettings Kdf;          // within the bounds
  std::array<std::uint8_t, kSaltSize> Salt;
  std::array<std::uint8_t, kNonceSize> Nonce;
  std::array<std::uint8_t, kSealedSize> Sealed;
  // What the seal covers: every line that is not a comment and comes
  // before "sealed:", each with a single LF, as it stands after the
  // conversion.
  std::string AssociatedData;
};

// Reads the protected key file whose whole contents are `contents`, and
// checks all it holds in the clear, in this order; the first failure
// decides, and PATH is shown as QuotePath shows it:
// 1. more than kKeyFileMax bytes: NoKeyFound ("keyfile PATH: no key
//    found"), as for every key file; contents that do not convert
//    (KeyFileText): "keyfile PATH: damaged protected key file";
// 2. the first line that is not a comment must be
//    "parvelin-protected-key: N", N 1 to 9 digits with no leading zero, or
//    the file is damaged; N other than 1 gives "keyfile PATH: protected key
//    file version N is not supported", and nothing more is read;
// 3. the other lines, as docs/FORMAT.md lays them out (the fields in their
//    order, comments anywhere before "sealed:", no blank line, lower-case
//    hexadecimal of the stated lengths, the last LF optional), or the file
//    is damaged;
// 4. the settings within the bounds (v = 19, m 8 to 1048576, t 1 to 20,
//    p = 1; a number too large to hold is out of them): "keyfile PATH: key
//    derivation settings out of bounds". Nothing has been derived, and no
//    memory taken for it;
// 5. the public key a point on the curve, and the fingerprint its own, or
//    the file is damaged.
Result<ProtectedKeyFile> ReadProtectedKeyFile(std::string_view path, ByteView contents);

// What unsealing gives: the private key, or word that the passphrase is
// wrong, which a file changed under its seal cannot be told from.
struct Unsealed {
  bool wrong_passphrase = false;
  // 64 lower-case hexadecimal digits, in guarded memory; empty when the
  // passphrase is wrong.
  primitives::SecureBuffer PrivateKey;
};

// Opens the seal of `file` (as ReadProtectedKeyFile gave it) with
// `passphrase`, the bytes typed: the key is derived with `derive` and the
// file's salt and settings, and opens the seal over the file's associated
// data, or the passphrase is wrong. A passphrase longer than
// kPassphraseMax is wrong without a derivation. Every try is the caller's
// to count; after the last, WrongPassphrase is the message. The derived key
// lives in guarded memory and is wiped before this returns. Errors:
// - "keyfile PATH: not enough memory for this file's key derivation (m=N
//   KiB)" when the derivation's memory cannot be had (any other error of
//   `derive` passes through as it is);
// - KeysDisagree ("keyfile PATH: public key does not match private key")
//   when the sealed private key's public key is not the file's (or the
//   sealed bytes are no private key).
Result<Unsealed> UnsealProtectedKey(std::string_view path, const ProtectedKeyFile& file, ByteView passphrase,
                                    const DeriveKey& derive = Argon2idKdf);

// The exact text of a new protected key file for `private_key` (a private
// key text, 64 hexadecimal digits, read as ReadPrivateKey reads it) under
// `passphrase` (1 to kPassphraseMax bytes), with `kdf`'s settings and a
// fresh salt and nonce from `rand`: two comment lines (Japanese, then
// English), the version line, the public key, its fingerprint, the
// settings, the salt, the nonce and the sealed private key, each line
// ended by LF. The text holds nothing of the private key but its seal.
// Errors: the key text's (ReadPrivateKey's), ErrPassphraseLength,
// primitives::ErrKdfSettings for settings out of the bounds, the random
// source's, and `derive`'s (primitives::ErrKdfMemory).
Result<std::string> ProtectKey(std::string_view private_key, ByteView passphrase, RandomSource& rand,
                               KdfSettings kdf = {}, const DeriveKey& derive = Argon2idKdf);

inline const Error ErrPassphraseLength{"passphrase: empty, or longer than 1024 bytes"};

// The messages, PATH shown as QuotePath shows it:
// "keyfile PATH: damaged protected key file"
Error DamagedProtectedKey(std::string_view path);
// "keyfile PATH: protected key file version N is not supported"
Error UnsupportedProtectedKey(std::string_view path, std::string_view version);
// "keyfile PATH: key derivation settings out of bounds"
Error KdfOutOfBounds(std::string_view path);
// "keyfile PATH: not enough memory for this file's key derivation (m=N KiB)"
Error KdfOutOfMemory(std::string_view path, std::uint32_t m_kib);
// "keyfile PATH: wrong passphrase", after the last try.
Error WrongPassphrase(std::string_view path);

}  // namespace parvelin::job

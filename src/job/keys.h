// Keys as people handle them: a new key pair and its printout, key texts
// read into the envelope's keys, and key files read from their bytes. The
// tool and the page both read and show keys through these, and only these.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "parvelin/bytes.h"
#include "parvelin/ecies.h"
#include "parvelin/random.h"
#include "parvelin/result.h"

namespace parvelin::job {

// A fresh key pair as lower-case hexadecimal text.
struct Key {
  SecretBuffer<char> PrivateKey;  // 64 digits
  std::string PublicKey;          // 130 digits, "04…"
};

// A new key pair, or the random source's error.
Result<Key> NewKey(RandomSource& rand);

// Where the printout goes, a line at a time; an error stops it.
using LineSink = std::function<Result<void>(std::string_view line)>;

// The key pair's nine-line printout, each line with its line feed, one call
// of `out` per line, stopping at the first that fails and returning its
// error. Line 3 is put together in a secret buffer, so that no copy of the
// private key is left in memory.
Result<void> PrintKey(const Key& key, const LineSink& out);

// The public key text as the envelope's key: hexadecimal (the decoder's own
// messages), then UnmarshalPubkey's checks.
Result<ecies::PublicKey> ReadPublicKey(std::string_view pub);
// The private key text as the envelope's key, through HexToECDSA.
Result<ecies::PrivateKey> ReadPrivateKey(std::string_view prv);

// The public key's fingerprint, for two people to compare by voice: the
// first 16 bytes of SHA-256 over its 65-byte uncompressed form, as eight
// groups of four lower-case hexadecimal digits, separated by single blanks
// ("1a2b 3c4d … 7e8f"). Swapping the key unnoticed would take a second
// preimage of SHA-256 cut to 128 bits.
std::string Fingerprint(const ecies::PublicKey& pub);

// The public key as its 130-digit lower-case text ("04…").
std::string PublicKeyText(const ecies::PublicKey& pub);

// Which key a job needs: encrypting the recipient's public key, decrypting
// the private one.
enum class KeyRole { kPublic, kPrivate };

// At most this much of a key file is looked at; a longer file holds no key.
inline constexpr std::size_t kKeyFileMax = 64 * 1024;

// What KeyFileText converts: the whole of the contents, or (for a look at
// their start) as much as converts.
enum class Conversion { kWhole, kPrefix };

// A key file's contents as UTF-8 text, into `text`: the one conversion every
// key file is read through. Contents that begin with FF FE are UTF-16LE,
// converted to UTF-8; then an EF BB BF at the start (a UTF-8 byte-order
// mark, or U+FEFF after FF FE) is dropped; then each CR that comes just
// before an LF is removed. Nothing else changes, and UTF-8 is not checked.
// Returns false for UTF-16LE that does not convert (an odd number of bytes,
// an unpaired surrogate); with kPrefix it returns true, and `text` holds
// what converted before the fault.
bool KeyFileText(ByteView contents, SecretBuffer<char>& text, Conversion conversion = Conversion::kWhole);

// Finds the key text in a key file's contents, into `key`. The contents are
// UTF-8, optionally after a byte-order mark, or UTF-16LE after its
// byte-order mark (FF FE), with lines ended by LF or CRLF (the last line
// may lack its end), and hold either
// - the nine lines of the key printout: lines 2, 4, 7 and 9 of 36 equals
//   signs, line 5 empty; the key is line 8 (kPublic) or line 3 (kPrivate),
//   and lines 1 and 6 may hold anything, as a console may have garbled
//   them; or
// - a single line: the key.
// Blanks (spaces and tabs) at the ends of every line are ignored. The key
// must be text, valid UTF-8 without control characters, and not empty;
// whether it is a valid key is left to the key codec, so that a wrong one
// gets the message it would get as a key text.
//
// Returns false when the contents hold no key. No copy of the key is left
// behind but `key`.
bool FindKeyText(ByteView contents, KeyRole role, SecretBuffer<char>& key);

// Whether a file's contents, of which `contents` holds the start (any
// length; more than kKeyFileMax bytes is a file too long to be a key file),
// read as a key file with a private key in it: the key printout, or a
// single line of 64 hexadecimal digits, in the forms FindKeyText reads; or
// is a protected key file (IsProtectedKeyFile, job/protected.h), whatever
// its version and whether or not the rest of it parses. What such a file
// holds must not be lost to a name someone else chose.
bool HoldsKey(ByteView contents);

// For a key file that may hold either key (the fingerprint): the key that
// FindKeyText finds for kPrivate into `key`, and, when the contents are a
// printout, its line 8 as it stands (blanks at its ends aside) into
// `printed_public`, which is left empty for a single line. Line 8 is not
// looked at otherwise: whether it is the public key of line 3 is the
// caller's to check. Returns false as FindKeyText does.
bool FindEitherKeyText(ByteView contents, SecretBuffer<char>& key, std::optional<std::string>& printed_public);

// The error for a key file that holds no key, "keyfile PATH: no key found";
// PATH is shown as file errors show it: quoted if it holds a character that
// does not print or a byte that is not UTF-8 (QuotePath).
Error NoKeyFound(std::string_view path);

// The error for a printout whose line 8 is not the public key of its line
// 3: "keyfile PATH: public key does not match private key", PATH shown as
// NoKeyFound shows it.
Error KeysDisagree(std::string_view path);

}  // namespace parvelin::job

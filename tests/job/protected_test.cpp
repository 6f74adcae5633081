// Protected key files: written and read back, and a table of files read in
// the order of checks, with the derivation watched to see that nothing
// refused before the passphrase derived a key.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/text.h"
#include "job/keys.h"
#include "job/protected.h"
#include "support/data.h"
#include "support/random.h"

namespace parvelin::job {
namespace {

using parvelin::testing::Hex;
using parvelin::testing::kOtherPrv;
using parvelin::testing::kOtherPub;
using parvelin::testing::kPrv;
using parvelin::testing::kPub;
using parvelin::testing::ReplayRandom;
using parvelin::testing::Unhex;

// Takes protected key files through writing, reading and opening: ProtectKey makes the text,
// ReadProtectedKeyFile checks its lines, and UnsealProtectedKey derives a key and opens the seal.
// The table of damaged files starts from Written, whose fixed salt and nonce give the same text at
// every call, changes it with Replace and passes it to Open, which folds every ending into one
// string and counts derivations. A count of zero shows that a refusal came before the costly step.
// These settings are the smallest accepted, m=7 and t=0 being out of bounds, so each derivation
// stays cheap.
constexpr KdfSettings kSmall{8, 1};
constexpr std::string_view kPassphrase = "correct horse";
// 32 digits, so 16 bytes.
const std::string kSalt = "000102030405060708090a0b0c0d0e0f";
// 24 digits, so 12 bytes, the nonce length of ChaCha20-Poly1305. Its bytes differ from the salt's,
// so a mix-up of the two would show in the written file.
const std::string kNonce = "a0a1a2a3a4a5a6a7a8a9aaab";

// The derivation, counted.
struct CountingKdf {
  int calls = 0;
  DeriveKey derive() {
    // The returned function holds a pointer to this object, so the counter must outlive every use
    // of it.
    return [this](ByteView passphrase, std::span<const std::uint8_t, kSaltSize> salt, KdfSettings settings,
                  std::span<std::uint8_t, kDerivedKeySize> key) {
      // Counted before the real derivation runs, so an attempt that fails is counted too.
      ++calls;
      return Argon2idKdf(passphrase, salt, settings, key);
    };
  }
};

// A file for kPrv under kPassphrase, with the small settings and a fixed
// salt and nonce.
std::string Written(std::string_view prv = kPrv, KdfSettings kdf = kSmall) {
  // ProtectKey draws the salt first and the nonce second, so the replayed bytes must stand in that
  // order for the file to show kSalt and kNonce on their own lines.
  ReplayRandom rand(Unhex(kSalt + kNonce));
  auto text = ProtectKey(prv, AsBytes(kPassphrase), rand, kdf);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
  // stand in a function that returns a string. On failure the caller gets an empty text.
  EXPECT_TRUE(text) << text.error().text();
  return text ? *text : std::string();
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // A pattern that is not there fails the test. Otherwise a case meant to damage the file would
  // quietly run on the undamaged one.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) {
    // Changes the first occurrence only.
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string LineOf(const std::string& text, const std::string& name) {
  // The LF and the colon in the pattern pin the name to the start of a line, so the field must be
  // present and cannot be the first line of the text.
  const std::size_t at = text.find("\n" + name + ": ");
  // Gives the line without its LF. In "\nsalt: ab\n" the match is at 0 and the next LF at 9, so 9
  // - 0 - 1 = 8 characters are taken from position 1: "salt: ab".
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// Expects text with bare LFs; a CRLF already there would become CR CR LF.
std::string Crlf(const std::string& text) { return std::regex_replace(text, std::regex("\n"), "\r\n"); }

// UTF-8 text as UTF-16LE after its byte-order mark.
std::string Utf16Le(const std::string& text) {
  std::string out = "\xff\xfe";
  // Appends one 16-bit unit, low byte first, to match the order that the mark FF FE announces.
  const auto unit = [&](std::uint32_t u) {
    out += static_cast<char>(u & 0xff);
    out += static_cast<char>(u >> 8);
  };
  for (std::size_t i = 0; i < text.size();) {
    const Rune r = DecodeRune(text, i);
    const auto code = static_cast<std::uint32_t>(r.code);
    if (code >= 0x10000) {
      // Characters past U+FFFF take two units, each carrying ten bits of the code less 0x10000.
      // U+1F511 leaves 0xF511, whose upper bits are 0x3D and lower bits 0x111, giving D83D and
      // DD11.
      unit(0xd800 + ((code - 0x10000) >> 10));
      unit(0xdc00 + ((code - 0x10000) & 0x3ff));
    } else {
      unit(code);
    }
    // Moves on by the UTF-8 bytes the character took, not by the units written.
    i += r.len;
  }
  return out;
}

TEST(ProtectKey, WritesTheFileLineByLine) {
  const std::string text = Written();
  const std::string expected =
      "# パスフレーズで保護された秘密鍵です。そのパスフレーズがなければ開けません。\n"
      "# A private key protected by a passphrase. It opens only with its passphrase.\n"
      "parvelin-protected-key: 1\n"
      "public-key: " +
      kPub + "\nfingerprint: " + Fingerprint(*ReadPublicKey(kPub)) +
      "\n"
      "kdf: argon2id v=19 m=8 t=1 p=1\n"
      "salt: " +
      kSalt + "\nnonce: " + kNonce + "\nsealed: ";
  // ASSERT, because the next check cuts the text at the length of this prefix and means nothing if
  // the prefix differs.
  ASSERT_TRUE(text.starts_with(expected)) << text;
  // 96 digits are 48 bytes: the 32-byte private key and the 16-byte tag that ChaCha20-Poly1305
  // adds. The match covers the rest of the text, so nothing may follow the LF.
  EXPECT_TRUE(std::regex_match(text.substr(expected.size()), std::regex("[0-9a-f]{96}\n"))) << text;
  // The defaults are those of every new file.
  ReplayRandom rand(Unhex(kSalt + kNonce));
  KdfSettings asked{};
  const auto text2 = ProtectKey(kPrv, AsBytes(kPassphrase), rand, KdfSettings{},
                                [&](ByteView, std::span<const std::uint8_t, kSaltSize>, KdfSettings s,
                                    std::span<std::uint8_t, kDerivedKeySize>) -> Result<void> {
                                  asked = s;
                                  return {};
                                });
  ASSERT_TRUE(text2);
  EXPECT_EQ(LineOf(*text2, "kdf"), "kdf: argon2id v=19 m=65536 t=3 p=1");
  EXPECT_EQ(asked.m_kib, 65536u);
  EXPECT_EQ(asked.passes, 3u);
}

TEST(ProtectKey, EveryFileGetsAFreshSaltAndNonceAndHoldsNothingOfTheKey) {
  // The system's random source is used here because the replayed one would give both files the
  // same salt and nonce.
  const auto a = ProtectKey(kPrv, AsBytes(kPassphrase), SystemRandom(), kSmall);
  const auto b = ProtectKey(kPrv, AsBytes(kPassphrase), SystemRandom(), kSmall);
  ASSERT_TRUE(a && b);
  EXPECT_NE(LineOf(*a, "salt"), LineOf(*b, "salt"));
  EXPECT_NE(LineOf(*a, "nonce"), LineOf(*b, "nonce"));
  EXPECT_NE(LineOf(*a, "sealed"), LineOf(*b, "sealed"));
  // The key is looked for as lower-case digits, as upper-case digits, as raw bytes and as either
  // half of its digits.
  for (const std::string& text : {*a, *b}) {
    std::string upper = kPrv;
    for (char& c : upper) {
      // std::toupper is defined only for values of unsigned char and EOF, so a char that may be
      // negative is converted first.
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(text.find(kPrv), std::string::npos);
    EXPECT_EQ(text.find(upper), std::string::npos);
    const Bytes raw = Unhex(kPrv);
    EXPECT_EQ(text.find(std::string(raw.begin(), raw.end())), std::string::npos);
    // Every half of the key's digits, too: no part of it shows in the clear.
    EXPECT_EQ(text.find(kPrv.substr(0, 32)), std::string::npos);
    EXPECT_EQ(text.find(kPrv.substr(32)), std::string::npos);
  }
}

TEST(ProtectKey, Refusals) {
  ReplayRandom rand(Unhex(kSalt + kNonce));
  const std::string too_long(kPassphraseMax + 1, 'p');
  // The bounds are probed one step outside: 1025 bytes of passphrase, m=7 and t=21. A private key
  // that does not decode comes back with the key codec's own message.
  const struct {
    const char* name;
    std::string prv;
    std::string passphrase;
    KdfSettings kdf;
    std::string want;
  } cases[] = {
      {"an empty passphrase", kPrv, "", kSmall, ErrPassphraseLength.text()},
      {"a passphrase longer than 1024 bytes", kPrv, too_long, kSmall, ErrPassphraseLength.text()},
      {"m below the bounds", kPrv, "pw", {7, 1}, primitives::ErrKdfSettings.text()},
      {"t above the bounds", kPrv, "pw", {8, 21}, primitives::ErrKdfSettings.text()},
      {"no private key", "04", "pw", kSmall, "invalid length, need 256 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = ProtectKey(c.prv, AsBytes(c.passphrase), rand, c.kdf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
  }
  // The limit is inclusive: exactly 1024 bytes are accepted.
  EXPECT_TRUE(ProtectKey(kPrv, AsBytes(std::string(kPassphraseMax, 'p')), rand, kSmall));
}

// What reading and unsealing a file's contents came to.
struct Outcome {
  std::string text;  // the error's text, "wrong passphrase", or the private key
  int derivations = 0;
};

// Runs both stages as a caller would, with a fresh counter for each call. A wrong passphrase is
// not an error of UnsealProtectedKey but a flag in its result, so it is told apart from a damaged
// file only after both error returns.
Outcome Open(const std::string& contents, std::string_view passphrase = kPassphrase) {
  CountingKdf kdf;
  const auto file = ReadProtectedKeyFile("k.keys", AsBytes(contents));
  if (!file) {
    // The derivation has not been handed to anything yet, so a file refused while reading reports
    // zero.
    return {file.error().text(), kdf.calls};
  }
  auto r = UnsealProtectedKey("k.keys", *file, AsBytes(passphrase), kdf.derive());
  if (!r) {
    return {r.error().text(), kdf.calls};
  }
  return {r->wrong_passphrase ? "wrong passphrase" : std::string(r->PrivateKey.text()), kdf.calls};
}

// One message serves every fault in encoding, lines, public key or fingerprint, so the table tells
// the steps apart by their order and the derivation count, not by the text.
constexpr std::string_view kDamaged = "keyfile k.keys: damaged protected key file";
constexpr std::string_view kBounds = "keyfile k.keys: key derivation settings out of bounds";

TEST(ReadProtectedKeyFile, EachFileInTheOrderOfChecks) {
  const std::string good = Written();
  const std::string kdf = "kdf: argon2id v=19 m=8 t=1 p=1";
  const std::string salt = LineOf(good, "salt");
  const std::string nonce = LineOf(good, "nonce");
  const std::string sealed = LineOf(good, "sealed");
  const std::string fingerprint = LineOf(good, "fingerprint");
  const std::string other_fingerprint = "fingerprint: " + Fingerprint(*ReadPublicKey(kOtherPub));
  std::string upper_pub = kPub;
  // A single upper-case digit is enough to make the line damaged, as the file's hex must be lower
  // case.
  upper_pub[10] = 'A';
  ASSERT_NE(upper_pub, kPub);
  // 04 ‖ X ‖ Y + 1: not on the curve.
  std::string off_curve = kPub;
  // Picks 2 or 3, whichever the last digit is not, so the line keeps its form and only the check
  // against the curve can refuse it.
  off_curve.back() = off_curve.back() == '2' ? '3' : '2';
  std::string flipped = sealed;
  // Changes one digit while keeping 96 valid ones, so the line still passes the form check and the
  // seal itself has to refuse it.
  flipped.back() = flipped.back() == '0' ? '1' : '0';

  // Cases with two faults fix the order of checks: m=7 with a bad salt line is damaged, since
  // lines come first, but m=7 with a point off the curve is out of bounds. An oversized m is out
  // of bounds too, not damaged. Changed or added comments still open the file, so the seal does
  // not cover them, while a changed field costs one derivation and reads as a wrong passphrase.
  const struct {
    const char* name;
    std::string contents;
    std::string want;  // a message, "wrong passphrase", or the key
    int derivations;
  } cases[] = {
      // The right passphrase, in every form a key file is read in.
      {"as written", good, kPrv, 1},
      {"CRLF", Crlf(good), kPrv, 1},
      {"a UTF-8 byte-order mark", "\xef\xbb\xbf" + good, kPrv, 1},
      {"UTF-16LE", Utf16Le(good), kPrv, 1},
      {"UTF-16LE with CRLF", Utf16Le(Crlf(good)), kPrv, 1},
      {"no LF after the last line", good.substr(0, good.size() - 1), kPrv, 1},
      {"no comments", good.substr(good.find("parvelin-")), kPrv, 1},
      {"comments between the fields", Replace(Replace(good, "\nkdf:", "\n#\n# more\nkdf:"), "\nsealed", "\n#x\nsealed"),
       kPrv, 1},
      {"a comment changed", Replace(good, "# A private key", "# Bob's key"), kPrv, 1},
      // Step 1: the limit and the encodings.
      {"past 64 KiB", "#" + std::string(64 * 1024, 'x') + "\n" + good, "keyfile k.keys: no key found", 0},
      {"UTF-16LE of an odd length", Utf16Le(good) + "x", std::string(kDamaged), 0},
      {"UTF-16LE with an unpaired surrogate", Replace(Utf16Le(good), std::string("#\0", 2), "\x01\xd8"),
       std::string(kDamaged), 0},
      // Step 2: the version line.
      {"version 2", Replace(good, "key: 1", "key: 2"), "keyfile k.keys: protected key file version 2 is not supported",
       0},
      {"version 2, the rest not read", Replace(good, "key: 1\n", "key: 2\nnothing of this is read\n\n"),
       "keyfile k.keys: protected key file version 2 is not supported", 0},
      {"version of nine digits", Replace(good, "key: 1", "key: 123456789"),
       "keyfile k.keys: protected key file version 123456789 is not supported", 0},
      {"version of ten digits", Replace(good, "key: 1", "key: 1234567890"), std::string(kDamaged), 0},
      {"version with a leading zero", Replace(good, "key: 1", "key: 01"), std::string(kDamaged), 0},
      {"version 0", Replace(good, "key: 1", "key: 0"), std::string(kDamaged), 0},
      {"no space after the colon", Replace(good, "key: 1", "key:1"), std::string(kDamaged), 0},
      {"a blank after the version", Replace(good, "key: 1", "key: 1 "), std::string(kDamaged), 0},
      {"a blank line first", "\n" + good, std::string(kDamaged), 0},
      {"comments only", good.substr(0, good.find("parvelin-")), std::string(kDamaged), 0},
      // Step 3: the other lines.
      {"upper-case public key", Replace(good, kPub, upper_pub), std::string(kDamaged), 0},
      {"a public key of 128 digits", Replace(good, kPub, kPub.substr(0, 128)), std::string(kDamaged), 0},
      {"a fingerprint without its blanks",
       Replace(good, fingerprint, std::regex_replace(fingerprint, std::regex("(\\w) (\\w)"), "$1$2")),
       std::string(kDamaged), 0},
      {"salt of 31 digits", Replace(good, salt, salt.substr(0, salt.size() - 1)), std::string(kDamaged), 0},
      {"nonce of 25 digits", Replace(good, nonce, nonce + "0"), std::string(kDamaged), 0},
      {"sealed of 95 digits", Replace(good, sealed, sealed.substr(0, sealed.size() - 1)), std::string(kDamaged), 0},
      {"upper-case salt", Replace(good, salt, "salt: " + std::string(32, 'A')), std::string(kDamaged), 0},
      {"salt and nonce swapped", Replace(good, salt + "\n" + nonce, nonce + "\n" + salt), std::string(kDamaged), 0},
      {"a field without its blank", Replace(good, "nonce: ", "nonce:"), std::string(kDamaged), 0},
      {"a field with two blanks", Replace(good, "nonce: ", "nonce:  "), std::string(kDamaged), 0},
      {"another name for the kdf", Replace(good, "argon2id", "argon2i"), std::string(kDamaged), 0},
      {"a kdf number with a leading zero", Replace(good, "m=8", "m=08"), std::string(kDamaged), 0},
      {"a kdf without p", Replace(good, " p=1", ""), std::string(kDamaged), 0},
      {"a kdf with more", Replace(good, " p=1", " p=1 x=2"), std::string(kDamaged), 0},
      {"a kdf in another order", Replace(good, "m=8 t=1", "t=1 m=8"), std::string(kDamaged), 0},
      {"a blank line", Replace(good, "\nsalt", "\n\nsalt"), std::string(kDamaged), 0},
      {"a blank line at the end", good + "\n", std::string(kDamaged), 0},
      {"a comment after sealed", good + "# later\n", std::string(kDamaged), 0},
      {"a line after sealed", good + sealed + "\n", std::string(kDamaged), 0},
      {"a CR left at the end", good.substr(0, good.size() - 1) + "\r", std::string(kDamaged), 0},
      {"no sealed line", good.substr(0, good.find("sealed")), std::string(kDamaged), 0},
      // Step 4: the bounds, which come after the lines and before the key.
      {"v=16", Replace(good, "v=19", "v=16"), std::string(kBounds), 0},
      {"m=7", Replace(good, "m=8", "m=7"), std::string(kBounds), 0},
      {"m=0", Replace(good, "m=8", "m=0"), std::string(kBounds), 0},
      {"m=1048577", Replace(good, "m=8", "m=1048577"), std::string(kBounds), 0},
      {"m too large to hold", Replace(good, "m=8", "m=99999999999999999999999"), std::string(kBounds), 0},
      {"t=0", Replace(good, "t=1", "t=0"), std::string(kBounds), 0},
      {"t=21", Replace(good, "t=1", "t=21"), std::string(kBounds), 0},
      {"p=2", Replace(good, "p=1", "p=2"), std::string(kBounds), 0},
      {"out of bounds, and the public key off the curve", Replace(Replace(good, "m=8", "m=7"), kPub, off_curve),
       std::string(kBounds), 0},
      {"out of bounds, and a line damaged", Replace(Replace(good, "m=8", "m=7"), salt, "salt: x"),
       std::string(kDamaged), 0},
      // Step 5: the public key and its fingerprint.
      {"a public key off the curve", Replace(good, kPub, off_curve), std::string(kDamaged), 0},
      {"another key's fingerprint", Replace(good, fingerprint, other_fingerprint), std::string(kDamaged), 0},
      // Step 6: each field changed under the seal, within the checks above.
      {"the wrong passphrase", good, "wrong passphrase", 1},
      {"another public key and its fingerprint",
       Replace(Replace(good, kPub, kOtherPub), fingerprint, other_fingerprint), "wrong passphrase", 1},
      {"m changed", Replace(good, "m=8", "m=16"), "wrong passphrase", 1},
      {"t changed", Replace(good, "t=1", "t=2"), "wrong passphrase", 1},
      {"the salt changed", Replace(good, salt, "salt: " + std::string(32, 'f')), "wrong passphrase", 1},
      {"the nonce changed", Replace(good, nonce, "nonce: " + std::string(24, 'f')), "wrong passphrase", 1},
      {"a bit of the seal changed", Replace(good, sealed, flipped), "wrong passphrase", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case is picked out by its name, so renaming it in the table means changing this string
    // as well.
    const bool wrong = std::string_view(c.name) == "the wrong passphrase";
    const Outcome o = Open(c.contents, wrong ? "correct horse!" : kPassphrase);
    EXPECT_EQ(o.text, c.want);
    EXPECT_EQ(o.derivations, c.derivations);
  }
}

TEST(ReadProtectedKeyFile, EveryCutShortFileIsDamaged) {
  const std::string good = Written();
  const std::size_t version = good.find("parvelin-");
  // Starts with the comments alone and ends two bytes short of the whole text. The last round
  // lacks the LF and one digit of the seal; a file lacking just the LF is left out because it is
  // accepted.
  for (std::size_t n = version; n + 1 < good.size(); ++n) {
    SCOPED_TRACE(n);
    const Outcome o = Open(good.substr(0, n));
    // ASSERT stops at the first bad length instead of repeating the failure for every one after
    // it.
    ASSERT_EQ(o.text, kDamaged);
    ASSERT_EQ(o.derivations, 0);
  }
}

TEST(ReadProtectedKeyFile, GivesThePublicKeyWithoutThePassphrase) {
  const auto file = ReadProtectedKeyFile("k.keys", AsBytes(Written()));
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(file->PublicKey, kPub);
  EXPECT_EQ(file->Fingerprint, Fingerprint(*ReadPublicKey(kPub)));
  EXPECT_EQ(file->Kdf.m_kib, 8u);
  EXPECT_EQ(file->Kdf.passes, 1u);
  EXPECT_EQ(Hex(file->Salt), kSalt);
  EXPECT_EQ(Hex(file->Nonce), kNonce);
  const std::string text = Written();
  // The seal's associated data runs from the version line up to, but not including, "sealed", with
  // the LF after the nonce. That binds the version, public key, fingerprint, settings, salt and
  // nonce to the seal.
  EXPECT_EQ(file->AssociatedData, text.substr(text.find("parvelin-"), text.find("sealed") - text.find("parvelin-")));
  // Paths in messages are shown as every key file's are.
  const auto r = ReadProtectedKeyFile("a\nb", AsBytes(Replace(text, "key: 1", "key: 7")));
  ASSERT_FALSE(r);
  // The line break in the path is quoted and escaped, which keeps the message on one line.
  EXPECT_EQ(r.error().text(), "keyfile \"a\\nb\": protected key file version 7 is not supported");
}

// A seal that opens, over a private key that is not the public key's.
std::string SealedOver(const std::string& scalar_hex) {
  const std::string good = Written();
  const auto file = ReadProtectedKeyFile("k.keys", AsBytes(good));
  EXPECT_TRUE(file);
  std::array<std::uint8_t, kDerivedKeySize> key{};
  // Derives the same key the file would get, from its own salt and settings, so the new seal opens
  // under kPassphrase.
  EXPECT_TRUE(Argon2idKdf(AsBytes(kPassphrase), file->Salt, file->Kdf, key));
  const Bytes scalar = Unhex(scalar_hex);
  std::array<std::uint8_t, kSealedSize> sealed{};
  // The file's nonce and associated data must be reused as they are. With others the tag would not
  // verify, and the result would be "wrong passphrase" instead of the mismatch under test.
  primitives::ChaCha20Poly1305Seal(key, file->Nonce, scalar, AsBytes(file->AssociatedData), sealed);
  return Replace(good, LineOf(good, "sealed"), "sealed: " + Hex(sealed));
}

TEST(UnsealProtectedKey, TheKeyMustBeThePublicKeys) {
  const std::string disagree = "keyfile k.keys: public key does not match private key";
  EXPECT_EQ(Open(SealedOver(kOtherPrv)).text, disagree);
  // Zero is no valid private key, yet it gives the same mismatch message and no separate one.
  EXPECT_EQ(Open(SealedOver(std::string(64, '0'))).text, disagree);
  // The control case: sealing the right key the same way opens, so the two refusals above come
  // from the scalar and not from the helper.
  EXPECT_EQ(Open(SealedOver(kPrv)).text, kPrv);
}

TEST(UnsealProtectedKey, PassphrasesAndTheDerivationsMemory) {
  const std::string good = Written();
  const auto file = ReadProtectedKeyFile("k.keys", AsBytes(good));
  ASSERT_TRUE(file);
  // Longer than the longest passphrase: wrong, with no key derived.
  EXPECT_EQ(Open(good, std::string(kPassphraseMax + 1, 'p')).text, "wrong passphrase");
  EXPECT_EQ(Open(good, std::string(kPassphraseMax + 1, 'p')).derivations, 0);
  // ProtectKey refuses an empty passphrase with an error of its own, but on opening it is simply a
  // wrong one.
  EXPECT_EQ(Open(good, "").text, "wrong passphrase");
  // The derivation's memory refused.
  const auto r = UnsealProtectedKey(
      "k.keys", *file, AsBytes(kPassphrase),
      [](ByteView, std::span<const std::uint8_t, kSaltSize>, KdfSettings,
         std::span<std::uint8_t, kDerivedKeySize>) -> Result<void> { return primitives::ErrKdfMemory; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "keyfile k.keys: not enough memory for this file's key derivation (m=8 KiB)");
  EXPECT_EQ(WrongPassphrase("k.keys").text(), "keyfile k.keys: wrong passphrase");
}

TEST(IsProtectedKeyFile, TheFirstLineThatIsNoCommentDecides) {
  const std::string good = Written();
  // Recognising a file is separate from reading it: a missing version, junk after the line or a
  // broken surrogate later on still counts. The two long comments differ by one x: the first puts
  // the final colon at byte 65,536, the second at byte 65,537, beyond what is looked at.
  const struct {
    const char* name;
    std::string contents;
    bool is;
  } cases[] = {
      {"as written", good, true},
      {"UTF-16LE", Utf16Le(Crlf(good)), true},
      {"UTF-8 with a byte-order mark", "\xef\xbb\xbf" + good, true},
      {"any version", "parvelin-protected-key: 99\n", true},
      {"no version at all", "parvelin-protected-key:", true},
      {"after comments, whatever follows", "# a\n#\nparvelin-protected-key:x\n\n\x01\x02", true},
      // "#", the comment, LF and the 23 bytes of "parvelin-protected-key:".
      {"the line's start ending at 64 KiB", "#" + std::string(64 * 1024 - 25, 'x') + "\nparvelin-protected-key:", true},
      {"the line's start cut at 64 KiB", "#" + std::string(64 * 1024 - 24, 'x') + "\nparvelin-protected-key:", false},
      {"a file longer than 64 KiB", good + std::string(64 * 1024, '#'), true},
      {"UTF-16LE faulty after the line", Utf16Le(good) + "\x01\xd8", true},
      {"a blank line first", "\n" + good, false},
      {"text first", "key\n" + good, false},
      {"a comment never ended", "# parvelin-protected-key: 1", false},
      {"a blank before it", " parvelin-protected-key: 1\n", false},
      {"empty", "", false},
      {"a private key", kPrv + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsProtectedKeyFile(AsBytes(c.contents)), c.is);
  }
}

}  // namespace
}  // namespace parvelin::job

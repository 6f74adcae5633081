// Finding the key in a key file's contents: the printout, one line, and
// everything else.
#include <gtest/gtest.h>

#include <optional>

#include "job/keys.h"
#include "support/data.h"
#include "support/text.h"

namespace parvelin::job {
namespace {

using parvelin::testing::kPrv;
using parvelin::testing::Utf16Le;
// Checks how key text is picked out of a file's bytes before any of it is decoded. The lookup
// tests build contents as strings, from the nine-line printout or a single line, and ask for each
// role through Find; two others ask whether contents count as a key file at all, or take the key
// together with the public key printed beside it. The last test leaves searching aside and ties
// decoded keys to their fingerprints. Here kPub matters by its form alone, 04 and 128 digits,
// while testing::kPub is a key that decodes.
const std::string kPub = "04" + std::string(128, 'a');
const std::string kEq(36, '=');

std::string Printout(const std::string& eol = "\n") { return testing::Printout(kPrv, kPub, eol); }

// Turns a refusal into nullopt, so one EXPECT_EQ covers both outcomes. The text is copied into a
// string because the SecretBuffer ends with this function.
std::optional<std::string> Find(const std::string& contents, KeyRole role) {
  SecretBuffer<char> key;
  if (!FindKeyText(AsBytes(contents), role, key)) {
    return std::nullopt;
  }
  return std::string(key.text());
}

TEST(FindKeyText, ThePrintoutGivesEachJobItsKey) {
  std::string garbled = Printout();
  // Stops short of the first LF, so the printout keeps its nine lines. The new bytes are not valid
  // UTF-8, as 0x89 cannot start a character, yet both keys must still be found; in a one-line file
  // such bytes are refused.
  garbled.replace(0, garbled.find('\n'), "\x89\xba\x8bL\x94\xe9");  // line 1 read in another code page
  const struct {
    const char* name;
    std::string contents;
  } cases[] = {
      {"as printed", Printout()},
      {"CRLF", Printout("\r\n")},
      {"UTF-8 byte-order mark", "\xef\xbb\xbf" + Printout()},
      {"no line feed after the last line", Printout().substr(0, Printout().size() - 1)},
      {"blanks at the ends of lines",
       "  x \n" + kEq + "\t\n " + kPrv + " \n" + kEq + "\n \n" + "y\n" + kEq + "\n\t" + kPub + "\r\n" + kEq + "\n"},
      {"banner lines garbled", garbled},
      {"UTF-16LE", Utf16Le("下記秘密鍵\r\n" + kEq + "\r\n" + kPrv + "\r\n" + kEq + "\r\n\r\n" + "下記公開鍵\r\n" + kEq +
                           "\r\n" + kPub + "\r\n" + kEq + "\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Find(c.contents, KeyRole::kPublic), kPub);
    EXPECT_EQ(Find(c.contents, KeyRole::kPrivate), kPrv);
  }
}

TEST(FindKeyText, OneLineIsTheKeyWhateverItHolds) {
  // A single line carries no sign of its role, so both roles get the same text. Blanks at its ends
  // go, a blank inside stays, and even a row of equals signs comes back as the key.
  const struct {
    const char* name;
    std::string contents;
    std::string key;
  } cases[] = {
      {"bare", kPrv, kPrv},
      {"line feed", kPrv + "\n", kPrv},
      {"CRLF", kPrv + "\r\n", kPrv},
      {"blanks", " \t" + kPrv + " \t\r\n", kPrv},
      {"byte-order mark", "\xef\xbb\xbf" + kPub + "\n", kPub},
      {"UTF-16LE", Utf16Le(kPub + "\r\n"), kPub},
      {"UTF-16LE with a character beyond the BMP", Utf16Le("k\U0001F511"), "k\U0001F511"},
      // Left to the key codec, which gives -key's message.
      {"not hexadecimal", "zz\n", "zz"},
      {"a blank inside", "04ab cd\n", "04ab cd"},
      {"equals signs", kEq + "\n", kEq},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Find(c.contents, KeyRole::kPublic), c.key);
    EXPECT_EQ(Find(c.contents, KeyRole::kPrivate), c.key);
  }
}

TEST(FindKeyText, AnythingElseHoldsNoKey) {
  std::string printout_with_blank_key = Printout();
  printout_with_blank_key.replace(printout_with_blank_key.find(kPrv), kPrv.size(), "  ");
  // Contents with a NUL are built with an explicit length, since a plain literal would end at the
  // first NUL: the ELF case is 1 + 3 + 5 = 9 bytes. Literals are split after \x7f and \xfe because
  // a hex escape swallows the hex digits that follow it, and E and a are such digits.
  const struct {
    const char* name;
    std::string contents;
  } cases[] = {
      {"empty", ""},
      {"a line feed", "\n"},
      {"blanks", " \t \r\n"},
      {"a byte-order mark alone", "\xef\xbb\xbf"},
      {"two lines", kPrv + "\n" + kPrv + "\n"},
      {"a line and an empty one", kPrv + "\n\n"},
      {"an empty line first", "\n" + kPrv},
      {"the printout with a line more", Printout() + "\n"},
      {"the printout without its last line", Printout().substr(0, Printout().rfind(kEq))},
      {"the printout with line 5 not empty",
       [] {
         std::string p = Printout();
         p.insert(p.find("\n\n") + 1, "x");
         return p;
       }()},
      {"binary", std::string("\x7f"
                             "ELF\x02\x01\x01\0\0",
                             9)},
      {"a NUL in the line", std::string("04ab\0cd", 7)},
      {"an escape sequence", "\x1b[31m04ab"},
      {"a carriage return inside", "04ab\rcd"},
      {"invalid UTF-8", "04ab\xff"},
      {"UTF-16LE of odd length", std::string("\xff\xfe"
                                             "a\0b",
                                             5)},
      {"UTF-16LE with an unpaired surrogate", Utf16Le("ab") + std::string("\x00\xd8", 2)},
      {"UTF-16 big-endian", std::string("\xfe\xff\0a\0b", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Find(c.contents, KeyRole::kPublic), std::nullopt);
    EXPECT_EQ(Find(c.contents, KeyRole::kPrivate), std::nullopt);
  }
  // A printout whose private key was blanked out still serves -enc.
  EXPECT_EQ(Find(printout_with_blank_key, KeyRole::kPrivate), std::nullopt);
  EXPECT_EQ(Find(printout_with_blank_key, KeyRole::kPublic), kPub);
}

// What a received name must not replace: a file that reads as a key file,
// private or public, in any form the key file reader takes.
TEST(HoldsKey, ThePrintoutOrOneKeyLine) {
  const struct {
    const char* what;
    std::string contents;
    bool holds;
  } cases[] = {
      {"the printout", Printout(), true},
      {"the printout with CRLF", Printout("\r\n"), true},
      {"the printout in UTF-16", Utf16Le(kEq + "\r\n"), false},
      {"a private key line", kPrv + "\n", true},
      {"a private key line in upper case, blanks around", "  " + std::string(64, 'A') + "\t\r\n", true},
      {"a private key line in UTF-16", Utf16Le(kPrv + "\r\n"), true},
      {"a public key line", kPub + "\n", true},
      {"a public key line with CRLF, in upper case", "04" + std::string(128, 'F') + "\r\n", true},
      {"a public key line in UTF-16", Utf16Le(kPub + "\r\n"), true},
      {"130 digits that are no public key's form", "05" + kPub.substr(2) + "\n", false},
      {"a compressed public key: no key -keyfile reads", "02" + kPub.substr(2, 64) + "\n", false},
      {"64 characters that are no digits", std::string(64, 'z') + "\n", false},
      {"65 digits", std::string(65, 'a') + "\n", false},
      {"two key lines", kPrv + "\n" + kPrv + "\n", false},
      {"empty", "", false},
      {"a printout past 64 KiB", std::string(64 * 1024, 'x') + Printout(), false},
      {"a printout up to 64 KiB", std::string(64 * 1024 - Printout().size(), 'x') + Printout(), true},
      {"a protected key file", "# comment\nparvelin-protected-key: 1\npublic-key: 04\n", true},
      {"a protected key file of another version, in UTF-16", Utf16Le("parvelin-protected-key: 2\r\n"), true},
      {"a protected key file longer than 64 KiB", "parvelin-protected-key: 1\n" + std::string(64 * 1024, '#'), true},
      {"a line that only mentions it", "key parvelin-protected-key: 1\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HoldsKey(AsBytes(c.contents)), c.holds);
  }
}

// Known answers from an independent SHA-256 (python's hashlib) over the
// 65 key bytes: the test recipient's key, and the generator G (the public
// key of the private key 1).
TEST(FindEitherKeyText, APrintoutGivesLine3AndItsLine8) {
  const struct {
    const char* name;
    std::string contents;
    std::optional<std::string> key;
    std::optional<std::string> printed_public;
  } cases[] = {
      {"a printout", Printout(), kPrv, kPub},
      {"a printout in UTF-16LE",
       Utf16Le("a\r\n" + kEq + "\r\n" + kPrv + "\r\n" + kEq + "\r\n\r\nb\r\n" + kEq + "\r\n" + kPub + "\r\n" + kEq),
       kPrv, kPub},
      {"a printout whose line 8 is no key",
       "x\n" + kEq + "\n" + kPrv + "\n" + kEq + "\n\ny\n" + kEq + "\n\n" + kEq + "\n", kPrv, ""},
      {"one line of a public key", kPub + "\n", kPub, std::nullopt},
      {"one line of a private key", " " + kPrv + "\r\n", kPrv, std::nullopt},
      {"two lines", kPrv + "\n" + kPub + "\n", std::nullopt, std::nullopt},
      {"a printout whose line 3 is empty",
       "x\n" + kEq + "\n\n" + kEq + "\n\ny\n" + kEq + "\n" + kPub + "\n" + kEq + "\n", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SecretBuffer<char> key;
    // Starts with a value so that a one-line file passes only if the call resets it to nullopt.
    std::optional<std::string> printed_public = "left over";
    const bool found = FindEitherKeyText(AsBytes(c.contents), key, printed_public);
    EXPECT_EQ(found, c.key.has_value());
    // After a refusal neither output is compared, so the cases without a key check the return
    // value alone.
    if (found) {
      EXPECT_EQ(key.text(), *c.key);
      EXPECT_EQ(printed_public, c.printed_public);
    }
  }
}

TEST(Fingerprint, IsTheStartOfSha256OverTheKeyInEightGroups) {
  // Eight groups of four digits are 32 digits, the first 16 of the hash's 32 bytes.
  const struct {
    std::string pub;
    std::string want;
  } cases[] = {
      {testing::kPub, "aebd 62fe 4ff3 47a6 d478 de17 8acc a40a"},
      {"0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
       "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8",
       "5092 9b74 c1a0 4954 b78b 4b60 35e9 7a5e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pub);
    auto pub = ReadPublicKey(c.pub);
    ASSERT_TRUE(pub);
    EXPECT_EQ(Fingerprint(*pub), c.want);
    // The decoded key must also turn back into the very digits it was read from.
    EXPECT_EQ(PublicKeyText(*pub), c.pub);
  }
  // A private key's public half gives its pair's fingerprint.
  auto prv = ReadPrivateKey(testing::kPrv);
  ASSERT_TRUE(prv);
  EXPECT_EQ(Fingerprint(prv->PublicKey), "aebd 62fe 4ff3 47a6 d478 de17 8acc a40a");
}

}  // namespace
}  // namespace parvelin::job

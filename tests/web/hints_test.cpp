// The hints beside the page's errors: every message a job of the page can
// end with has one, in both languages, and only those messages do.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "job/job.h"
#include "job/keys.h"
#include "job/protected.h"
#include "parvelin/crypto.h"
#include "parvelin/ecies.h"
#include "parvelin/payload.h"
#include "parvelin/rlp.h"
#include "support/data.h"
#include "support/messages.h"
#include "web/hints.h"
#include "web/names.h"

namespace parvelin::web {
namespace {

using parvelin::testing::KeyError;
using parvelin::testing::RecordError;

// Provokes key, record and name errors, adds the job's ready-made ones, and looks their texts up
// with HintFor in English and Japanese. The small helpers feed a bad input to the real parser and
// return its message; an input that is accepted fails the test and gives an empty text.
// PageMessages gathers these for the coverage test, while the later tests pin particular
// sentences, which messages share a row, and how HintMatches reads %s in a pattern.
std::string PublicKeyError(std::string_view text) {
  auto k = job::ReadPublicKey(text);
  EXPECT_FALSE(k) << text;
  return k ? "" : k.error().text();
}

// The length is passed apart from the bytes, so a caller can claim a longer name than it hands
// over, as the 4096 of 5000 bytes below do.
std::string NameError(std::string_view filename, std::uint64_t length) {
  auto r = ReceivedName(filename, length);
  EXPECT_FALSE(r) << filename;
  return r ? "" : r.error().text();
}

// Every message the page's jobs end with, made by the code that gives it.
std::vector<std::string> PageMessages() {
  // The record inputs are RLP in hex, where a record is a list of two strings: c180 has one item,
  // c3808080 three, and c2c080 a list where the name belongs. f805 uses the long length form for 5
  // bytes, which fit the short one, and c58080 claims 5 bytes but has 2. The last entry is written
  // out, as no call here makes it.
  return {
      job::FileNot1.text(),
      job::FileNot2.text(),
      job::NotKey1.text(),
      job::NotKey2.text(),
      PublicKeyError("04zz"),
      PublicKeyError("０４"),
      PublicKeyError("041"),
      PublicKeyError("02" + std::string(64, 'a')),
      PublicKeyError(testing::kPrv),
      KeyError("zz"),
      KeyError("0"),
      KeyError("00"),
      KeyError(testing::kN),
      KeyError(std::string(64, '0')),
      ecies::ErrInvalidMessage.text(),
      ecies::ErrInvalidPublicKey.text(),
      RecordError(""),
      RecordError("83616263"),
      RecordError("c28080"
                  "00"),
      RecordError("c180"),
      RecordError("c3808080"),
      RecordError("c2c080"),
      RecordError("f8058080808080"),
      RecordError("c58080"),
      NameError("", 0),
      NameError("dir/", 4),
      NameError("CON", 3),
      NameError("a\tb", 3),
      NameError(std::string(4096, 'x'), 5000),
      job::NoKeyFound("k.txt").text(),
      job::NoKeyFound("").text(),
      job::NoKeyFound("a\nb").text(),
      job::KeysDisagree("k.txt").text(),
      job::WrongPassphrase("k.txt").text(),
      job::DamagedProtectedKey("k.txt").text(),
      job::UnsupportedProtectedKey("k.txt", "2").text(),
      job::KdfOutOfBounds("k.txt").text(),
      job::KdfOutOfMemory("k.txt", 65536).text(),
      job::KdfOutOfMemory("a: b (m=1 KiB)", 8).text(),
      primitives::ErrKdfMemory.text(),
      job::ErrPassphraseLength.text(),
      job::ErrContentsChanged.text(),
      "getentropy: Function not implemented",
  };
}

TEST(Hints, EveryMessageOfThePageHasOneInBothLanguages) {
  for (const std::string& message : PageMessages()) {
    SCOPED_TRACE(message);
    ASSERT_FALSE(message.empty());
    const auto english = HintFor(message, Language::kEnglish);
    const auto japanese = HintFor(message, Language::kJapanese);
    ASSERT_TRUE(english);
    ASSERT_TRUE(japanese);
    // The Japanese line is not required here, since a message that is itself Japanese has none;
    // the next step is required in both languages.
    EXPECT_FALSE(english->line.empty());
    EXPECT_FALSE(english->next.empty());
    EXPECT_FALSE(japanese->next.empty());
    // The page puts line and next step in one text, a line feed between.
    for (const std::string_view text : {english->line, english->next, japanese->line, japanese->next}) {
      EXPECT_EQ(text.find('\n'), std::string_view::npos) << text;
    }
  }
}

TEST(Hints, AJapaneseMessageHasItsEnglishLineAndNoJapaneseOne) {
  const struct {
    const Error* error;
    std::string english;
  } cases[] = {
      {&job::FileNot1, "There is no file to encrypt."},
      {&job::FileNot2, "There is no file to decrypt."},
      {&job::NotKey1, "There is no public key of the recipient."},
      {&job::NotKey2, "There is no private key."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(HintFor(c.error->text(), Language::kEnglish)->line, c.english);
    EXPECT_EQ(HintFor(c.error->text(), Language::kJapanese)->line, "");
  }
  // Every other message has a line in both languages.
  for (const HintRow& row : HintTable()) {
    SCOPED_TRACE(row.error);
    // A row counts as Japanese when its error contains this verb ending. The comparison works both
    // ways: such a row must have no Japanese line, and every other row must have one.
    const bool japanese = row.error.find("ません。") != std::string_view::npos;
    EXPECT_EQ(row.japanese.line.empty(), japanese);
  }
}

// The decryption's two errors in the words the man page's troubleshooting
// uses too.
TEST(Hints, TheDecryptionErrorsInTheSharedSentences) {
  const auto message = HintFor(ecies::ErrInvalidMessage.text(), Language::kEnglish);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->line, "This file cannot be opened with this private key.");
  EXPECT_EQ(message->next,
            "It was encrypted for another key, or it was damaged or cut short on the way. Compare your key's "
            "fingerprint with the one the sender encrypted to; if they match, compare the file's size and SHA-256 "
            "with the sender's.");
  // The key meant here is the one at the start of the encrypted message, so the hint speaks of the
  // file and not of the reader's key.
  const auto key = HintFor(ecies::ErrInvalidPublicKey.text(), Language::kEnglish);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->line, "This is not a file encrypted with parvelin, or its first bytes are damaged.");
  EXPECT_EQ(key->next,
            "Check that you chose the encrypted file (the sender's NAME + haha), then compare its size and SHA-256 "
            "with the sender's.");
}

TEST(Hints, EachFamilyGetsItsOwnRow) {
  // A message without a hint gives "", so two such messages would compare equal; the coverage test
  // above is what shows that the messages used here have hints.
  const auto line = [](const std::string& message) {
    const auto hint = HintFor(message, Language::kEnglish);
    return hint ? std::string(hint->line) : "";
  };
  // A private key of the wrong length and one out of range are told apart;
  // the record's errors are one family, whatever the type they name.
  EXPECT_NE(line(KeyError("00")), line(KeyError(testing::kN)));
  // N itself and zero lie just outside the valid range of 1 to N-1, one at each end.
  EXPECT_EQ(line(KeyError(testing::kN)), line(KeyError(std::string(64, '0'))));
  EXPECT_EQ(line(RecordError("")), line(RecordError("c2c080")));
  EXPECT_EQ(line(RecordError("83616263")), line(RecordError("c28080"
                                                            "00")));
  EXPECT_NE(line(NameError("", 0)), line(NameError("CON", 3)));
  EXPECT_NE(line(NameError("CON", 3)), line(NameError(std::string(4096, 'x'), 5000)));
}

TEST(Hints, OtherMessagesHaveNone) {
  // A pattern has to cover the whole message, so one added full stop or leading word is enough to
  // lose the hint.
  const char* const cases[] = {
      "",
      "ecies: invalid message.",
      "x ecies: invalid message",
      "invalid private key, >=N!",
      "open a.txt: No such file or directory",
      "keyfile: no key found",  // shorter than the pattern's two ends
      "keyfile k.txt: no key found.",
      "NotReadableError: The requested file could not be read",
  };
  for (const char* message : cases) {
    SCOPED_TRACE(message);
    EXPECT_FALSE(HintFor(message, Language::kEnglish));
    EXPECT_FALSE(HintFor(message, Language::kJapanese));
  }
}

TEST(Hints, APatternsTwoEndsMayMeetButNotOverlap) {
  // The fixed ends are "keyfile " with 8 characters and ": no key found" with 14, and this message
  // has exactly 22, so %s stands for nothing.
  EXPECT_TRUE(HintMatches("keyfile %s: no key found", "keyfile : no key found"));
  EXPECT_TRUE(HintMatches("keyfile %s: no key found", "keyfile \"a\\nb\": no key found"));
  // One "a" cannot serve as both ends: the message needs at least 2 characters.
  EXPECT_FALSE(HintMatches("a%sa", "a"));
  EXPECT_TRUE(HintMatches("a%sa", "aa"));
  EXPECT_TRUE(HintMatches("plain", "plain"));
  EXPECT_FALSE(HintMatches("plain", "plainer"));
  // Each of several is any text, the parts between them in order.
  EXPECT_TRUE(HintMatches("k %s (m=%s KiB)", "k a (m=1 KiB) (m=2 KiB)"));
  EXPECT_TRUE(HintMatches("k %s (m=%s KiB)", "k  (m= KiB)"));
  EXPECT_FALSE(HintMatches("k %s (m=%s KiB)", "k a (m=1 KiB"));
  EXPECT_FALSE(HintMatches("k %s (m=%s KiB)", "k a (m=1 MiB)"));
}

}  // namespace
}  // namespace parvelin::web

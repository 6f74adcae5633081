// The documents quote the tool exactly: every message, banner line and
// usage text is taken here from the code that prints it, and must appear
// byte for byte in the man page source (and, for the ones they quote, in
// the README and docs/FORMAT.md). The man page's troubleshooting says what
// to do in the words of the page's hints.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "cli/cli.h"
#include "cli/passphrase.h"
#include "e2e/tool.h"
#include "job/job.h"
#include "job/protected.h"
#include "parvelin/crypto.h"
#include "parvelin/ecies.h"
#include "parvelin/payload.h"
#include "parvelin/rlp.h"
#include "platform/platform.h"
#include "support/console.h"
#include "support/data.h"
#include "support/messages.h"
#include "support/random.h"
#include "support/text.h"
#include "web/hints.h"

namespace parvelin::testing {
namespace {

const char kManPage[] = PARVELIN_SOURCE_DIR "/docs/parvelin.1.scd";
const char kReadme[] = PARVELIN_SOURCE_DIR "/README.md";
const char kFormatDoc[] = PARVELIN_SOURCE_DIR "/docs/FORMAT.md";

struct Quoted {
  std::string what;
  std::string text;
};

// What the entry point prints for `args` (after the program name).
CapturingConsole RunCli(std::vector<std::string> args) {
  args.insert(args.begin(), "parvelin");
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  CapturingConsole console;
  ReplayRandom zeros(Bytes(40, 0));
  (void)cli::Run(static_cast<int>(args.size()), argv.data(), console, zeros);
  return console;
}

// The first line the tool writes on standard error for `args`, up to where
// the argument's own text begins.
std::string ParseErrorPrefix(std::vector<std::string> args, std::string_view tail) {
  const auto err = Lines(RunCli(std::move(args)).err);
  EXPECT_FALSE(err.empty());
  if (err.empty() || !err[0].ends_with(tail)) {
    ADD_FAILURE() << "unexpected parse error: " << (err.empty() ? "" : err[0]);
    return "";
  }
  std::string prefix = err[0].substr(0, err[0].size() - tail.size());
  while (prefix.ends_with(' ')) {  // the documents set the argument apart
    prefix.pop_back();
  }
  return prefix;
}

std::vector<Quoted> BannerLines() {
  const auto out = Lines(RunCli({}).out);
  EXPECT_EQ(out.size(), 9u);
  if (out.size() != 9) {
    return {};
  }
  return {{"first banner line", out[0]}, {"equals line", out[1]}, {"second banner line", out[5]}};
}

std::vector<Quoted> UsageTexts() {
  std::vector<Quoted> out;
  for (const std::string& line : Lines(RunCli({"-h"}).err)) {
    if (line.starts_with("    \t")) {
      out.push_back({"usage text", line.substr(5)});
    }
  }
  EXPECT_EQ(out.size(), 11u);
  return out;
}

std::vector<Quoted> JobMessages() {
  auto hex = crypto::DecodeHex("g0");
  return {
      {"FileNot1", job::FileNot1.text()},
      {"FileNot2", job::FileNot2.text()},
      {"NotKey1", job::NotKey1.text()},
      {"NotKey2", job::NotKey2.text()},
      {"a non-hex public key", hex ? "" : hex.error().text()},
      {"an odd public key", crypto::ErrLength.text()},
      {"not a public key", crypto::errInvalidPubkey.text()},
      {"a non-hex private key", KeyError("zz")},
      {"a short private key", KeyError("00")},
      {"a private key of n", KeyError(testing::kN)},
      {"a private key of 0", KeyError(std::string(64, '0'))},
      {"ErrInvalidMessage", ecies::ErrInvalidMessage.text()},
      {"ErrInvalidPublicKey", ecies::ErrInvalidPublicKey.text()},
      {"a string, not a record", RecordError("83616263")},
      {"a byte after the record", RecordError("c28080"
                                              "00")},
      {"one field", RecordError("c180")},
      {"three fields", RecordError("c3808080")},
  };
}

std::vector<Quoted> ParseErrors() {
  return {
      {"an unknown option", ParseErrorPrefix({"-x"}, "x")},
      {"an option without its value", ParseErrorPrefix({"-enc"}, "enc")},
      {"three dashes", ParseErrorPrefix({"---enc"}, "---enc")},
      {"-key with -keyfile", Lines(RunCli({"-enc", "a", "-key", "k", "-keyfile", "f"}).err).at(0)},
      {"a switch's value", ParseErrorPrefix({"-version=x"}, "\"x\" for -version: parse error")},
      {"a switch's value, after it", ": parse error"},
      {"a refused -name", ParseErrorPrefix({"-name", "a/b"}, "\"a/b\" for flag -name: not a file name")},
      {"a refused -name, after it", "for flag -name: not a file name"},
      {"a long -name", ParseErrorPrefix({"-name", std::string(256, 'n')},
                                        "\"" + std::string(256, 'n') + "\" for flag -name: longer than 255 bytes")},
      {"a long -name, after it", "for flag -name: longer than 255 bytes"},
      {"an empty -keyout", Lines(RunCli({"-keyout="}).err).at(0)},
      {"-fingerprint with -enc", Lines(RunCli({"-fingerprint", "-enc", "a", "-key", "k"}).err).at(0)},
      {"-fingerprint with -dec", Lines(RunCli({"-fingerprint", "-dec", "a", "-key", "k"}).err).at(0)},
      {"-fingerprint alone", Lines(RunCli({"-fingerprint"}).err).at(0)},
      {"-keyout with -enc", Lines(RunCli({"-keyout", "k", "-enc", "a"}).err).at(0)},
      {"-keyout with -dec", Lines(RunCli({"-keyout", "k", "-dec", "a"}).err).at(0)},
      {"-keyout with -fingerprint", Lines(RunCli({"-keyout", "k", "-fingerprint", "-key", "k"}).err).at(0)},
      {"-name with -dec", Lines(RunCli({"-name", "n", "-dec", "a"}).err).at(0)},
      {"-passphrase without -keyout", Lines(RunCli({"-passphrase"}).err).at(0)},
  };
}

std::string WithoutTrailingBlanks(std::string s) {
  while (s.ends_with(' ')) {  // the documents set the path apart
    s.pop_back();
  }
  return s;
}

// The messages of a key file without a key, split where the path stands.
std::vector<Quoted> KeyFileMessages() {
  TempDir dir;
  const std::string path = PathText(dir / "k");
  WriteTestFile(path, "");
  const std::string line = Lines(RunCli({"-dec", "m", "-keyfile", path}).out).at(0);
  const std::size_t at = line.find(path);
  EXPECT_NE(at, std::string::npos) << line;
  if (at == std::string::npos) {
    return {};
  }
  WriteTestFile(path, Printout(kPrv, kOtherPub));
  const std::string mismatch = Lines(RunCli({"-fingerprint", "-keyfile", path}).out).at(0);
  EXPECT_TRUE(mismatch.starts_with(line.substr(0, at + path.size()))) << mismatch;
  return {{"keyfile, before the path", WithoutTrailingBlanks(line.substr(0, at))},
          {"keyfile, after the path", line.substr(at + path.size())},
          {"keyfile whose keys disagree, after the path", mismatch.substr(at + path.size())}};
}

// What follows the path in a message that names one.
std::string AfterPath(const std::string& text, std::string_view path) {
  const std::size_t at = text.find(path);
  EXPECT_NE(at, std::string::npos) << text;
  return at == std::string::npos ? "" : text.substr(at + path.size());
}

// The messages of protected key files, of their passphrases and of the
// rewrite of a key, split where the path (and a number) stands.
std::vector<Quoted> ProtectedKeyMessages() {
  const std::string path = "k.keys";
  const std::string version = AfterPath(job::UnsupportedProtectedKey(path, "2").text(), path);
  const std::string memory = AfterPath(job::KdfOutOfMemory(path, 1234).text(), path);
  return {
      {"damaged", AfterPath(job::DamagedProtectedKey(path).text(), path)},
      {"a version, before it", version.substr(0, version.find(" 2 "))},
      {"a version, after it", version.substr(version.find(" 2 ") + 3)},
      {"out of bounds", AfterPath(job::KdfOutOfBounds(path).text(), path)},
      {"no memory for reading, before the number", memory.substr(0, memory.find("1234"))},
      {"no memory for reading, after the number", memory.substr(memory.find("1234") + 4)},
      {"wrong passphrase", AfterPath(job::WrongPassphrase(path).text(), path)},
      {"no terminal", AfterPath(cli::NoTerminalFor("keyout", path).text(), path)},
      {"passphrases that differ", AfterPath(cli::PassphrasesDidNotMatch(path).text(), path)},
      {"a public key to -keyout", AfterPath(Lines(RunCli({"-key", kPub, "-keyout", path}).out).at(0), path)},
      {"no memory for writing", AfterPath(cli::KeyOutOfMemory(path, job::KdfSettings{}.m_kib).text(), path)},
  };
}

// What the terminal shows while it asks for a passphrase; a prompt's
// blank at its end aside, where the cursor waits.
std::vector<Quoted> PassphrasePrompts() {
  std::vector<Quoted> out = {
      {"a file's", std::string(cli::kPassphraseFor)},
      {"a new one", std::string(cli::kNewPassphraseFor)},
      {"a new one again", WithoutTrailingBlanks(std::string(cli::kSamePassphraseAgain))},
  };
  for (const std::string_view note :
       {cli::kWrongNote, cli::kDifferNote, cli::kEmptyNote, cli::kTooLongNote, cli::kInvalidNote}) {
    out.push_back({"a note", std::string(note.substr(0, note.size() - 1))});
  }
  return out;
}

// What the tool prints on standard error when its key printout cannot be
// written, up to the system's description.
std::vector<Quoted> PrintoutMessages() {
  TempDir dir;
  const ToolResult r = RunProgram({"/bin/sh", "-c", "exec \"$0\" >/dev/full", ToolPath()}, dir.path());
  const std::string tail = platform::ErrorText(ENOSPC) + "\n";
  EXPECT_TRUE(r.err.ends_with(tail)) << r.err;
  return {{"a printout that cannot be written", WithoutTrailingBlanks(r.err.substr(0, r.err.size() - tail.size()))},
          {"out of memory", std::string(cli::kOutOfMemoryLine.substr(0, cli::kOutOfMemoryLine.size() - 1))}};
}

// The refusals of a received name, after the name.
std::vector<Quoted> ReceivedNameMessages() {
  const auto after = [](const Error& e) { return e.text().substr(std::string("open a.txt: ").size()); };
  platform::Facts hidden;
  hidden.path = ".a";
  hidden.by = platform::ChosenBy::kSender;
  const auto verdict = platform::Decide(hidden);
  EXPECT_TRUE(verdict.refusal);
  return {{"in use, after the name", after(platform::InUseError("a.txt"))},
          {"a hidden name, after the name",
           verdict.refusal ? verdict.refusal->text().substr(std::string("open .a: ").size()) : ""}};
}

// The documents' examples of paths shown quoted, as the file layer shows
// them; `escape` writes a backslash as the document does.
std::vector<Quoted> QuotedPaths(std::string_view escape) {
  std::vector<Quoted> out = {
      {"a path with control bytes", platform::FileError("open", "a\x1b[2Jb", ENAMETOOLONG).text()},
      {"a path with a right-to-left override", platform::FileError("open", "invoice\u202efdp.exe", EISDIR).text()},
      {"an emoji with its variation selector", platform::FileError("open", "\u2764\ufe0f.txt", EISDIR).text()},
  };
  for (Quoted& q : out) {
    std::string text;
    for (const char c : q.text) {
      text += c == '\\' ? std::string(escape) : std::string(1, c);
    }
    q.text = text;
  }
  return out;
}

void ExpectQuoted(const char* path, const std::vector<Quoted>& quoted) {
  const std::string doc = ReadTestFile(path);
  ASSERT_FALSE(doc.empty()) << path;
  for (const Quoted& q : quoted) {
    SCOPED_TRACE(q.what);
    ASSERT_FALSE(q.text.empty());
    EXPECT_NE(doc.find(q.text), std::string::npos) << path << " does not quote: " << q.text;
  }
}

TEST(Docs, TheManPageQuotesEveryMessageExactly) {
  ExpectQuoted(kManPage, BannerLines());
  ExpectQuoted(kManPage, UsageTexts());
  ExpectQuoted(kManPage, JobMessages());
  ExpectQuoted(kManPage, ParseErrors());
  ExpectQuoted(kManPage, KeyFileMessages());
  ExpectQuoted(kManPage, ProtectedKeyMessages());
  ExpectQuoted(kManPage, PassphrasePrompts());
  ExpectQuoted(kManPage, PrintoutMessages());
  ExpectQuoted(kManPage, ReceivedNameMessages());
  ExpectQuoted(kManPage, QuotedPaths("\\\\"));
}

// `text` with every run of white space as one blank: a sentence of the man
// page's source may be wrapped anywhere.
std::string Flattened(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\t' || c == '\n';
    if (!space) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

// Runs once the man page has its TROUBLESHOOTING section; skipped before.
TEST(Docs, TheManPageTroubleshootingUsesThePagesHints) {
  const std::string doc = ReadTestFile(kManPage);
  ASSERT_FALSE(doc.empty()) << kManPage;
  if (doc.find("\n# TROUBLESHOOTING\n") == std::string::npos) {
    GTEST_SKIP() << kManPage << " has no TROUBLESHOOTING section yet";
  }
  const std::string flat = Flattened(doc);
  const auto hint = web::HintFor(ecies::ErrInvalidMessage.text(), web::Language::kEnglish);
  ASSERT_TRUE(hint);
  for (const std::string_view sentence : {hint->line, hint->next}) {
    EXPECT_NE(flat.find(sentence), std::string::npos) << kManPage << " does not say: " << sentence;
  }
}

TEST(Docs, TheReadmeQuotesTheBannerAndMessagesExactly) {
  ExpectQuoted(kReadme, BannerLines());
  ExpectQuoted(kReadme, {{"NotKey1", job::NotKey1.text()},
                         {"ErrInvalidMessage", ecies::ErrInvalidMessage.text()},
                         {"a non-hex private key", KeyError("zz")}});
  ExpectQuoted(kReadme, {QuotedPaths("\\").at(1)});
  const std::vector<Quoted> prompts = PassphrasePrompts();
  ExpectQuoted(kReadme, {prompts.begin(), prompts.begin() + 3});
  ExpectQuoted(kReadme, {{"wrong passphrase", job::WrongPassphrase("bob.pkeys").text()},
                         {"a public key to -keyout", cli::PublicKeyIsNoPair("NEW").text()},
                         {"no terminal", cli::NoTerminalFor("keyfile", "bob.pkeys").text()}});
}

// What to check after the two decryption errors that leave people
// guessing: the same sentences in the man page, the README and the page's
// hints.
const std::vector<Quoted> kTroubleshooting = {
    {"ErrInvalidMessage's line", "This file cannot be opened with this private key."},
    {"ErrInvalidMessage's next step",
     "It was encrypted for another key, or it was damaged or cut short on the way. Compare your key's fingerprint "
     "with the one the sender encrypted to; if they match, compare the file's size and SHA-256 with the sender's."},
    {"ErrInvalidPublicKey's line", "This is not a file encrypted with parvelin, or its first bytes are damaged."},
    {"ErrInvalidPublicKey's next step",
     "Check that you chose the encrypted file (the sender's NAME + haha), then compare its size and SHA-256 with the "
     "sender's."},
};

TEST(Docs, TheTroubleshootingUsesTheSharedSentences) {
  ExpectQuoted(kManPage, kTroubleshooting);
  ExpectQuoted(kReadme, kTroubleshooting);
}

TEST(Docs, TheFormatDocQuotesTheDecryptionErrorsExactly) {
  ExpectQuoted(kFormatDoc, {{"ErrInvalidMessage", ecies::ErrInvalidMessage.text()},
                            {"ErrInvalidPublicKey", ecies::ErrInvalidPublicKey.text()},
                            {"a string, not a record", RecordError("83616263")},
                            {"a byte after the record", RecordError("c28080"
                                                                    "00")}});
}

}  // namespace
}  // namespace parvelin::testing

// End to end: protected key files through the tool on a terminal of its
// own (a pseudo-terminal made here, its standard streams pipes): the
// prompts byte for byte, the echo off while typing and back after, ^C, the
// tries and attempts, no terminal at all; -enc and -fingerprint never
// asking; the reading order before any prompt; and every rewrite of a key
// (protect, change, remove) as a round trip, with its errors in order.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "e2e/expect.h"
#include "e2e/tool.h"
#include "job/protected.h"
#include "parvelin/random.h"
#include "support/data.h"
#include "support/os_errors.h"
#include "support/terminal.h"
#include "support/text.h"

namespace parvelin::testing {
namespace {

namespace fs = std::filesystem;

// kPub's fingerprint: the first 16 bytes of SHA-256 over its 65 bytes.
const std::string kPubPrint = "aebd 62fe 4ff3 47a6 d478 de17 8acc a40a";
const std::string kShown = kPub + "\n" + kPubPrint + "\n";  // what -fingerprint prints for the pair

// One step of typing: wait until the terminal shows `prompt` (after what
// was typed before), then type `keys`.
struct Step {
  std::string prompt;
  std::string keys;
};

struct TerminalRun {
  int status = -1;
  std::string shown;  // what the terminal showed
  std::string out;
  std::string err;
  bool echo_off_at_prompts = true;  // at every prompt waited for
  bool echo_after = false;          // once the tool had gone
};

enum class Terminal { kControlling, kNone };

// Runs the tool with `args` in `dir` on a terminal of its own, typing
// `steps`; standard input holds `input`.
TerminalRun OnItsTerminal(const TempDir& dir, const std::vector<std::string>& args, const std::vector<Step>& steps = {},
                          Terminal terminal = Terminal::kControlling, const std::string& input = "") {
  TerminalOptions options;
  options.cwd = PathText(dir.path());
  options.input = input;
  options.no_terminal = terminal == Terminal::kNone;
  OnTerminal tool(ToolArgs(args), options);
  TerminalRun run;
  std::size_t from = 0;
  for (const Step& step : steps) {
    if (!tool.Shows(step.prompt, from)) {
      ADD_FAILURE() << "no prompt \"" << step.prompt << "\" after: " << tool.shown;
      break;
    }
    run.echo_off_at_prompts = run.echo_off_at_prompts && !tool.Echoes();
    from = tool.shown.size();
    tool.Type(step.keys);
  }
  run.status = tool.Finish();
  run.shown = tool.shown;
  run.out = tool.out;
  run.err = tool.err;
  run.echo_after = tool.Echoes();
  return run;
}

// A run that failed with `line` on standard output and nothing asked.
void ExpectRefused(const TerminalRun& r, const std::string& line) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, line);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.shown, "");
}

// A protected key file of `prv` under `passphrase`, at the lowest settings,
// so that a test that reads it does not wait for the derivation.
std::string Protected(const std::string& prv, const std::string& passphrase) {
  auto text = job::ProtectKey(prv, AsBytes(passphrase), SystemRandom(), job::KdfSettings{8, 1});
  EXPECT_TRUE(text) << text.error().text();
  return text ? *text : "";
}

// The private key a protected key file's text holds under `passphrase`,
// or the failure.
std::string Unsealed(const std::string& text, const std::string& passphrase) {
  auto file = job::ReadProtectedKeyFile("k", AsBytes(text));
  if (!file) {
    return file.error().text();
  }
  auto key = job::UnsealProtectedKey("k", *file, AsBytes(passphrase));
  if (!key) {
    return key.error().text();
  }
  return key->wrong_passphrase ? "wrong passphrase" : std::string(key->PrivateKey.text());
}

// The value of the field `name` in a protected key file's text.
std::string Field(const std::string& text, const std::string& name) {
  std::smatch m;
  return std::regex_search(text, m, std::regex("\n" + name + ": ([^\n]*)\n")) ? m[1].str() : "";
}

std::string Upper(std::string s) {
  for (char& c : s) {
    c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return s;
}

// What the terminal shows for a new passphrase typed twice alike.
std::string NewPassphrasePrompts(const std::string& path) {
  return "New passphrase for " + path + ": \nSame passphrase again: \n";
}

std::vector<Step> TypedTwice(const std::string& path, const std::string& passphrase) {
  return {{"New passphrase for " + path + ": ", passphrase + "\n"}, {"Same passphrase again: ", passphrase + "\n"}};
}

TEST(KeyOutPassphrase, AsksTwiceWithTheEchoOffAndWritesAProtectedFile) {
  TempDir dir;
  const std::string passphrase = "p\xc3\xa4ss w\xc3\xb6rd \t";  // typed as it is: nothing trimmed
  const TerminalRun made =
      OnItsTerminal(dir, {"-keyout", "bob.keys", "-passphrase"}, TypedTwice("bob.keys", passphrase));
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(made.shown, NewPassphrasePrompts("bob.keys"));
  EXPECT_EQ(made.out, "");
  EXPECT_EQ(made.err, "");
  EXPECT_TRUE(made.echo_off_at_prompts);
  EXPECT_TRUE(made.echo_after);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"bob.keys"});
  struct stat st {};
  ASSERT_EQ(::stat(PathText(dir / "bob.keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The file at the default settings, holding nothing of the private key
  // but its seal, which opens with the passphrase as typed and with
  // nothing else.
  const std::string text = ReadTestFile(dir / "bob.keys");
  const std::regex form(
      "# [^\n]*\n# [^\n]*\nparvelin-protected-key: 1\npublic-key: (04[0-9a-f]{128})\n"
      "fingerprint: ([0-9a-f]{4}( [0-9a-f]{4}){7})\nkdf: argon2id v=19 m=65536 t=3 p=1\nsalt: [0-9a-f]{32}\n"
      "nonce: [0-9a-f]{24}\nsealed: [0-9a-f]{96}\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, form)) << text;
  const std::string pub = m[1].str();
  const std::string prv = Unsealed(text, passphrase);
  ASSERT_EQ(prv.size(), 64u) << prv;
  EXPECT_EQ(text.find(prv), std::string::npos);
  EXPECT_EQ(text.find(Upper(prv)), std::string::npos);
  EXPECT_EQ(Unsealed(text, "p\xc3\xa4ss w\xc3\xb6rd "), "wrong passphrase");

  // -fingerprint and -enc take the public key in the clear and never ask.
  const TerminalRun print = OnItsTerminal(dir, {"-fingerprint", "-keyfile", "bob.keys"});
  EXPECT_EQ(print.status, 0);
  EXPECT_EQ(print.out, pub + "\n" + m[2].str() + "\n");
  EXPECT_EQ(print.shown, "");
  WriteTestFile(dir / "a.txt", "for bob");
  const TerminalRun enc = OnItsTerminal(dir, {"-enc", "a.txt", "-keyfile", "bob.keys", "-o", "a.bin"});
  EXPECT_EQ(enc.status, 0);
  EXPECT_EQ(enc.out + enc.shown, "");
  // -dec asks for it, and opens the file with it.
  const TerminalRun dec = OnItsTerminal(dir, {"-dec", "a.bin", "-keyfile", "bob.keys", "-o", "a.out"},
                                        {{"Passphrase for bob.keys: ", passphrase + "\n"}});
  EXPECT_EQ(dec.status, 0);
  EXPECT_EQ(dec.shown, "Passphrase for bob.keys: \n");
  EXPECT_EQ(dec.out + dec.err, "");
  EXPECT_TRUE(dec.echo_off_at_prompts);
  EXPECT_TRUE(dec.echo_after);
  EXPECT_EQ(ReadTestFile(dir / "a.out"), "for bob");
  // -key takes the private key the file holds.
  ExpectOk(Tool({"-dec", "a.bin", "-key", prv, "-o", "b.out"}, dir.path()));
}

TEST(KeyOutPassphrase, ThreeAttemptsAtTypingItTwiceAlike) {
  const std::string first = "New passphrase for k.keys: ";
  const std::string again = "Same passphrase again: ";
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::string shown;
    std::string passphrase;  // the one the file is made with; none when the run fails
  } cases[] = {
      {"two that differ, an empty one, then two alike",
       {{first, "one\n"}, {again, "one \n"}, {first, "\n"}, {first, "right\n"}, {again, "right\n"}},
       first + "\n" + again + "\nThe passphrases differ. Try again.\n" + first +
           "\nThe passphrase is empty. Try again.\n" + first + "\n" + again + "\n",
       "right"},
      {"too long, the end of input, then two that differ",
       {{first, std::string(1025, 'x') + "\n"}, {first, "\x04"}, {first, "right\n"}, {again, "Right\n"}},
       first + "\nThe passphrase is longer than 1024 bytes. Try again.\n" + first +
           "\nThe passphrase is empty. Try again.\n" + first + "\n" + again + "\n",
       ""},
      {"1024 bytes are taken",
       {{first, std::string(1024, 'x') + "\n"}, {again, std::string(1024, 'x') + "\n"}},
       first + "\n" + again + "\n",
       std::string(1024, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const TerminalRun r = OnItsTerminal(dir, {"-keyout", "k.keys", "-passphrase"}, c.steps);
    EXPECT_EQ(r.shown, c.shown);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.echo_off_at_prompts);
    EXPECT_TRUE(r.echo_after);
    if (!c.passphrase.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(Unsealed(ReadTestFile(dir / "k.keys"), c.passphrase).size(), 64u);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "keyout k.keys: passphrases did not match\n");
      EXPECT_TRUE(dir.List().empty());
    }
  }
}

TEST(ProtectedKeyFile, DecryptAllowsThreeTries) {
  TempDir dir;
  WriteTestFile(dir / "k.keys", Protected(kPrv, "right"));
  WriteTestFile(dir / "a.txt", "three tries");
  ExpectOk(Tool({"-enc", "a.txt", "-key", kPub, "-o", "a.bin"}, dir.path()));
  const std::string asked = "Passphrase for k.keys: \n";
  const std::string prompt = "Passphrase for k.keys: ";
  {
    SCOPED_TRACE("wrong, empty, too long");
    const TerminalRun r = OnItsTerminal(dir, {"-dec", "a.bin", "-keyfile", "k.keys", "-o", "out"},
                                        {{prompt, "Right\n"}, {prompt, "\n"}, {prompt, std::string(1025, 'r') + "\n"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "keyfile k.keys: wrong passphrase\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.shown,
              asked + "Wrong passphrase. Try again.\n" + asked + "The passphrase is empty. Try again.\n" + asked);
    EXPECT_TRUE(r.echo_off_at_prompts);
    EXPECT_TRUE(r.echo_after);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bin", "a.txt", "k.keys"}));
  }
  {
    SCOPED_TRACE("right at the third try, the output a received name");
    fs::create_directory(dir / "in");
    const TerminalRun r = OnItsTerminal(dir, {"-dec", "a.bin", "-keyfile", "k.keys"},
                                        {{prompt, "right \n"}, {prompt, "\x04"}, {prompt, "right\n"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(r.shown,
              asked + "Wrong passphrase. Try again.\n" + asked + "The passphrase is empty. Try again.\n" + asked);
  }
  EXPECT_EQ(ReadTestFile(dir / "a.txt"), "three tries");
}

TEST(ProtectedKeyFile, ControlCAtThePromptEndsTheRunWithTheEchoBack) {
  TempDir dir;
  WriteTestFile(dir / "k.keys", Protected(kPrv, "right"));
  WriteTestFile(dir / "a.txt", "interrupted");
  ExpectOk(Tool({"-enc", "a.txt", "-key", kPub, "-o", "a.bin"}, dir.path()));
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<Step> steps;
    std::string shown;
  } cases[] = {
      {"decrypting",
       {"-dec", "a.bin", "-keyfile", "k.keys", "-o", "out"},
       {{"Passphrase for k.keys: ", "half\x03"}},
       "Passphrase for k.keys: "},
      {"the repeat of a new passphrase",
       {"-keyout", "new.keys", "-passphrase"},
       {{"New passphrase for new.keys: ", "whole\n"}, {"Same passphrase again: ", "who\x03"}},
       "New passphrase for new.keys: \nSame passphrase again: "},
      {"a rewrite, at the old passphrase",
       {"-keyfile", "k.keys", "-keyout", "new.keys"},
       {{"Passphrase for k.keys: ", "\x03"}},
       "Passphrase for k.keys: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TerminalRun r = OnItsTerminal(dir, c.args, c.steps);
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(r.shown, c.shown);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(r.echo_off_at_prompts);
    EXPECT_TRUE(r.echo_after);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bin", "a.txt", "k.keys"}));
  }
}

// With no terminal to ask on, every job that needs a passphrase fails
// before it; those that need none go on.
TEST(ProtectedKeyFile, NoTerminal) {
  TempDir dir;
  WriteTestFile(dir / "k.keys", Protected(kPrv, "right"));
  WriteTestFile(dir / "plain.keys", Printout(kPrv, kPub));
  WriteTestFile(dir / "a.txt", "no terminal");
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-keyout", "new.keys", "-passphrase"}, "keyout new.keys: no terminal to ask for a passphrase on\n"},
      {{"-keyfile", "plain.keys", "-keyout", "new.keys", "-passphrase"},
       "keyout new.keys: no terminal to ask for a passphrase on\n"},
      {{"-keyfile", "k.keys", "-keyout", "new.keys"}, "keyfile k.keys: no terminal to ask for a passphrase on\n"},
      {{"-keyfile", "k.keys", "-keyout", "new.keys", "-passphrase"},
       "keyfile k.keys: no terminal to ask for a passphrase on\n"},
      {{"-dec", "a.bin", "-keyfile", "k.keys", "-o", "out"},
       "keyfile k.keys: no terminal to ask for a passphrase on\n"},
  };
  const TerminalRun enc =
      OnItsTerminal(dir, {"-enc", "a.txt", "-keyfile", "k.keys", "-o", "a.bin"}, {}, Terminal::kNone);
  EXPECT_EQ(enc.status, 0);
  const TerminalRun print = OnItsTerminal(dir, {"-fingerprint", "-keyfile", "k.keys"}, {}, Terminal::kNone);
  EXPECT_EQ(print.status, 0);
  EXPECT_EQ(print.out, kShown);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ExpectRefused(OnItsTerminal(dir, c.args, {}, Terminal::kNone), c.out);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bin", "a.txt", "k.keys", "plain.keys"}));
  }
  ExpectOk(Tool({"-dec", "a.bin", "-key", kPrv, "-o", "out"}, dir.path()));
  EXPECT_EQ(ReadTestFile(dir / "out"), "no terminal");
}

// Every refusal of a protected key file's reading order comes before any
// prompt, in every job that reads one, and writes nothing; the forms
// every key file may take are read alike.
TEST(ProtectedKeyFile, TheReadingOrderComesBeforeAnyPrompt) {
  TempDir dir;
  const std::string good = Protected(kPrv, "right");
  const auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string fingerprint = Field(good, "fingerprint");
  const struct {
    const char* file;
    std::string contents;
    std::string out;
  } files[] = {
      {"long.keys", "# " + std::string(70000, 'x') + "\n" + good, "keyfile long.keys: no key found\n"},
      {"odd.keys", Utf16Le(good) + "x", "keyfile odd.keys: damaged protected key file\n"},
      {"v2.keys", replaced("parvelin-protected-key: 1", "parvelin-protected-key: 2"),
       "keyfile v2.keys: protected key file version 2 is not supported\n"},
      {"v01.keys", replaced("parvelin-protected-key: 1", "parvelin-protected-key: 01"),
       "keyfile v01.keys: damaged protected key file\n"},
      {"blank.keys", replaced("\nfingerprint:", "\n\nfingerprint:"),
       "keyfile blank.keys: damaged protected key file\n"},
      {"cut.keys", good.substr(0, good.size() - 10), "keyfile cut.keys: damaged protected key file\n"},
      {"m7.keys", replaced(" m=8 ", " m=7 "), "keyfile m7.keys: key derivation settings out of bounds\n"},
      {"t21.keys", replaced(" t=1 ", " t=21 "), "keyfile t21.keys: key derivation settings out of bounds\n"},
      {"print.keys", replaced(fingerprint, (fingerprint[0] == '0' ? "1" : "0") + fingerprint.substr(1)),
       "keyfile print.keys: damaged protected key file\n"},
  };
  WriteTestFile(dir / "a.txt", "order");
  ExpectOk(Tool({"-enc", "a.txt", "-key", kPub, "-o", "a.bin"}, dir.path()));
  for (const auto& f : files) {
    WriteTestFile(dir / f.file, f.contents);
  }
  const std::vector<std::string> before = dir.List();
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-fingerprint", "-keyfile", f.file},
             {"-enc", "a.txt", "-keyfile", f.file, "-o", "out"},
             {"-dec", "a.bin", "-keyfile", f.file, "-o", "out"},
             {"-keyfile", f.file, "-keyout", "new.keys", "-passphrase"},
         }) {
      SCOPED_TRACE(args[0]);
      ExpectRefused(OnItsTerminal(dir, args), f.out);
      EXPECT_EQ(dir.List(), before);
    }
  }
  // Line ends, a byte-order mark and UTF-16LE, as for every key file.
  std::string crlf;
  for (const char c : good) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  WriteTestFile(dir / "crlf.keys", crlf);
  WriteTestFile(dir / "bom.keys", "\xef\xbb\xbf" + good);
  WriteTestFile(dir / "utf16.keys", Utf16Le(good));
  for (const std::string file : {"crlf.keys", "bom.keys", "utf16.keys"}) {
    SCOPED_TRACE(file);
    const TerminalRun print = OnItsTerminal(dir, {"-fingerprint", "-keyfile", file});
    EXPECT_EQ(print.status, 0);
    EXPECT_EQ(print.out + print.shown, kShown);
    const TerminalRun dec = OnItsTerminal(dir, {"-dec", "a.bin", "-keyfile", file, "-o", "out-" + file},
                                          {{"Passphrase for " + file + ": ", "right\n"}});
    EXPECT_EQ(dec.status, 0);
    EXPECT_EQ(ReadTestFile(dir / ("out-" + file)), "order");
  }
}

// -dec opens its input before it asks: a missing input is told first. The
// passphrase goes to the terminal and the data to standard input, each
// untouched by the other; a key that is not the message's fails after it.
TEST(ProtectedKeyFile, DecryptAsksOnceTheInputIsOpen) {
  TempDir dir;
  WriteTestFile(dir / "k.keys", Protected(kPrv, "right"));
  WriteTestFile(dir / "other.keys", Protected(kOtherPrv, "right"));
  WriteTestFile(dir / "a.txt", "from a pipe");
  ExpectOk(Tool({"-enc", "a.txt", "-key", kPub, "-o", "a.bin"}, dir.path()));
  ExpectRefused(OnItsTerminal(dir, {"-dec", "missing.bin", "-keyfile", "k.keys"}),
                ErrorLine("open", "missing.bin", kErrNoFile));
  const TerminalRun other = OnItsTerminal(dir, {"-dec", "a.bin", "-keyfile", "other.keys", "-o", "out"},
                                          {{"Passphrase for other.keys: ", "right\n"}});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.out, "ecies: invalid message\n");
  EXPECT_EQ(other.shown, "Passphrase for other.keys: \n");
  EXPECT_FALSE(fs::exists(dir / "out"));

  const TerminalRun piped =
      OnItsTerminal(dir, {"-dec", "/dev/stdin", "-keyfile", "k.keys", "-o", "/dev/stdout"},
                    {{"Passphrase for k.keys: ", "right\n"}}, Terminal::kControlling, ReadTestFile(dir / "a.bin"));
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "from a pipe");
  EXPECT_EQ(piped.shown, "Passphrase for k.keys: \n");
}

// Memory a key derivation cannot have is told as such, and nothing is
// written.
TEST(ProtectedKeyFile, NotEnoughMemoryForTheDerivation) {
#if defined(PARVELIN_SANITIZE)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
  TempDir dir;
  // A file at the largest settings, sealed without a real derivation:
  // reading it fails at the derivation, before the seal.
  const job::DeriveKey quick = [](ByteView, std::span<const std::uint8_t, job::kSaltSize>, job::KdfSettings,
                                  std::span<std::uint8_t, job::kDerivedKeySize> key) {
    std::fill(key.begin(), key.end(), std::uint8_t{7});
    return Result<void>();
  };
  auto big =
      job::ProtectKey(kPrv, AsBytes(std::string("right")), SystemRandom(), job::KdfSettings{1024 * 1024, 1}, quick);
  ASSERT_TRUE(big) << big.error().text();
  WriteTestFile(dir / "big.keys", *big);
  WriteTestFile(dir / "a.txt", "memory");
  ExpectOk(Tool({"-enc", "a.txt", "-keyfile", "big.keys", "-o", "a.bin"}, dir.path()));
  const auto limited = [&dir](const std::vector<std::string>& args, std::uint64_t mib, const std::vector<Step>& steps) {
    TerminalOptions options;
    options.cwd = PathText(dir.path());
    options.address_space = mib << 20;
    OnTerminal tool(ToolArgs(args), options);
    std::size_t from = 0;
    for (const Step& step : steps) {
      EXPECT_TRUE(tool.Shows(step.prompt, from)) << tool.shown;
      from = tool.shown.size();
      tool.Type(step.keys);
    }
    EXPECT_EQ(tool.Finish(), 1);
    EXPECT_EQ(tool.err, "");
    return tool.out;
  };
  EXPECT_EQ(
      limited({"-dec", "a.bin", "-keyfile", "big.keys", "-o", "out"}, 512, {{"Passphrase for big.keys: ", "right\n"}}),
      "keyfile big.keys: not enough memory for this file's key derivation (m=1048576 KiB)\n");
  EXPECT_EQ(limited({"-keyout", "new.keys", "-passphrase"}, 48, TypedTwice("new.keys", "right")),
            "keyout new.keys: not enough memory for the key derivation (m=65536 KiB)\n");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bin", "a.txt", "big.keys"}));
}

TEST(RewriteKey, ProtectChangeAndRemoveAsRoundTrips) {
  TempDir dir;
  // A printout as a console may leave it: CR LF, the private key in upper
  // case. The rewrites give the printout as the tool prints it.
  WriteTestFile(dir / "old.keys", Printout(Upper(kPrv), kPub, "\r\n"));
  WriteTestFile(dir / "a.txt", "rewritten");
  ExpectOk(Tool({"-enc", "a.txt", "-key", kPub, "-o", "a.bin"}, dir.path()));
  const auto opens = [&dir](const std::string& keys, const std::string& passphrase) {
    const TerminalRun r = OnItsTerminal(dir, {"-dec", "a.bin", "-keyfile", keys, "-o", "/dev/stdout"},
                                        {{"Passphrase for " + keys + ": ", passphrase + "\n"}});
    return r.status == 0 && r.out == "rewritten";
  };

  // Protected, from the printout and from -key.
  TerminalRun r =
      OnItsTerminal(dir, {"-keyfile", "old.keys", "-keyout", "p1.keys", "-passphrase"}, TypedTwice("p1.keys", "first"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.shown, NewPassphrasePrompts("p1.keys"));
  EXPECT_EQ(r.out + r.err, "");
  r = OnItsTerminal(dir, {"-key", kPrv, "-keyout", "p0.keys", "-passphrase"}, TypedTwice("p0.keys", "first"));
  EXPECT_EQ(r.status, 0);
  const std::string p0 = ReadTestFile(dir / "p0.keys");
  const std::string p1 = ReadTestFile(dir / "p1.keys");
  EXPECT_EQ(Unsealed(p0, "first"), kPrv);
  EXPECT_EQ(Unsealed(p1, "first"), kPrv);
  EXPECT_EQ(Field(p1, "public-key"), kPub);
  EXPECT_EQ(Field(p1, "fingerprint"), kPubPrint);
  // A fresh salt and nonce for every file, the same passphrase or not.
  EXPECT_NE(Field(p0, "salt"), Field(p1, "salt"));
  EXPECT_NE(Field(p0, "nonce"), Field(p1, "nonce"));
  EXPECT_TRUE(opens("p1.keys", "first"));

  // Changed: the old passphrase, then the new one twice, on one terminal.
  r = OnItsTerminal(dir, {"-keyfile", "p1.keys", "-keyout", "p2.keys", "-passphrase"},
                    {{"Passphrase for p1.keys: ", "first\n"},
                     {"New passphrase for p2.keys: ", "second\n"},
                     {"Same passphrase again: ", "second\n"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.shown, "Passphrase for p1.keys: \n" + NewPassphrasePrompts("p2.keys"));
  EXPECT_TRUE(r.echo_off_at_prompts);
  EXPECT_TRUE(r.echo_after);
  const std::string p2 = ReadTestFile(dir / "p2.keys");
  EXPECT_EQ(Unsealed(p2, "second"), kPrv);
  EXPECT_EQ(Unsealed(p2, "first"), "wrong passphrase");
  EXPECT_TRUE(opens("p2.keys", "second"));
  EXPECT_EQ(ReadTestFile(dir / "p1.keys"), p1);

  // Removed: the printout again, byte for byte; and a printout copied.
  r = OnItsTerminal(dir, {"-keyfile", "p2.keys", "-keyout", "plain.keys"}, {{"Passphrase for p2.keys: ", "second\n"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.shown, "Passphrase for p2.keys: \n");
  EXPECT_EQ(ReadTestFile(dir / "plain.keys"), Printout(kPrv, kPub));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-keyfile", "old.keys", "-keyout", "copy.keys", "-passphrase=false"},
           {"-key", Upper(kPrv), "-keyout", "copy.keys", "-o", "ignored", "-name", "ignored", "-progress"},
       }) {
    SCOPED_TRACE(args[0]);
    r = OnItsTerminal(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err + r.shown, "");
    EXPECT_EQ(ReadTestFile(dir / "copy.keys"), Printout(kPrv, kPub));
    fs::remove(dir / "copy.keys");
  }
  struct stat st {};
  ASSERT_EQ(::stat(PathText(dir / "plain.keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(RewriteKey, ErrorsInTheirOrder) {
  TempDir dir;
  WriteTestFile(dir / "k.keys", Protected(kPrv, "right"));
  WriteTestFile(dir / "old.keys", Printout(kPrv, kPub));
  WriteTestFile(dir / "swapped.keys", Printout(kPrv, kOtherPub));
  WriteTestFile(dir / "pub.txt", kPub + "\n");
  WriteTestFile(dir / "taken.keys", "mine");
  WriteTestFile(dir / "a.txt", "two\nlines\n");
  const std::string not_a_pair = "keyout new.keys: a public key is not a key pair\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"a public-key file", {"-keyfile", "pub.txt", "-keyout", "new.keys", "-passphrase"}, not_a_pair},
      {"a public key's printout line", {"-key", kPub, "-keyout", "new.keys"}, not_a_pair},
      {"a -key that is not a public key", {"-key", "04ab", "-keyout", "new.keys"}, "invalid secp256k1 public key\n"},
      {"a -key of 64 characters that is not a private key",
       {"-key", std::string(64, 'g'), "-keyout", "new.keys"},
       "invalid hex string\n"},
      {"a private key of n", {"-key", kN, "-keyout", "new.keys", "-passphrase"}, "invalid private key, >=N\n"},
      {"a printout whose lines disagree",
       {"-keyfile", "swapped.keys", "-keyout", "new.keys"},
       "keyfile swapped.keys: public key does not match private key\n"},
      {"a missing key file",
       {"-keyfile", "none.keys", "-keyout", "new.keys"},
       ErrorLine("open", "none.keys", kErrNoFile)},
      {"a file that holds no key", {"-keyfile", "a.txt", "-keyout", "new.keys"}, "keyfile a.txt: no key found\n"},
      {"the key read before the new file is looked at",
       {"-keyfile", "pub.txt", "-keyout", "taken.keys"},
       "keyout taken.keys: a public key is not a key pair\n"},
      {"the new file looked at before anything is asked",
       {"-keyfile", "k.keys", "-keyout", "taken.keys", "-passphrase"},
       ErrorLine("open", "taken.keys", kErrExists)},
      {"a new file in no folder",
       {"-keyout", "none/new.keys", "-passphrase"},
       ErrorLine("open", "none/new.keys", kErrNoPath)},
      {"a new file under a file",
       {"-keyfile", "k.keys", "-keyout", "a.txt/new.keys"},
       ErrorLine("open", "a.txt/new.keys", ENOTDIR)},
  };
  const std::vector<std::string> before = dir.List();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(OnItsTerminal(dir, c.args), c.out);
    EXPECT_EQ(dir.List(), before);
  }
  EXPECT_EQ(ReadTestFile(dir / "taken.keys"), "mine");

  // Asked for: the old passphrase first; after three wrong tries nothing
  // more is asked.
  const std::string prompt = "Passphrase for k.keys: ";
  TerminalRun r = OnItsTerminal(dir, {"-keyfile", "k.keys", "-keyout", "new.keys", "-passphrase"},
                                {{prompt, "a\n"}, {prompt, "b\n"}, {prompt, "c\n"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "keyfile k.keys: wrong passphrase\n");
  EXPECT_EQ(r.shown,
            prompt + "\nWrong passphrase. Try again.\n" + prompt + "\nWrong passphrase. Try again.\n" + prompt + "\n");
  // The new passphrase three times not typed alike.
  r = OnItsTerminal(dir, {"-keyfile", "k.keys", "-keyout", "new.keys", "-passphrase"},
                    {{prompt, "right\n"},
                     {"New passphrase for new.keys: ", "\n"},
                     {"New passphrase for new.keys: ", "x\n"},
                     {"Same passphrase again: ", "y\n"},
                     {"New passphrase for new.keys: ", "\n"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "keyout new.keys: passphrases did not match\n");
  EXPECT_EQ(dir.List(), before);

  // A file that takes the name while the passphrase is typed is kept, and
  // the run fails.
  {
    TerminalOptions options;
    options.cwd = PathText(dir.path());
    OnTerminal tool(ToolArgs({"-keyfile", "old.keys", "-keyout", "new.keys", "-passphrase"}), options);
    ASSERT_TRUE(tool.Shows("New passphrase for new.keys: "));
    tool.Type("late\n");
    ASSERT_TRUE(tool.Shows("Same passphrase again: "));
    WriteTestFile(dir / "new.keys", "came meanwhile");
    tool.Type("late\n");
    EXPECT_EQ(tool.Finish(), 1);
    EXPECT_EQ(tool.out, ErrorLine("open", "new.keys", kErrExists));
    EXPECT_EQ(ReadTestFile(dir / "new.keys"), "came meanwhile");
  }
}

}  // namespace
}  // namespace parvelin::testing

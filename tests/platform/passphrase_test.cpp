// The passphrase prompt on a terminal (a pseudo-terminal made here, the
// controlling terminal of passphrase_probe, whose standard streams are
// pipes): the exact bytes shown, the echo off while typing and back after,
// ^C, a signal from elsewhere, and no terminal at all.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/data.h"
#include "support/terminal.h"

namespace parvelin::testing {
namespace {

// The probe asking `prompts` in turn, with the terminal as its controlling
// one unless `no_terminal`. Its standard input holds a line, which the
// prompt must not read.
class Probe : public OnTerminal {
 public:
  explicit Probe(const std::vector<std::string>& prompts, bool no_terminal = false, bool crlf = false)
      : OnTerminal(Args(prompts), Options(no_terminal, crlf)) {}

 private:
  static TerminalOptions Options(bool no_terminal, bool crlf) {
    TerminalOptions options;
    options.input = "from standard input\n";
    options.no_terminal = no_terminal;
    options.crlf = crlf;
    return options;
  }
  static std::vector<std::string> Args(const std::vector<std::string>& prompts) {
    std::vector<std::string> args = {PARVELIN_PASSPHRASE_PROBE};
    args.insert(args.end(), prompts.begin(), prompts.end());
    return args;
  }
};

TEST(PassphrasePrompt, AsksOnTheTerminalWithItsEchoOff) {
  Probe probe({"Passphrase: ", "-say", "They differ.\n", "Again: "});
  ASSERT_TRUE(probe.Shows("Passphrase: "));
  EXPECT_FALSE(probe.Echoes());
  probe.Type("p\xc3\xa4ss w\xc3\xb6rd \t\n");
  ASSERT_TRUE(probe.Shows("Again: "));
  EXPECT_FALSE(probe.Echoes());
  probe.Type("\n");
  EXPECT_EQ(probe.Finish(), 0);
  // Nothing typed shows; a line end after each entry, where Enter would
  // have moved the cursor.
  EXPECT_EQ(probe.shown, "Passphrase: \nThey differ.\nAgain: \n");
  EXPECT_EQ(probe.out, "typed [" + Hex(AsBytes("p\xc3\xa4ss w\xc3\xb6rd \t")) + "]\ntyped []\n");
  EXPECT_EQ(probe.err, "");
  EXPECT_TRUE(probe.Echoes());
}

TEST(PassphrasePrompt, LineEndsAndLengths) {
  {
    Probe probe({"a: ", "b: ", "c: ", "d: "}, false, /*crlf=*/true);
    ASSERT_TRUE(probe.Shows("a: "));
    probe.Type("abc\r\n");
    ASSERT_TRUE(probe.Shows("b: "));
    probe.Type("a\rb\n");  // a CR within the entry is part of it
    ASSERT_TRUE(probe.Shows("c: "));
    probe.Type(std::string(1024, 'x') + "\r\n");
    ASSERT_TRUE(probe.Shows("d: "));
    probe.Type(std::string(1025, 'y') + "\r\n");
    EXPECT_EQ(probe.Finish(), 0);
    EXPECT_EQ(probe.out, "typed [616263]\ntyped [610d62]\ntyped [" + Hex(Bytes(1024, 'x')) + "]\ntoo long\n");
  }
  {
    Probe probe({"a: ", "b: "});
    ASSERT_TRUE(probe.Shows("a: "));
    probe.Type(std::string(3000, 'z') + "\n");
    ASSERT_TRUE(probe.Shows("b: "));
    probe.Type("\x04");  // ^D: the end of input
    EXPECT_EQ(probe.Finish(), 0);
    EXPECT_EQ(probe.out, "too long\nended\n");
  }
}

TEST(PassphrasePrompt, ControlCEndsTheRunByTheSignalWithTheEchoBack) {
  Probe probe({"Passphrase: "});
  ASSERT_TRUE(probe.Shows("Passphrase: "));
  probe.Type("half a pass");
  probe.Type("\x03");
  EXPECT_EQ(probe.Finish(), 128 + SIGINT);
  EXPECT_EQ(probe.shown, "Passphrase: ");
  EXPECT_EQ(probe.out, "");
  EXPECT_EQ(probe.err, "");
  EXPECT_TRUE(probe.Echoes());
}

TEST(PassphrasePrompt, ASignalFromElsewherePutsTheTerminalBack) {
  for (const int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    Probe probe({"Passphrase: "});
    ASSERT_TRUE(probe.Shows("Passphrase: "));
    ASSERT_FALSE(probe.Echoes());
    ::kill(probe.pid(), sig);
    EXPECT_EQ(probe.Finish(), 128 + sig);
    EXPECT_TRUE(probe.Echoes());
    EXPECT_EQ(probe.out, "");
  }
}

// A stop puts the terminal back; going on turns the echo off again and
// shows the prompt anew. (The probe leads a session of its own, whose
// group the kernel does not stop: the handler's part is what shows.)
TEST(PassphrasePrompt, AfterAStopTheEchoIsOffAgain) {
  Probe probe({"Passphrase: "});
  ASSERT_TRUE(probe.Shows("Passphrase: "));
  ::kill(probe.pid(), SIGTSTP);
  ASSERT_TRUE(probe.Shows("Passphrase: Passphrase: "));
  EXPECT_FALSE(probe.Echoes());
  probe.Type("after\n");
  EXPECT_EQ(probe.Finish(), 0);
  EXPECT_EQ(probe.out, "typed [" + Hex(AsBytes("after")) + "]\n");
  EXPECT_EQ(probe.shown, "Passphrase: Passphrase: \n");
  EXPECT_TRUE(probe.Echoes());
}

TEST(PassphrasePrompt, NoTerminal) {
  Probe probe({"Passphrase: "}, /*no_terminal=*/true);
  EXPECT_EQ(probe.Finish(), 1);
  EXPECT_EQ(probe.out, "no terminal to ask for a passphrase on\n");
  EXPECT_EQ(probe.shown, "");
}

}  // namespace
}  // namespace parvelin::testing

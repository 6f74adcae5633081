// The entry point: dispatch, printout, exit statuses, and the key wipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cli/cli.h"
#include "cli/progress.h"
#include "job/job.h"
#include "support/console.h"
#include "support/random.h"
#include "support/usage.h"

namespace parvelin::cli {
namespace {

using parvelin::testing::CapturingConsole;
using parvelin::testing::FailingRandom;
using parvelin::testing::ReplayRandom;

// Runs the command line's entry point in-process, with a console that captures both streams and
// random sources that replay fixed bytes or fail. Most tests go through RunWith, which builds an
// Argv, calls Run and hands back the status with the captured console; those that make writes fail
// or inspect the arguments afterwards set up Argv and console themselves. The usage text is built
// for the name "prog", which must stay the first argument in each run for the comparisons to hold.
const std::string kUsage = testing::UsageText("prog");

// Owns mutable copies of the arguments, as a process would receive them.
struct Argv {
  // The pointers lead into the strings of store, so store must not change size once this has run,
  // and a copy of an Argv would still point into the source's strings.
  explicit Argv(std::vector<std::string> a) : store(std::move(a)) {
    for (auto& s : store) {
      ptrs.push_back(s.data());
    }
    // C and C++ promise that argv[argc] is null; argc() counts store, so this entry is left out of
    // the count.
    ptrs.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(store.size()); }
  std::vector<std::string> store;
  std::vector<char*> ptrs;
};

struct Outcome {
  int status;
  CapturingConsole console;
};

// Callers pass the flags alone, as the program name is put in front here. The argument copies die
// on return, so a test that looks at argv after the run cannot use this.
Outcome RunWith(std::vector<std::string> args, RandomSource& rand) {
  args.insert(args.begin(), "prog");
  Argv argv(std::move(args));
  Outcome o{0, {}};
  o.status = Run(argv.argc(), argv.ptrs.data(), o.console, rand);
  return o;
}

TEST(Run, PrintsTheKeyPairInNineLines) {
  ReplayRandom zeros(Bytes(40, 0));  // D = 1, the public key is G
  const Outcome o = RunWith({}, zeros);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.console.err, "");
  // The private key keeps its leading zeros, 64 digits in all. The public key is one line of 130
  // digits, split here over two literals: 04, then 64 digits each for x and y.
  EXPECT_EQ(o.console.out,
            "下記秘密鍵をご自身で厳重保管ください。\n"
            "====================================\n"
            "0000000000000000000000000000000000000000000000000000000000000001\n"
            "====================================\n"
            "\n"
            "下記公開鍵をメールなどで相手先に送ってください。\n"
            "====================================\n"
            "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
            "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8\n"
            "====================================\n");
  EXPECT_EQ(o.console.out_writes, 9);
}

TEST(Run, AFailingRandomSourcePrintsItsErrorAlone) {
  FailingRandom failing(Error("entropy: not today"));
  const Outcome o = RunWith({}, failing);
  EXPECT_EQ(o.status, 1);
  // The error goes to standard output, not err; only when standard output itself fails, as in the
  // next test, is the message expected on err.
  EXPECT_EQ(o.console.out, "entropy: not today\n");
  EXPECT_EQ(o.console.err, "");
}

TEST(Run, AKeyPrintoutThatCannotBeWrittenWholeFails) {
  // Covers the first, the third and the last of the nine writes. With 8, only the closing rule is
  // lost, and the status must still be 1.
  for (const int written : {0, 2, 8}) {
    SCOPED_TRACE(written);
    ReplayRandom zeros(Bytes(40, 0));
    Argv argv({"prog"});
    CapturingConsole console;
    console.out_error = Error("write /dev/stdout: disk full");
    console.out_fails_from = written;
    EXPECT_EQ(cli::Run(argv.argc(), argv.ptrs.data(), console, zeros), 1);
    EXPECT_EQ(console.out_writes, written);  // no write after the first that failed
    EXPECT_EQ(console.err, "write /dev/stdout: disk full\n");
  }
}

TEST(Run, ParseErrorsAndHelp) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"-h"}, 0, kUsage},
      {{"-enc", "a.txt", "-h"}, 0, kUsage},
      {{"--help=1"}, 0, kUsage},
      {{"-x"}, 2, "flag provided but not defined: -x\n" + kUsage},
      {{"-ENC", "a.txt"}, 2, "flag provided but not defined: -ENC\n" + kUsage},
      {{"-enc"}, 2, "flag needs an argument: -enc\n" + kUsage},
      {{"---enc", "a.txt"}, 2, "bad flag syntax: ---enc\n" + kUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A run that wrongly went on to make a key pair would hit this source's error and return 1,
    // not the expected 0 or 2.
    FailingRandom never;
    const Outcome o = RunWith(c.args, never);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.console.out, "");
    EXPECT_EQ(o.console.err, c.err);
  }
}

// The missing-key messages differ between encryption and decryption, so they show which job was
// picked before any file is needed. In the fourth case -enc swallows "-key" as its file name, K is
// left over as a plain argument, and no key is set.
TEST(Run, PicksTheJob) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"enc without key", {"-enc", "a.txt"}, "送信相手の公開鍵がありません。\n"},
      {"enc wins over dec", {"-dec", "b", "-enc", "a.txt"}, "送信相手の公開鍵がありません。\n"},
      {"dec without key", {"-dec", "a.txthaha"}, "秘密鍵がありません。\n"},
      {"-enc takes -key as its value", {"-enc", "-key", "K"}, "送信相手の公開鍵がありません。\n"},
      {"dec with an empty key", {"-dec", "x", "-key="}, "秘密鍵がありません。\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailingRandom never;
    const Outcome o = RunWith(c.args, never);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.console.out, c.out);
    EXPECT_EQ(o.console.err, "");
  }
  // An empty -enc selects no job: a key pair is printed.
  for (const auto& args :
       {std::vector<std::string>{"-enc="}, {"-key", "04ab", "-o", "out.bin"}, {"a.txt", "-enc", "b.txt"}}) {
    // The other two lists end here too: -key and -o select no job by themselves, and a -enc that
    // follows the plain argument a.txt is not acted on.
    ReplayRandom zeros(Bytes(40, 0));
    const Outcome o = RunWith(args, zeros);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.console.out_writes, 9) << ::testing::PrintToString(args);
  }
}

TEST(Run, VersionWinsOverEverythingButHelpAndParseErrors) {
  const std::string version = "parvelin " + std::string(job::kVersion) + "\n";
  // Without -version, the second list would fail for want of a key, as in the test above; it also
  // shows that "t" is taken as true.
  for (const auto& args : {std::vector<std::string>{"-version"},
                           {"-enc", "a.txt", "-version=t"},
                           {"-fingerprint", "-version"},
                           {"-key", "k", "-keyfile", "f", "-dec", "x", "-version"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    FailingRandom never;
    const Outcome o = RunWith(args, never);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.console.out, version);
    EXPECT_EQ(o.console.err, "");
  }
  FailingRandom never;
  // Help wins even when it comes after -version.
  EXPECT_EQ(RunWith({"-version", "-h"}, never).console.err, kUsage);
  Argv argv({"prog", "-version"});
  CapturingConsole console;
  console.out_error = Error("write /dev/stdout: Bad file descriptor");
  EXPECT_EQ(cli::Run(argv.argc(), argv.ptrs.data(), console, never), 1);
  EXPECT_EQ(console.err, "write /dev/stdout: Bad file descriptor\n");
}

TEST(Run, AFingerprintThatCannotBeWrittenFails) {
  // This is the public key printed for D = 1 above, a valid one, so the run gets as far as the
  // write and the failure seen is the write's.
  Argv argv({"prog", "-fingerprint", "-key",
             "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
             "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8"});
  CapturingConsole console;
  console.out_error = Error("write /dev/stdout: disk full");
  FailingRandom never;
  EXPECT_EQ(cli::Run(argv.argc(), argv.ptrs.data(), console, never), 1);
  EXPECT_EQ(console.out, "");
  EXPECT_EQ(console.err, "write /dev/stdout: disk full\n");
}

TEST(Progress, LineShowsBinarySizesAndDecimalRates) {
  using Phase = Progress::Phase;
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  // Sizes step by 1024 and rates by 1000: 1536 * 1024 bytes are 1.5 MiB, and over 2 seconds 786432
  // B/s, shown as 786 kB/s. The time left is rounded up: in the first case about 18.68 GB remain
  // at 805 MB/s, 23.2 seconds, shown as 0:24.
  const struct {
    Phase phase;
    std::uint64_t done;
    std::optional<std::uint64_t> total;
    double seconds;
    std::string want;
  } cases[] = {
      {Phase::kEncrypting, kGiB * 12 / 10, kGiB * 186 / 10, 1.6, "1.2 GiB / 18.6 GiB  6 %  805 MB/s  0:24 left"},
      {Phase::kReading, 812, std::nullopt, 1, "812 B  812 B/s"},
      {Phase::kReading, 0, std::nullopt, 1, "0 B  0 B/s"},
      {Phase::kAuthenticating, 1536 * 1024, std::nullopt, 2, "authenticating  1.5 MiB  786 kB/s"},
      {Phase::kWriting, 150 * kGiB, 300 * kGiB, 100, "writing  150 GiB / 300 GiB  50 %  1.6 GB/s  1:40 left"},
      {Phase::kEncrypting, 1000, 4 * kGiB, 1, "1000 B / 4.0 GiB  0 %  1.0 kB/s  1193:02:47 left"},
      {Phase::kFlushing, 5 * kGiB, 5 * kGiB, 3, "5.0 GiB / 5.0 GiB  100 %  flushing"},
      {Phase::kFlushing, 0, 0, 3, "0 B / 0 B  100 %  flushing"},
  };
  for (const auto& c : cases) {
    // Without a total there is no percentage and no time left. Flushing drops the rate and the
    // time, and a total of 0 counts as 100 %, with no division by zero.
    EXPECT_EQ(Progress::Line(c.phase, c.done, c.total, c.seconds), c.want);
  }
}

TEST(Run, OverwritesTheKeyInArgv) {
  // The value stands as its own argument, joined by "=", or is given twice, where both copies must
  // go and not just one of them.
  for (const auto& args : {std::vector<std::string>{"prog", "-dec", "f", "-key", "SECRET"},
                           {"prog", "-dec", "f", "--key=SECRET"},
                           {"prog", "-key", "SECRET", "-dec", "f", "-key=SECRET"}}) {
    Argv argv(args);
    CapturingConsole console;
    FailingRandom never;
    (void)cli::Run(argv.argc(), argv.ptrs.data(), console, never);
    for (std::size_t i = 0; i < args.size(); ++i) {
      // Run writes through pointers into these strings, so the wipe shows here. find searches the
      // string's whole size, so a key left behind a NUL byte would still be found.
      EXPECT_EQ(argv.store[i].find("SECRET"), std::string::npos) << argv.store[i];
      EXPECT_EQ(argv.store[i].size(), args[i].size());
    }
    EXPECT_NE(std::find(argv.store.begin(), argv.store.end(), "f"), argv.store.end()) << "other values stay";
  }
}

}  // namespace
}  // namespace parvelin::cli

// End to end: -progress on a terminal (a pseudo-terminal made here), and
// the same runs without it.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "e2e/expect.h"
#include "e2e/tool.h"
#include "support/data.h"
#include "support/terminal.h"

namespace parvelin::testing {
namespace {

struct TerminalRun {
  int status = -1;
  std::string shown;  // what the terminal received
  std::string out;    // standard output, when it was a pipe
  std::string err;    // standard error, when it was a pipe
};

// Where standard output and error go: the terminal, or pipes of their own.
enum class Streams { kTerminal, kOutPiped, kBothPiped };

// Runs the tool with `args` in `cwd` as the foreground job of a new
// terminal: standard input a pipe fed `first`, then, after `pause`,
// `second`.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::string& first, std::chrono::milliseconds pause, const std::string& second,
                          Streams streams = Streams::kTerminal) {
  TerminalOptions options;
  options.cwd = PathText(cwd);
  options.more_input = true;
  options.output_on_terminal = streams == Streams::kTerminal;
  options.errors_on_terminal = streams != Streams::kBothPiped;
  OnTerminal tool(ToolArgs(args), options);
  std::thread feeder([&] {
    tool.Feed(first);
    std::this_thread::sleep_for(pause);
    tool.Feed(second);
    tool.EndInput();
  });
  TerminalRun run;
  run.status = tool.Finish();
  feeder.join();
  run.shown = tool.shown;
  run.out = tool.out;
  run.err = tool.err;
  return run;
}

constexpr auto kSlow = std::chrono::milliseconds(1800);

TEST(Progress, ShowsALineOnTheTerminalForASlowInputAndErasesIt) {
  if (Wrapped()) {
    GTEST_SKIP() << "the tool runs under a wrapper";
  }
  TempDir dir;
  // A pipe is read a chunk (1 MiB) at a time.
  const std::string first = PatternText(1536 * 1024);
  const std::string second = PatternText(512 * 1024, 7);
  const TerminalRun enc =
      RunOnTerminal({"-enc", "/dev/stdin", "-key", kPub, "-o", "m.bin", "-progress"}, dir.path(), first, kSlow, second);
  EXPECT_EQ(enc.status, 0);
  // Drawn at least once while the pipe was read, with no total yet, and
  // erased at the end; nothing else.
  EXPECT_TRUE(std::regex_search(enc.shown, std::regex("^\r1\\.0 MiB  [0-9.]+ [kM]?B/s\x1b\\[K"))) << enc.shown;
  EXPECT_TRUE(enc.shown.ends_with("\x1b[K\r\x1b[K")) << enc.shown;
  EXPECT_TRUE(std::regex_match(enc.shown, std::regex("(\r[ -~]+\x1b\\[K)+\r\x1b\\[K"))) << enc.shown;

  const std::string msg = ReadTestFile(dir / "m.bin");
  const TerminalRun dec = RunOnTerminal({"-dec", "/dev/stdin", "-key", kPrv, "-o", "out", "-progress"}, dir.path(),
                                        msg.substr(0, first.size()), kSlow, msg.substr(first.size()));
  EXPECT_EQ(dec.status, 0);
  EXPECT_TRUE(std::regex_search(dec.shown, std::regex("^\rauthenticating  1\\.0 MiB  [0-9.]+ [kM]?B/s\x1b\\[K")))
      << dec.shown;
  EXPECT_TRUE(std::regex_match(dec.shown, std::regex("(\r[ -~]+\x1b\\[K)+\r\x1b\\[K"))) << dec.shown;
  EXPECT_EQ(ReadTestFile(dir / "out"), first + second);

  // Into a pipe on standard output, whose reader may show it on the same
  // terminal: the line is gone before the first byte goes out, for good.
  const TerminalRun piped =
      RunOnTerminal({"-dec", "/dev/stdin", "-key", kPrv, "-o", "/dev/stdout", "-progress"}, dir.path(),
                    msg.substr(0, first.size()), kSlow, msg.substr(first.size()), Streams::kOutPiped);
  EXPECT_EQ(piped.status, 0);
  EXPECT_TRUE(std::regex_match(piped.shown, std::regex("(\rauthenticating  [ -~]+\x1b\\[K)+\r\x1b\\[K")))
      << piped.shown;
  EXPECT_EQ(piped.out, first + second);
}

TEST(Progress, NeverShowsUnlessAskedForOnATerminal) {
  if (Wrapped()) {
    GTEST_SKIP() << "the tool runs under a wrapper";
  }
  TempDir dir;
  const std::vector<std::string> job = {"-enc", "/dev/stdin", "-key", kPub, "-o", "m.bin"};
  std::vector<std::string> asked = job;
  asked.push_back("-progress");
  const TerminalRun unasked = RunOnTerminal(job, dir.path(), "a", kSlow, "b");
  EXPECT_EQ(unasked.status, 0);
  EXPECT_EQ(unasked.shown, "");
  const TerminalRun piped = RunOnTerminal(asked, dir.path(), "a", kSlow, "b", Streams::kBothPiped);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.shown, "");
  EXPECT_EQ(piped.err, "");
}

TEST(Progress, IsErasedBeforeAFailuresLine) {
  if (Wrapped()) {
    GTEST_SKIP() << "the tool runs under a wrapper";
  }
  TempDir dir;
  // The key is read once the stream has ended.
  const TerminalRun failed =
      RunOnTerminal({"-enc", "/dev/stdin", "-key", "04ab", "-o", "x.bin", "-progress"}, dir.path(), "a", kSlow, "b");
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(std::regex_match(failed.shown, std::regex("(\r[ -~]+\x1b\\[K)+\r\x1b\\[Kinvalid secp256k1 public key\n")))
      << failed.shown;
  EXPECT_EQ(dir.List(), std::vector<std::string>{});
}

}  // namespace
}  // namespace parvelin::testing

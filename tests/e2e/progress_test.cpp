// End to end: -progress on a terminal (a pseudo-terminal made here), and
// the same runs without it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "e2e/expect.h"
#include "e2e/tool.h"
#include "support/data.h"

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
  TerminalRun run;
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty";
    return run;
  }
  int in[2];
  int out[2];
  int err[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  std::vector<std::string> argv_store = ToolArgs(args);
  std::vector<char*> argv;
  for (std::string& a : argv_store) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  const std::string dir = PathText(cwd);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A session of its own, with the terminal as its controlling one and
    // itself as the terminal's foreground group.
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(in[0], 0);
    ::dup2(streams == Streams::kTerminal ? slave : out[1], 1);
    ::dup2(streams == Streams::kBothPiped ? err[1] : slave, 2);
    if (::chdir(dir.c_str()) != 0) {
      ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  const auto feed = [&] {
    (void)!::write(in[1], first.data(), first.size());
    std::this_thread::sleep_for(pause);
    (void)!::write(in[1], second.data(), second.size());
    ::close(in[1]);
  };
  std::thread feeder(feed);
  // Read both until every writer has gone.
  pollfd fds[3] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* const into[3] = {&run.shown, &run.out, &run.err};
  for (int open = 3; open > 0;) {
    if (::poll(fds, 3, 30000) <= 0) {
      ADD_FAILURE() << "the tool did not end";
      ::kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {  // EIO on the terminal's side once its last holder has gone
        fds[i].fd = -1;
        --open;
        continue;
      }
      into[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
  feeder.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::close(master);
  ::close(out[0]);
  ::close(err[0]);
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
  // The terminal turns the line feed into CR LF.
  EXPECT_TRUE(
      std::regex_match(failed.shown, std::regex("(\r[ -~]+\x1b\\[K)+\r\x1b\\[Kinvalid secp256k1 public key\r\n")))
      << failed.shown;
  EXPECT_EQ(dir.List(), std::vector<std::string>{});
}

}  // namespace
}  // namespace parvelin::testing

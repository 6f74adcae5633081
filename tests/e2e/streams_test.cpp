// End to end: pipes, sockets and descriptors as inputs and outputs, spools,
// and outputs written in place.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/craft.h"
#include "e2e/expect.h"
#include "e2e/small_disk.h"
#include "e2e/tool.h"
#include "parvelin/crypto.h"
#include "platform/platform.h"
#include "support/data.h"

namespace parvelin::testing {
namespace {

namespace fs = std::filesystem;

// A shell command that runs the tool as RunTool would, under the wrapper
// when there is one; $T splits it into words (the paths hold no blanks).
std::string ToolCommand() {
  const char* wrapper = std::getenv("PARVELIN_TOOL_WRAPPER");
  return (wrapper != nullptr && wrapper[0] != '\0' ? std::string(wrapper) + " " : "") + ToolPath();
}

// Runs `script` with sh in `cwd`, with $T the tool, $PUB and $PRV the test
// key pair.
ToolResult Shell(const std::string& script, const fs::path& cwd, const std::string& input = "") {
  const std::string prelude = "T=\"" + ToolCommand() + "\"; PUB=" + kPub + "; PRV=" + kPrv + "; ";
  return RunProgram({"sh", "-c", prelude + script}, cwd, input);
}

class Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    // Spools go to a directory of the test's own, which must be empty after
    // every run, whatever happened.
    ::setenv("TMPDIR", spool_.path().c_str(), 1);
  }
  void TearDown() override {
    EXPECT_TRUE(spool_.List().empty()) << "left in the spool directory";
    ::unsetenv("TMPDIR");
  }

  void Encrypt(const std::string& name, const std::string& data, const std::string& out) {
    WriteTestFile(dir_ / name, data);
    const ToolResult r = RunTool({ToolPath(), "-enc", name, "-key", pub_, "-o", out}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.out;
    fs::remove(dir_ / name);
  }

  TempDir dir_;
  TempDir spool_;
  const std::string pub_ = kPub;
};

// The uses people depend on most, with standard input and output as pipes,
// redirections and descriptors.
TEST_F(Streams, PipesAndDescriptors) {
  Encrypt("note.txt", "secret note\n", "m");
  const std::string m = ReadTestFile(dir_ / "m");
  WriteTestFile(dir_ / "only.txt", "the only copy");
  const struct {
    const char* name;
    std::string script;
    std::string input;
    ToolResult want;
    std::string file, contents;  // a file the run leaves, if any
  } cases[] = {
      {"a pipe in, its record named stdin",
       "$T -enc /dev/stdin -key $PUB -o p.pv && $T -dec p.pv -key $PRV",
       "piped bytes",
       {"", "", 0},
       "stdin",
       "piped bytes"},
      {"a pipe in and out",
       "cat m | $T -dec /dev/stdin -key $PRV -o /dev/stdout | cat",
       "",
       {"secret note\n", "", 0},
       "",
       ""},
      {"appended to a log",
       "echo line1 > log; $T -dec m -key $PRV -o /dev/stdout >> log",
       "",
       {"", "", 0},
       "log",
       "line1\nsecret note\n"},
      {"between two lines of a group",
       "{ echo HEADER; $T -dec m -key $PRV -o /dev/stdout; echo FOOTER; } > b.txt",
       "",
       {"", "", 0},
       "b.txt",
       "HEADER\nsecret note\nFOOTER\n"},
      {"another descriptor", "$T -dec m -key $PRV -o /dev/fd/3 3>>log2", "", {"", "", 0}, "log2", "secret note\n"},
      {"the same through /proc",
       "$T -dec /proc/self/fd/0 -key $PRV -o /proc/self/fd/1 < m",
       "",
       {"secret note\n", "", 0},
       "",
       ""},
      {"a failure with the output on stdout",
       "$T -dec m -key " + kOtherPrv + " -o /dev/stdout",
       "",
       {"", "ecies: invalid message\n", 1},
       "",
       ""},
      {"standard output closed",
       "$T -enc only.txt -key $PUB -o /dev/stdout >&-",
       "",
       {"", ErrorLine("open", "/dev/stdout", EBADF), 1},
       "only.txt",
       "the only copy"},
      {"standard input closed",
       "$T -dec /dev/stdin -key $PRV <&-",
       "",
       {ErrorLine("open", "/dev/stdin", EBADF), "", 1},
       "",
       ""},
      {"a descriptor never opened",
       "$T -dec m -key $PRV -o /dev/fd/7",
       "",
       {ErrorLine("open", "/dev/fd/7", EBADF), "", 1},
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult r = Shell(c.script, dir_.path(), c.input);
    EXPECT_EQ(r.out, c.want.out);
    EXPECT_EQ(r.err, c.want.err);
    EXPECT_EQ(r.status, c.want.status);
    if (!c.file.empty()) {
      EXPECT_EQ(ReadTestFile(dir_ / c.file), c.contents);
    }
  }
  EXPECT_EQ(ReadTestFile(dir_ / "m"), m);
}

// A socket cannot be opened by its /proc name, only used as it is.
TEST_F(Streams, ASocketAsStandardInput) {
  Encrypt("s.txt", "over a socket", "m");
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  RunningTool tool = StartToolWith({ToolPath(), "-dec", "/dev/stdin", "-key", kPrv, "-o", "/dev/stdout"}, dir_.path(),
                                   Inherited(sv[1]), kPipeStream, kPipeStream);
  ::close(sv[1]);
  const std::string msg = ReadTestFile(dir_ / "m");
  ASSERT_EQ(::write(sv[0], msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
  ::shutdown(sv[0], SHUT_WR);
  const ToolResult r = tool.Wait();
  ::close(sv[0]);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "over a socket");
}

// Decrypting to a pipe reads the input once: what reaches the reader is
// what was authenticated, even if the file changes after that.
TEST_F(Streams, AFileChangedAfterItsTagWasCheckedNeverReachesThePipe) {
  const std::string data = PatternText(8 << 20, 1);
  Encrypt("big.bin", data, "m");
  Encrypt("big.bin", PatternText(8 << 20, 2), "forged");  // another valid message of the same length
  const std::string forged = ReadTestFile(dir_ / "forged");
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  RunningTool tool = StartToolWith({ToolPath(), "-dec", "m", "-key", kPrv, "-o", "/dev/stdout"}, dir_.path(),
                                   kPipeStream, Inherited(out[1]), kPipeStream);
  ::close(out[1]);
  // The first bytes arrive once the tag has been checked; then the file is
  // overwritten where it stands with the forged message.
  std::string got(4096, '\0');
  ASSERT_EQ(::read(out[0], got.data(), got.size()), 4096);
  {
    const int fd = ::open((dir_ / "m").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, forged.data(), forged.size(), 0), static_cast<ssize_t>(forged.size()));
    ::close(fd);
  }
  char buf[65536];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  EXPECT_EQ(tool.Wait().status, 0);
  EXPECT_TRUE(got == data) << "the reader got bytes that were not authenticated";
}

// A stream larger than memory allows goes to a spool in $TMPDIR; killed
// while it is spooled, the tool leaves nothing there or beside the output.
TEST_F(Streams, KilledWhileSpoolingLeavesNothing) {
  if (Wrapped()) {
    GTEST_SKIP() << "the tool runs under a wrapper";
  }
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  RunningTool tool = StartTool({ToolPath(), "-enc", "fifo", "-key", pub_, "-o", "out"}, dir_.path());
  const int fd = ::open((dir_ / "fifo").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string block = PatternText(1 << 20);
  for (int i = 0; i < 24; ++i) {  // past what memory holds
    ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  }
  // The tool is now waiting for more, with its spool on disk.
  ::kill(tool.pid(), SIGKILL);
  ::close(fd);
  const ToolResult r = tool.Wait();
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"fifo"});
}

// Nothing but the ciphertext's own bytes reaches a spool's directory, and
// a large stream passes whole in both directions.
TEST_F(Streams, LargeStreamsBothWays) {
  const std::string data = PatternText(40 << 20, 3);
  WriteTestFile(dir_ / "big", data);
  const ToolResult r = Shell(
      "cat big | $T -enc /dev/stdin -key $PUB -o /dev/stdout | $T -dec /dev/stdin -key $PRV -o /dev/stdout | cmp - big",
      dir_.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "");
}

// Under the file-size limit, an output written in place is checked before
// its first byte changes: the target and the input stay whole.
TEST(StreamsUnprivileged, InPlaceOutputsUnderAFileSizeLimit) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "needs an ordinary user: root may add files anywhere";
  }
  TempDir dir;
  const std::string data = PatternText(5 << 20, 4);
  WriteTestFile(dir / "in.bin", data);
  WriteTestFile(dir / "target", "old target");
  fs::permissions(dir.path(), fs::perms(0555));
  const std::string pub = kPub;
  const struct {
    const char* name;
    std::string script;
    std::string out;
  } cases[] = {
      {"over the input itself", "ulimit -f 2000; $T -enc in.bin -key $PUB -o in.bin",
       ErrorLine("write", "in.bin", EFBIG)},
      {"over another file", "ulimit -f 2000; $T -enc in.bin -key $PUB -o target", ErrorLine("write", "target", EFBIG)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult r = Shell(c.script, dir.path());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadTestFile(dir / "in.bin"), data);
    EXPECT_EQ(ReadTestFile(dir / "target"), "old target");
  }
  // Without the limit, in place both ways.
  EXPECT_EQ(Shell("$T -enc in.bin -key $PUB -o in.bin && $T -dec in.bin -key $PRV -o in.bin", dir.path()).status, 0);
  EXPECT_EQ(ReadTestFile(dir / "in.bin"), data);
  fs::permissions(dir.path(), fs::perms(0755));
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.bin", "target"}));
}

// A filesystem of 1 MiB as $TMPDIR, to fill up with a spool.
class FullSpool : public SmallDisk {
 protected:
  void SetUp() override {
    SmallDisk::SetUp();
    ::setenv("TMPDIR", small().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    if (mounted_) {
      EXPECT_TRUE(TempDir::ListOf(small()).empty());
    }
    SmallDisk::TearDown();
  }
};

TEST_F(FullSpool, AFullSpoolIsOneLineAndNoOutput) {
  const std::string small = (dir_ / "small").string();
  WriteTestFile(dir_ / "big", PatternText(20 << 20, 5));
  // Encrypting a stream into a directory the spool cannot share (a device).
  ToolResult r = Shell("cat big | $T -enc /dev/stdin -key $PUB -o /dev/null", dir_.path());
  EXPECT_EQ(r.out, ErrorLine("write", small, ENOSPC));
  EXPECT_EQ(r.status, 1);
  // Decrypting to a pipe: the plaintext waits in the spool for the tag.
  ASSERT_EQ(RunTool({ToolPath(), "-enc", "big", "-key", kPub}, dir_.path()).status, 0);
  r = Shell("$T -dec bighaha -key $PRV -o /dev/stdout | wc -c", dir_.path());
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(r.err, ErrorLine("write", small, ENOSPC));
  EXPECT_EQ(TempDir::ListOf(dir_.path()), (std::vector<std::string>{"big", "bighaha", "small"}));
}

}  // namespace
}  // namespace parvelin::testing
#endif

// End to end: what an output is while it is written and after, against
// other users, signals, moved directories, planted links and power cuts.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/craft.h"
#include "e2e/expect.h"
#include "e2e/tool.h"
#include "platform/platform.h"
#include "support/data.h"

namespace parvelin::testing {
namespace {

namespace fs = std::filesystem;

// Another user watches the directory and opens every file that appears in
// it, as fast as it can, while a 0600 secret is replaced again and again.
TEST(Outputs, AnotherUserNeverOpensASecretBeingWritten) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to watch as another user";
  }
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  WriteTestFile(dir / "m", CraftMessage(kPub, RecordPlaintext("secret.txt", "TOP SECRET " + PatternText(100000))));
  WriteTestFile(dir / "secret.txt", "old");
  fs::permissions(dir / "secret.txt", fs::perms(0600));
  int result[2];
  int stop[2];
  ASSERT_EQ(::pipe(result), 0);
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t watcher = ::fork();
  ASSERT_GE(watcher, 0);
  if (watcher == 0) {
    ::close(result[0]);
    ::close(stop[1]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(2);
    }
    ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
    char c;
    while (::read(stop[0], &c, 1) < 0) {
      DIR* d = ::opendir(dir.path().c_str());
      if (d == nullptr) {
        ::_exit(3);
      }
      while (const dirent* e = ::readdir(d)) {
        const int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_NONBLOCK);
        if (fd >= 0) {
          char buf[16];
          if (::read(fd, buf, sizeof buf) == static_cast<ssize_t>(sizeof buf) && std::string(buf, 10) == "TOP SECRET") {
            (void)::write(result[1], "!", 1);
          }
          ::close(fd);
        }
      }
      ::closedir(d);
    }
    ::_exit(0);
  }
  ::close(result[1]);
  ::close(stop[0]);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(Tool({"-dec", "m", "-key", kPrv}, dir.path()).status, 0);
  }
  ::close(stop[1]);
  int status = 0;
  ::waitpid(watcher, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the watcher could not run";
  int reads = 0;
  char c;
  while (::read(result[0], &c, 1) == 1) {
    ++reads;
  }
  ::close(result[0]);
  EXPECT_EQ(reads, 0) << "another user read the secret";
  EXPECT_EQ(fs::status(dir / "secret.txt").permissions(), fs::perms(0600));
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"m", "secret.txt"}));
}

// Ended by a signal at any point, a run leaves the old output or the whole
// new one, and nothing else.
TEST(Outputs, EndedAtAnyPointLeavesTheOldFileOrTheNewOne) {
  if (Wrapped()) {
    GTEST_SKIP() << "the tool runs under a wrapper";
  }
  TempDir dir;
  WriteTestFile(dir / "big.bin", PatternText(32 << 20));
  ASSERT_EQ(Tool({"-enc", "big.bin", "-key", kPub, "-o", "whole"}, dir.path()).status, 0);
  const std::uintmax_t whole = fs::file_size(dir / "whole");
  fs::remove(dir / "whole");
  WriteTestFile(dir / "out", "old output");
  std::mt19937 random(20261216);
  const int signals[] = {SIGKILL, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGABRT};
  for (int round = 0; round < 3; ++round) {
    for (const int sig : signals) {
      const auto delay = std::chrono::microseconds(random() % 150000);
      SCOPED_TRACE("signal " + std::to_string(sig) + " after " + std::to_string(delay.count()) + " µs");
      RunningTool tool = StartTool({ToolPath(), "-enc", "big.bin", "-key", kPub, "-o", "out"}, dir.path());
      std::this_thread::sleep_for(delay);
      ::kill(tool.pid(), sig);
      const ToolResult r = tool.Wait();
      EXPECT_TRUE(r.status == 0 || r.status == 128 + sig) << r.status;
      EXPECT_EQ(dir.List(), (std::vector<std::string>{"big.bin", "out"}));
      const std::uintmax_t size = fs::file_size(dir / "out");
      EXPECT_TRUE(size == whole || ReadTestFile(dir / "out") == "old output") << size << " bytes";
      WriteTestFile(dir / "out", "old output");
    }
  }
}

// The output's directory moved while the output is written: the output
// lands in it, wherever it now is, and nothing is stranded.
TEST(Outputs, ADirectoryMovedMeanwhileTakesTheOutputAlong) {
  if (Wrapped()) {
    GTEST_SKIP() << "the tool runs under a wrapper";
  }
  TempDir dir;
  const std::string data = PatternText(4 << 20, 1);
  const std::string msg = CraftMessage(kPub, RecordPlaintext("a.bin", data));
  fs::create_directory(dir / "d");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "-o" : "the record's name");
    const fs::path cwd = named ? dir.path() : dir / "d";
    const std::string fifo = (dir / "fifo").string();
    RunningTool tool = named ? StartTool({ToolPath(), "-dec", fifo, "-key", kPrv, "-o", "d/out"}, cwd)
                             : StartTool({ToolPath(), "-dec", fifo, "-key", kPrv}, cwd);
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Three megabytes in, the first has been through: the output exists,
    // unnamed, in d.
    constexpr std::size_t kSent = 3 << 20;
    ASSERT_EQ(::write(fd, msg.data(), kSent), static_cast<ssize_t>(kSent));
    fs::rename(dir / "d", dir / "e");
    ASSERT_EQ(::write(fd, msg.data() + kSent, msg.size() - kSent), static_cast<ssize_t>(msg.size() - kSent));
    ::close(fd);
    const ToolResult r = tool.Wait();
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string name = named ? "out" : "a.bin";
    EXPECT_EQ(TempDir::ListOf(dir / "e"), std::vector<std::string>{name});
    EXPECT_EQ(ReadTestFile(dir / "e" / name), data);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"e", "fifo"}));
    fs::remove(dir / "e" / name);
    fs::rename(dir / "e", dir / "d");
  }
}

// The order of the system calls: the file's data reaches the disk before
// it takes its name, and the name after.
TEST(Outputs, FlushedBeforeTheyAreNamedAndNamedDurably) {
  if (Wrapped() || RunProgram({"strace", "-V"}, ".").status != 0) {
    GTEST_SKIP() << "needs strace, and the tool itself";
  }
  TempDir dir;
  WriteTestFile(dir / "a.txt", PatternText(100000));
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replacing" : "new");
    const ToolResult r =
        // (LeakSanitizer, where the tool has it, cannot run under ptrace.)
        RunProgram({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-o", "trace", "-e",
                    "trace=openat,fsync,fdatasync,linkat,renameat,renameat2", ToolPath(), "-enc", "a.txt", "-key", kPub,
                    "-o", "out"},
                   dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string trace = ReadTestFile(dir / "trace");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        trace, m, std::regex(R"re(openat\(AT_FDCWD, "[^"]*", O_RDONLY\|O_CLOEXEC\|O_DIRECTORY\) = (\d+))re")))
        << trace;
    const std::string dirfd = m[1];
    ASSERT_TRUE(std::regex_search(
        trace, m, std::regex("openat\\(" + dirfd + R"re(, "\.", O_WRONLY\|O_CLOEXEC\|O_TMPFILE, 0644\) = (\d+))re")))
        << trace;
    const std::string fd = m[1];
    const std::size_t flush = trace.find("fsync(" + fd + ")");
    const std::size_t link = trace.find("linkat(AT_FDCWD, \"/proc/self/fd/" + fd + "\", " + dirfd);
    const std::size_t rename = trace.find("renameat(" + dirfd);
    const std::size_t named = replace ? rename : link;
    const std::size_t dir_flush = trace.find("fsync(" + dirfd + ")");
    ASSERT_NE(flush, std::string::npos) << trace;
    ASSERT_NE(named, std::string::npos) << trace;
    ASSERT_NE(dir_flush, std::string::npos) << trace;
    EXPECT_LT(flush, link);
    EXPECT_LT(named, dir_flush);
    fs::remove(dir / "trace");
  }
}

// A name the sender chose never leads through a link planted under it; a
// path the user named does.
TEST(Outputs, ALinkPlantedUnderTheReceivedNameIsRefused) {
  TempDir dir;
  fs::create_directory(dir / "work");
  fs::create_directory(dir / "outside");
  WriteTestFile(dir / "outside" / "kept.txt", "keep");
  WriteTestFile(dir / "m", CraftMessage(kPub, RecordPlaintext("kept.txt", "planted")));
  WriteTestFile(dir / "m2", CraftMessage(kPub, RecordPlaintext("new.txt", "planted")));
  fs::create_symlink("../outside/kept.txt", dir / "work" / "kept.txt");
  fs::create_symlink("../outside/new.txt", dir / "work" / "new.txt");
  const std::string loop = ": " + platform::ErrorText(ELOOP) + "\n";
  for (const auto& [msg, name] : {std::pair{"../m", "kept.txt"}, std::pair{"../m2", "new.txt"}}) {
    SCOPED_TRACE(name);
    const ToolResult r = Tool({"-dec", msg, "-key", kPrv}, dir / "work");
    EXPECT_EQ(r.out, "open " + std::string(name) + loop);
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(ReadTestFile(dir / "outside" / "kept.txt"), "keep");
  EXPECT_EQ(TempDir::ListOf(dir / "outside"), std::vector<std::string>{"kept.txt"});
  EXPECT_TRUE(fs::is_symlink(dir / "work" / "kept.txt"));
  ASSERT_EQ(Tool({"-dec", "../m", "-key", kPrv, "-o", "kept.txt"}, dir / "work").status, 0);
  EXPECT_EQ(ReadTestFile(dir / "outside" / "kept.txt"), "planted");
  EXPECT_TRUE(fs::is_symlink(dir / "work" / "kept.txt"));
}

// A replaced file keeps what it was, but for the rights that come with
// contents someone else chose; a hard link to it keeps the old contents.
// Under a name the sender chose, the replacement keeps the old file's
// attributes, but neither set-user-ID nor any execute bit: nothing of the
// sender's becomes a program.
TEST(Outputs, ReplacingKeepsAttributesButNotSetUserID) {
  TempDir dir;
  WriteTestFile(dir / "m", CraftMessage(kPub, RecordPlaintext("tool", "new contents")));
  WriteTestFile(dir / "tool", "old contents");
  fs::permissions(dir / "tool", fs::perms(06750));
  const std::string note = "kept across replacement";
  if (::setxattr((dir / "tool").c_str(), "user.note", note.data(), note.size(), 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here: " << platform::ErrorText(errno);
  }
  fs::create_hard_link(dir / "tool", dir / "hard");
  ASSERT_EQ(Tool({"-dec", "m", "-key", kPrv}, dir.path()).status, 0);
  EXPECT_EQ(ReadTestFile(dir / "tool"), "new contents");
  EXPECT_EQ(fs::status(dir / "tool").permissions(), fs::perms(0640));
  std::string got(64, '\0');
  const ssize_t n = ::getxattr((dir / "tool").c_str(), "user.note", got.data(), got.size());
  ASSERT_GE(n, 0) << platform::ErrorText(errno);
  EXPECT_EQ(got.substr(0, static_cast<std::size_t>(n)), note);
  EXPECT_EQ(ReadTestFile(dir / "hard"), "old contents");
}

// A sender's name of any length is held only up to the longest path the
// system takes, and shown cut there.
TEST(Outputs, AHugeReceivedNameIsRefusedShortly) {
  TempDir dir;
  const std::string name(64 << 20, 'n');
  WriteTestFile(dir / "m", CraftMessage(kPub, RecordPlaintext(name, "data")));
  const ToolResult r = Tool({"-dec", "m", "-key", kPrv}, dir.path());
  EXPECT_EQ(r.out,
            "open " + name.substr(0, platform::kMaxReceivedName) + "…: " + platform::ErrorText(ENAMETOOLONG) + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"m"});
  // With -o the name is not needed at all.
  ASSERT_EQ(Tool({"-dec", "m", "-key", kPrv, "-o", "out"}, dir.path()).status, 0);
  EXPECT_EQ(ReadTestFile(dir / "out"), "data");
}

// Where an unnamed file cannot be named at the end (no /proc here, as on
// filesystems without unnamed files: NFS, CIFS, vfat), the output has a
// private temporary name while it is written, which every catchable signal
// removes. The tool runs in a mount namespace of its own without /proc.
class WithoutProc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || Wrapped()) {
      GTEST_SKIP() << "a mount namespace needs root, and the tool itself";
    }
    if (RunProgram(Command({ToolPath(), "-h"}), dir_.path()).status != 0) {
      // No mount namespace, or a tool that needs /proc itself (the
      // sanitizers' runtime does).
      GTEST_SKIP() << "cannot run the tool without /proc here";
    }
  }
  // argv run with /proc unmounted.
  static std::vector<std::string> Command(const std::vector<std::string>& argv) {
    std::vector<std::string> c{
        "unshare", "--mount", "--propagation", "private", "sh", "-c", "umount -l /proc && exec \"$@\"", "sh"};
    c.insert(c.end(), argv.begin(), argv.end());
    return c;
  }

  TempDir dir_;
};

TEST_F(WithoutProc, SignalsRemoveTheTemporaryName) {
  const std::string pub = kPub;
  WriteTestFile(dir_ / "big.bin", PatternText(64 << 20));
  ASSERT_EQ(RunProgram(Command({ToolPath(), "-enc", "big.bin", "-key", pub, "-o", "out"}), dir_.path()).status, 0);
  ASSERT_EQ(RunProgram(Command({ToolPath(), "-dec", "out", "-key", kPrv, "-o", "back"}), dir_.path()).status, 0);
  EXPECT_EQ(ReadTestFile(dir_ / "back"), ReadTestFile(dir_ / "big.bin"));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(dir_ / "back").permissions()), 0644 & ~mask);
  fs::remove(dir_ / "back");
  WriteTestFile(dir_ / "out", "old output");
  // Every signal whose default action ends the process and that a handler
  // can catch, the real-time ones included; SIGXFSZ the tool ignores.
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                              SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    signals.push_back(sig);
  }
  for (const int sig : signals) {
    SCOPED_TRACE(sig);
    bool caught = false;
    // Retry until the signal lands while the temporary name exists.
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
      RunningTool tool = StartTool(Command({ToolPath(), "-enc", "big.bin", "-key", pub, "-o", "out"}), dir_.path());
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!HasTemporary(dir_.path()) && std::chrono::steady_clock::now() < deadline) {
      }
      ::kill(tool.pid(), sig);
      caught = tool.Wait().status == 128 + sig;
      if (!caught) {
        WriteTestFile(dir_ / "out", "old output");
      }
    }
    EXPECT_TRUE(caught) << "the signal never arrived during the write";
    EXPECT_FALSE(HasTemporary(dir_.path()));
    EXPECT_EQ(ReadTestFile(dir_ / "out"), "old output");
  }
}

}  // namespace
}  // namespace parvelin::testing
#endif

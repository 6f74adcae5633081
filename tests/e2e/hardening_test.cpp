// End to end: keys from a file, a lost key printout, hostile names and
// configurations, and what the process does when the system says no.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "e2e/craft.h"
#include "e2e/expect.h"
#include "e2e/tool.h"
#include "platform/platform.h"
#include "support/data.h"
#include "support/os_errors.h"
#include "support/text.h"

#if !defined(_WIN32)
extern char** environ;
#endif

namespace parvelin::testing {
namespace {

namespace fs = std::filesystem;

std::string WithCrlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

// ---- -keyfile ----

class KeyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A printout as the tool itself writes it.
    const ToolResult r = RunTool(ToolArgs({}), dir_.path());
    ASSERT_EQ(r.status, 0);
    printout_ = r.out;
    std::istringstream lines(printout_);
    for (int i = 1; std::getline(lines, line_[i]) && i < 9; ++i) {
    }
    WriteTestFile(dir_ / "a.txt", "secret text");
  }

  ToolResult Tool(const std::vector<std::string>& args) { return RunTool(ToolArgs(args), dir_.path()); }

  TempDir dir_;
  std::string printout_;
  std::string line_[10];  // line_[3] the private key, line_[8] the public key
};

TEST_F(KeyFile, ThePrintoutOrOneLineInAnyOfTheirForms) {
  const std::string& prv = line_[3];
  const std::string& pub = line_[8];
  const struct {
    const char* name;
    std::string enc_file, dec_file;
  } cases[] = {
      {"the printout", printout_, printout_},
      {"the printout with CRLF and a UTF-8 byte-order mark", "\xef\xbb\xbf" + WithCrlf(printout_),
       "\xef\xbb\xbf" + WithCrlf(printout_)},
      {"the printout as PowerShell 5 writes it", Utf16Le(WithCrlf(printout_)), Utf16Le(WithCrlf(printout_))},
      {"one line each", pub + "\n", prv + "\n"},
      {"one line without its end", pub, prv},
      {"one line with blanks and CRLF", "  " + pub + "\t\r\n", "\t" + prv + " \r\n"},
      {"one line in UTF-16LE", Utf16Le(pub + "\r\n"), Utf16Le(prv + "\r\n")},
      {"one line filling 64 KiB", pub + std::string(64 * 1024 - pub.size(), ' '),
       prv + std::string(64 * 1024 - prv.size(), ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTestFile(dir_ / "pub.key", c.enc_file);
    WriteTestFile(dir_ / "prv.key", c.dec_file);
    ExpectOk(Tool({"-enc", "a.txt", "-keyfile", "pub.key", "-o", "m"}));
    ExpectOk(Tool({"-dec", "m", "-keyfile", "prv.key", "-o", "back.txt"}));
    EXPECT_EQ(ReadTestFile(dir_ / "back.txt"), "secret text");
    fs::remove(dir_ / "m");
    fs::remove(dir_ / "back.txt");
  }
  // An empty -key or -keyfile counts as not given.
  WriteTestFile(dir_ / "prv.key", printout_);
  ExpectOk(Tool({"-enc", "a.txt", "-key", pub, "-keyfile=", "-o", "m"}));
  ExpectOk(Tool({"-dec", "m", "-key=", "-keyfile", "prv.key", "-o", "back.txt"}));
  EXPECT_EQ(ReadTestFile(dir_ / "back.txt"), "secret text");
}

TEST_F(KeyFile, AnythingElseFailsAndWritesNothing) {
  ASSERT_TRUE(RunTool(ToolArgs({"-enc", "a.txt", "-key", line_[8], "-o", "m"}), dir_.path()).status == 0);
  WriteTestFile(dir_ / "empty", "");
  WriteTestFile(dir_ / "binary", std::string("\x7f"
                                             "ELF\x02\x01\x01\0\0\0",
                                             10) +
                                     std::string(100, '\0'));
  WriteTestFile(dir_ / "two-keys", line_[3] + "\n" + line_[3] + "\n");
  WriteTestFile(dir_ / "printout-and-more", printout_ + "\n");
  WriteTestFile(dir_ / "over-64k", line_[3] + std::string(64 * 1024 - line_[3].size() + 1, ' '));
  WriteTestFile(dir_ / "not-hex", "zz\n");
  const std::vector<std::string> before = dir_.List();
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"an empty file", {"-dec", "m", "-keyfile", "empty"}, "keyfile empty: no key found\n"},
      {"a binary file", {"-enc", "a.txt", "-keyfile", "binary"}, "keyfile binary: no key found\n"},
      {"two lines", {"-dec", "m", "-keyfile", "two-keys"}, "keyfile two-keys: no key found\n"},
      {"a printout and a line more",
       {"-dec", "m", "-keyfile", "printout-and-more"},
       "keyfile printout-and-more: no key found\n"},
      {"one byte over 64 KiB", {"-dec", "m", "-keyfile", "over-64k"}, "keyfile over-64k: no key found\n"},
      {"a missing file",
       {"-dec", "m", "-keyfile", "missing"},
       "open missing: " + platform::ErrorText(kErrNoFile) + "\n"},
      // One line that is no key gets the message -key gives it.
      {"one line, not a private key", {"-dec", "m", "-keyfile", "not-hex"}, "invalid hex string\n"},
      {"one line, not a public key", {"-enc", "a.txt", "-keyfile", "not-hex"}, "hex: invalid byte: U+007A 'z'\n"},
      // The key file is read after the checks for an empty path and key,
      // and before the input is opened.
      {"the key file before the input", {"-enc", "missing.txt", "-keyfile", "empty"}, "keyfile empty: no key found\n"},
      // Then as with -key: a missing input before a key that is no key.
      {"then the input",
       {"-dec", "missing", "-keyfile", "not-hex"},
       "open missing: " + platform::ErrorText(kErrNoFile) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out"});
    ExpectFails(Tool(args), c.out);
    EXPECT_EQ(dir_.List(), before);
  }
}

TEST_F(KeyFile, TakenWithANonEmptyKeyIsAConflict) {
  WriteTestFile(dir_ / "prv.key", printout_);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-dec", "m", "-key", line_[3], "-keyfile", "prv.key"},
           {"-keyfile=prv.key", "-enc", "a.txt", "--key=" + line_[8], "-o", "m"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolResult r = Tool(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "flag conflict: -key and -keyfile\n" + Usage());
  }
  // Key generation reads neither.
  const ToolResult r = Tool({"-key", "K", "-keyfile", "missing"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 9);
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"a.txt", "prv.key"}));
}

// ---- names ----

TEST(Messages, PathsThatDoNotPrintAsTheyAreArePrintedQuoted) {
  TempDir dir;
  WriteTestFile(dir / "a.txt", "hi");
#if defined(_WIN32)
  const int refused_control = ERROR_INVALID_NAME;  // Windows takes no control character in a name
  const int too_long = ERROR_FILENAME_EXCED_RANGE;
#else
  const int refused_control = ENAMETOOLONG;
  const int too_long = ENAMETOOLONG;
#endif
  // Received names that cannot be opened: full of what a terminal would
  // act on; reordered and hidden by format characters, with a byte that is
  // not UTF-8; and that again, too long to take, so cut where its shown
  // form would pass 4096 bytes.
  const std::string hidden =
      "invoice\u202e"
      "fdp.exe\u200b\xff";
  const std::string hidden_shown = "\"invoice\\u202efdp.exe\\u200b\\xff";
  const struct {
    const char* what;
    std::string name;
    bool directory;  // a directory of that name is there
    std::string shown;
    int refused;
  } cases[] = {
    {"controls",
     "\x1b]0;owned\x07\x1b[2J" + std::string(300, 'n') +
         "\u009b"
         "31m\x9b\nDecryption OK\t\"",
     false, "\"\\x1b]0;owned\\a\\x1b[2J" + std::string(300, 'n') + "\\u009b31m\\x9b\\nDecryption OK\\t\\\"\"",
     refused_control},
#if defined(_WIN32)
    {"format characters and a byte that is not UTF-8", hidden, false, hidden_shown + "\"",
     ERROR_NO_UNICODE_TRANSLATION},
#else
    {"format characters and a byte that is not UTF-8", hidden, true, hidden_shown + "\"", EISDIR},
#endif
    {"the same, too long", hidden + std::string(5000, 'n'), false, hidden_shown + std::string(4096 - 32, 'n') + "…\"",
     too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteTestFile(dir / "m", CraftMessage(kPub, RecordPlaintext(c.name, "data")));
    if (c.directory) {
      fs::create_directory(dir / c.name);
    }
    ExpectFails(RunTool(ToolArgs({"-dec", "m", "-key", kPrv}), dir.path()),
                "open " + c.shown + ": " + platform::ErrorText(c.refused) + "\n");
    if (c.directory) {
      EXPECT_TRUE(fs::is_empty(dir / c.name));
      fs::remove(dir / c.name);
    }
  }
#if !defined(_WIN32)
  ExpectFails(RunTool(ToolArgs({"-enc", "a.txt", "-key", kPub, "-o", "no\x1b[1Adir/out"}), dir.path()),
              "open \"no\\x1b[1Adir/out\": " + platform::ErrorText(ENOENT) + "\n");
  WriteTestFile(dir / "key\x1b[1A", "garbage\n\n");
  ExpectFails(RunTool(ToolArgs({"-dec", "m", "-keyfile", "key\x1b[1A"}), dir.path()),
              "keyfile \"key\\x1b[1A\": no key found\n");
#endif
  // A name whose every character prints shows as it is.
  ExpectFails(RunTool(ToolArgs({"-dec", "m", "-keyfile", "鍵 'x'.key"}), dir.path()),
              "open 鍵 'x'.key: " + platform::ErrorText(kErrNoFile) + "\n");
  std::vector<std::string> left = dir.List();
  left.erase(std::remove(left.begin(), left.end(), "key\x1b[1A"), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.txt", "m"}));
}

// ---- OpenSSL ----

// Sets an environment variable for the life of the object; the tool
// started meanwhile inherits it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
  }
  ~ScopedEnv() {
#if defined(_WIN32)
    _putenv_s(name_, old_ ? old_->c_str() : "");
#else
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
#endif
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(OpenSsl, NoConfigurationIsRead) {
  TempDir dir;
  // Loads only the base provider, which has no digest and no cipher: read,
  // it would leave the tool without SHA-256, HMAC and AES.
  WriteTestFile(dir / "hostile.cnf",
                "openssl_conf = openssl_init\n"
                "[openssl_init]\n"
                "providers = provider_sect\n"
                "[provider_sect]\n"
                "base = base_sect\n"
                "[base_sect]\n"
                "activate = 1\n");
  WriteTestFile(dir / "a.txt", std::string(3 << 20, 'x'));  // long enough for the streaming path
  const ScopedEnv conf("OPENSSL_CONF", PathText(dir / "hostile.cnf"));
  ExpectOk(RunTool(ToolArgs({"-enc", "a.txt", "-key", kPub}), dir.path()));
  ExpectOk(RunTool(ToolArgs({"-dec", "a.txthaha", "-key", kPrv, "-o", "back"}), dir.path()));
  EXPECT_EQ(ReadTestFile(dir / "back"), ReadTestFile(dir / "a.txt"));
}

#if defined(_WIN32)

// A program started without a standard output handle: the printout has
// nowhere to go, which is a failure.
TEST(KeyPrintout, NoStandardOutputIsAFailure) {
  TempDir dir;
  RunningTool tool = StartToolWith({ToolPath()}, dir.path(), kAbsentStream, kAbsentStream, kPipeStream);
  const ToolResult r = tool.Wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "write /dev/stdout: " + platform::ErrorText(ERROR_INVALID_HANDLE) + "\n");
}

#else

// ---- the process ----

// Runs the tool through `prefix` (a shell or prlimit, which ends by running
// the rest of its arguments), under the wrapper if there is one.
ToolResult RunToolUnder(const std::vector<std::string>& prefix, const std::vector<std::string>& rest,
                        const fs::path& cwd) {
  std::vector<std::string> argv = prefix;
  if (Wrapped()) {
    std::istringstream words(std::getenv("PARVELIN_TOOL_WRAPPER"));
    for (std::string w; words >> w;) {
      argv.push_back(w);
    }
  }
  argv.push_back(ToolPath());
  argv.insert(argv.end(), rest.begin(), rest.end());
  return RunProgram(argv, cwd);
}

TEST(KeyPrintout, NotWrittenWholeIsAFailure) {
  const struct {
    const char* name;
    const char* redirect;
    int code;
  } cases[] = {
      {"a full device", "exec \"$@\" >/dev/full", ENOSPC},
      {"standard output closed", "exec \"$@\" >&-", EBADF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const ToolResult r = RunToolUnder({"/bin/sh", "-c", c.redirect, "sh"}, {}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "write /dev/stdout: " + platform::ErrorText(c.code) + "\n");
    EXPECT_TRUE(dir.List().empty());
  }
}

// Sets a signal's disposition and blocks or unblocks it in this thread for
// the life of the object; a program started meanwhile inherits both.
class ScopedSignal {
 public:
  ScopedSignal(int sig, void (*handler)(int), bool blocked) : sig_(sig) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &old_action_);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, &old_mask_);
  }
  ~ScopedSignal() {
    sigaction(sig_, &old_action_, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  int sig_;
  struct sigaction old_action_ {};
  sigset_t old_mask_{};
};

TEST(KeyPrintout, AReaderThatWentAwayEndsTheRunQuietly) {
  if (Wrapped()) {
    GTEST_SKIP() << "the wrapper would start the tool itself";
  }
  // The parent ignores and blocks SIGPIPE, which the tool inherits; the
  // tool restores the default, so that the first write ends it at once.
  const ScopedSignal ignored(SIGPIPE, SIG_IGN, true);
  int out[2], err[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  close(out[0]);  // nobody reads
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::string tool = ToolPath();
  char* argv[] = {tool.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  std::string err_text;
  char buf[4096];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) {
    err_text.append(buf, static_cast<std::size_t>(n));
  }
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
  EXPECT_EQ(err_text, "");
}

#if defined(__linux__)

// The text of /proc/PID/FILE; empty if it cannot be read.
std::string ProcFile(int pid, const char* file) {
  try {
    return ReadTestFile("/proc/" + std::to_string(pid) + "/" + file);
  } catch (const std::exception&) {
    return "";
  }
}

// The value of the line of `text` that begins with `key`, without blanks.
std::string Field(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(key)) {
      std::string value = line.substr(key.size());
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  }
  return "";
}

// The blank-separated words of `text`.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    words.push_back(w);
  }
  return words;
}

bool SignalInMask(const std::string& hex, int sig) {
  return !hex.empty() && ((std::stoull(hex, nullptr, 16) >> (sig - 1)) & 1) != 0;
}

// Root reads any process's memory whatever its dumpable flag, so the flag
// is seen only in the run as nobody.
TEST(ProcessSetUp, NoCoreFileNotDumpableAndSignalsSetUnprivileged) {
  TempDir dir;
  // What the tool inherits: core files allowed as far as the hard limit
  // lets, SIGPIPE ignored and blocked, SIGXFSZ at its default.
  rlimit core{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
  const rlimit saved_core = core;
  core.rlim_cur = core.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &core), 0);
  std::optional<RunningTool> tool;
  {
    const ScopedSignal pipe(SIGPIPE, SIG_IGN, true);
    const ScopedSignal xfsz(SIGXFSZ, SIG_DFL, false);
    // The tool waits for its input, which comes only with Wait().
    tool.emplace(StartTool(ToolArgs({"-enc", "/dev/stdin", "-key", kPub, "-o", "m"}), dir.path(), "data"));
  }
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &saved_core), 0);

  std::string limits, status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    limits = ProcFile(tool->pid(), "limits");
    status = ProcFile(tool->pid(), "status");
    if (Field(limits, "Max core file size").starts_with("0 ") && SignalInMask(Field(status, "SigIgn:"), SIGXFSZ)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::vector<std::string> core_limits = Words(Field(limits, "Max core file size"));
  ASSERT_GE(core_limits.size(), 2u) << limits;
  EXPECT_EQ(core_limits[0], "0") << limits;  // soft
  EXPECT_EQ(core_limits[1], "0") << limits;  // hard
  EXPECT_TRUE(SignalInMask(Field(status, "SigIgn:"), SIGXFSZ)) << status;
  EXPECT_FALSE(SignalInMask(Field(status, "SigIgn:"), SIGPIPE)) << status;
  EXPECT_FALSE(SignalInMask(Field(status, "SigBlk:"), SIGPIPE)) << status;
  if (geteuid() != 0) {
    // Not dumpable: even its own user may not read its memory or environment.
    const std::string environ_path = "/proc/" + std::to_string(tool->pid()) + "/environ";
    errno = 0;
    const int fd = open(environ_path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EACCES);
    if (fd >= 0) {
      close(fd);
    }
  }
  ExpectOk(tool->Wait());
  ExpectOk(RunTool(ToolArgs({"-dec", "m", "-key", kPrv, "-o", "back"}), dir.path()));
  EXPECT_EQ(ReadTestFile(dir / "back"), "data");
}

// A process limit of 1 leaves no room for the MAC's thread; root is not
// held to the limit, so only the run as nobody shows the fault.
TEST(NoAborts, OneThreadWhenNoSecondCanStartUnprivileged) {
  TempDir dir;
  std::string data(3 << 20, '\0');  // several chunks: the MAC would get a thread
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<char>(i * 7 + (i >> 12));
  }
  WriteTestFile(dir / "a.bin", data);
#if defined(PARVELIN_SANITIZE)
  // LeakSanitizer stops the process at its exit from a thread of its own,
  // which the limit forbids as well.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const ScopedEnv no_leak_check("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0");
#endif
  const std::vector<std::string> one_process = {"prlimit", "--nproc=1", "--"};
  ExpectOk(RunToolUnder(one_process, {"-enc", "a.bin", "-key", kPub, "-o", "m"}, dir.path()));
  ExpectOk(RunToolUnder(one_process, {"-dec", "m", "-key", kPrv, "-o", "back"}, dir.path()));
  EXPECT_EQ(ReadTestFile(dir / "back"), data);
}

// Under an address-space limit that rises in small steps, the run goes
// from not starting at all (the loader cannot map the libraries) to
// "out of memory" to success, and never ends any other way: no abort, no
// terminate, nothing left behind.
TEST(NoAborts, RunningOutOfMemoryIsOneLineAndLeavesNothing) {
#if defined(PARVELIN_SANITIZE)
  GTEST_SKIP() << "the sanitizers reserve far more address space than the tool";
#endif
  if (Wrapped()) {
    GTEST_SKIP() << "the wrapper needs more address space than the tool";
  }
  TempDir dir;
  WriteTestFile(dir / "a.bin", std::string(3 << 20, 'a'));
  ExpectOk(RunTool(ToolArgs({"-enc", "a.bin", "-key", kPub, "-o", "m"}), dir.path()));
  const std::vector<std::string> before = dir.List();
  const struct {
    const char* name;
    std::vector<std::string> args;
  } jobs[] = {
      {"encrypt", {"-enc", "a.bin", "-key", kPub, "-o", "out"}},
      {"decrypt", {"-dec", "m", "-key", kPrv, "-o", "out"}},
  };
  // Coarse steps up to where the tool first starts, then back and on in
  // fine ones: the edge where the C++ runtime sets itself up is narrow.
  constexpr std::size_t kCoarse = 256 << 10;
  constexpr std::size_t kFine = 32 << 10;
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.name);
    bool started = false;
    bool out_of_memory = false;
    bool done = false;
    std::size_t step = kCoarse;
    for (std::size_t limit = 4 << 20; limit <= (256u << 20) && !done; limit += step) {
      const ToolResult r = RunToolUnder({"prlimit", "--as=" + std::to_string(limit), "--"}, job.args, dir.path());
      SCOPED_TRACE("address space " + std::to_string(limit));
      const bool loader_failed =
          (r.status == 127 && (r.err.find("error while loading shared libraries") != std::string::npos ||
                               r.err.find("cannot allocate TLS data structures") != std::string::npos)) ||
          (r.status == 128 + SIGSEGV && r.out.empty() && r.err.empty());  // ld.so out of room for itself
      if (!started && loader_failed) {
        continue;
      }
      if (!started && step == kCoarse) {
        limit -= kCoarse;
        step = kFine;
        continue;
      }
      started = true;
      if (r.status == 0) {
        ExpectOk(r);
        done = true;
        fs::remove(dir / "out");
      } else {
        ExpectFails(r, "out of memory\n");
        out_of_memory = true;
        ASSERT_EQ(dir.List(), before);
      }
    }
    EXPECT_TRUE(out_of_memory);
    EXPECT_TRUE(done);
  }
}

#endif  // __linux__
#endif  // _WIN32

}  // namespace
}  // namespace parvelin::testing

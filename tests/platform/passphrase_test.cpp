// The passphrase prompt on a terminal (a pseudo-terminal made here, the
// controlling terminal of passphrase_probe, whose standard streams are
// pipes): the exact bytes shown, the echo off while typing and back after,
// ^C, a signal from elsewhere, and no terminal at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "support/data.h"

namespace parvelin::testing {
namespace {

class Probe {
 public:
  // Starts the probe with `prompts` in a session of its own, with the
  // terminal as its controlling one unless `no_terminal`. Its standard
  // input is a pipe holding a line, which the prompt must not read.
  explicit Probe(std::vector<std::string> prompts, bool no_terminal = false, bool crlf = false) {
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    // The bytes written show as they are (no LF to CR LF on the way out);
    // with `crlf`, Enter sends CR LF as it stands.
    termios t{};
    ::tcgetattr(master_, &t);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (crlf) {
      t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    }
    ::tcsetattr(master_, TCSANOW, &t);
    int in[2];
    int out[2];
    int err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    EXPECT_EQ(::write(in[1], "from standard input\n", 20), 20);
    std::vector<std::string> args = {PARVELIN_PASSPHRASE_PROBE};
    args.insert(args.end(), prompts.begin(), prompts.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      if (!no_terminal) {
        ::ioctl(slave_, TIOCSCTTY, 0);
      }
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // The terminal stays open on slave_ (not close-on-exec): with no
      // holder left, it would hang up before the probe opens /dev/tty.
      ::close(master_);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(slave_);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Probe() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {master_, in_, out_, err_}) {
      ::close(fd);
    }
  }

  // Reads what the terminal shows until it holds `text`; false after 20 s.
  bool Shows(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) == 1) {
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
          return shown.find(text) != std::string::npos;
        }
        shown.append(buf, static_cast<std::size_t>(n));
      }
    }
    return true;
  }

  void Type(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size())); }

  // Whether the terminal echoes what is typed.
  bool Echoes() const {
    termios t{};
    ::tcgetattr(master_, &t);
    return (t.c_lflag & ECHO) != 0;
  }

  // Waits for the probe; its status (128 + the signal that ended it), its
  // standard output and error, and what the terminal showed besides.
  int Finish() {
    std::string* const into[2] = {&out, &err};
    pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {master_, POLLIN, 0}};
    for (int open = 2; open > 0;) {
      if (::poll(fds, 3, 20000) <= 0) {
        ADD_FAILURE() << "the probe did not end";
        break;
      }
      for (int i = 0; i < 3; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) {
          continue;
        }
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          fds[i].fd = -1;
          open -= i < 2 ? 1 : 0;
          continue;
        }
        (i < 2 ? *into[i] : shown).append(buf, static_cast<std::size_t>(n));
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    done_ = true;
    // Whatever was still on its way to the terminal.
    pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, 200) == 1) {
      char buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      shown.append(buf, static_cast<std::size_t>(n));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid() const { return pid_; }

  std::string shown;
  std::string out;
  std::string err;

 private:
  int master_ = -1;
  int slave_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  pid_t pid_ = -1;
  bool done_ = false;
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

TEST(PassphrasePrompt, NoTerminal) {
  Probe probe({"Passphrase: "}, /*no_terminal=*/true);
  EXPECT_EQ(probe.Finish(), 1);
  EXPECT_EQ(probe.out, "no terminal to ask for a passphrase on\n");
  EXPECT_EQ(probe.shown, "");
}

}  // namespace
}  // namespace parvelin::testing

// A program run on a terminal of its own, for the tests of what it asks
// and shows there (a passphrase, a progress line): a pseudo-terminal made
// here is the program's controlling terminal, in a session of its own,
// while its standard streams are pipes, or the terminal where asked. The
// test reads what the terminal shows, types on it, and looks at its echo.
// POSIX only.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace parvelin::testing {

struct TerminalOptions {
  std::string cwd;                  // where it runs; here when empty
  std::string input;                // what its standard input holds (at most a pipe's buffer), then its end
  bool more_input = false;          // standard input stays open after `input`, for Feed, until EndInput
  bool output_on_terminal = false;  // standard output is the terminal, not a pipe
  bool errors_on_terminal = false;  // standard error is the terminal, not a pipe
  bool no_terminal = false;         // a session with no controlling terminal at all
  bool crlf = false;                // Enter sends CR LF as it stands (no CR to LF on the way in)
  std::uint64_t address_space = 0;  // its RLIMIT_AS in bytes, when not 0
};

class OnTerminal {
 public:
  // Starts argv[0] (a path) with `argv`. The bytes written to the terminal
  // show as they are: no LF to CR LF on the way out.
  explicit OnTerminal(std::vector<std::string> argv) : OnTerminal(std::move(argv), TerminalOptions()) {}
  OnTerminal(std::vector<std::string> argv, const TerminalOptions& options) {
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios t{};
    ::tcgetattr(master_, &t);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (options.crlf) {
      t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    }
    ::tcsetattr(master_, TCSANOW, &t);
    int in[2];
    int out[2];
    int err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    EXPECT_EQ(::write(in[1], options.input.data(), options.input.size()), ssize_t(options.input.size()));
    std::vector<char*> args;
    for (std::string& a : argv) {
      args.push_back(a.data());
    }
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // As a shell starts a job in the foreground: every signal at its
      // default and none blocked, whatever the test's were (a run started
      // in the background ignores SIGINT and SIGQUIT).
      struct sigaction by_default {};
      by_default.sa_handler = SIG_DFL;
      for (int sig = 1; sig < NSIG; ++sig) {
        ::sigaction(sig, &by_default, nullptr);
      }
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::setsid();
      if (!options.no_terminal) {
        ::ioctl(slave_, TIOCSCTTY, 0);
      }
      ::dup2(in[0], 0);
      ::dup2(options.output_on_terminal ? slave_ : out[1], 1);
      ::dup2(options.errors_on_terminal ? slave_ : err[1], 2);
      // The terminal stays open on slave_ (not close-on-exec): with no
      // holder left, it would hang up before the program opens /dev/tty.
      ::close(master_);
      if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
        ::_exit(126);
      }
      const rlimit limit{options.address_space, options.address_space};
      if (options.address_space != 0 && ::setrlimit(RLIMIT_AS, &limit) != 0) {
        ::_exit(126);
      }
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(slave_);
    ::close(in[0]);
    if (options.more_input) {
      in_ = in[1];
    } else {
      ::close(in[1]);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~OnTerminal() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {master_, in_, out_, err_}) {
      ::close(fd);
    }
  }
  OnTerminal(const OnTerminal&) = delete;
  OnTerminal& operator=(const OnTerminal&) = delete;

  // Reads what the terminal shows until it holds `text` at `from` or
  // after; false after 20 s.
  bool Shows(const std::string& text, std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) == 1) {
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
          return shown.find(text, from) != std::string::npos;
        }
        shown.append(buf, static_cast<std::size_t>(n));
      }
    }
    return true;
  }

  void Type(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size())); }

  // With more_input: writes `text` to its standard input, waiting while the
  // pipe is full; then ends it.
  void Feed(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
      if (n <= 0) {
        ADD_FAILURE() << "standard input closed early";
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  void EndInput() {
    ::close(in_);
    in_ = -1;
  }

  // Whether the terminal echoes what is typed.
  bool Echoes() const {
    termios t{};
    ::tcgetattr(master_, &t);
    return (t.c_lflag & ECHO) != 0;
  }

  // Waits for the program; its status (128 + the signal that ended it), its
  // standard output and error, and what the terminal showed besides. The
  // terminal is read to its end (EIO once its last holder has gone), so
  // nothing on its way there is lost.
  int Finish() {
    std::string* const into[3] = {&out, &err, &shown};
    pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {master_, POLLIN, 0}};
    for (int open = 3; open > 0;) {
      if (::poll(fds, 3, 60000) <= 0) {
        ADD_FAILURE() << "the program did not end";
        ::kill(pid_, SIGKILL);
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
          --open;
          continue;
        }
        into[i]->append(buf, static_cast<std::size_t>(n));
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    done_ = true;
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

}  // namespace parvelin::testing

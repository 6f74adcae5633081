// Asking for a passphrase on Linux: on /dev/tty, with termios's echo off,
// and the terminal put back by a handler on every signal that ends or
// stops the process.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <string>

#include "base/wipe.h"
#include "platform/linux/signals.h"
#include "platform/native.h"
#include "platform/passphrase.h"

namespace parvelin::platform {
namespace {

// The signals that end the process (see signals.h), and those that stop it
// from the terminal.
constexpr int kStoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

template <class Each>
void ForEachSignal(Each each) {
  ForEachFatalSignal(each);
  for (const int sig : kStoppingSignals) {
    each(sig);
  }
}

bool Stops(int sig) {
  return std::find(std::begin(kStoppingSignals), std::end(kStoppingSignals), sig) != std::end(kStoppingSignals);
}

// What a handler needs, set before any handler is installed and cleared
// after the last is taken away: the terminal, and its settings as found.
std::atomic<int> g_tty{-1};
termios g_found{};
// The actions the handlers replaced, by signal number.
std::array<struct sigaction, 65> g_previous{};
std::array<bool, 65> g_replaced{};
// Set by a stopping signal's handler, which also writes a byte into the
// pipe g_wake, so that Ask, waiting on the terminal and the pipe, sees it
// wherever in its loop the signal came.
volatile std::sig_atomic_t g_stopped = 0;
std::atomic<int> g_wake{-1};
std::atomic<bool> g_open{false};

extern "C" void PutBackAndGoOn(int sig) {
  const int saved_errno = errno;
  const int tty = g_tty.load();
  if (tty >= 0) {
    ::tcsetattr(tty, TCSANOW, &g_found);
  }
  if (Stops(sig)) {
    // Stopped with the terminal as it was; Ask turns the echo off again
    // and shows its prompt once the process goes on.
    g_stopped = 1;
    const char byte = 0;
    (void)!::write(g_wake.load(), &byte, 1);
    ::signal(sig, SIG_DFL);
  } else {
    // The signal takes the course it had before: the file layer's clean-up,
    // or the default action.
    ::sigaction(sig, &g_previous[static_cast<std::size_t>(sig)], nullptr);
  }
  // Delivered once this handler returns and the signal is unblocked.
  ::raise(sig);
  errno = saved_errno;
}

sigset_t AllSignals() {
  sigset_t set;
  sigemptyset(&set);
  ForEachSignal([&](int sig) { sigaddset(&set, sig); });
  return set;
}

void Install(int sig) {
  struct sigaction sa {};
  sa.sa_handler = PutBackAndGoOn;
  sa.sa_mask = AllSignals();
  // No SA_RESTART: a read interrupted by a stop returns, so that Ask sees it.
  ::sigaction(sig, &sa, nullptr);
}

void InstallHandlers() {
  ForEachSignal([](int sig) {
    struct sigaction old {};
    const auto i = static_cast<std::size_t>(sig);
    // A signal the process ignores stays ignored.
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
      g_replaced[i] = false;
      return;
    }
    g_previous[i] = old;
    g_replaced[i] = true;
    Install(sig);
  });
}

void RemoveHandlers() {
  ForEachSignal([](int sig) {
    const auto i = static_cast<std::size_t>(sig);
    if (g_replaced[i]) {
      ::sigaction(sig, &g_previous[i], nullptr);
      g_replaced[i] = false;
    }
  });
}

termios EchoOff(const termios& t) {
  termios quiet = t;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  // A line at a time, and ^C and ^Z as signals, whatever the terminal was
  // left in.
  quiet.c_lflag |= ICANON | ISIG;
  return quiet;
}

int WriteAll(int fd, std::string_view text) {
  std::uint64_t done = 0;
  return native::WriteAll(fd, AsBytes(text), done);
}

Error PromptError(const char* what, int err) {
  return Error(std::string("passphrase prompt: ") + what + ": " + std::strerror(err));
}

}  // namespace

struct PassphrasePrompt::State {
  int tty = -1;
  termios found{};
  int wake[2] = {-1, -1};
};

PassphrasePrompt::PassphrasePrompt(std::unique_ptr<State> state) : state_(std::move(state)) {}
PassphrasePrompt::PassphrasePrompt(PassphrasePrompt&&) noexcept = default;
PassphrasePrompt& PassphrasePrompt::operator=(PassphrasePrompt&&) noexcept = default;

Result<PassphrasePrompt> PassphrasePrompt::Open() {
  if (g_open.exchange(true)) {
    return Error("passphrase prompt: one is open already");
  }
  auto state = std::make_unique<State>();
  // O_NOCTTY: a terminal that is not ours does not become so.
  state->tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (state->tty < 0 || ::tcgetattr(state->tty, &state->found) != 0) {
    if (state->tty >= 0) {
      ::close(state->tty);
    }
    g_open = false;
    return ErrNoTerminal;
  }
  if (::pipe2(state->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(state->tty);
    g_open = false;
    return PromptError("pipe", err);
  }
  g_found = state->found;
  g_stopped = 0;
  g_wake = state->wake[1];
  g_tty = state->tty;
  InstallHandlers();
  // TCSAFLUSH: what was typed before the prompt, while it still showed,
  // is not taken as the entry.
  const termios quiet = EchoOff(state->found);
  while (::tcsetattr(state->tty, TCSAFLUSH, &quiet) != 0) {
    if (errno != EINTR) {
      const int err = errno;
      g_tty = -1;
      RemoveHandlers();
      g_wake = -1;
      ::close(state->tty);
      ::close(state->wake[0]);
      ::close(state->wake[1]);
      g_open = false;
      return PromptError("tcsetattr", err);
    }
  }
  return PassphrasePrompt(std::move(state));
}

PassphrasePrompt::~PassphrasePrompt() {
  if (state_ == nullptr) {
    return;
  }
  // TCSAFLUSH drops what was typed and not read: no shell reads it after.
  ::tcsetattr(state_->tty, TCSAFLUSH, &state_->found);
  g_tty = -1;
  RemoveHandlers();
  g_wake = -1;
  ::close(state_->tty);
  ::close(state_->wake[0]);
  ::close(state_->wake[1]);
  g_open = false;
}

Result<void> PassphrasePrompt::Say(std::string_view text) {
  if (const int err = WriteAll(state_->tty, text); err != 0) {
    return PromptError("write", err);
  }
  return {};
}

Result<Typed> PassphrasePrompt::Ask(std::string_view prompt, std::span<std::uint8_t> out) {
  if (out.size() < kPassphraseRoom) {
    return Error("passphrase prompt: no room for an entry");
  }
  Wipe(out.data(), out.size());
  // The line goes into `out` as far as it fits; the rest of a longer one
  // through `spill`, which is wiped, only to find its end.
  std::array<std::uint8_t, 256> spill;
  std::size_t kept = 0;   // bytes in out
  std::size_t total = 0;  // bytes of the line read
  bool ended = false;     // by an LF
  bool show_prompt = true;
  while (!ended) {
    if (g_stopped != 0) {
      // Back from a stop, which put the terminal back: the echo off again,
      // and the prompt shown anew.
      g_stopped = 0;
      for (const int sig : kStoppingSignals) {
        if (g_replaced[static_cast<std::size_t>(sig)]) {
          Install(sig);
        }
      }
      const termios quiet = EchoOff(state_->found);
      ::tcsetattr(state_->tty, TCSANOW, &quiet);
      show_prompt = true;
    }
    if (show_prompt) {
      show_prompt = false;
      if (const int err = WriteAll(state_->tty, prompt); err != 0) {
        Wipe(out.data(), out.size());
        return PromptError("write", err);
      }
    }
    // Waits for a line (a terminal in canonical mode is readable once a
    // whole line, or the end of input, is there) or for word of a stop.
    pollfd fds[2] = {{state_->tty, POLLIN, 0}, {state_->wake[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno != EINTR) {
      const int err = errno;
      Wipe(out.data(), out.size());
      Wipe(spill.data(), spill.size());
      return PromptError("poll", err);
    }
    if (ready < 0 || fds[1].revents != 0) {
      char drained[16];
      while (::read(state_->wake[0], drained, sizeof drained) > 0) {
      }
      continue;
    }
    std::span<std::uint8_t> into = kept < out.size() ? out.subspan(kept) : std::span<std::uint8_t>(spill);
    const ssize_t n = ::read(state_->tty, into.data(), into.size());
    if (n < 0) {
      if (errno != EINTR) {
        const int err = errno;
        Wipe(out.data(), out.size());
        Wipe(spill.data(), spill.size());
        return PromptError("read", err);
      }
      continue;
    }
    if (n == 0) {
      if (total == 0) {
        Wipe(spill.data(), spill.size());
        (void)WriteAll(state_->tty, "\n");
        return Typed{Entry::kEnded, 0};
      }
      break;  // the end of input after some bytes: they are the entry
    }
    // A terminal in canonical mode hands over at most one line a read,
    // its LF last.
    const auto got = static_cast<std::size_t>(n);
    ended = into[got - 1] == '\n';
    if (into.data() != spill.data()) {
      kept += got;
    }
    total += got;
  }
  Wipe(spill.data(), spill.size());
  (void)WriteAll(state_->tty, "\n");
  std::size_t size = total;
  if (ended) {
    --size;
  }
  // A CR before the LF, or a CR that ended the input.
  if (size > 0 && size <= kept && out[size - 1] == '\r') {
    --size;
  }
  if (size > kPassphraseMaxBytes) {
    Wipe(out.data(), out.size());
    return Typed{Entry::kTooLong, 0};
  }
  Wipe(out.data() + size, out.size() - size);
  return Typed{Entry::kTyped, size};
}

}  // namespace parvelin::platform

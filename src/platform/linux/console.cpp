// Console output on Linux: the bytes as they are; the terminal behind
// standard error, and the status line drawn there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace parvelin::platform {
namespace {

// Returns 0 once every byte is written, else the errno of the failed write.
int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Whether a status line is shown. Lock-free, so that a signal handler may
// read it.
std::atomic<bool> g_status_shown{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr std::string_view kEraseLine = "\r\x1b[K";

}  // namespace

Result<void> WriteStdout(std::string_view text) {
  // Descriptor 1 is /dev/null then: writing there would succeed unseen.
  if (ClosedAtStart(STDOUT_FILENO)) {
    return FileError("write", "/dev/stdout", EBADF);
  }
  if (const int err = WriteAll(STDOUT_FILENO, text); err != 0) {
    return FileError("write", "/dev/stdout", err);
  }
  return {};
}

void WriteStderr(std::string_view text) { (void)WriteAll(STDERR_FILENO, text); }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool IsTerminal(std::string_view path) {
  if (const auto fd = DescriptorName(path)) {
    return ::isatty(*fd) == 1;
  }
  if (path.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::string name(path);
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
    return false;
  }
  // Opening a terminal that is not our controlling one does not make it so
  // (O_NOCTTY), and does not wait for a modem line (O_NONBLOCK).
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool terminal = ::isatty(fd) == 1;
  ::close(fd);
  return terminal;
}

bool InForeground() {
  const pid_t group = ::tcgetpgrp(STDERR_FILENO);
  return group != -1 && group == ::getpgrp();
}

void ShowStatusLine(std::string_view line) {
  std::string text = "\r";
  text += line;
  text += "\x1b[K";
  g_status_shown = true;
  (void)WriteAll(STDERR_FILENO, text);
}

void EraseStatusLine() {
  // In the background the cursor is no longer on the line: it may be on
  // the shell's, which must stay as it is.
  if (g_status_shown.exchange(false) && InForeground()) {
    (void)WriteAll(STDERR_FILENO, kEraseLine);
  }
}

}  // namespace parvelin::platform

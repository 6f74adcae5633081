// Setting up the process on Linux: no core file, signals, and the
// standard descriptors.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>

#include "platform/platform.h"

namespace parvelin::platform {
namespace {

bool closed_at_start[3] = {false, false, false};
// Descriptors a path on the command line named, and whether each was open
// then; only the first few are kept.
struct Noted {
  int fd = -1;
  bool open = false;
};
Noted noted[8];

FileId IdOfStat(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Opens /dev/null as descriptor `fd`, which is closed. open() takes the
// lowest free number, which is fd when every lower one is open, as it is
// when they are filled in ascending order; dup2 puts it there otherwise.
Result<void> FillWithNull(int fd) {
  int got;
  do {
    got = ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return FileError("open", "/dev/null", errno);
  }
  if (got != fd) {
    const int ok = ::dup2(got, fd);
    const int saved = errno;
    ::close(got);
    if (ok < 0) {
      return FileError("open", "/dev/null", saved);
    }
  }
  return {};
}

// Remembers the regular file behind descriptor `fd`, if it is one.
void RememberIfFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    RememberInUse(IdOfStat(st));
  }
}

// Every regular file open in the process (a log a wrapper holds on
// descriptor 3, say), from the list of its descriptors in /proc; without
// /proc, those on the standard streams.
void RememberOpenFiles() {
  const int list = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = list >= 0 ? ::fdopendir(list) : nullptr;
  if (dir == nullptr) {
    if (list >= 0) {
      ::close(list);
    }
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      RememberIfFile(fd);
    }
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end != e->d_name && *end == '\0' && fd != list) {
      RememberIfFile(static_cast<int>(fd));
    }
  }
  ::closedir(dir);
}

}  // namespace

Result<void> SetUpProcess() {
  // A core file would hold the keys in the clear.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGPIPE, &fallback, nullptr);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &pipe, nullptr);

  // Before any is filled, and before anything else is opened: the files
  // the process holds open.
  RememberOpenFiles();
  if (struct stat st{}; ::stat("/proc/self/exe", &st) == 0) {
    RememberInUse(IdOfStat(st));
  }
  // Ascending, so that each open fills the lowest closed number.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      closed_at_start[fd] = true;
      if (auto r = FillWithNull(fd); !r) {
        return r;
      }
    }
  }
  return {};
}

bool ClosedAtStart(int fd) { return fd >= 0 && fd <= 2 && closed_at_start[fd]; }

void NoteNamedDescriptors(std::span<const std::string_view> paths) {
  std::fill(std::begin(noted), std::end(noted), Noted{});
  std::size_t count = 0;
  for (const std::string_view path : paths) {
    const auto n = DescriptorName(path);
    if (!n || count == std::size(noted)) {
      continue;
    }
    noted[count++] = {*n, !ClosedAtStart(*n) && ::fcntl(*n, F_GETFD) >= 0};
  }
}

bool NamedButClosed(int n) {
  if (ClosedAtStart(n)) {
    return true;
  }
  for (const Noted& note : noted) {
    if (note.fd == n && !note.open) {
      return true;
    }
  }
  return false;
}

int ClosedStreamError() { return EBADF; }

}  // namespace parvelin::platform

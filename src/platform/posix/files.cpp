// Files on POSIX systems: opening and reading inputs, and outputs that replace
// their path atomically.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "parvelin/random.h"
#include "platform/platform.h"

namespace parvelin::platform {
namespace {

// Paths go to the system as C strings; one with a NUL byte would be cut
// there and name another file, so it is refused as the system refuses an
// invalid argument.
bool HasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

int Close(int fd) {
  // After EINTR the descriptor is gone on Linux; do not retry.
  return ::close(fd) == 0 || errno == EINTR ? 0 : -1;
}

Result<void> WriteAll(int fd, ByteView data, std::string_view path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return FileError("write", path, errno);
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::string DirName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// --- Removing the temporary file when a signal ends the process ---------
//
// One output is in progress at a time. Its temporary path is kept in a
// fixed buffer that the handler can read without allocating; the signals
// are blocked while the path is set or cleared, so the handler never sees
// half a path or a path that is not ours.

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::array<char, 4096> g_temp_path{};
volatile std::sig_atomic_t g_temp_set = 0;

extern "C" void RemoveTempAndDie(int sig) {
  if (g_temp_set != 0) {
    ::unlink(g_temp_path.data());
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallHandlersOnce() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) {
    return;
  }
  for (const int sig : kSignals) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction sa {};
      sa.sa_handler = RemoveTempAndDie;
      sigemptyset(&sa.sa_mask);
      ::sigaction(sig, &sa, nullptr);
    }
  }
}

class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kSignals) {
      sigaddset(&set, sig);
    }
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// Creates a new temporary file in `dir`, registers it for removal on a
// signal and sets `temp` to its path. Returns the descriptor, or -1 with
// errno set and `temp` unchanged.
int CreateTemp(const std::string& dir, std::string& temp) {
  InstallHandlersOnce();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<std::uint8_t, 8> r{};
    if (!SystemRandom().Read(r)) {
      const auto v = static_cast<std::uint64_t>(::getpid()) * 1000003u + static_cast<std::uint64_t>(attempt);
      std::memcpy(r.data(), &v, sizeof v);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name = "/.parvelin-";
    for (const std::uint8_t b : r) {
      name += kDigits[b >> 4];
      name += kDigits[b & 0x0f];
    }
    const std::string candidate = dir + name + ".tmp";
    if (candidate.size() >= g_temp_path.size()) {
      errno = ENAMETOOLONG;
      return -1;
    }
    SignalsBlocked blocked;
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      std::memcpy(g_temp_path.data(), candidate.c_str(), candidate.size() + 1);
      g_temp_set = 1;
      temp = candidate;
      return fd;
    }
    if (errno != EEXIST) {
      return -1;
    }
  }
  return -1;
}

void ForgetTemp() {
  SignalsBlocked blocked;
  g_temp_set = 0;
}

// Follows a chain of symbolic links whose end does not exist, the way open
// with O_CREAT would, and returns the path it would create.
std::string DanglingTarget(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return path;
    }
    std::array<char, 4096> buf{};
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) {
      return path;
    }
    const std::string link(buf.data(), static_cast<std::size_t>(n));
    path = link.front() == '/' ? link : DirName(path) + "/" + link;
  }
  return path;
}

}  // namespace

// --- Input ---------------------------------------------------------------

Result<InputFile> InputFile::Open(std::string_view path) {
  if (HasNul(path)) {
    return FileError("open", path, EINVAL);
  }
  const std::string p(path);
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return FileError("open", path, errno);
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return InputFile(p, fd, regular, regular ? static_cast<std::uint64_t>(st.st_size) : 0);
}

Result<std::size_t> InputFile::Read(std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return FileError("read", path_, errno);
    }
  }
}

void InputFile::Close() {
  if (fd_ >= 0) {
    platform::Close(fd_);
    fd_ = -1;
  }
}

Result<void> InputFile::Rewind() {
  if (::lseek(fd_, 0, SEEK_SET) != 0) {
    return FileError("read", path_, errno);
  }
  return {};
}

// --- Output --------------------------------------------------------------

Result<OutputFile> OutputFile::Create(std::string_view path) {
  if (HasNul(path)) {
    return FileError("open", path, EINVAL);
  }
  OutputFile out;
  out.path_ = std::string(path);
  const std::string& p = out.path_;

  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      // A terminal, pipe or device is written in place (and a directory
      // fails here as a plain open fails on it).
      int fd;
      do {
        fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) {
        return FileError("open", path, errno);
      }
      out.fd_ = fd;
      return out;
    }
    // An existing file: it must be writable by us, as a plain open would
    // require, and it is replaced where it really lives.
    const int probe = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) {
      return FileError("open", path, errno);
    }
    Close(probe);
    char* real = ::realpath(p.c_str(), nullptr);
    struct stat real_st {};
    if (real != nullptr && ::stat(real, &real_st) == 0 && real_st.st_dev == st.st_dev &&
        real_st.st_ino == st.st_ino) {
      out.target_ = real;
    }
    std::free(real);
    if (out.target_.empty()) {
      // Reached through a name that does not lead back to it (a deleted
      // file behind /proc/self/fd, say): write it in place.
      const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) {
        return FileError("open", path, errno);
      }
      out.fd_ = fd;
      out.truncate_pending_ = true;
      return out;
    }
    out.replaces_ = true;
  } else if (errno == ENOENT) {
    if (p.empty() || p.back() == '/') {
      // No regular file can be made under such a name; let open say why.
      const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        Close(fd);
      }
      return FileError("open", path, fd >= 0 ? EISDIR : errno);
    }
    out.target_ = DanglingTarget(p);
  } else {
    return FileError("open", path, errno);
  }

  const int fd = CreateTemp(DirName(out.target_), out.temp_);
  if (fd < 0) {
    if (out.replaces_ && (errno == EACCES || errno == EPERM)) {
      // A writable file in a directory we may not add to: the only way to
      // write it is in place, as a plain open would.
      const int direct = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
      if (direct < 0) {
        return FileError("open", path, errno);
      }
      out.target_.clear();
      out.replaces_ = false;
      out.fd_ = direct;
      out.truncate_pending_ = true;
      return out;
    }
    return FileError("open", path, errno);
  }
  out.fd_ = fd;
  if (out.replaces_) {
    // Keep the replaced file's owner (when we may) and permission bits.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
      if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Only a privileged process may give a file away; for anyone else
        // the new file stays theirs, which is no error.
      }
    }
    (void)::fchmod(fd, st.st_mode & 07777);
  }
  return out;
}

Result<void> OutputFile::Write(ByteView data) {
  if (truncate_pending_) {
    truncate_pending_ = false;
    if (::ftruncate(fd_, 0) != 0) {
      return FileError("write", path_, errno);
    }
  }
  return WriteAll(fd_, data, path_);
}

Result<void> OutputFile::Commit() {
  if (temp_.empty()) {
    if (truncate_pending_) {
      if (auto emptied = Write({}); !emptied) {
        return emptied;
      }
    }
    const int fd = fd_;
    fd_ = -1;
    if (Close(fd) != 0) {
      return FileError("close", path_, errno);
    }
    return {};
  }
  // A replaced file must not be lost if the system stops right after the
  // rename: its successor's data reaches the disk first.
  if (replaces_ && ::fdatasync(fd_) != 0 && errno != EINVAL) {
    const int err = errno;
    Discard();
    return FileError("write", path_, err);
  }
  const int fd = fd_;
  fd_ = -1;
  if (Close(fd) != 0) {
    const int err = errno;
    Discard();
    return FileError("close", path_, err);
  }
  SignalsBlocked blocked;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    Discard();
    return FileError("open", path_, err);
  }
  g_temp_set = 0;
  temp_.clear();
  return {};
}

void OutputFile::Discard() {
  if (fd_ >= 0) {
    Close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    ForgetTemp();
    temp_.clear();
  }
}

bool OutputFile::Overwrites(const InputFile& in) const {
  struct stat a {};
  struct stat b {};
  return direct() && ::fstat(fd_, &a) == 0 && ::fstat(in.fd_, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace parvelin::platform

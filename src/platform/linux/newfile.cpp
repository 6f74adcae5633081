// A new file that replaces nothing, on Linux.
#include "platform/newfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/native.h"
#include "platform/platform.h"

namespace parvelin::platform {
namespace {

// The directory that holds `path`, as a path.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes the directory that holds `path`, so that the new name survives a
// power cut as the data does. Returns 0 or errno. A directory that cannot
// be opened for reading (write and search permission alone) cannot be
// flushed by us; a filesystem that cannot flush directories (EINVAL) has
// nothing to flush.
int FlushDirectory(const std::string& path) {
  const int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    return 0;
  }
  const int err = native::Flush(dir);
  ::close(dir);
  return err;
}

}  // namespace

Result<void> WriteNewFile(std::string_view path, ByteView contents) {
  if (path.find('\0') != std::string_view::npos) {
    return FileError("open", path, EINVAL);
  }
  const std::string name(path);
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return FileError("open", path, errno);
  }
  std::uint64_t written = 0;
  int err = native::WriteAll(fd, contents, written);
  if (err == 0) {
    err = native::Flush(fd);
  }
  if (::close(fd) != 0 && err == 0 && errno != EINTR) {
    err = errno;
  }
  if (err == 0) {
    err = FlushDirectory(name);
  }
  if (err != 0) {
    // The name was made by this call, a moment ago, exclusively: what it
    // holds now is this call's incomplete file.
    ::unlink(name.c_str());
    return FileError("write", path, err);
  }
  return {};
}

Result<void> CheckNewFile(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return FileError("open", path, EINVAL);
  }
  const std::string name(path);
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0) {
    return FileError("open", path, EEXIST);
  }
  if (errno != ENOENT) {
    return FileError("open", path, errno);
  }
  // The name is free; the folder, as open would find it, must take it.
  const std::string dir = DirectoryOf(name);
  if (::stat(dir.c_str(), &st) != 0) {
    return FileError("open", path, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    return FileError("open", path, ENOTDIR);
  }
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return FileError("open", path, errno);
  }
  return {};
}

}  // namespace parvelin::platform

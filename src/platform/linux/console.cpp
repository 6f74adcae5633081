// Console output on Linux: the bytes as they are.
#include <unistd.h>
#include <cerrno>

#include "platform/platform.h"
#include "platform/process.h"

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

}  // namespace parvelin::platform

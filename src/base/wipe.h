// Wiping secrets from memory in a way the compiler may not elide.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#include <windows.h>
#else
#include <string.h>
#endif

namespace parvelin {

inline void Wipe(void* p, std::size_t n) {
  if (n == 0) {
    return;
  }
#if defined(_WIN32)
  SecureZeroMemory(p, n);
#else
  explicit_bzero(p, n);
#endif
}

// Wipes a buffer (a std::string or a Bytes) when the scope ends, however
// it ends: its bytes from data() up to size(), which must hold everything
// the buffer ever held, so it must not have shrunk or moved meanwhile.
template <class Buffer>
class WipeOnExit {
 public:
  explicit WipeOnExit(Buffer& buffer) : buffer_(buffer) {}
  ~WipeOnExit() { Wipe(buffer_.data(), buffer_.size() * sizeof(*buffer_.data())); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Buffer& buffer_;
};

}  // namespace parvelin

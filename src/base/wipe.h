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

}  // namespace parvelin

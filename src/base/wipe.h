// Wiping secrets from memory in a way the compiler may not elide.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#include <windows.h>
#else
#include <string.h>
#endif

namespace parvelin {

// Overwrites n bytes at p with zeros in a way the compiler may not drop
// (explicit_bzero, SecureZeroMemory), even when the bytes are never read
// again. Secrets held for a while belong in a SecretBuffer (base/secret.h),
// which calls this for every value it lets go.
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

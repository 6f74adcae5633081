// Wiping secrets from memory, through the system's own call for it.
#include "base/wipe.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <string.h>
#endif

namespace parvelin {

void Wipe(void* p, std::size_t n) {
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

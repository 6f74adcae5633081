// Wiping secrets from memory in a way the compiler may not elide.
#pragma once

#include <cstddef>

namespace parvelin {

// Overwrites n bytes at p with zeros in a way the compiler may not drop
// (explicit_bzero, SecureZeroMemory), even when the bytes are never read
// again. Out of line, so that no system header comes with it. Secrets held
// for a while belong in a SecretBuffer (base/secret.h), which calls this for
// every value it lets go.
void Wipe(void* p, std::size_t n);

}  // namespace parvelin

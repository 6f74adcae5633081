// Marking values derived from secrets as safe to branch on.
//
// The constant-time check runs key import, ECDH, key derivation and the tag
// comparison under valgrind's memcheck with the secrets marked undefined:
// any branch or memory index that depends on them is reported. A result
// that may be public (a verdict, a public key) is declassified at the one
// place it leaves the secret computation. Outside valgrind this costs a
// few instructions and does nothing.
#pragma once

#include <cstddef>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define PARVELIN_HAS_MEMCHECK 1
#endif

namespace parvelin {

inline void Declassify(const void* p, std::size_t n) {
#if defined(PARVELIN_HAS_MEMCHECK)
  (void)VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
  (void)p;
  (void)n;
#endif
}

// `v`, declassified.
template <class T>
T Declassified(T v) {
  Declassify(&v, sizeof v);
  return v;
}

}  // namespace parvelin

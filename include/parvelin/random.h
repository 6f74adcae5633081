// The random source: fills a request completely or reports an error.
#pragma once

#include <cstdint>
#include <span>

#include "parvelin/result.h"

namespace parvelin {

class RandomSource {
 public:
  virtual ~RandomSource() = default;

  // Fills all of `out`, or returns an error and leaves `out` unspecified.
  // Implementations shared between threads must be safe to call from them.
  virtual Result<void> Read(std::span<std::uint8_t> out) = 0;
};

// The operating system's cryptographically secure generator. Thread-safe;
// lives for the whole process. On Linux its error reads "getrandom: " and the
// system's description of the failure.
RandomSource& SystemRandom();

}  // namespace parvelin

// The system random source on Windows: BCryptGenRandom with the system's
// preferred generator, read until complete.
#include <windows.h>
#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>

#include "parvelin/random.h"
#include "platform/platform.h"

namespace parvelin {
namespace {

class CngSource final : public RandomSource {
 public:
  Result<void> Read(std::span<std::uint8_t> out) override {
    while (!out.empty()) {
      // The call takes a ULONG length.
      const std::size_t n = std::min<std::size_t>(out.size(), 1u << 30);
      const NTSTATUS status =
          BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      if (!BCRYPT_SUCCESS(status)) {
        return Error("BCryptGenRandom: " + platform::ErrorText(static_cast<int>(RtlNtStatusToDosError(status))));
      }
      out = out.subspan(n);
    }
    return {};
  }
};

}  // namespace

RandomSource& SystemRandom() {
  static CngSource source;
  return source;
}

}  // namespace parvelin

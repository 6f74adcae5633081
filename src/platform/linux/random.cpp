// The system random source on Linux: getrandom(2), read until complete.
#include <sys/random.h>

#include <cerrno>

#include "parvelin/random.h"
#include "platform/platform.h"

namespace parvelin {
namespace {

class GetrandomSource final : public RandomSource {
 public:
  Result<void> Read(std::span<std::uint8_t> out) override {
    while (!out.empty()) {
      // Blocks only until the kernel's generator is first seeded.
      const ssize_t n = ::getrandom(out.data(), out.size(), 0);
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        return Error("getrandom: " + platform::ErrorText(errno));
      }
      out = out.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }
};

}  // namespace

RandomSource& SystemRandom() {
  static GetrandomSource source;
  return source;
}

}  // namespace parvelin

// The system random source in WebAssembly: getentropy, which Emscripten
// serves from crypto.getRandomValues in a browser (and from node's crypto
// module under node).
// <sys/random.h> of Emscripten 3.1.6 needs size_t declared before it.
#include <cstddef>

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "parvelin/random.h"

namespace parvelin {
namespace {

class GetentropySource final : public RandomSource {
 public:
  Result<void> Read(std::span<std::uint8_t> out) override {
    while (!out.empty()) {
      // getentropy takes at most 256 bytes a call.
      const std::size_t n = std::min<std::size_t>(out.size(), 256);
      if (::getentropy(out.data(), n) != 0) {
        return Error(std::string("getentropy: ") + std::strerror(errno));
      }
      out = out.subspan(n);
    }
    return {};
  }
};

}  // namespace

RandomSource& SystemRandom() {
  static GetentropySource source;
  return source;
}

}  // namespace parvelin

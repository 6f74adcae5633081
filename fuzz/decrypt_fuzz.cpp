// Fuzzes Decrypt under a fixed key, seeded with valid messages.
// Oracles: only the envelope's own errors; plaintext comes back only for a
// message that was made for the key, unchanged.
//
// PARVELIN_FUZZ_SEEDS=DIR writes the seed messages into DIR and exits.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fixture.h"

using namespace parvelin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("PARVELIN_FUZZ_SEEDS")) {
    int i = 0;
    for (const Bytes& pt : fuzz::SeedPlaintexts()) {
      const Bytes msg = fuzz::MessageFor(pt);
      std::ofstream(std::string(dir) + "/seed-" + std::to_string(i++), std::ios::binary)
          .write(reinterpret_cast<const char*>(msg.data()), static_cast<std::streamsize>(msg.size()));
    }
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<Bytes> plaintexts = fuzz::SeedPlaintexts();
  static const std::vector<Bytes> messages = [] {
    std::vector<Bytes> m;
    for (const Bytes& pt : plaintexts) {
      m.push_back(fuzz::MessageFor(pt));
    }
    return m;
  }();
  const ByteView c(data, size);
  auto r = fuzz::Recipient().Decrypt(c);
  if (!r) {
    if (!(r.error() == ecies::ErrInvalidMessage) && !(r.error() == ecies::ErrInvalidPublicKey)) {
      std::abort();
    }
    return 0;
  }
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (Bytes(c.begin(), c.end()) == messages[i] && *r == plaintexts[i]) {
      return 0;
    }
  }
  std::abort();  // plaintext out of a message the key never saw
}

// The fixed recipient and messages the envelope fuzzers work with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "crypto/internal.h"
#include "parvelin/crypto.h"
#include "parvelin/ecies.h"

namespace parvelin::fuzz {

// Replays its bytes, over and over: encryption in a fuzzer is repeatable.
class FixedRandom final : public RandomSource {
 public:
  Result<void> Read(std::span<std::uint8_t> out) override {
    for (auto& b : out) {
      b = static_cast<std::uint8_t>(0x42 + next_++ * 29);
    }
    return {};
  }

 private:
  std::uint8_t next_ = 0;
};

inline const ecies::PrivateKey& Recipient() {
  static const ecies::PrivateKey key = [] {
    Bytes d(32, 0x5b);
    return ecies::ImportECDSA(*crypto::toECDSA(d, true));
  }();
  return key;
}

// A message for the recipient, the same every time for the same plaintext.
inline Bytes MessageFor(ByteView plaintext) {
  FixedRandom rand;
  return *ecies::Encrypt(rand, Recipient().PublicKey, plaintext);
}

// The plaintexts of the seed messages.
inline std::vector<Bytes> SeedPlaintexts() {
  const char record[] =
      "\xc9\x85"
      "a.txt"
      "\x82"
      "hi";
  std::vector<Bytes> out = {Bytes{}, Bytes{0x61}, Bytes(record, record + 10), Bytes(200, 0x33)};
  return out;
}

}  // namespace parvelin::fuzz

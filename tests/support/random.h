// Random sources for tests: one that replays fixed bytes, one that fails.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "parvelin/bytes.h"
#include "parvelin/random.h"

namespace parvelin::testing {

// Hands out the given bytes in order, then fails with "replay exhausted".
class ReplayRandom final : public RandomSource {
 public:
  explicit ReplayRandom(Bytes stream) : stream_(std::move(stream)) {}

  Result<void> Read(std::span<std::uint8_t> out) override {
    if (out.size() > stream_.size() - pos_) {
      return Error("replay exhausted");
    }
    std::copy_n(stream_.begin() + static_cast<std::ptrdiff_t>(pos_), out.size(), out.begin());
    pos_ += out.size();
    return {};
  }

  std::size_t consumed() const { return pos_; }

 private:
  Bytes stream_;
  std::size_t pos_ = 0;
};

// Fails every read with the one error it was given.
class FailingRandom final : public RandomSource {
 public:
  explicit FailingRandom(Error error = Error("random source unavailable")) : error_(std::move(error)) {}
  Result<void> Read(std::span<std::uint8_t>) override { return error_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
};

}  // namespace parvelin::testing

// Big unsigned integers: storage, constant-time comparison, and the two
// byte conversions. Remainder and addition live beside this file, over
// OpenSSL's BIGNUM (big_openssl.cpp) or in plain C++ (big_portable.cpp).
#include "parvelin/big.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/hexdigit.h"
#include "base/wipe.h"

namespace parvelin::math {
Int::Int(const Int& other) : mag_(other.mag_) {}

Int::Int(Int&& other) noexcept : mag_(std::move(other.mag_)) { other.mag_.clear(); }

Int& Int::operator=(const Int& other) {
  if (this != &other) {
    Wipe();
    mag_ = other.mag_;
  }
  return *this;
}

Int& Int::operator=(Int&& other) noexcept {
  if (this != &other) {
    Wipe();
    mag_ = std::move(other.mag_);
    other.mag_.clear();
  }
  return *this;
}

Int::~Int() { Wipe(); }

void Int::Wipe() {
  parvelin::Wipe(mag_.data(), mag_.size());
  mag_.clear();
}

Int Int::FromBytes(ByteView big_endian) { return Int(Bytes(big_endian.begin(), big_endian.end())); }

Int Int::FromUint64(std::uint64_t v) {
  Bytes mag(8);
  for (std::size_t i = 8; i-- > 0; v >>= 8) {
    mag[i] = static_cast<std::uint8_t>(v);
  }
  return Int(std::move(mag));
}

std::optional<Int> Int::FromHex(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  // Right-align the digits: an odd count gets an implicit leading zero.
  Bytes mag((text.size() + 1) / 2);
  std::size_t digit = mag.size() * 2 - text.size();
  for (const char c : text) {
    const int v = HexDigit(c);
    if (v < 0) {
      return std::nullopt;
    }
    mag[digit / 2] = static_cast<std::uint8_t>(mag[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
    ++digit;
  }
  return Int(std::move(mag));
}

Bytes Int::ToBytes() const {
  const auto first = std::find_if(mag_.begin(), mag_.end(), [](std::uint8_t b) { return b != 0; });
  return Bytes(first, mag_.end());
}

std::size_t Int::BitLen() const {
  const auto first = std::find_if(mag_.begin(), mag_.end(), [](std::uint8_t b) { return b != 0; });
  if (first == mag_.end()) {
    return 0;
  }
  std::size_t bits = static_cast<std::size_t>(mag_.end() - first) * 8;
  for (std::uint8_t top = *first; (top & 0x80) == 0; top = static_cast<std::uint8_t>(top << 1)) {
    --bits;
  }
  return bits;
}

bool Int::IsZero() const {
  std::uint8_t acc = 0;
  for (const std::uint8_t b : mag_) {
    acc |= b;
  }
  return acc == 0;
}

int Cmp(const Int& a, const Int& b) {
  // Walk both numbers over the longer length from the most significant
  // byte, remembering only the first difference, with no data-dependent
  // branch.
  const std::size_t n = std::max(a.mag_.size(), b.mag_.size());
  const std::size_t pad_a = n - a.mag_.size();
  const std::size_t pad_b = n - b.mag_.size();
  unsigned gt = 0;
  unsigned lt = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned x = i < pad_a ? 0u : a.mag_[i - pad_a];
    const unsigned y = i < pad_b ? 0u : b.mag_[i - pad_b];
    const unsigned decided = gt | lt;
    gt |= ((y - x) >> 8) & 1u & ~decided;  // x > y
    lt |= ((x - y) >> 8) & 1u & ~decided;  // x < y
  }
  return static_cast<int>(gt) - static_cast<int>(lt);
}

void ReadBits(const Int& v, std::span<std::uint8_t> buf) {
  const ByteView mag = v.raw();
  const std::size_t n = std::min(buf.size(), mag.size());
  std::fill(buf.begin(), buf.end() - static_cast<std::ptrdiff_t>(n), std::uint8_t{0});
  if (n > 0) {
    std::memcpy(buf.data() + (buf.size() - n), mag.data() + (mag.size() - n), n);
  }
}

Bytes PaddedBigBytes(const Int& v, std::size_t w) {
  if (v.BitLen() / 8 >= w) {
    return v.ToBytes();
  }
  Bytes out(w);
  ReadBits(v, out);
  return out;
}

}  // namespace parvelin::math

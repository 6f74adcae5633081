// Remainder and addition of big unsigned integers in plain C++, for builds
// without OpenSSL (Windows). The numbers seen here are scalars and
// coordinates of a few hundred bits, so schoolbook methods are plenty.
//
// Both run in time that depends only on the stored lengths of their
// operands, never on their values: a private scalar may pass through Mod.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "base/secret.h"
#include "parvelin/big.h"

namespace parvelin::math {
namespace {

using Limb = std::uint32_t;
using Wide = std::uint64_t;
constexpr unsigned kLimbBits = 32;

// A number as little-endian 32-bit limbs, in a secret buffer: wiped when
// dropped.
class Limbs {
 public:
  explicit Limbs(std::size_t n) : v_(n) {}
  // The big-endian bytes `be` in `n` limbs; n must hold them.
  Limbs(ByteView be, std::size_t n) : v_(n) {
    for (std::size_t i = 0; i < be.size(); ++i) {
      const std::size_t bit = 8 * (be.size() - 1 - i);
      v_[bit / kLimbBits] |= static_cast<Limb>(be[i]) << (bit % kLimbBits);
    }
  }

  std::size_t size() const { return v_.size(); }
  Limb& operator[](std::size_t i) { return v_[i]; }
  Limb operator[](std::size_t i) const { return v_[i]; }

  // The lowest `bytes` bytes, big-endian.
  Int ToInt(std::size_t bytes) const {
    SecretBuffer<> be(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
      const std::size_t bit = 8 * (bytes - 1 - i);
      be[i] = static_cast<std::uint8_t>(v_[bit / kLimbBits] >> (bit % kLimbBits));
    }
    return Int::FromBytes(be.view());
  }

 private:
  SecretBuffer<Limb> v_;
};

std::size_t LimbsFor(std::size_t bytes) { return (bytes + sizeof(Limb) - 1) / sizeof(Limb); }

}  // namespace

// Binary long division keeping only the remainder: for each bit of a, from
// the top, r = 2r + bit, then r −= m when r ≥ m. With r < m before each
// step, 2r + 1 < 2m, so r needs one limb more than m. The subtraction is
// always computed and kept or dropped by a mask.
Int Mod(const Int& a, const Int& m) {
  if (m.IsZero()) {
    std::abort();  // division by zero: a caller bug
  }
  const ByteView a_bytes = a.raw();
  const ByteView m_bytes = m.raw();
  const std::size_t n = LimbsFor(m_bytes.size()) + 1;
  const Limbs mod(m_bytes, n);
  Limbs r(n);
  Limbs diff(n);
  for (std::size_t i = 0; i < a_bytes.size() * 8; ++i) {
    const std::size_t byte = i / 8;
    const Limb bit = (a_bytes[byte] >> (7 - i % 8)) & 1u;
    Limb carry = bit;
    for (std::size_t j = 0; j < n; ++j) {
      const Limb next = r[j] >> (kLimbBits - 1);
      r[j] = (r[j] << 1) | carry;
      carry = next;
    }
    Limb borrow = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const Wide d = static_cast<Wide>(r[j]) - mod[j] - borrow;
      diff[j] = static_cast<Limb>(d);
      borrow = static_cast<Limb>(d >> 63);  // 1 when the limb went below zero
    }
    const Limb keep_diff = borrow - 1;  // all ones when r ≥ m
    for (std::size_t j = 0; j < n; ++j) {
      r[j] = (diff[j] & keep_diff) | (r[j] & ~keep_diff);
    }
  }
  return r.ToInt(std::max<std::size_t>(m_bytes.size(), 1));
}

Int Add(const Int& a, const Int& b) {
  const ByteView x = a.raw();
  const ByteView y = b.raw();
  const std::size_t len = std::max(x.size(), y.size()) + 1;
  const std::size_t n = LimbsFor(len);
  const Limbs lx(x, n);
  const Limbs ly(y, n);
  Limbs sum(n);
  Limb carry = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const Wide s = static_cast<Wide>(lx[j]) + ly[j] + carry;
    sum[j] = static_cast<Limb>(s);
    carry = static_cast<Limb>(s >> kLimbBits);
  }
  return sum.ToInt(len);
}

}  // namespace parvelin::math

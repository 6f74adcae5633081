// Big unsigned integers for private scalars and point coordinates, and the
// two conversions the key codec builds on: PaddedBigBytes and ReadBits.
// Nothing here fails on valid input: every function returns a new value that
// the caller owns, and none keeps a reference to its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "parvelin/bytes.h"

namespace parvelin::math {

// A non-negative integer of any size, held as big-endian magnitude bytes.
//
// The bytes are kept exactly as given, leading zeros included, so that
// building an Int from a secret 32-byte scalar takes no branch on its value;
// IsZero, Cmp and ReadBits run in time that depends only on the stored
// lengths. Every Int wipes its storage when it is destroyed or reassigned.
class Int {
 public:
  Int() = default;
  Int(const Int& other);
  Int(Int&& other) noexcept;
  Int& operator=(const Int& other);
  Int& operator=(Int&& other) noexcept;
  ~Int();

  // The number the big-endian bytes spell; leading zero bytes are allowed.
  static Int FromBytes(ByteView big_endian);
  static Int FromUint64(std::uint64_t v);
  // Parses base-16 text (digits in either case, no prefix, not empty);
  // nothing for any other text.
  static std::optional<Int> FromHex(std::string_view text);

  // The shortest big-endian bytes: empty for zero.
  Bytes ToBytes() const;
  // The stored magnitude, leading zeros included.
  ByteView raw() const { return mag_; }
  // Number of significant bits; 0 for zero.
  std::size_t BitLen() const;
  bool IsZero() const;

  // -1, 0 or +1 as a is below, equal to or above b.
  friend int Cmp(const Int& a, const Int& b);
  friend bool operator==(const Int& a, const Int& b) { return Cmp(a, b) == 0; }

 private:
  explicit Int(Bytes mag) : mag_(std::move(mag)) {}
  void Wipe();

  Bytes mag_;
};

// a mod m. m must not be zero: a zero m ends the process (std::abort).
// Running out of memory throws std::bad_alloc here and in Add, as it does
// everywhere in C++.
Int Mod(const Int& a, const Int& m);
// a + b.
Int Add(const Int& a, const Int& b);

// Writes v's magnitude big-endian into buf, aligned to its end; leading
// bytes of buf not reached by v are zeroed. If buf is too short the most
// significant bytes are dropped.
void ReadBits(const Int& v, std::span<std::uint8_t> buf);

// v as big-endian bytes, left-padded with zeros to w bytes. A value whose
// bit length needs w bytes or more comes back in its shortest form, which
// may be longer than w: nothing is cut.
Bytes PaddedBigBytes(const Int& v, std::size_t w);

}  // namespace parvelin::math

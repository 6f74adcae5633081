// Big unsigned integers: comparison, arithmetic and the byte conversions.
#include <gtest/gtest.h>

#include "parvelin/big.h"
#include "support/data.h"

namespace parvelin::math {
namespace {

using parvelin::testing::kN;
using parvelin::testing::kNMinus1;

// Checks unsigned integers of any length, where FromBytes may store leading zero bytes that must
// never affect a result. H turns the hex of the tables into values; it dereferences the parse
// result unchecked, so its input must be valid hex. Arithmetic answers are compared as values, and
// conversions as exact bytes, since there the length matters.
Int H(std::string_view hex) { return *Int::FromHex(hex); }

TEST(BigInt, ComparesByValueWhateverTheStoredLength) {
  // Stored zeros must not make a number look longer: 00 80 is above 7f by its value, not by its
  // two bytes, and 00 00 01 equals 1.
  const struct {
    Int a, b;
    int want;
  } cases[] = {
      {Int(), Int(), 0},
      {Int(), Int::FromBytes(Bytes{0, 0, 0}), 0},
      {Int::FromBytes(Bytes{0, 0, 1}), H("1"), 0},
      {H("ff"), H("0100"), -1},
      {H("0100"), H("ff"), 1},
      {Int::FromBytes(Bytes{0, 0x80}), H("7f"), 1},
      {H(kN), H(kNMinus1), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a.ToBytes()) + " vs " + ::testing::PrintToString(c.b.ToBytes()));
    EXPECT_EQ(Cmp(c.a, c.b), c.want);
    // Swapping the operands must turn the sign, which runs each unequal pair through both
    // directions.
    EXPECT_EQ(Cmp(c.b, c.a), -c.want);
  }
}

TEST(BigInt, ParsesHexAndGivesShortestBytes) {
  // Zero gives no bytes at all, not a single 00. An odd digit count is read as if a 0 stood in
  // front, so abc becomes 0a bc.
  EXPECT_EQ(H("0").ToBytes(), Bytes{});
  EXPECT_EQ(H("00ff").ToBytes(), Bytes{0xff});
  EXPECT_EQ(H("abc").ToBytes(), (Bytes{0x0a, 0xbc}));
  EXPECT_EQ(H("ABC"), H("abc"));
  EXPECT_FALSE(Int::FromHex(""));
  EXPECT_FALSE(Int::FromHex("0x1"));
  EXPECT_FALSE(Int::FromHex("12 "));
  EXPECT_EQ(Int::FromUint64(0x0102).ToBytes(), (Bytes{1, 2}));
}

TEST(BigInt, BitLenAndZero) {
  EXPECT_EQ(Int().BitLen(), 0u);
  EXPECT_EQ(Int::FromBytes(Bytes{0, 0}).BitLen(), 0u);
  EXPECT_TRUE(Int::FromBytes(Bytes{0, 0}).IsZero());
  EXPECT_EQ(H("1").BitLen(), 1u);
  EXPECT_EQ(H("80").BitLen(), 8u);
  // 00 01 00 is 256, which needs nine bits; the stored zero in front adds none.
  EXPECT_EQ(Int::FromBytes(Bytes{0, 1, 0}).BitLen(), 9u);
  EXPECT_FALSE(H("1").IsZero());
}

TEST(BigInt, ModAndAdd) {
  const Int n1 = H(kNMinus1);
  // (2^320 − 1) mod (n − 1), computed independently.
  const Int r = Int::FromBytes(Bytes(40, 0xff));
  // With c = 2^256 - (n - 1), which ends in bec0, 2^320 - 1 leaves 2^64 * c - 1. That is c less
  // one, ending in bebf, followed by sixteen f's, and it is already below n - 1.
  EXPECT_EQ(Mod(r, n1), H("14551231950b75fc4402da1732fc9bebfffffffffffffffff"));
  EXPECT_EQ(Mod(H("7"), H("3")), H("1"));
  EXPECT_EQ(Mod(H("6"), H("3")), Int());
  EXPECT_EQ(Add(H("ff"), H("1")), H("100"));
  EXPECT_EQ(Add(Int(), Int()), Int());
}

// Remainders around the group order n and the field prime p, of scalars
// up to 64 bytes and moduli from 1 to 33 bytes; computed independently
// (Python's integers).
TEST(BigInt, ModMatchesIndependentAnswers) {
  const std::string& n = kN;
  const std::string p = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f";
  // The rows sit at the edges of reduction: a value just below, at and just above the modulus, one
  // twice its length, a modulus of one, which leaves zero, and a modulus wider than 32 bytes.
  const struct {
    const char* name;
    std::string a, m, want;
  } cases[] = {
      {"n mod n", n, n, "0"},
      {"n-1 mod n", kNMinus1, n, kNMinus1},
      {"n+1 mod n", "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142", n, "1"},
      {"2^256-1 mod n", std::string(64, 'f'), n, "14551231950b75fc4402da1732fc9bebe"},
      {"2^512-1 mod n", std::string(128, 'f'), n, "9d671cd581c69bc5e697f5e45bcd07c6741496c20e7cf878896cf21467d7d13f"},
      {"64-byte scalar mod n",
       "c0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ffeec0ff"
       "eec0ffeec0ffeec0ffeeab",
       n, "66bdf01274bfcac4fbaf6b262956aa919ddec17f0cbe682e93cb6694af01046d"},
      {"2^256 mod p", "1" + std::string(64, '0'), p, "1000003d1"},
      {"small mod large", "5", n, "5"},
      {"zero mod n", "0", n, "0"},
      {"one-byte modulus", "100000000000000000000000000000000000000000000003039", "fb", "2f"},
      {"modulus of one", n, "1", "0"},
      {"33-byte modulus", "1000000000000000000000000000000000000000000000000000000000000000000000000007",
       "10000000000000000000000000000000000000000000000000000000000000001",
       "fffffffffffffffffffffffffffffffffffffffffffffffffffff00000000008"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Mod(H(c.a.c_str()), H(c.m.c_str())), H(c.want.c_str()));
  }
  // Leading zero bytes, stored, change nothing.
  EXPECT_EQ(Mod(Int::FromBytes(Bytes{0, 0, 0, 0, 0, 7}), Int::FromBytes(Bytes{0, 0, 3})), H("1"));
  // Forty stored zero bytes are still zero, though longer than the modulus.
  EXPECT_EQ(Mod(Int::FromBytes(Bytes(40, 0)), H("7")), Int());
}

TEST(BigInt, AddCarriesThroughEveryByte) {
  // A carry may have to run beyond the shorter number and add a new top byte, as in ffffffff + 1.
  const struct {
    const char* a;
    const char* b;
    const char* want;
  } cases[] = {
      {"ffffffff", "1", "100000000"},
      {"1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "10000000000000000000000000000000000000000000000000000000000000000"},
      {kN.c_str(), kN.c_str(), "1fffffffffffffffffffffffffffffffd755db9cd5e9140777fa4bd19a06c8282"},
      {"0", "abc", "abc"},
      {"123456789abcdef", "0", "123456789abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " + " + c.b);
    EXPECT_EQ(Add(H(c.a), H(c.b)), H(c.want));
    // The swapped sum puts the shorter number on the other side, so the carry is tried past the
    // end of either operand.
    EXPECT_EQ(Add(H(c.b), H(c.a)), H(c.want));
  }
}

TEST(PaddedBigBytes, PadsToWidthAndNeverCuts) {
  // The width is a minimum: 010203 at width 2 keeps its three bytes, so a caller that needs an
  // exact length must bound the value first. Stored zeros do not count, and 00 00 00 00 00 09 at
  // width 2 gives 00 09.
  const struct {
    const char* name;
    Int v;
    std::size_t w;
    Bytes want;
  } cases[] = {
      {"zero", Int(), 32, Bytes(32, 0)},
      {"one", H("1"), 4, Bytes{0, 0, 0, 1}},
      {"exact width", H("01020304"), 4, Bytes{1, 2, 3, 4}},
      {"stored with leading zeros", Int::FromBytes(Bytes{0, 0, 0, 0, 0, 9}), 2, Bytes{0, 9}},
      {"longer than width", H("010203"), 2, Bytes{1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PaddedBigBytes(c.v, c.w), c.want);
  }
  Bytes v33(33, 0x11);
  EXPECT_EQ(PaddedBigBytes(Int::FromBytes(v33), 32), v33);
}

TEST(ReadBits, RightAlignsAndDropsHighBytes) {
  Bytes buf(4, 0);
  ReadBits(H("0102"), buf);
  EXPECT_EQ(buf, (Bytes{0, 0, 1, 2}));
  Bytes short_buf(2, 0);
  // Unlike PaddedBigBytes, the buffer's size is final here: 010203 into two bytes keeps the low 02
  // 03 and loses 01 without a sign.
  ReadBits(H("010203"), short_buf);
  EXPECT_EQ(short_buf, (Bytes{2, 3}));
  Bytes empty;
  // Nothing is compared; the call only has to cope with a buffer that has no room for any byte.
  ReadBits(H("1"), empty);
}

}  // namespace
}  // namespace parvelin::math

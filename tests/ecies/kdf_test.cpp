// The concatenation KDF and its block counter.
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "crypto/ecies/internal.h"
#include "testdata.h"

namespace parvelin::ecies {
namespace {

using parvelin::testing::Hex;
using parvelin::testing::Json;
using parvelin::testing::kSha256Abc;
using parvelin::testing::kSha256Empty;
using parvelin::testing::LoadTestData;
using parvelin::testing::Text;
using parvelin::testing::Unhex;

TEST(ConcatKDF, KnownAnswersLeaveTheHashStateEmpty) {
  const Json file = LoadTestData("concat_kdf_sha256_test.json");
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(file.at("tests").empty());
  for (const Json& t : file.at("tests")) {
    SCOPED_TRACE(Text(t, "comment"));
    primitives::Sha256 hash;
    const Bytes s1 = Unhex(t, "s1");
    auto k = concatKDF(hash, Unhex(t, "z"), s1, t.at("kdLen").get<std::size_t>());
    ASSERT_TRUE(k) << k.error().text();
    EXPECT_EQ(Hex(*k), Text(t, "out"));
    // The caller goes on with the same state, which must hash afresh.
    hash.Write(AsBytes("abc"));
    EXPECT_EQ(Hex(hash.Sum()), kSha256Abc);
  }
}

TEST(ConcatKDF, AbsentAndEmptySharedInfoAgree) {
  const Bytes z(32, 0x5a);
  // The array gives a real address with length zero, so this view differs from the default one in
  // its pointer alone.
  const std::uint8_t none[1] = {0};
  const Bytes other = Unhex("00");
  primitives::Sha256 hash;
  const Bytes absent = *concatKDF(hash, z, ByteView{}, 32);
  const Bytes empty = *concatKDF(hash, z, ByteView(none, std::size_t{0}), 32);
  const Bytes zero_byte = *concatKDF(hash, z, other, 32);
  EXPECT_EQ(absent, empty);
  // A single zero byte is data and enters the hash, so it must not count as absent.
  EXPECT_NE(absent, zero_byte);
}

TEST(ConcatKDF, NumbersBlocksWithABigEndianCounter) {
  // Block 256 must be hashed with counter 00 00 01 00.
  const Bytes z = Unhex("0102030405");
  const Bytes s1 = Unhex("aabb");
  primitives::Sha256 hash;
  // This asks for 8192 bytes, or 256 whole SHA-256 digests, so the last block is the first whose
  // number no longer fits in one counter byte.
  auto k = concatKDF(hash, z, s1, 256 * 32);
  ASSERT_TRUE(k);
  for (const std::uint32_t block : {1u, 2u, 255u, 256u}) {
    SCOPED_TRACE(block);
    primitives::Sha256 h;
    const std::array<std::uint8_t, 4> ctr = {static_cast<std::uint8_t>(block >> 24),
                                             static_cast<std::uint8_t>(block >> 16),
                                             static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
    h.Write(ctr);
    h.Write(z);
    h.Write(s1);
    const auto want = h.Sum();
    // Blocks are numbered from 1, so block 1 is compared at offset 0 and block 256 at 32 * 255 =
    // 8160.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), k->begin() + 32 * (block - 1)));
  }
}

TEST(ConcatKDF, RefusesMoreBlocksThanTheCounterCountsBeforeHashing) {
  const std::uint64_t longest = std::uint64_t{big2To32M1} * 32;
  // Where size_t cannot hold a larger request, most + 1 below could wrap to a small length that is
  // perfectly valid.
  if (longest >= std::numeric_limits<std::size_t>::max()) {
    GTEST_SKIP() << "a 32-bit size_t cannot ask for more key data than the counter counts";
  }
  const auto most = static_cast<std::size_t>(longest);
  // The first two lengths both need one block beyond the limit. The largest size_t also catches
  // rounding up by addition, since adding 31 to it would wrap round to 30.
  for (const std::size_t kd_len : {most + 1, most + 32, std::numeric_limits<std::size_t>::max()}) {
    SCOPED_TRACE(kd_len);
    primitives::Sha256 hash;
    auto k = concatKDF(hash, Bytes(32, 1), {}, kd_len);
    ASSERT_FALSE(k);
    EXPECT_TRUE(k.error() == ErrKeyDataTooLong);
    // The digest of no input shows that the refusal came before anything was written to the hash.
    EXPECT_EQ(Hex(hash.Sum()), kSha256Empty);
  }
}

TEST(IncCounter, CarriesTowardsTheFirstByte) {
  const struct {
    std::string from, to;
  } cases[] = {
      {"00000001", "00000002"}, {"000000ff", "00000100"}, {"0000ffff", "00010000"},
      {"00ffffff", "01000000"}, {"01fffffe", "01ffffff"}, {"ffffffff", "00000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    Bytes ctr = Unhex(c.from);
    // For 000000ff the last byte wraps to 00 and carries one into its neighbour, giving 00000100.
    // From ffffffff the carry runs off the first byte and the counter returns to zero, so callers
    // must limit the number of blocks themselves.
    incCounter(std::span<std::uint8_t, 4>(ctr.data(), 4));
    EXPECT_EQ(Hex(ctr), c.to);
  }
}

}  // namespace
}  // namespace parvelin::ecies

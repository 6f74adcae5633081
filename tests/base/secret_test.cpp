// The secret buffer: what it keeps, and that what it lets go is wiped.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "base/secret.h"

namespace parvelin {
namespace {

// Checks SecretBuffer by looking at its memory directly: a test keeps the address from data(),
// changes the buffer, then reads the old storage for zeros or compares addresses to see whether it
// was reused or handed over. The helper fills the buffer with 1 to n, so in these small buffers no
// element starts as zero and a zero found later shows an overwrite.
SecretBuffer<> Counting(std::size_t n) {
  SecretBuffer<> b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<std::uint8_t>(i + 1);
  }
  return b;
}

TEST(SecretBuffer, ShrinkingWipesTheValuesCutOffAndGrowingAddsZeros) {
  SecretBuffer<> b = Counting(8);
  const std::uint8_t* const storage = b.data();
  b.resize(3);
  // Fatal, because the loop below reads through the old pointer, which would dangle had resize
  // moved the values.
  ASSERT_EQ(b.data(), storage);  // within its capacity: the same storage
  for (std::size_t i = 3; i < 8; ++i) {
    EXPECT_EQ(storage[i], 0) << i;
  }
  // Growing back over the same storage would show 4, 5 and 6 again if they had survived the cut.
  b.resize(6);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.end()), (std::vector<std::uint8_t>{1, 2, 3, 0, 0, 0}));
  b.clear();
  EXPECT_TRUE(b.empty());
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(storage[i], 0) << i;
  }
}

TEST(SecretBuffer, GrowingPastItsCapacityKeepsTheValues) {
  SecretBuffer<> b = Counting(4);
  b.resize(5);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.end()), (std::vector<std::uint8_t>{1, 2, 3, 4, 0}));
  b.reserve(64);
  EXPECT_GE(b.capacity(), 64u);
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.end()), (std::vector<std::uint8_t>{1, 2, 3, 4, 0}));
}

TEST(SecretBuffer, AMoveTakesTheStorageAndLeavesNothingBehind) {
  SecretBuffer<> a = Counting(4);
  const std::uint8_t* const storage = a.data();
  SecretBuffer<> b(std::move(a));
  EXPECT_EQ(b.data(), storage);
  EXPECT_EQ(b.size(), 4u);
  EXPECT_TRUE(a.empty());  // the moved-from state is what is tested
  EXPECT_EQ(a.data(), nullptr);

  // c owns storage already, so this assignment has to replace a buffer, not just fill an empty
  // one.
  SecretBuffer<> c = Counting(2);
  c = std::move(b);
  EXPECT_EQ(c.data(), storage);
  EXPECT_EQ(c.size(), 4u);
  EXPECT_TRUE(b.empty());
}

TEST(SecretBuffer, TakeSecretWipesAndEmptiesTheSource) {
  std::vector<std::uint8_t> source{9, 8, 7};
  const std::uint8_t* const storage = source.data();
  const SecretBuffer<> taken = TakeSecret(source);
  EXPECT_EQ(std::vector<std::uint8_t>(taken.begin(), taken.end()), (std::vector<std::uint8_t>{9, 8, 7}));
  EXPECT_TRUE(source.empty());
  ASSERT_EQ(source.data(), storage);  // clear keeps the storage, now zero
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(storage[i], 0) << i;
  }
}

TEST(SecretBuffer, HoldsTextAndWiderValues) {
  // Going through string_view leaves out the literal's closing NUL, so three characters are
  // stored.
  const SecretBuffer<char> text(std::span<const char>(std::string_view("key")));
  EXPECT_EQ(text.text(), "key");
  SecretBuffer<std::uint32_t> limbs(3);
  limbs[2] = 0xdeadbeef;
  limbs.resize(1);
  limbs.resize(3);
  EXPECT_EQ(limbs[2], 0u);
}

}  // namespace
}  // namespace parvelin

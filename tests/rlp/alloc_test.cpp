// A declared length is checked against what is left before anything is
// allocated for it. This file replaces the global allocation functions to
// watch the largest request a decode makes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "rlp_test_util.h"

namespace {

thread_local bool watching = false;
thread_local std::size_t largest = 0;

void* Allocate(std::size_t n) {
  if (watching && n > largest) {
    largest = n;
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) {
    std::abort();
  }
  return p;
}

// The largest single allocation `f` makes on this thread.
template <class F>
std::size_t LargestAllocation(F&& f) {
  largest = 0;
  watching = true;
  f();
  watching = false;
  return largest;
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace parvelin::rlp::testing {
namespace {

constexpr std::size_t kSmall = 4096;

TEST(Allocation, HugeDeclaredLengthsFailBeforeAnythingIsReserved) {
  const struct {
    const char* name;
    Bytes in;
    const Error* want;
  } cases[] = {
      {"2^64-1 byte string, 9 bytes in all", Unhex("BF FF FF FF FF FF FF FF FF"), &ErrValueTooLarge},
      {"2^64-1 byte list", Unhex("FF FF FF FF FF FF FF FF FF"), &ErrValueTooLarge},
      {"2^64-1 byte string inside a list", Unhex("C9 BF FF FF FF FF FF FF FF FF"), &ErrElemTooLarge},
      {"2^63 byte Data", Unhex("CA 80 BF 80 00 00 00 00 00 00 00"), &ErrElemTooLarge},
      {"1 MiB name in 6 bytes", Unhex("C5 BA 10 00 00 80"), &ErrElemTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> err;
    std::unique_ptr<Named> place;
    const std::size_t big = LargestAllocation([&] { err = DecodeBytes(c.in, &place); });
    EXPECT_TRUE(FailsWith(err, *c.want)) << ErrText(err);
    EXPECT_LT(big, kSmall);

    BytesReader r(c.in);
    Stream s(&r, 0);
    Result<Bytes> b = Bytes{};
    EXPECT_LT(LargestAllocation([&] { b = s.Bytes(); }), kSmall);
    EXPECT_FALSE(b);
  }
}

// Without a known length only the source's end stops a lying header; the
// bytes are then taken as they arrive, never reserved up front.
TEST(Allocation, UnlimitedSourcesGrowOnlyWithTheInput) {
  class Unsized final : public ByteReader {
   public:
    explicit Unsized(ByteView data) : inner_(data) {}
    Result<std::uint8_t> ReadByte() override { return inner_.ReadByte(); }
    Result<void> ReadFull(std::span<std::uint8_t> out) override { return inner_.ReadFull(out); }

   private:
    BytesReader inner_;
  };
  const Bytes in = Cat({Unhex("BF FF FF FF FF FF FF FF FF"), Fill(100, 1)});
  Unsized r(in);
  Stream s(&r, 0);
  Result<Bytes> b = Bytes{};
  EXPECT_LE(LargestAllocation([&] { b = s.Bytes(); }), std::size_t{64} * 1024);
  EXPECT_TRUE(FailsWith(b, ErrUnexpectedEOF));
}

TEST(Allocation, DataIsAllocatedOnceAtItsSize) {
  const Bytes data(100000, 0x42);
  const Named rec{"a", data};
  const Bytes enc = *EncodeToBytes(rec);
  std::unique_ptr<Named> back;
  Result<void> decoded;
  EXPECT_EQ(LargestAllocation([&] { decoded = DecodeBytes(enc, &back); }), data.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(back->Data, data);
  Result<Bytes> again = Bytes{};
  // Encoding: the buffer (pooled, already grown above) and the exact output.
  EXPECT_EQ(LargestAllocation([&] { again = EncodeToBytes(rec); }), enc.size());
  EXPECT_EQ(again->capacity(), enc.size());
}

}  // namespace
}  // namespace parvelin::rlp::testing

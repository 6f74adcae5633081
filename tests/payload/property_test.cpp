// Properties over many generated payload records: they round-trip, the
// prefix agrees with the encoding, accepted input is canonical, and scanning
// a head agrees with decoding the whole plaintext whatever bytes follow the
// head.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>

#include "payload/payload_test_util.h"

namespace parvelin::payload::testing {
namespace {

// DecodeBytes and ScanParvelinHead agree on `plain`, and the scan's answer
// holds for any plaintext of that length that starts with the head it used.
void ExpectScanAgrees(const Bytes& plain, Gen& gen) {
  const Decoded d = DecodeParvelin(plain);
  std::uint64_t used = 0;
  auto scanned = ScanAll(plain, &used);
  if (d.err) {
    ASSERT_TRUE(std::holds_alternative<ParvelinLayout>(scanned)) << std::get<Error>(scanned).text();
    const auto& l = std::get<ParvelinLayout>(scanned);
    EXPECT_EQ(l.Filename, B(d.rec->Filename));
    ASSERT_LE(l.data_offset + l.data_len, plain.size());
    EXPECT_EQ(Bytes(plain.begin() + static_cast<std::ptrdiff_t>(l.data_offset),
                    plain.begin() + static_cast<std::ptrdiff_t>(l.data_offset + l.data_len)),
              d.rec->Data);
  } else {
    ASSERT_TRUE(std::holds_alternative<Error>(scanned)) << "decode failed with " << d.err.error().text();
    const Error& got = std::get<Error>(scanned);
    EXPECT_EQ(got.text(), d.err.error().text());
    if (d.err.error().As<decodeError>() == nullptr) {
      EXPECT_TRUE(got == d.err.error()) << "fixed errors keep their identity: " << got.text();
    }
  }

  Bytes other = plain;
  for (std::size_t i = static_cast<std::size_t>(used); i < other.size(); ++i) {
    other[i] = gen.Byte();
  }
  const Decoded o = DecodeParvelin(other);
  EXPECT_EQ(bool(o.err), bool(d.err)) << ErrText(o.err) << " vs " << ErrText(d.err);
  if (!o.err && !d.err) {
    EXPECT_EQ(o.err.error().text(), d.err.error().text());
  } else if (o.err && d.err) {
    EXPECT_EQ(o.rec->Filename, d.rec->Filename);
  }
}

TEST(Properties, RandomRecordsRoundTrip) {
  Gen gen(0x5EED0001);
  for (int i = 0; i < 1500; ++i) {
    const Parvelin rec = RandomRecord(gen);
    SCOPED_TRACE(::testing::PrintToString(rec));
    auto enc = EncodeToBytes(rec);
    ASSERT_TRUE(enc);
    const Decoded d = DecodeParvelin(*enc);
    ASSERT_TRUE(d.err) << d.err.error().text();
    ASSERT_EQ(*d.rec, rec);
    const std::uint8_t single = rec.Data.size() == 1 ? rec.Data[0] : 0;
    ASSERT_EQ(Cat({EncodeParvelinPrefix(AsBytes(rec.Filename), rec.Data.size(), single), rec.Data}), *enc);
    ExpectScanAgrees(*enc, gen);
  }
}

TEST(Properties, AcceptedInputIsCanonicalAndScanAgrees) {
  Gen gen(0x5EED0002);
  int accepted = 0, rejected = 0;
  for (int i = 0; i < 400; ++i) {
    const Bytes base = *EncodeToBytes(RandomRecord(gen));
    for (int m = 0; m < 15; ++m) {
      const Bytes in = gen.Mutate(base);
      SCOPED_TRACE(::testing::PrintToString(Bytes(in.begin(), in.begin() + std::min<std::ptrdiff_t>(in.size(), 12))));
      const Decoded d = DecodeParvelin(in);
      if (d.err) {
        ++accepted;
        ASSERT_EQ(*EncodeToBytes(*d.rec), in) << "accepted input must be the record's only encoding";
      } else {
        ++rejected;
      }
      ExpectScanAgrees(in, gen);
    }
  }
  // Short random strings, mostly starting like a list.
  for (int i = 0; i < 4000; ++i) {
    Bytes in = gen.Some(gen.Below(12));
    if (!in.empty() && gen.Below(4) != 0) {
      in[0] = static_cast<std::uint8_t>(0xC0 + gen.Below(12));
    }
    SCOPED_TRACE(::testing::PrintToString(in));
    const Decoded d = DecodeParvelin(in);
    if (d.err) {
      ++accepted;
      ASSERT_EQ(*EncodeToBytes(*d.rec), in);
    } else {
      ++rejected;
    }
    ExpectScanAgrees(in, gen);
  }
  // Both sides of the line were exercised.
  EXPECT_GT(accepted, 200);
  EXPECT_GT(rejected, 2000);
}

}  // namespace
}  // namespace parvelin::payload::testing

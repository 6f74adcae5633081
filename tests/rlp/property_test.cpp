// Properties over many generated inputs: records round-trip, accepted input
// is canonical (re-encodes to itself), and scanning a head agrees with
// decoding the whole plaintext whatever bytes follow the head.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rlp_test_util.h"

namespace parvelin::rlp::testing {
namespace {

class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t Below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Below(256)); }
  Bytes Some(std::size_t n) {
    Bytes b(n);
    for (auto& x : b) {
      x = Byte();
    }
    return b;
  }

  // Mostly short, often right at a header boundary, now and then large.
  std::size_t Length() {
    static constexpr std::size_t kEdges[] = {0, 1, 1, 1, 2, 54, 55, 56, 57, 255, 256, 257, 65535, 65536};
    switch (Below(4)) {
      case 0:
        return kEdges[Below(std::size(kEdges))];
      case 1:
        return Below(1200);
      default:
        return Below(70);
    }
  }

  // One byte strings split evenly across the 0x80 line.
  Bytes Data() {
    Bytes b = Some(Length());
    if (b.size() == 1 && Below(2) == 0) {
      b[0] &= 0x7F;
    }
    return b;
  }

  Parvelin Record() {
    const Bytes name = Data();
    return P(std::string(name.begin(), name.end()), Data());
  }

  Node Tree(int depth) {
    Node n{Byte(), {}};
    if (depth > 0) {
      for (std::uint64_t i = Below(5); i > 0; --i) {
        n.Kids.push_back(Tree(depth - 1));
      }
    }
    return n;
  }

  // One random edit of a valid encoding.
  Bytes Mutate(Bytes b) {
    const std::size_t at = b.empty() ? 0 : Below(b.size());
    switch (Below(7)) {
      case 0:
        if (!b.empty()) {
          b[at] ^= static_cast<std::uint8_t>(1u << Below(8));
        }
        break;
      case 1:
        if (!b.empty()) {
          b[at] = Byte();
        }
        break;
      case 2:
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), Byte());
        break;
      case 3:
        if (!b.empty()) {
          b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
        }
        break;
      case 4:
        b.resize(b.empty() ? 0 : Below(b.size()));
        break;
      case 5: {
        const Bytes more = Some(1 + Below(3));
        b.insert(b.end(), more.begin(), more.end());
        break;
      }
      default:  // a header byte: one of the first few
        if (!b.empty()) {
          b[Below(std::min<std::size_t>(b.size(), 4))] = static_cast<std::uint8_t>(0x78 + Below(0x88));
        }
        break;
    }
    return b;
  }

 private:
  std::mt19937_64 rng_;
};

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
    const Parvelin rec = gen.Record();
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
  for (int i = 0; i < 300; ++i) {
    const Node tree = gen.Tree(4);
    auto enc = EncodeToBytes(tree);
    std::unique_ptr<Node> back;
    ASSERT_TRUE(DecodeBytes(*enc, &back));
    ASSERT_EQ(*back, tree);
  }
}

TEST(Properties, AcceptedInputIsCanonicalAndScanAgrees) {
  Gen gen(0x5EED0002);
  int accepted = 0, rejected = 0;
  for (int i = 0; i < 400; ++i) {
    const Bytes base = *EncodeToBytes(gen.Record());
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

  // Trees: every accepted mutation re-encodes to itself.
  for (int i = 0; i < 300; ++i) {
    const Bytes base = *EncodeToBytes(gen.Tree(3));
    const Bytes in = gen.Mutate(base);
    std::unique_ptr<Node> back;
    const auto r = DecodeBytes(in, &back);
    if (r) {
      ASSERT_EQ(*EncodeToBytes(*back), in);
    } else if (!FailsWith(r, ErrMoreThanOneValue)) {
      ASSERT_EQ(back, nullptr) << r.error().text();
    }
  }
}

}  // namespace
}  // namespace parvelin::rlp::testing

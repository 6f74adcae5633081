// Properties over many generated inputs: records round-trip, and accepted
// input is canonical (re-encodes to itself).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rlp_test_util.h"

namespace parvelin::rlp::testing {
namespace {

TEST(Properties, RandomRecordsRoundTrip) {
  Gen gen(0x5EED0001);
  for (int i = 0; i < 1500; ++i) {
    const Bytes name = gen.Data();
    const Named rec{std::string(name.begin(), name.end()), gen.Data()};
    auto enc = EncodeToBytes(rec);
    ASSERT_TRUE(enc);
    std::unique_ptr<Named> back;
    ASSERT_TRUE(DecodeBytes(*enc, &back));
    ASSERT_EQ(*back, rec);
  }
  for (int i = 0; i < 300; ++i) {
    const Node tree = gen.Tree(4);
    auto enc = EncodeToBytes(tree);
    std::unique_ptr<Node> back;
    ASSERT_TRUE(DecodeBytes(*enc, &back));
    ASSERT_EQ(*back, tree);
  }
}

// Every accepted mutation of a valid encoding re-encodes to itself, and a
// rejected one leaves the place empty.
TEST(Properties, AcceptedInputIsCanonical) {
  Gen gen(0x5EED0002);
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

// Many threads encoding and decoding different records at once, including
// the first use of types no other test binds. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "rlp_test_util.h"

namespace parvelin::rlp::testing {
namespace {

// Bound for the first time inside the threads below.
struct Leaf {
  std::uint32_t N = 0;
  Bytes Blob;
  static RecordDesc RLPDescription() { return {"main.Leaf", {Field<&Leaf::N>("N"), Field<&Leaf::Blob>("Blob")}}; }
  friend bool operator==(const Leaf&, const Leaf&) = default;
};
// Holds itself through Subtrees, so the binding of Tree refers to Tree while it is being made.
struct Tree {
  std::string Name;
  std::vector<Leaf> Leaves;
  std::vector<Tree> Subtrees;
  static RecordDesc RLPDescription() {
    return {"main.Tree",
            {Field<&Tree::Name>("Name"), Field<&Tree::Leaves>("Leaves"), Field<&Tree::Subtrees>("Subtrees")}};
  }
  friend bool operator==(const Tree&, const Tree&) = default;
};
// Its option is unknown, so binding it fails, and each thread must get the same error however the
// first uses interleave.
struct BadTag {
  std::string A;
  static RecordDesc RLPDescription() { return {"main.BadTag", {Field<&BadTag::A>("A", "bogus")}}; }
};

// Contents of many sizes, some beyond the encoder's copy-free threshold.
Named NamedFor(int thread, int round) {
  const std::size_t len = static_cast<std::size_t>((thread * 7919 + round * 104729) % 3000);
  // Every 17th round adds 70000 bytes: thread 1 in round 0 gets 7919 % 3000 = 1919, so 71919 in
  // all.
  Bytes data(round % 17 == 0 ? 70000 + len : len);
  for (std::size_t i = 0; i < data.size(); ++i) {
    // The bytes depend on thread and round, so contents mixed up between threads would not compare
    // equal.
    data[i] = static_cast<std::uint8_t>(thread * 31 + round + i);
  }
  return Named{std::to_string(thread) + "-" + std::to_string(round), std::move(data)};
}

Tree TreeFor(int thread, int round) {
  Tree t{std::to_string(thread), {}, {}};
  // Round 3 gives three leaves with blobs of 0, 20 and 40 bytes and three subtrees of one leaf
  // each; rounds divisible by 5 give empty lists.
  for (int i = 0; i < round % 5; ++i) {
    t.Leaves.push_back(Leaf{static_cast<std::uint32_t>(thread * 1000 + i), Bytes(static_cast<std::size_t>(i * 20), 1)});
    t.Subtrees.push_back(Tree{std::to_string(i), {Leaf{static_cast<std::uint32_t>(round), {}}}, {}});
  }
  return t;
}

TEST(Concurrency, ThreadsEncodeAndDecodeDifferentRecordsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  // The threads only count mismatches here, and the one assertion follows once RunAtOnce has
  // returned.
  std::atomic<int> wrong{0};
  RunAtOnce(kThreads, [&](int t) {
    for (int i = 0; i < kRounds; ++i) {
      const Named rec = NamedFor(t, i);
      auto enc = EncodeToBytes(rec);
      std::unique_ptr<Named> back;
      // The order matters: enc is dereferenced only if encoding succeeded, and back only if
      // decoding did.
      if (!enc || !DecodeBytes(*enc, &back) || *back != rec) {
        ++wrong;
      }

      const Tree tree = TreeFor(t, i);
      auto tenc = EncodeToBytes(tree);
      std::unique_ptr<Tree> tback;
      if (!tenc || !DecodeBytes(*tenc, &tback) || *tback != tree) {
        ++wrong;
      }

      auto bad = EncodeToBytes(BadTag{});
      if (bad || bad.error().text() != "rlp: unknown struct tag \"bogus\" on main.BadTag.A") {
        ++wrong;
      }
      std::unique_ptr<Named> broken;
      // Named has two fields and the list holds three empty strings, so the decoder must refuse
      // the third.
      auto r = DecodeBytes(Unhex("C3 80 80 80"), &broken);
      if (r || r.error().text() != "rlp: input list has too many elements for main.Named") {
        ++wrong;
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace parvelin::rlp::testing

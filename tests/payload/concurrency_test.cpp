// Many threads encoding, decoding and scanning different payload records at
// once. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <variant>

#include "payload/payload_test_util.h"

namespace parvelin::payload::testing {
namespace {

// Derives name and Data from thread and round alone, so a repeated call rebuilds the same record.
// Thread 3, round 2 is named "3-2" and holds (23757 + 209458) % 3000 = 2215 bytes.
Parvelin RecordFor(int thread, int round) {
  const std::size_t len = static_cast<std::size_t>((thread * 7919 + round * 104729) % 3000);
  // Rounds 0, 17, 34 and so on add 70000 bytes. That is past 65535, so the Data header needs three
  // length bytes.
  Bytes data(round % 17 == 0 ? 70000 + len : len);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(thread * 31 + round + i);
  }
  std::string name = std::to_string(thread);
  name += '-';
  name += std::to_string(round);
  return P(std::move(name), std::move(data));
}

TEST(Concurrency, ThreadsEncodeDecodeAndScanDifferentRecordsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  std::atomic<int> wrong{0};
  RunAtOnce(kThreads, [&](int t) {
    for (int i = 0; i < kRounds; ++i) {
      const Parvelin rec = RecordFor(t, i);
      auto enc = EncodeToBytes(rec);
      const Decoded d = enc ? DecodeParvelin(*enc) : Decoded{Error("encode failed"), nullptr};
      // A true err means success, so rec is dereferenced only once the decode is known to have
      // worked.
      if (!d.err || *d.rec != rec) {
        ++wrong;
      }
      const std::uint8_t single = rec.Data.size() == 1 ? rec.Data[0] : 0;
      auto scanned = ScanParvelinHead(*enc, enc->size());
      const auto* layout = std::get_if<ParvelinLayout>(&scanned);
      // The prefix ends where Data begins, so its size must equal the scanned data_offset.
      if (layout == nullptr || layout->data_len != rec.Data.size() ||
          EncodeParvelinPrefix(AsBytes(rec.Filename), rec.Data.size(), single).size() != layout->data_offset) {
        ++wrong;
      }
      // Three empty strings in one list, one too many: the failing path runs on the threads as
      // well.
      const Decoded broken = DecodeParvelin(Unhex("C3 80 80 80"));
      if (broken.err || broken.err.error().text() != "rlp: input list has too many elements for main.Parvelin") {
        ++wrong;
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace parvelin::payload::testing

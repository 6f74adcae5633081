// The MAC worker: chunks in order on either thread, and a failure on the
// worker's thread handed to the caller instead of ending the process.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "cli/pipeline.h"

namespace parvelin::cli {
namespace {

TEST(ChunkWorker, AnExceptionOnEitherThreadReachesTheCaller) {
  const std::uint8_t bytes[4] = {0, 1, 2, 3};
  for (const bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "threaded" : "on the caller's thread");
    std::vector<std::uint8_t> seen;
    bool thrown = false;
    try {
      ChunkWorker worker(
          [&seen](ByteView chunk) {
            if (chunk[0] == 2) {
              throw std::bad_alloc();
            }
            seen.push_back(chunk[0]);
          },
          threaded);
      for (const std::uint8_t& b : bytes) {
        (void)worker.Submit({&b, 1});
      }
      worker.WaitAll();
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{0, 1}));  // in order, and nothing after the failure
  }
}

TEST(ChunkWorker, WaitReportsAFailureAfterTheChunkItWaitsFor) {
  const std::uint8_t bytes[3] = {0, 1, 2};
  ChunkWorker worker(
      [](ByteView chunk) {
        if (chunk[0] == 1) {
          throw std::bad_alloc();
        }
      },
      true);
  const std::uint64_t first = worker.Submit({&bytes[0], 1});
  worker.Wait(first);
  (void)worker.Submit({&bytes[1], 1});
  EXPECT_THROW(worker.WaitAll(), std::bad_alloc);
  EXPECT_THROW((void)worker.Submit({&bytes[2], 1}), std::bad_alloc);
}

}  // namespace
}  // namespace parvelin::cli

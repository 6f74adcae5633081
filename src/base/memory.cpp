// The memory reserve and the out-of-memory exception.
#include "base/memory.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace parvelin {
namespace {

// Enough for an exception object, the message and the write that prints it.
constexpr std::size_t kReserveSize = 64 * 1024;

std::atomic<void*> reserve{nullptr};

void ReleaseReserve() { std::free(reserve.exchange(nullptr)); }

// Called by operator new when an allocation fails: instead of trying again
// (which could succeed with the reserve and leave none for the next
// failure), give the reserve back and report the failure.
void OnAllocationFailure() {
  ReleaseReserve();
  throw std::bad_alloc();
}

}  // namespace

bool KeepMemoryReserve() {
  void* const block = std::malloc(kReserveSize);
  if (block == nullptr) {
    return false;
  }
  std::free(reserve.exchange(block));
  std::set_new_handler(OnAllocationFailure);
  return true;
}

void ThrowOutOfMemory() {
  ReleaseReserve();
  throw std::bad_alloc();
}

}  // namespace parvelin

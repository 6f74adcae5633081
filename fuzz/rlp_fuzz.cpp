// Fuzzes the RLP decoder on the payload record.
// Oracles: it never crashes; an accepted input re-encodes to the very same
// bytes; a rejected one gives one of the codec's messages and leaves the
// target empty (except for trailing bytes); and no allocation made while
// decoding is much larger than the input itself.
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "parvelin/payload.h"
#include "parvelin/rlp.h"

using parvelin::payload::Parvelin;

namespace {

std::atomic<std::size_t> g_largest{0};
std::atomic<bool> g_watching{false};

void OnMalloc(const volatile void*, std::size_t size) {
  if (g_watching.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
  }
}
void OnFree(const volatile void*) {}

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const parvelin::ByteView input(data, size);
  std::unique_ptr<Parvelin> record;
  g_largest = 0;
  g_watching = true;
  auto r = parvelin::rlp::DecodeBytes(input, &record);
  g_watching = false;
  // The decoder's own state (a pooled stream, its list stack) is small;
  // what it allocates for the input is bounded by the input.
  if (g_largest > size + 4096) {
    std::abort();
  }
  if (r) {
    auto again = parvelin::rlp::EncodeToBytes(*record);
    if (!again || *again != parvelin::Bytes(input.begin(), input.end())) {
      std::abort();
    }
    return 0;
  }
  const std::string& text = r.error().text();
  if (!StartsWith(text, "rlp: ") && text != "EOF") {
    std::abort();
  }
  const bool trailing = r.error() == parvelin::rlp::ErrMoreThanOneValue;
  if (trailing != (record != nullptr)) {
    std::abort();
  }
  return 0;
}

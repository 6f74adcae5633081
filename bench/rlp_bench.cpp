// Encoding and decoding the payload record with 1 KiB and 64 MiB of Data,
// next to memcpy of the same 64 MiB. Both must reach at least half of
// memcpy's throughput at 64 MiB. Decoding copies each Data byte once;
// encoding copies short contents twice (into the buffer, then into the
// output) and long ones once, straight into the output, so at 64 MiB both
// run close to memcpy.
//
// The codec returns new byte strings, and freeing a 64 MiB block normally
// hands its pages back to the system, so the next one is faulted in page by
// page. On a virtual machine that can cost more than the copies themselves
// and measures the host, not the codec. The benchmark therefore asks the
// allocator to keep freed blocks for reuse; set PARVELIN_BENCH_SYSTEM_MALLOC=1
// to measure with the allocator's defaults instead. BM_CopyToNewBytes shows
// what a fresh byte string of that size costs either way.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "parvelin/payload.h"
#include "parvelin/rlp.h"

namespace {

using parvelin::Bytes;
using parvelin::payload::Parvelin;

Bytes Payload(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<std::uint8_t>(i * 131 + 7);
  }
  return b;
}

void BM_Memcpy(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Bytes src = Payload(n);
  Bytes dst(n, 1);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_CopyToNewBytes(benchmark::State& state) {
  const Bytes src = Payload(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Bytes copy(src.begin(), src.end());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_EncodeToBytes(benchmark::State& state) {
  const Parvelin rec{"a.txt", Payload(static_cast<std::size_t>(state.range(0)))};
  for (auto _ : state) {
    auto enc = parvelin::rlp::EncodeToBytes(rec);
    if (!enc) {
      state.SkipWithError(enc.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(enc->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_DecodeBytes(benchmark::State& state) {
  const Bytes enc = *parvelin::rlp::EncodeToBytes(Parvelin{"a.txt", Payload(static_cast<std::size_t>(state.range(0)))});
  for (auto _ : state) {
    std::unique_ptr<Parvelin> rec;
    if (auto r = parvelin::rlp::DecodeBytes(enc, &rec); !r) {
      state.SkipWithError(r.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(rec->Data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

constexpr std::int64_t k1KiB = 1 << 10;
constexpr std::int64_t k64MiB = std::int64_t{64} << 20;

BENCHMARK(BM_Memcpy)->Arg(k64MiB);
BENCHMARK(BM_CopyToNewBytes)->Arg(k64MiB);
BENCHMARK(BM_EncodeToBytes)->Arg(k1KiB)->Arg(k64MiB);
BENCHMARK(BM_DecodeBytes)->Arg(k1KiB)->Arg(k64MiB);

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  if (std::getenv("PARVELIN_BENCH_SYSTEM_MALLOC") == nullptr) {
    // Serve large blocks from the heap and keep freed memory there.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

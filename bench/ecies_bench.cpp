// Throughput of Encrypt and Decrypt at 1 KiB, 1 MiB and 64 MiB, with single
// passes of SHA-256, HMAC-SHA-256 and AES-128-CTR over the same 64 MiB for
// comparison: a message costs one MAC pass and one CTR pass, and the MAC
// pass, bounded by SHA-256, is the floor.
//
// Each Encrypt and Decrypt returns a new buffer of the message's size. By
// default the allocator is told to keep freed memory, so that every
// iteration measures the envelope's work in steady state. With
// --fresh_memory it is left as it is, and each 64 MiB result comes from
// fresh pages whose first touch the kernel must fault in: a cost of the
// machine (large on some virtual machines), not of the envelope.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "parvelin/crypto.h"
#include "parvelin/ecies.h"
#include "primitives/primitives.h"

namespace parvelin::ecies {
namespace {

constexpr std::int64_t kKiB = 1 << 10;
constexpr std::int64_t kMiB = 1 << 20;

const PrivateKey& Recipient() {
  static const PrivateKey key = [] {
    auto k = GenerateKey(SystemRandom(), crypto::S256(), nullptr);
    if (!k) {
      std::abort();
    }
    return *std::move(k);
  }();
  return key;
}

Bytes Plaintext(std::int64_t n) {
  Bytes m(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < m.size(); ++i) {
    m[i] = static_cast<std::uint8_t>(i * 131 + 7);
  }
  return m;
}

void BM_Encrypt(benchmark::State& state) {
  const Bytes m = Plaintext(state.range(0));
  for (auto _ : state) {
    auto ct = Encrypt(SystemRandom(), Recipient().PublicKey, m);
    if (!ct) {
      state.SkipWithError(ct.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(ct->data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Encrypt)->Arg(kKiB)->Arg(kMiB)->Arg(64 * kMiB)->Unit(benchmark::kMicrosecond);

void BM_Decrypt(benchmark::State& state) {
  const auto ct = Encrypt(SystemRandom(), Recipient().PublicKey, Plaintext(state.range(0)));
  if (!ct) {
    state.SkipWithError(ct.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto m = Recipient().Decrypt(*ct);
    if (!m) {
      state.SkipWithError(m.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(m->data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Decrypt)->Arg(kKiB)->Arg(kMiB)->Arg(64 * kMiB)->Unit(benchmark::kMicrosecond);

// The reference: one SHA-256 pass over the same buffer.
void BM_Sha256(benchmark::State& state) {
  const Bytes m = Plaintext(state.range(0));
  primitives::Sha256 h;
  for (auto _ : state) {
    h.Write(m);
    benchmark::DoNotOptimize(h.Sum());
    h.Reset();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(64 * kMiB)->Unit(benchmark::kMicrosecond);

void BM_HmacSha256(benchmark::State& state) {
  const Bytes m = Plaintext(state.range(0));
  const Bytes key(32, 1);
  for (auto _ : state) {
    primitives::HmacSha256 mac(key);
    mac.Write(m);
    benchmark::DoNotOptimize(mac.Finish());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HmacSha256)->Arg(64 * kMiB)->Unit(benchmark::kMicrosecond);

void BM_Aes128Ctr(benchmark::State& state) {
  Bytes m = Plaintext(state.range(0));
  auto ctr = primitives::Aes128Ctr::New(Bytes(16, 1));
  if (!ctr) {
    state.SkipWithError(ctr.error().text().c_str());
    return;
  }
  const Bytes iv(16, 2);
  for (auto _ : state) {
    ctr->Start(primitives::Aes128Ctr::Block(iv.data(), 16));
    ctr->Apply(m, m);
    benchmark::DoNotOptimize(m.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Aes128Ctr)->Arg(64 * kMiB)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace parvelin::ecies

int main(int argc, char** argv) {
  bool fresh_memory = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fresh_memory") == 0) {
      fresh_memory = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
#if defined(__GLIBC__)
  if (!fresh_memory) {
    // Serve even 64 MiB from the heap and never give it back, as glibc
    // already does on its own for blocks up to 32 MiB.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
#endif
  benchmark::AddCustomContext("memory", fresh_memory ? "fresh pages per result" : "reused");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

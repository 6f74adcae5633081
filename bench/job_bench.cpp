// The job engine as a front end drives it, on one thread: a 64 MiB record
// sealed and opened in 1 MiB spans (the tool's chunk), beside one SHA-256
// pass over the same bytes. The engine adds only its bookkeeping to the
// envelope's two passes; the tool moves the MAC pass to a second thread.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "job/job.h"
#include "job/keys.h"
#include "primitives/primitives.h"

namespace parvelin::job {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kSize = 64 * kMiB;

const ecies::PrivateKey& Recipient() {
  static const ecies::PrivateKey key = [] {
    auto k = ReadPrivateKey("2f0cd9d6a2d7e6e75e4ad6bba8f0bf5bd2a5b0f0e9f1c3a5d7b9e1f3a5c7e9f1");
    if (!k) {
      std::abort();
    }
    return *std::move(k);
  }();
  return key;
}

Bytes Data() {
  Bytes m(kSize);
  for (std::size_t i = 0; i < m.size(); ++i) {
    m[i] = static_cast<std::uint8_t>(i * 131 + 7);
  }
  return m;
}

// The message of a record of kSize bytes, sealed span by span as the tool
// does it: each span read into one buffer (here copied), encrypted there in
// place, authenticated, and handed on (here kept in `out` when it is given).
void Seal(const Bytes& data, Bytes* out) {
  auto sealer = Sealer::Begin(SystemRandom(), Recipient().PublicKey, AsBytes("data.bin"), data.size());
  if (!sealer) {
    std::abort();
  }
  if (out != nullptr) {
    out->assign(sealer->Head().begin(), sealer->Head().end());
  }
  Bytes span(kMiB);
  for (std::size_t at = 0; at < data.size(); at += kMiB) {
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + kMiB),
              span.begin());
    sealer->Encrypt(span, span);
    sealer->Authenticate(span);
    if (out != nullptr) {
      out->insert(out->end(), span.begin(), span.end());
    }
  }
  auto tag = sealer->Finish();
  if (!tag) {
    std::abort();
  }
  if (out != nullptr) {
    out->insert(out->end(), tag->begin(), tag->end());
  }
}

void BM_Seal(benchmark::State& state) {
  const Bytes data = Data();
  for (auto _ : state) {
    Seal(data, nullptr);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Seal)->Unit(benchmark::kMillisecond);

void BM_Open(benchmark::State& state) {
  Bytes msg;
  Seal(Data(), &msg);
  const std::size_t head = Opener::HeadSize(Recipient());
  Bytes buf(Opener::kHeld + kMiB);
  Bytes plain(Opener::kHeld + kMiB);
  for (auto _ : state) {
    auto opener = Opener::Begin(Recipient(), ByteView(msg).first(head), msg.size(), {});
    if (!opener) {
      std::abort();
    }
    std::uint64_t data = 0;
    for (std::size_t at = head; at < msg.size(); at += kMiB) {
      const std::size_t n = std::min(kMiB, msg.size() - at);
      std::copy(msg.begin() + static_cast<std::ptrdiff_t>(at), msg.begin() + static_cast<std::ptrdiff_t>(at + n),
                buf.begin() + Opener::kHeld);
      const std::span<std::uint8_t> span = opener->Push(std::span(buf).first(Opener::kHeld + n));
      opener->Authenticate(span);
      data += opener->Decrypt(span, std::span(plain).first(span.size())).size;
    }
    if (!opener->Finish() || data != kSize) {
      std::abort();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

void BM_Sha256(benchmark::State& state) {
  const Bytes data = Data();
  for (auto _ : state) {
    primitives::Sha256 sha;
    sha.Write(data);
    benchmark::DoNotOptimize(sha.Sum());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace parvelin::job

BENCHMARK_MAIN();

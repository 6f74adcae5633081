// The page's key derivation: Argon2id in a WebAssembly module of its own.
// The worker makes this module's memory for one derivation, sized for its
// m KiB, and drops the module and its memory after it, so that the main
// module keeps its fixed 16 MiB and the page holds no more than it needs,
// for no longer than it takes.
//
// The worker puts the passphrase and the salt at pv_kdf_io(), calls
// pv_kdf(), and takes the key from the same place; every byte of the
// passphrase and the key is wiped before the module is dropped.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "base/wipe.h"
#include "job/protected.h"
#include "primitives/protect.h"

namespace {

constexpr std::size_t kMaxPassphrase = parvelin::job::kPassphraseMax;

// The passphrase, then the salt; the key is written over the passphrase's
// first bytes.
alignas(16) std::uint8_t io[kMaxPassphrase + parvelin::primitives::kArgon2SaltSize];

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE std::uint8_t* pv_kdf_io() { return io; }
EMSCRIPTEN_KEEPALIVE std::size_t pv_kdf_max() { return kMaxPassphrase; }

// The key of the passphrase in io's first n bytes, with the salt at
// io + pv_kdf_max(), by Argon2id with m_kib KiB and t passes, at io; the
// passphrase is wiped. Returns 0; 1 when the memory cannot be had in this
// module's memory; 2 for settings out of bounds (the caller checks them
// first) or a passphrase too long.
EMSCRIPTEN_KEEPALIVE int pv_kdf(std::size_t n, std::uint32_t m_kib, std::uint32_t t) {
  using namespace parvelin;
  if (n > kMaxPassphrase) {
    Wipe(io, sizeof io);
    return 2;
  }
  std::uint8_t key[primitives::kArgon2KeySize];
  const auto salt = std::span(io).subspan<kMaxPassphrase, primitives::kArgon2SaltSize>();
  auto r = primitives::Argon2id(ByteView(io, n), salt, {m_kib, t}, key);
  Wipe(io, sizeof io);
  if (!r) {
    Wipe(key, sizeof key);
    return r.error() == primitives::ErrKdfMemory ? 1 : 2;
  }
  std::copy(std::begin(key), std::end(key), io);
  Wipe(key, sizeof key);
  return 0;
}

// Wipes the key, once the worker has taken it.
EMSCRIPTEN_KEEPALIVE void pv_kdf_wipe() { parvelin::Wipe(io, sizeof io); }

}  // extern "C"

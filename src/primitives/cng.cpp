// The symmetric primitives over Windows CNG (bcrypt.dll).
//
// Every state owns the memory of its CNG object (hash or key), so that the
// object, which holds the HMAC key's pads or the AES key schedule, is wiped
// when the state is dropped.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "base/memory.h"
#include "base/secret.h"
#include "primitives/primitives.h"

namespace parvelin::primitives {
namespace {

// A CNG call on an object made for a fixed algorithm fails only when memory
// runs out, which is reported as operator new reports it, or when the
// system lacks the algorithm, which leaves no way to go on. Either way a
// wrong digest or keystream never comes out.
void Check(NTSTATUS status) {
  if (status == static_cast<NTSTATUS>(STATUS_NO_MEMORY)) {
    ThrowOutOfMemory();
  }
  if (!BCRYPT_SUCCESS(status)) {
    std::abort();
  }
}

// An algorithm provider, opened once and kept for the life of the process.
class Provider {
 public:
  // `chaining`, for a block cipher, is the mode its calls apply.
  Provider(const wchar_t* algorithm, ULONG flags, const wchar_t* chaining = nullptr) {
    Check(BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, flags));
    if (chaining != nullptr) {
      const std::size_t bytes = (std::wcslen(chaining) + 1) * sizeof(wchar_t);
      Check(BCryptSetProperty(handle_, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(chaining)),
                              static_cast<ULONG>(bytes), 0));
    }
    DWORD size = 0;
    ULONG got = 0;
    Check(BCryptGetProperty(handle_, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&size), sizeof size, &got, 0));
    object_size_ = size;
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  BCRYPT_ALG_HANDLE handle() const { return handle_; }
  // The memory one hash or key object of this algorithm needs.
  std::size_t object_size() const { return object_size_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
  std::size_t object_size_ = 0;
};

const Provider& Sha256Provider() {
  static const Provider provider(BCRYPT_SHA256_ALGORITHM, 0);
  return provider;
}

const Provider& HmacSha256Provider() {
  static const Provider provider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return provider;
}

// AES in ECB mode: the CTR keystream is the encryption of counter blocks.
const Provider& AesEcbProvider() {
  static const Provider provider(BCRYPT_AES_ALGORITHM, 0, BCRYPT_CHAIN_MODE_ECB);
  return provider;
}

// A hash object (plain or keyed) in memory of its own.
class Hash {
 public:
  // A plain hash.
  explicit Hash(const Provider& provider) : memory_(provider.object_size()) {
    Check(BCryptCreateHash(provider.handle(), &handle_, memory_.data(), static_cast<ULONG>(memory_.size()), nullptr, 0,
                           0));
  }
  // A MAC keyed with `key`, for a provider opened for HMAC.
  Hash(const Provider& provider, ByteView key) : memory_(provider.object_size()) {
    // An empty key still takes a valid pointer.
    static UCHAR no_key = 0;
    const PUCHAR secret = key.empty() ? &no_key : const_cast<PUCHAR>(key.data());
    Check(BCryptCreateHash(provider.handle(), &handle_, memory_.data(), static_cast<ULONG>(memory_.size()), secret,
                           static_cast<ULONG>(key.size()), 0));
  }
  // A copy of `other`'s state, to finish without ending the original.
  Hash(const Hash& other, const Provider& provider) : memory_(provider.object_size()) {
    Check(BCryptDuplicateHash(other.handle_, &handle_, memory_.data(), static_cast<ULONG>(memory_.size()), 0));
  }
  ~Hash() {
    if (handle_ != nullptr) {
      BCryptDestroyHash(handle_);
    }
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  void Write(ByteView data) {
    // CNG takes lengths as ULONG; longer inputs go through in pieces.
    constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
    while (!data.empty()) {
      const std::size_t n = std::min(data.size(), kMaxPiece);
      Check(BCryptHashData(handle_, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(n), 0));
      data = data.subspan(n);
    }
  }

  // Ends the hash: no more calls afterwards.
  std::array<std::uint8_t, Sha256::kSize> Finish() {
    std::array<std::uint8_t, Sha256::kSize> out{};
    Check(BCryptFinishHash(handle_, out.data(), static_cast<ULONG>(out.size()), 0));
    return out;
  }

 private:
  SecretBuffer<UCHAR> memory_;  // the object's; outlives the handle: declared first, destroyed last
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

}  // namespace

// ---- SHA-256 ----

struct Sha256::State {
  std::unique_ptr<Hash> hash;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { state_->hash = std::make_unique<Hash>(Sha256Provider()); }

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Write(ByteView data) { state_->hash->Write(data); }

Sha256::Digest Sha256::Sum() const {
  // Finishing ends a hash object, so finish a copy.
  Hash copy(*state_->hash, Sha256Provider());
  return copy.Finish();
}

void Sha256::Reset() {
  state_->hash.reset();
  state_->hash = std::make_unique<Hash>(Sha256Provider());
}

// ---- HMAC-SHA-256 ----

struct HmacSha256::State {
  std::unique_ptr<Hash> hash;
};

HmacSha256::HmacSha256(ByteView key) : state_(std::make_unique<State>()) {
  state_->hash = std::make_unique<Hash>(HmacSha256Provider(), key);
}

HmacSha256::~HmacSha256() = default;
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;

void HmacSha256::Write(ByteView data) { state_->hash->Write(data); }

HmacSha256::Tag HmacSha256::Finish() {
  const Tag out = state_->hash->Finish();
  state_.reset();  // destroys the object and wipes its memory, key pads included
  return out;
}

// ---- AES-128-CTR ----

namespace {

// Counter blocks encrypted per CNG call: one call makes up to 64 KiB of
// keystream.
constexpr std::size_t kBatchBlocks = 4096;

}  // namespace

struct Aes128Ctr::State {
  explicit State(std::size_t object_size) : key_memory(object_size) {}
  ~State() {
    if (key != nullptr) {
      BCryptDestroyKey(key);
    }
  }

  // Fills `stream` with the keystream of the next `count` counter blocks
  // (NIST SP 800-38A, 6.5): the blocks are laid out in `blocks`, the whole
  // 16-byte counter growing by one from each to the next, and encrypted
  // with AES in ECB mode in one call.
  void Refill(std::size_t count) {
    // Within the capacity reserved at the start: no keystream is left
    // behind in memory freed by a reallocation.
    blocks.resize(count * kBlockSize);
    stream.resize(count * kBlockSize);
    for (std::size_t b = 0; b < count; ++b) {
      std::copy(counter.begin(), counter.end(), blocks.begin() + static_cast<std::ptrdiff_t>(b * kBlockSize));
      // The counter is one big-endian number of 128 bits: carry through all
      // 16 bytes, wrapping to zero after 2^128 − 1.
      for (std::size_t i = kBlockSize; i-- > 0;) {
        if (++counter[i] != 0) {
          break;
        }
      }
    }
    ULONG written = 0;
    Check(BCryptEncrypt(key, blocks.data(), static_cast<ULONG>(blocks.size()), nullptr, nullptr, 0, stream.data(),
                        static_cast<ULONG>(stream.size()), &written, 0));
    if (written != stream.size()) {
      std::abort();
    }
    used = 0;
  }

  SecretBuffer<UCHAR> key_memory;  // the key object's; outlives the key handle
  BCRYPT_KEY_HANDLE key = nullptr;
  SecretBuffer<> counter{kBlockSize};
  SecretBuffer<> blocks;  // counter blocks of the last batch
  SecretBuffer<> stream;  // their keystream
  std::size_t used = 0;   // keystream bytes of `stream` spent
  bool started = false;
};

Aes128Ctr::Aes128Ctr(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<Aes128Ctr> Aes128Ctr::New(ByteView key) {
  if (key.size() != kKeySize) {
    return Error("aes-128: key is " + std::to_string(key.size()) + " bytes, not 16");
  }
  const Provider& aes = AesEcbProvider();
  auto state = std::make_unique<State>(aes.object_size());
  state->blocks.reserve(kBatchBlocks * kBlockSize);
  state->stream.reserve(kBatchBlocks * kBlockSize);
  Check(BCryptGenerateSymmetricKey(aes.handle(), &state->key, state->key_memory.data(),
                                   static_cast<ULONG>(state->key_memory.size()), const_cast<PUCHAR>(key.data()),
                                   static_cast<ULONG>(key.size()), 0));
  return Aes128Ctr(std::move(state));
}

Aes128Ctr::~Aes128Ctr() = default;
Aes128Ctr::Aes128Ctr(Aes128Ctr&&) noexcept = default;
Aes128Ctr& Aes128Ctr::operator=(Aes128Ctr&&) noexcept = default;

void Aes128Ctr::Start(Block iv) {
  std::copy(iv.begin(), iv.end(), state_->counter.begin());
  state_->stream.clear();
  state_->used = 0;
  state_->started = true;
}

void Aes128Ctr::Apply(ByteView in, std::span<std::uint8_t> out) {
  if (!state_->started || out.size() != in.size()) {
    std::abort();  // a caller bug: no keystream yet, or nowhere to put it
  }
  State& s = *state_;
  for (std::size_t done = 0; done < in.size();) {
    if (s.used == s.stream.size()) {
      // No more blocks than this call still needs: keystream made ahead
      // would be dropped by the next Start.
      const std::size_t need = (in.size() - done + kBlockSize - 1) / kBlockSize;
      s.Refill(std::min(need, kBatchBlocks));
    }
    const std::size_t n = std::min(in.size() - done, s.stream.size() - s.used);
    for (std::size_t i = 0; i < n; ++i) {
      out[done + i] = static_cast<std::uint8_t>(in[done + i] ^ s.stream[s.used + i]);
    }
    s.used += n;
    done += n;
  }
}

// ---- comparison ----

bool ConstantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) {
    return false;
  }
  // CNG offers no comparison: accumulate the differences of every byte, and
  // read the sum through a volatile so that no early exit is compiled in.
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
  }
  const volatile std::uint8_t result = diff;
  return result == 0;
}

}  // namespace parvelin::primitives

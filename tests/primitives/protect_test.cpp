// Argon2id and ChaCha20-Poly1305 against known answers from other
// implementations (tests/data/protected/SOURCES.md), their refusals, and
// the guarded buffer's wiping.
#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "primitives/protect.h"
#include "support/data.h"
#include "support/json.h"

namespace parvelin::primitives {
namespace {

using parvelin::testing::Hex;
using parvelin::testing::Unhex;
using Json = nlohmann::json;

// Checks Argon2id and ChaCha20-Poly1305 against JSON vectors, then feeds them settings and inputs
// they must refuse, and ends with the wiping of SecureBuffer. Load reads a vector file from the
// directory PARVELIN_PROTECTED_TEST_DATA names, and Fixed turns its hex fields into the fixed-size
// arrays the primitives take. Where a refusal must leave zeros, the output is first filled with
// 0xee, so a zero seen afterwards was written by the call.
Json Load(const std::string& name) {
  return parvelin::testing::LoadJson(std::string(PARVELIN_PROTECTED_TEST_DATA) + "/" + name);
}

// A wrong length in the vector is reported without stopping, because gtest's ASSERT macros cannot
// be used in a function that returns a value. The copy takes the shorter of the two lengths, so
// short input ends in zeros and long input is cut.
template <std::size_t N>
std::array<std::uint8_t, N> Fixed(const std::string& hex) {
  const Bytes b = Unhex(hex);
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(b.size(), N) << hex;
  std::copy_n(b.begin(), std::min(b.size(), N), out.begin());
  return out;
}

TEST(Argon2id, KnownAnswersWithOneLane) {
  const Json data = Load("argon2id_test.json");
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(data["tests"].empty());
  for (const Json& c : data["tests"]) {
    SCOPED_TRACE(c["comment"].get<std::string>());
    const Bytes passphrase = Unhex(c["passphrase"].get<std::string>());
    const auto salt = Fixed<kArgon2SaltSize>(c["salt"]);
    std::array<std::uint8_t, kArgon2KeySize> key{};
    // m is the memory in KiB and t the number of passes, in the order Argon2Settings takes them.
    const Argon2Settings settings{c["m"].get<std::uint32_t>(), c["t"].get<std::uint32_t>()};
    ASSERT_TRUE(Argon2id(passphrase, salt, settings, key));
    EXPECT_EQ(Hex(key), c["key"].get<std::string>());
  }
}

TEST(Argon2id, RefusesSettingsOutOfBoundsAndLeavesTheKeyZero) {
  const std::array<std::uint8_t, kArgon2SaltSize> salt{};
  const struct {
    const char* name;
    Argon2Settings settings;
  } cases[] = {
      {"m below 8 KiB", {7, 1}},
      {"m above 1 GiB", {1024 * 1024 + 1, 1}},
      {"no pass", {8, 0}},
      {"more than 20 passes", {8, 21}},
  };
  // Each case is one step outside a single bound while the other setting stays valid, so only the
  // bound it names can cause the refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, kArgon2KeySize> key;
    // The array starts non-zero, so the zeros compared below show that the refused call cleared
    // it.
    key.fill(0xee);
    const auto r = Argon2id(AsBytes("pw"), salt, c.settings, key);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error() == ErrKdfSettings) << r.error().text();
    EXPECT_EQ(key, (std::array<std::uint8_t, kArgon2KeySize>{}));
  }
}

#if defined(__linux__)
// With less address space than the derivation asks for, the memory is
// refused as an error, not as the end of the process.
TEST(Argon2id, MemoryThatCannotBeHadIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's own allocations need the address space this test takes away";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's own allocations need the address space this test takes away";
#endif
#endif
  // The limit is set in a child because it applies to a whole process and would starve the tests
  // that follow.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // This is 512 MiB for both the soft and the hard limit, half of the 1 GiB (1024 * 1024 KiB)
    // asked for below.
    const rlimit limit{512u << 20, 512u << 20};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
      ::_exit(2);
    }
    const std::array<std::uint8_t, kArgon2SaltSize> salt{};
    std::array<std::uint8_t, kArgon2KeySize> key{};
    // These settings are the largest the bounds allow, so the refusal has to come from the
    // allocation and not from the settings check.
    const auto r = Argon2id(AsBytes("pw"), salt, {1024 * 1024, 1}, key);
    ::_exit(!r && r.error() == ErrKdfMemory ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child ended by a signal has no exit status, so this must hold before the status is read.
  // Status 0 is the expected error, 1 another outcome, 2 a limit that could not be set.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST(ChaCha20Poly1305, KnownAnswers) {
  const Json data = Load("chacha20poly1305_test.json");
  ASSERT_FALSE(data["tests"].empty());
  for (const Json& c : data["tests"]) {
    SCOPED_TRACE(c["comment"].get<std::string>());
    const auto key = Fixed<kAeadKeySize>(c["key"]);
    const auto nonce = Fixed<kAeadNonceSize>(c["nonce"]);
    const Bytes aad = Unhex(c["aad"].get<std::string>());
    const Bytes msg = Unhex(c["msg"].get<std::string>());
    // Open takes the ciphertext with the tag directly behind it.
    const Bytes sealed = Unhex(c["ct"].get<std::string>() + c["tag"].get<std::string>());
    const bool valid = c["result"] == "valid";

    Bytes out(sealed.size() - kAeadTagSize, 0xee);
    EXPECT_EQ(ChaCha20Poly1305Open(key, nonce, sealed, aad, out), valid);
    // A rejected message must leave only zeros in the output, two hex digits a byte, so no
    // unauthenticated plaintext remains.
    EXPECT_EQ(Hex(out), valid ? Hex(msg) : std::string(2 * out.size(), '0'));
    if (valid) {
      // Sealing is deterministic for a given key and nonce, so it must reproduce the vector byte
      // for byte.
      Bytes again(msg.size() + kAeadTagSize);
      ChaCha20Poly1305Seal(key, nonce, msg, aad, again);
      EXPECT_EQ(Hex(again), Hex(sealed));
    }
  }
}

TEST(ChaCha20Poly1305, ShorterThanATagDoesNotOpen) {
  const std::array<std::uint8_t, kAeadKeySize> key{};
  const std::array<std::uint8_t, kAeadNonceSize> nonce{};
  const Bytes sealed(kAeadTagSize - 1);
  std::span<std::uint8_t> none;
  EXPECT_FALSE(ChaCha20Poly1305Open(key, nonce, sealed, {}, none));
}

TEST(SecureBuffer, StartsZeroAndWipesWhatItCutsOff) {
  SecureBuffer b(4, 16);
  EXPECT_EQ(b.size(), 4u);
  EXPECT_EQ(b.capacity(), 16u);
  // whole() covers the capacity and not just the size: 16 bytes are 32 digits.
  EXPECT_EQ(Hex(ByteView(b.whole())), std::string(32, '0'));
  // The fill goes past the current size of 4, so growing to 10 shows ten 'Z' (0x5a) and proves
  // that growth within the capacity keeps the bytes.
  std::fill(b.whole().begin(), b.whole().end(), 0x5a);
  b.resize(10);
  EXPECT_EQ(b.text(), std::string(10, 'Z'));
  b.resize(3);
  // Bytes 3 to 15 must be zero after the cut, 13 bytes or 26 digits, including those beyond the
  // former size of 10.
  EXPECT_EQ(Hex(ByteView(b.whole())), "5a5a5a" + std::string(26, '0'));

  SecureBuffer moved = std::move(b);
  EXPECT_EQ(moved.text(), "ZZZ");
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(SecureBuffer(0).size(), 0u);
}

}  // namespace
}  // namespace parvelin::primitives

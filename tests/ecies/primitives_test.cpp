// The symmetric primitives, against published and derived known answers.
// Uses only primitives/primitives.h, so every backend runs the same tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "primitives/primitives.h"
#include "testdata.h"

namespace parvelin::primitives {
namespace {

using parvelin::testing::Hex;
using parvelin::testing::Json;
using parvelin::testing::kSha256A;
using parvelin::testing::kSha256Abc;
using parvelin::testing::kSha256Empty;
using parvelin::testing::LoadTestData;
using parvelin::testing::Text;
using parvelin::testing::Unhex;

// 56 bytes plus SHA-256's 0x80 byte and 8-byte length come to 65, one more than a block holds, so
// the padding of the third message spills into a second block.
TEST(Sha256, KnownDigests) {
  const struct {
    const char* name;
    std::string msg;
    std::string want;
  } cases[] = {
      {"empty", "", kSha256Empty},
      {"abc", "abc", kSha256Abc},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sha256 whole;
    whole.Write(AsBytes(c.msg));
    EXPECT_EQ(Hex(whole.Sum()), c.want);
    // The same message in pieces that straddle the 64-byte blocks.
    Sha256 pieces;
    // off advances by the old n before n is renewed, so the sizes run 1, 4, 13, 40, 121 and on,
    // within 1 to 997. For the 56-byte message the pieces start at 0, 1, 5 and 18, and min cuts
    // the last from 40 to 38 bytes.
    for (std::size_t off = 0, n = 1; off < c.msg.size(); off += n, n = n * 3 % 997 + 1) {
      pieces.Write(AsBytes(c.msg).subspan(off, std::min(n, c.msg.size() - off)));
    }
    EXPECT_EQ(Hex(pieces.Sum()), c.want);
  }
}

TEST(Sha256, SumLeavesTheStateAndResetEmptiesIt) {
  Sha256 h;
  EXPECT_EQ(h.Size(), 32u);
  EXPECT_EQ(h.BlockSize(), 64u);
  h.Write(AsBytes("a"));
  EXPECT_EQ(Hex(h.Sum()), kSha256A);
  // Sum must not leave its padding in the running state: were "a" already padded here, adding "bc"
  // could not give the digest of "abc".
  h.Write(AsBytes("bc"));
  EXPECT_EQ(Hex(h.Sum()), kSha256Abc);
  EXPECT_EQ(Hex(h.Sum()), kSha256Abc);
  h.Reset();
  EXPECT_EQ(Hex(h.Sum()), kSha256Empty);
  h.Write(AsBytes("abc"));
  EXPECT_EQ(Hex(h.Sum()), kSha256Abc);
}

TEST(HmacSha256, Wycheproof) {
  const Json file = LoadTestData("hmac_sha256_test.json");
  // If loading failed, file is null, Text gives "" and the test stops here, before at() would
  // throw on a value that is no object.
  ASSERT_EQ(Text(file, "algorithm"), "HMACSHA256");
  std::size_t checked = 0;
  for (const Json& group : file.at("testGroups")) {
    // tagSize counts bits. With 128, the vector's tag is compared with the first 16 bytes of the
    // computed 32.
    const auto tag_len = static_cast<std::size_t>(group.at("tagSize").get<long long>() / 8);
    for (const Json& t : group.at("tests")) {
      SCOPED_TRACE("tcId " + Text(t, "tcId") + ": " + Text(t, "comment"));
      const Bytes key = Unhex(t, "key");
      const Bytes msg = Unhex(t, "msg");
      const Bytes tag = Unhex(t, "tag");
      const bool valid = Text(t, "result") == "valid";

      HmacSha256 whole(key);
      whole.Write(msg);
      const HmacSha256::Tag got = whole.Finish();
      // Works both ways: a valid vector must match and any other must not, so an invalid tag that
      // compares equal fails the test too.
      EXPECT_EQ(ConstantTimeEqual(ByteView(got).first(tag_len), tag), valid);

      // The message in three pieces, the first and last possibly empty.
      HmacSha256 pieces(key);
      // a is at most b for every size. Ten bytes give a = 3 and b = 9, so pieces of 3, 6 and 1;
      // below 3 bytes the middle piece is the whole message.
      const std::size_t a = msg.size() / 3;
      const std::size_t b = msg.size() - a / 2;
      pieces.Write(ByteView(msg).first(a));
      pieces.Write(ByteView(msg).subspan(a, b - a));
      pieces.Write(ByteView(msg).subspan(b));
      EXPECT_EQ(pieces.Finish(), got);
      ++checked;
    }
  }
  // Without this a file with no vectors would pass, since the loops would simply not run.
  EXPECT_GT(checked, 0u);
}

TEST(HmacSha256, EmptyKeyAndMessage) {
  HmacSha256 mac(ByteView{});
  EXPECT_EQ(Hex(mac.Finish()), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// Encrypts `msg` under key and IV in one call.
Bytes Ctr(ByteView key, ByteView iv, ByteView msg) {
  auto c = Aes128Ctr::New(key);
  EXPECT_TRUE(c) << c.error().text();
  c->Start(iv.first<16>());
  Bytes out(msg.size());
  c->Apply(msg, out);
  return out;
}

TEST(Aes128Ctr, KnownAnswersCarryAndWrapAcrossTheWholeBlock) {
  const Json file = LoadTestData("aes128_ctr_test.json");
  ASSERT_EQ(Text(file, "algorithm"), "AES-CTR");
  std::size_t checked = 0;
  for (const Json& t : file.at("tests")) {
    SCOPED_TRACE("tcId " + Text(t, "tcId") + ": " + Text(t, "comment"));
    const Bytes key = Unhex(t, "key");
    const Bytes iv = Unhex(t, "iv");
    const Bytes msg = Unhex(t, "msg");
    const Bytes ct = Unhex(t, "ct");
    if (Text(t, "result") != "valid") {
      // What a 32- or 64-bit counter would give: must differ.
      EXPECT_NE(Ctr(key, iv, msg), ct);
      // Skips the count as well, so the check after the loop needs at least one valid vector.
      continue;
    }
    EXPECT_EQ(Ctr(key, iv, msg), ct);
    // Counter mode XORs the same keystream both ways, so encrypting the ciphertext gives the
    // message back.
    EXPECT_EQ(Ctr(key, iv, ct), msg);

    // Split at every point: the keystream runs on across calls. Then the
    // same in place.
    auto c = Aes128Ctr::New(key);
    ASSERT_TRUE(c);
    // Both ends are included, so at k = 0 and k = msg.size() one of the two calls gets an empty
    // span.
    for (std::size_t k = 0; k <= msg.size(); ++k) {
      // One cipher serves all splits, so each round must set the counter back to iv first.
      c->Start(ByteView(iv).first<16>());
      Bytes out(msg.size());
      c->Apply(ByteView(msg).first(k), std::span(out).first(k));
      c->Apply(ByteView(msg).subspan(k), std::span(out).subspan(k));
      ASSERT_EQ(out, ct) << "split at " << k;
    }
    Bytes buf = msg;
    c->Start(ByteView(iv).first<16>());
    c->Apply(buf, buf);
    EXPECT_EQ(buf, ct);
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

// The counter block after `block` when the whole block is one big-endian
// number: the definition the cipher must follow, written out.
std::array<std::uint8_t, 16> Next(std::array<std::uint8_t, 16> block) {
  for (std::size_t i = block.size(); i-- > 0;) {
    // A byte that turns 0 has overflowed and carries into the one before it: 00 ff becomes 01 00.
    // Sixteen ff bytes carry out of the front and leave all zeros.
    if (++block[i] != 0) {
      break;
    }
  }
  return block;
}

TEST(Aes128Ctr, LongCallsMatchTheCounterBlockByBlock) {
  const Bytes key = Unhex("0cd3f87e2024b95b5016e02d12c01ae9");
  const struct {
    const char* name;
    std::string iv;
  } cases[] = {
      {"wraps to zero", "fffffffffffffffffffffffffffffffa"},
      {"carries out of the low 64 bits", "0000000000000000fffffffffffffffa"},
      {"carries out of the low 32 bits", "000000000000000000000000fffffffa"},
      {"sixteen ff bytes", "ffffffffffffffffffffffffffffffff"},
  };
  // Each IV reaches its carry within the first blocks: one ending in fa is at ff in block 5 and
  // carries in block 6.
  constexpr std::size_t kBlocks = 4096;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes iv = Unhex(c.iv);
    // The keystream of one long call (encrypting zeros yields it)...
    const Bytes zeros(kBlocks * 16, 0);
    const Bytes stream = Ctr(key, iv, zeros);
    // ...against each block computed on its own from the counter.
    auto cipher = Aes128Ctr::New(key);
    ASSERT_TRUE(cipher);
    std::array<std::uint8_t, 16> counter{};
    std::copy(iv.begin(), iv.end(), counter.begin());
    for (std::size_t i = 0; i < kBlocks; ++i, counter = Next(counter)) {
      cipher->Start(counter);
      std::array<std::uint8_t, 16> block{};
      cipher->Apply(block, block);
      ASSERT_TRUE(std::equal(block.begin(), block.end(), stream.begin() + static_cast<std::ptrdiff_t>(16 * i)))
          << "block " << i;
    }
    // And in chunks of uneven sizes, many blocks per call.
    auto chunked = Aes128Ctr::New(key);
    ASSERT_TRUE(chunked);
    chunked->Start(ByteView(iv).first<16>());
    Bytes out(zeros.size());
    for (std::size_t off = 0, n = 1; off < zeros.size(); off += n, n = n * 7 % 5003 + 1) {
      // n itself is cut here, so off ends exactly at the size. The first chunks are 1, 8, 57 and
      // 400 bytes and end inside a block, at 1, 9, 66 and 466.
      n = std::min(n, zeros.size() - off);
      chunked->Apply(ByteView(zeros).subspan(off, n), std::span(out).subspan(off, n));
    }
    EXPECT_EQ(out, stream);
  }
}

TEST(Aes128Ctr, StartDropsTheRestOfTheLastBlock) {
  const Bytes key(16, 7);
  const Bytes iv(16, 0);
  const Bytes zeros(32, 0);
  const Bytes stream = Ctr(key, iv, zeros);
  auto c = Aes128Ctr::New(key);
  ASSERT_TRUE(c);
  c->Start(ByteView(iv).first<16>());
  Bytes part(5);
  // Leaves 11 bytes of the first keystream block unused; if Start kept them, again would begin
  // with byte 5 of the stream.
  c->Apply(ByteView(zeros).first(5), part);
  c->Start(ByteView(iv).first<16>());
  Bytes again(32);
  c->Apply(zeros, again);
  EXPECT_EQ(again, stream);
}

TEST(Aes128Ctr, RejectsKeysThatAreNot16Bytes) {
  for (const std::size_t n : {0, 15, 17, 24, 32}) {
    SCOPED_TRACE(n);
    const auto c = Aes128Ctr::New(Bytes(n, 1));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text(), "aes-128: key is " + std::to_string(n) + " bytes, not 16");
  }
}

// A difference in length alone gives false, even when one input is a prefix of the other, and two
// empty inputs are equal.
TEST(ConstantTimeEqual, ComparesEveryByte) {
  const Bytes a = Unhex("00112233445566778899aabbccddeeff");
  const struct {
    const char* name;
    Bytes b;
    bool want;
  } cases[] = {
      {"same", a, true},
      {"first byte", Unhex("01112233445566778899aabbccddeeff"), false},
      {"last byte", Unhex("00112233445566778899aabbccddeefe"), false},
      {"one byte short", Unhex("00112233445566778899aabbccddee"), false},
      {"one byte more", Unhex("00112233445566778899aabbccddeeff00"), false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConstantTimeEqual(a, c.b), c.want);
  }
  EXPECT_TRUE(ConstantTimeEqual(ByteView{}, ByteView{}));
}

}  // namespace
}  // namespace parvelin::primitives

// The key codec: generation, byte and text forms, and every rejection.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "crypto/internal.h"
#include "parvelin/crypto.h"
#include "support/data.h"
#include "support/random.h"

namespace parvelin::crypto {
namespace {

using parvelin::testing::FailingRandom;
using parvelin::testing::kN;
using parvelin::testing::kNMinus1;
using parvelin::testing::ReplayRandom;
using parvelin::testing::Unhex;

// The generator point as x then y, 64 digits each and without a form byte. The tests cut it up by
// position: "04" + kG is the whole 65-byte encoding, substr(0, 64) is x and substr(64) is y.
const std::string kG =
    "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
// The field prime. A coordinate has to be below it, so it serves as the smallest out-of-range X or
// Y.
const std::string kP = "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f";

// Public keys computed by an independent implementation (python3-cryptography).
struct KnownKey {
  std::string d;
  std::string pub;  // 130 digits
};
// Tests pick rows by position, so new rows belong at the end: [0] is d = 1, whose public key is G
// itself, [1] is d = 2, and [2] is d = n − 1, which gives −G, with G's x and p − y for its y. kG
// has to stay defined above this table, which copies it during initialisation.
const KnownKey kKnown[] = {
    {"0000000000000000000000000000000000000000000000000000000000000001", "04" + kG},
    {"0000000000000000000000000000000000000000000000000000000000000002",
     "04c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5"
     "1ae168fea63dc339a3c58419466ceaeef7f632653266d0e1236431a950cfe52a"},
    {kNMinus1,
     "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
     "b7c52588d95c3b9aa25b0403f1eef75702e84bb7597aabe663b82f6f04ef2777"},
    // x begins with a zero byte
    {"0000000000000000000000000000000000000000000000000000000000000099",
     "0400e3ae1974566ca06cc516d47e0fb165a674a3dabcfca15e722f0e3450f45889"
     "2aeabe7e4531510116217f07bf4d07300de97e4874f81f533420a72eeb0bd6a4"},
    // y begins with a zero byte
    {"000000000000000000000000000000000000000000000000000000000000007a",
     "04139ae46a1133f1f9d23f25efba0f6dd87bf7ddaf568a5fb9e0a3bfda73176237"
     "00995e555c8aabd263fd238833a12188b8a5ffbeb480ba0e3e6ec481a8991472"},
};

TEST(S256, IsOneHandleForAllThreads) {
  std::vector<const EllipticCurve*> seen(8);
  std::vector<std::thread> threads;
  // The vector has its full size before the first thread starts, so each thread writes its own
  // element through a reference that stays valid.
  for (auto& s : seen) {
    threads.emplace_back([&s] { s = S256(); });
  }
  // Joining comes before the reads below, which would otherwise race with the writes. Destroying a
  // thread that is still joinable would also end the process.
  for (auto& t : threads) {
    t.join();
  }
  for (const auto* s : seen) {
    EXPECT_EQ(s, S256());
  }
  EXPECT_EQ(S256()->Params().BitSize, 256);
  EXPECT_EQ(S256()->Params().N, *math::Int::FromHex(kN));
  EXPECT_EQ(S256()->Params().P, *math::Int::FromHex(kP));
}

TEST(HexToECDSA, ReadsKnownKeys) {
  for (const auto& k : kKnown) {
    SCOPED_TRACE(k.d);
    auto prv = HexToECDSA(k.d);
    ASSERT_TRUE(prv) << prv.error().text();
    EXPECT_EQ(prv->PublicKey.Curve, S256());
    // The text must come back digit for digit, so leading zeros count: d = 1 returns as 63 zeros
    // and a 1.
    EXPECT_EQ(EncodeHex(FromECDSA(&*prv)), k.d);
    EXPECT_EQ(EncodeHex(FromECDSAPub(&prv->PublicKey)), k.pub);
  }
}

TEST(HexToECDSA, AcceptsEitherCase) {
  // The x of 2G is borrowed as a private key because it contains letters to change the case of. It
  // starts with c6, so it is below n and a legal scalar.
  std::string upper = kKnown[1].pub.substr(2, 64);
  for (auto& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  auto a = HexToECDSA(upper);
  auto b = HexToECDSA(kKnown[1].pub.substr(2, 64));
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(a->D, b->D);
  EXPECT_EQ(EncodeHex(FromECDSA(&*a)), kKnown[1].pub.substr(2, 64));
}

TEST(HexToECDSA, RejectsWithTheCodecsMessages) {
  const std::string digits64(64, '1');
  const struct {
    const char* name;
    std::string text;
    const char* want;
  } cases[] = {
      {"0x prefix", std::string("0x") + digits64, "invalid hex string"},
      {"63 digits", digits64.substr(1), "invalid hex string"},
      {"trailing blank", digits64 + " ", "invalid hex string"},
      {"trailing line feed", digits64 + "\n", "invalid hex string"},
      {"non-digit", std::string("g") + digits64.substr(1), "invalid hex string"},
      {"62 digits", digits64.substr(2), "invalid length, need 256 bits"},
      {"66 digits", digits64 + "11", "invalid length, need 256 bits"},
      {"empty", "", "invalid length, need 256 bits"},
      {"public key text", kKnown[1].pub, "invalid length, need 256 bits"},
      {"zero", std::string(64, '0'), "invalid private key, zero or negative"},
      {"n", kN, "invalid private key, >=N"},
      {"all f", std::string(64, 'f'), "invalid private key, >=N"},
      {"n + 1", "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364142", "invalid private key, >=N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = HexToECDSA(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
  }
}

TEST(ToECDSA, WithoutStrictTakesAnyLength) {
  // The bytes are read big-endian, so 0, 0, 0, 2 is the scalar 2 and gives the public key of
  // kKnown[1].
  auto r = toECDSA(Bytes{0, 0, 0, 2}, false);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(EncodeHex(FromECDSAPub(&r->PublicKey)), kKnown[1].pub);
  // The value 2 is in range, so strict mode refuses this input for its length alone.
  auto strict = toECDSA(Bytes{2}, true);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().text(), "invalid length, need 256 bits");
}

TEST(GenerateKey, DrawsFortyBytesAndReducesModNMinusOne) {
  // D is the 320-bit draw mod (n − 1), plus 1, which keeps it within 1 to n − 1. Zeros give 0 + 1
  // = 1. For all ones, 2^256 mod (n − 1) is 14551231950b75fc4402da1732fc9bec0; shifted up by 64
  // bits it is still below n − 1, and the −1 and +1 cancel, leaving the digits shown.
  const struct {
    const char* name;
    Bytes stream;
    std::string d;
  } cases[] = {
      {"zeros give D = 1", Bytes(40, 0), kKnown[0].d},
      // (2^320 − 1) mod (n − 1) + 1, computed independently.
      {"all ones", Bytes(40, 0xff), "00000000000000014551231950b75fc4402da1732fc9bec00000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayRandom rand(c.stream);
    auto prv = GenerateKey(rand);
    ASSERT_TRUE(prv) << prv.error().text();
    EXPECT_EQ(rand.consumed(), 40u);
    EXPECT_EQ(EncodeHex(FromECDSA(&*prv)), c.d);
    // Reading D back derives the point afresh, so the comparison shows that the generated public
    // half belongs to the private one.
    auto back = HexToECDSA(c.d);
    ASSERT_TRUE(back);
    EXPECT_EQ(FromECDSAPub(&back->PublicKey), FromECDSAPub(&prv->PublicKey));
  }
  ReplayRandom d1(Bytes(40, 0));
  // The address points into the temporary that GenerateKey returns, which lives until the end of
  // this full expression. D is 1 here, so the point is G.
  EXPECT_EQ(EncodeHex(FromECDSAPub(&GenerateKey(d1)->PublicKey)), "04" + kG);
}

TEST(GenerateKey, PassesTheSourcesErrorUnchanged) {
  FailingRandom failing;
  auto r = GenerateKey(failing);
  ASSERT_FALSE(r);
  // Compares the errors themselves and not just their text, so wrapping the source's error on the
  // way out would fail here.
  EXPECT_TRUE(r.error() == failing.error());
  // One byte short of the 40 needed: generation has to fail and not make a key from a partial
  // draw.
  ReplayRandom short_source(Bytes(39, 0));
  EXPECT_FALSE(GenerateKey(short_source));
}

TEST(GenerateKey, RoundTripsThroughTheTextForms) {
  for (int i = 0; i < 8; ++i) {
    auto prv = GenerateKey();
    ASSERT_TRUE(prv);
    auto back = HexToECDSA(EncodeHex(FromECDSA(&*prv)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->D, prv->D);
    EXPECT_EQ(back->PublicKey.X, prv->PublicKey.X);
    EXPECT_EQ(back->PublicKey.Y, prv->PublicKey.Y);
    auto pub = UnmarshalPubkey(*DecodeHex(EncodeHex(FromECDSAPub(&prv->PublicKey))));
    ASSERT_TRUE(pub);
    EXPECT_EQ(pub->X, prv->PublicKey.X);
    EXPECT_EQ(pub->Y, prv->PublicKey.Y);
  }
}

TEST(FromECDSA, NullKeysGiveEmptyBytes) {
  // A null key yields an empty result, which no real key can produce, since those encode to 32 or
  // 65 bytes.
  EXPECT_TRUE(FromECDSA(nullptr).empty());
  EXPECT_TRUE(FromECDSAPub(nullptr).empty());
}

TEST(UnmarshalPubkey, AcceptsUncompressedPointsOnly) {
  for (const auto& k : kKnown) {
    auto pub = UnmarshalPubkey(Unhex(k.pub));
    ASSERT_TRUE(pub) << k.pub;
    EXPECT_EQ(pub->Curve, S256());
    EXPECT_EQ(EncodeHex(FromECDSAPub(&*pub)), k.pub);
  }
  // G's y plus one: the last digit goes from 8 to 9. It is below p, so just the curve equation can
  // reject it.
  const std::string gy_plus_1 = "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b9";
  // Each row breaks a different rule: the form byte, the total length, the range of a coordinate
  // or the curve equation. The compressed and hybrid rows are forms that SEC 1 defines, refused
  // here all the same.
  const struct {
    const char* name;
    std::string hex;
  } bad[] = {
      {"empty", ""},
      {"compressed 02", "02" + kG.substr(0, 64)},
      {"compressed 03", "03" + kG.substr(0, 64)},
      {"compressed 02 padded to 65 bytes", "02" + kG},
      {"bare coordinates", kG},
      {"hybrid 06", "06" + kG},  // G's y is even: a valid hybrid key
      {"hybrid 07", "07" + kG},
      {"one byte more", "04" + kG + "00"},
      {"X = p", "04" + kP + kG.substr(64)},
      {"Y = p", "04" + kG.substr(0, 64) + kP},
      {"Y off by one", "04" + kG.substr(0, 64) + gy_plus_1},
      {"infinity as zeros", "04" + std::string(128, '0')},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    auto r = UnmarshalPubkey(Unhex(c.hex));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error() == errInvalidPubkey);
    // The lower-level Unmarshal must refuse the same inputs.
    EXPECT_FALSE(Unmarshal(S256(), Unhex(c.hex)));
  }
}

// The point encoding on any handle: the one UnmarshalPubkey and
// FromECDSAPub use on S256().
TEST(Marshal, IsTheUncompressedEncodingBothWays) {
  // A separate handle with its own address, so the encoding cannot depend on being given the one
  // S256() returns.
  const EllipticCurve other;
  for (const auto& k : kKnown) {
    SCOPED_TRACE(k.pub);
    const auto p = Unmarshal(&other, Unhex(k.pub));
    ASSERT_TRUE(p);
    EXPECT_EQ(EncodeHex(Marshal(&other, p->X, p->Y)), k.pub);
  }
  // Coordinates are padded to 32 bytes, and nothing else is added.
  EXPECT_EQ(EncodeHex(Marshal(S256(), math::Int::FromUint64(1), math::Int::FromBytes(Bytes{0, 0, 2}))),
            "04" + std::string(63, '0') + "1" + std::string(63, '0') + "2");
}

TEST(DecodeHex, ReportsTheFirstBadByteBeforeTheLength) {
  const std::string digits130(130, 'a');
  // A bad byte is named even when the length is odd as well: "abz" reports z, whereas "abc"
  // reports the odd length. Bytes are judged singly, so the three-byte full-width digit is
  // reported by its first byte, EF, and not as one character.
  const struct {
    const char* name;
    std::string text;
    const char* want;
  } cases[] = {
      {"0x prefix", "0x" + digits130, "hex: invalid byte: U+0078 'x'"},
      {"odd length", digits130.substr(1), "hex: odd length hex string"},
      {"trailing blank", digits130 + " ", "hex: invalid byte: U+0020 ' '"},
      {"trailing carriage return", digits130 + "\r", "hex: invalid byte: U+000D"},
      {"full-width digit", "\xef\xbc\x90" + digits130, "hex: invalid byte: U+00EF 'ï'"},
      {"second of a pair", "0g", "hex: invalid byte: U+0067 'g'"},
      {"single digit", "0", "hex: odd length hex string"},
      {"bad last byte of odd text", "abz", "hex: invalid byte: U+007A 'z'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = DecodeHex(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
  }
  auto odd = DecodeHex("abc");
  ASSERT_FALSE(odd);
  EXPECT_TRUE(odd.error() == ErrLength);
  EXPECT_EQ(*DecodeHex(""), Bytes{});
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(*DecodeHex("aBcD09"), (Bytes{0xab, 0xcd, 0x09}));
}

TEST(DecodeHex, QuotesExactlyThePrintableLatin1Bytes) {
  // The rows sit on the edges of the quoted ranges, 20 to 7E and A1 to FF, with AD, the soft
  // hyphen, left out between AC and AE. The quote character itself appears unescaped.
  const struct {
    std::uint8_t b;
    const char* want;
  } cases[] = {
      {0x00, "hex: invalid byte: U+0000"},     {0x1f, "hex: invalid byte: U+001F"},
      {0x20, "hex: invalid byte: U+0020 ' '"}, {0x27, "hex: invalid byte: U+0027 '''"},
      {0x7e, "hex: invalid byte: U+007E '~'"}, {0x7f, "hex: invalid byte: U+007F"},
      {0x80, "hex: invalid byte: U+0080"},     {0xa0, "hex: invalid byte: U+00A0"},
      {0xa1, "hex: invalid byte: U+00A1 '¡'"}, {0xac, "hex: invalid byte: U+00AC '¬'"},
      {0xad, "hex: invalid byte: U+00AD"},     {0xae, "hex: invalid byte: U+00AE '®'"},
      {0xff, "hex: invalid byte: U+00FF 'ÿ'"},
  };
  for (const auto& c : cases) {
    // Without the cast the byte would be printed as a character, not a number.
    SCOPED_TRACE(static_cast<int>(c.b));
    // The valid second digit makes the length even, leaving the first byte as the sole fault.
    const char text[] = {static_cast<char>(c.b), '0'};
    // The length is passed explicitly because the 0x00 row would otherwise end the text at once.
    auto r = DecodeHex(std::string_view(text, 2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
  }
}

TEST(EllipticCurve, PointArithmetic) {
  const EllipticCurve* c = S256();
  const auto& p = c->Params();
  const auto two_g = UnmarshalPubkey(Unhex(kKnown[1].pub));
  const auto neg_g = UnmarshalPubkey(Unhex(kKnown[2].pub));
  ASSERT_TRUE(two_g);
  ASSERT_TRUE(neg_g);

  // Adding a point to itself has to give the double; the formula for two distinct points would
  // divide by an x difference of zero.
  auto sum = c->Add(p.Gx, p.Gy, p.Gx, p.Gy);
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->X, two_g->X);
  auto dbl = c->Double(p.Gx, p.Gy);
  ASSERT_TRUE(dbl);
  EXPECT_EQ(dbl->Y, two_g->Y);
  // G + (−G) is the point at infinity, which has no affine coordinates, so there is no result.
  EXPECT_FALSE(c->Add(p.Gx, p.Gy, neg_g->X, neg_g->Y));

  auto prod = c->ScalarMult(p.Gx, p.Gy, Bytes{2});
  ASSERT_TRUE(prod);
  EXPECT_EQ(prod->X, two_g->X);
  EXPECT_EQ(prod->Y, two_g->Y);

  // An empty scalar counts as zero, and zero or n times a point is infinity, so these three give
  // no result either.
  EXPECT_FALSE(c->ScalarBaseMult(Bytes{}));
  EXPECT_FALSE(c->ScalarBaseMult(Unhex(kN)));
  EXPECT_FALSE(c->ScalarMult(p.Gx, p.Gy, Unhex(kN)));
  // Scalars not below n are taken mod n.
  Bytes n_plus_2 = Unhex(kN);
  // The last byte of n is 41 hex, so adding 2 makes 43 with no carry, and the scalar reduces to 2.
  n_plus_2.back() += 2;
  auto wrapped = c->ScalarBaseMult(n_plus_2);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->X, two_g->X);
  // A 40-byte big-endian scalar of value 2: leading zeros beyond 32 bytes must not change the
  // product.
  Bytes long_two(40, 0);
  long_two.back() = 2;
  auto long_scalar = c->ScalarMult(p.Gx, p.Gy, long_two);
  ASSERT_TRUE(long_scalar);
  EXPECT_EQ(long_scalar->Y, two_g->Y);

  EXPECT_TRUE(c->IsOnCurve(p.Gx, p.Gy));
  EXPECT_FALSE(c->IsOnCurve(p.Gx, p.Gx));
  EXPECT_FALSE(c->IsOnCurve(p.P, p.Gy));
}

}  // namespace
}  // namespace parvelin::crypto

// The envelope's parameter sets, keys, ephemeral key generation and the
// ECDH shared secret, including Wycheproof's secp256k1 ECDH vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "crypto/ecies/internal.h"
#include "parvelin/crypto.h"
#include "parvelin/ecies.h"
#include "support/random.h"
#include "testdata.h"

namespace parvelin::ecies {
namespace {

using parvelin::testing::FailingRandom;
using parvelin::testing::Hex;
using parvelin::testing::Json;
using parvelin::testing::kN;
using parvelin::testing::kNMinus1;
using parvelin::testing::LoadTestData;
using parvelin::testing::ReplayRandom;
using parvelin::testing::Text;
using parvelin::testing::Unhex;

// A key of the key codec from its 32 scalar bytes in hex.
crypto::ECDSAPrivateKey CodecKey(std::string_view hex) {
  auto k = crypto::HexToECDSA(hex);
  EXPECT_TRUE(k) << hex << ": " << k.error().text();
  return *k;
}

PrivateKey Key(std::string_view hex) { return ImportECDSA(CodecKey(hex)); }

TEST(ParamsFromCurve, KnowsSecp256k1Only) {
  const ECIESParams* p = ParamsFromCurve(crypto::S256());
  // The addresses are compared, so the lookup must hand out the shared parameter set itself and
  // not a copy of it.
  ASSERT_EQ(p, &ECIES_AES128_SHA256);
  EXPECT_EQ(p->hashAlgo, HashAlgo::kSha256);
  EXPECT_EQ(p->BlockSize, 16u);
  EXPECT_EQ(p->KeyLen, 16u);
  EXPECT_EQ(p->Hash.New().Size(), 32u);
  EXPECT_TRUE(p->Cipher(Bytes(16)));
  // AES as such also takes 32-byte keys, so this refusal has to come from the parameter set.
  EXPECT_FALSE(p->Cipher(Bytes(32)));  // AES-128 only

  // Curves are told apart by the address of their handle, so a second object with equal contents
  // is unknown to the table.
  const crypto::EllipticCurve other;  // another handle, though the same curve
  EXPECT_EQ(ParamsFromCurve(&other), nullptr);
  EXPECT_EQ(ParamsFromCurve(nullptr), nullptr);
  EXPECT_EQ(paramsFromCurve().size(), 1u);
}

TEST(Import, CopiesTheKeyAndAttachesItsCurvesParameters) {
  const crypto::ECDSAPrivateKey codec = CodecKey(kNMinus1);
  const PrivateKey prv = ImportECDSA(codec);
  EXPECT_EQ(prv.D, codec.D);
  EXPECT_EQ(prv.PublicKey.X, codec.PublicKey.X);
  EXPECT_EQ(prv.PublicKey.Y, codec.PublicKey.Y);
  EXPECT_EQ(prv.PublicKey.Curve, crypto::S256());
  EXPECT_EQ(prv.PublicKey.Params, &ECIES_AES128_SHA256);

  const crypto::EllipticCurve other;
  // Only the handle changes. X and Y stay as they were, so the point still satisfies the curve
  // equation when IsOnCurve is asked below.
  crypto::ECDSAPublicKey elsewhere = codec.PublicKey;
  elsewhere.Curve = &other;
  const PublicKey pub = ImportECDSAPublic(elsewhere);
  EXPECT_EQ(pub.Curve, &other);
  // An unknown curve does not make the import fail. The key just has null parameters, and the
  // refusal comes later, when Encrypt or Decrypt needs them.
  EXPECT_EQ(pub.Params, nullptr);
  EXPECT_TRUE(pub.IsOnCurve(pub.X, pub.Y));  // forwarded to `other`
}

TEST(GenerateKey, DrawsBelowNByRejection) {
  // 63 zeros and one digit make 64 hex digits, the 32 bytes of one candidate.
  const Bytes one = Unhex(std::string(63, '0') + "1");
  const Bytes two = Unhex(std::string(63, '0') + "2");
  const struct {
    const char* name;
    std::string stream;  // hex
    std::size_t consumed;
    std::string d;
  } cases[] = {
      {"first candidate taken", kNMinus1 + kN, 32, kNMinus1},
      {"n rejected", kN + kNMinus1, 64, kNMinus1},
      {"all ones rejected", std::string(64, 'f') + Hex(two), 64, Hex(two)},
      {"zero rejected", std::string(64, '0') + Hex(one), 64, Hex(one)},
      {"two rejections", kN + kN + Hex(two), 96, Hex(two)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplayRandom rand(Unhex(c.stream));
    auto k = GenerateKey(rand, crypto::S256(), nullptr);
    ASSERT_TRUE(k) << k.error().text();
    // Each candidate costs exactly 32 bytes. The first case offers 64 bytes but may use only 32:
    // reading ahead would shift the IV, which Encrypt draws from the same source right after the
    // scalar.
    EXPECT_EQ(rand.consumed(), c.consumed);
    // Padding to 32 bytes keeps the leading zeros of small scalars such as 1 and 2, so the hex
    // strings can be compared directly.
    EXPECT_EQ(Hex(math::PaddedBigBytes(k->D, 32)), c.d);
    // The key codec derives the public point from the same scalar, which gives an expected value
    // that does not come from GenerateKey.
    const crypto::ECDSAPrivateKey want = CodecKey(c.d);
    EXPECT_EQ(k->PublicKey.X, want.PublicKey.X);
    EXPECT_EQ(k->PublicKey.Y, want.PublicKey.Y);
    EXPECT_EQ(k->PublicKey.Curve, crypto::S256());
    EXPECT_EQ(k->PublicKey.Params, &ECIES_AES128_SHA256);
  }
}

TEST(GenerateKey, AttachesTheGivenParametersElseTheCurves) {
  const crypto::EllipticCurve other;
  ReplayRandom a(Unhex(kNMinus1));
  // With neither given parameters nor a table entry for the curve, generation still succeeds and
  // leaves Params null.
  EXPECT_EQ(GenerateKey(a, &other, nullptr)->PublicKey.Params, nullptr);
  ReplayRandom b(Unhex(kNMinus1));
  auto k = GenerateKey(b, &other, &ECIES_AES128_SHA256);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->PublicKey.Params, &ECIES_AES128_SHA256);
  EXPECT_EQ(k->PublicKey.Curve, &other);
}

TEST(GenerateKey, PassesTheSourcesErrorOn) {
  FailingRandom failing;
  auto r = GenerateKey(failing, crypto::S256(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error() == failing.error());
  // A short read ends it too, also after a rejected candidate.
  for (const std::string& stream : {kNMinus1.substr(2), kN + kNMinus1.substr(2)}) {
    // Cutting two hex digits removes one byte, so the streams hold 31 and 32 + 31 = 63 bytes. In
    // the second, n is read and rejected before the next candidate comes up one byte short.
    ReplayRandom rand(Unhex(stream));
    auto s = GenerateKey(rand, crypto::S256(), nullptr);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "replay exhausted");
  }
}

TEST(GenerateShared, IsSymmetric) {
  const PrivateKey a = Key("f4bb6cd73daf5bc7f5661e54dd58acf725101cdaf95f11a59ed73c3b9b98a4dd");
  for (int i = 0; i < 4; ++i) {
    auto b = GenerateKey(SystemRandom(), crypto::S256(), nullptr);
    ASSERT_TRUE(b);
    // The two lengths are added, so 16 + 16 asks for the full 32 bytes of the x-coordinate.
    auto ab = a.GenerateShared(b->PublicKey, 16, 16);
    auto ba = b->GenerateShared(a.PublicKey, 16, 16);
    ASSERT_TRUE(ab);
    ASSERT_TRUE(ba);
    EXPECT_EQ(ab->size(), 32u);
    EXPECT_EQ(*ab, *ba);
  }
}

TEST(GenerateShared, RightAlignsXInTheRequestedLength) {
  // 0x99·G has an x-coordinate whose first byte is zero.
  const PrivateKey one = Key(std::string(63, '0') + "1");
  // With the scalar 1 on the other side, the shared point is this key's own public point, so the
  // expected secret is simply its x-coordinate.
  const PrivateKey k99 = Key(std::string(62, '0') + "99");
  const std::string x = "00e3ae1974566ca06cc516d47e0fb165a674a3dabcfca15e722f0e3450f45889";
  // Only the sum of sk and mac matters. For 10 + 10 the result is 20 bytes, or 40 hex digits, so
  // the first 24 digits of x are dropped from the left. A sum of zero gives an empty secret and no
  // error.
  const struct {
    std::size_t sk, mac;
    std::string want;
  } cases[] = {
      {16, 16, x}, {32, 0, x}, {0, 32, x}, {10, 10, x.substr(24)},  // the low 20 bytes
      {0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sk) + " + " + std::to_string(c.mac));
    auto z = one.GenerateShared(k99.PublicKey, c.sk, c.mac);
    ASSERT_TRUE(z) << z.error().text();
    // The leading 00 must survive: an encoder that wrote the number in as few bytes as possible
    // would shift the whole secret by one byte.
    EXPECT_EQ(Hex(*z), c.want);
  }
  EXPECT_EQ(MaxSharedKeyLength(k99.PublicKey), 32u);
}

TEST(GenerateShared, Failures) {
  const PrivateKey a = Key(kNMinus1);
  const PrivateKey b = Key(std::string(63, '0') + "7");
  const crypto::EllipticCurve other;
  // The coordinates remain those of a valid point, so the handle is the only thing that can cause
  // the curve error.
  PublicKey b_elsewhere = b.PublicKey;
  b_elsewhere.Curve = &other;
  PrivateKey multiple_of_n = a;  // no key has such a scalar; made by hand
  // Multiplying a point of the group by its order n gives the point at infinity, which has no
  // x-coordinate to return.
  multiple_of_n.D = *math::Int::FromHex(kN);
  // In size_t, kMax + 2 wraps to 1, which would look like an acceptable length if the sum were
  // compared without an overflow check.
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const struct {
    const char* name;
    // The table holds references, so the keys above must outlive it.
    const PrivateKey& prv;
    const PublicKey& pub;
    std::size_t sk, mac;
    const Error* want;
  } cases[] = {
      {"16 + 17", a, b.PublicKey, 16, 17, &ErrSharedKeyTooBig},
      {"33 + 0", a, b.PublicKey, 33, 0, &ErrSharedKeyTooBig},
      {"sum overflows", a, b.PublicKey, kMax, 2, &ErrSharedKeyTooBig},
      {"curves differ", a, b_elsewhere, 16, 16, &ErrInvalidCurve},
      {"curves differ before sizes", a, b_elsewhere, 16, 17, &ErrInvalidCurve},
      {"scalar n", multiple_of_n, b.PublicKey, 16, 16, &ErrSharedKeyIsPointAtInfinity},
  };
  // The row with both a foreign curve and 16 + 17 bytes expects the curve error, which fixes the
  // order of the two checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto z = c.prv.GenerateShared(c.pub, c.sk, c.mac);
    ASSERT_FALSE(z);
    EXPECT_TRUE(z.error() == *c.want) << z.error().text();
  }
}

// The point inside a DER SubjectPublicKeyInfo (RFC 5480) of a named
// secp256k1 key, or nothing for any other structure, algorithm or curve.
// DER is strict: definite, minimal lengths and nothing left over.
class Der {
 public:
  // The reader keeps a view and copies nothing, so the bytes must stay alive while it and the
  // views it returns are in use.
  explicit Der(ByteView in) : in_(in) {}
  bool Empty() const { return in_.empty(); }

  // The contents of the next element, which must have tag `tag`.
  std::optional<ByteView> Next(std::uint8_t tag) {
    // An element needs at least a tag and one length byte. On this and every other refusal in_
    // stays where it was, as it only moves on at the very end.
    if (in_.size() < 2 || in_[0] != tag) {
      return std::nullopt;
    }
    // A value below 0x80 is the length itself. Larger values say how many length bytes follow.
    std::size_t len = in_[1];
    std::size_t header = 2;
    if (len == 0x81) {
      // A length under 0x80 would have fitted in the short form, so 81 7f is refused as not
      // minimal while 81 80 means 128.
      if (in_.size() < 3 || in_[2] < 0x80) {
        return std::nullopt;
      }
      len = in_[2];
      header = 3;
    } else if (len == 0x82) {
      // A zero high byte means that one length byte would have been enough, so 82 00 ff is
      // refused.
      if (in_.size() < 4 || in_[2] == 0) {
        return std::nullopt;
      }
      // The high byte comes first, so 82 01 02 gives 1 * 256 + 2 = 258.
      len = std::size_t{in_[2]} << 8 | in_[3];
      header = 4;
    } else if (len >= 0x80) {
      // This refuses 0x80, the indefinite form, and all lengths written in three bytes or more,
      // which a secp256k1 key has no use for.
      return std::nullopt;
    }
    // The subtraction cannot go below zero, as each branch above has made sure that all header
    // bytes are present.
    if (in_.size() - header < len) {
      return std::nullopt;
    }
    const ByteView contents = in_.subspan(header, len);
    in_ = in_.subspan(header + len);
    return contents;
  }

 private:
  ByteView in_;
};

std::optional<Bytes> PointOfSecp256k1Spki(ByteView der) {
  // These are the contents of the identifiers without tag and length. The first two arcs share one
  // byte, so 1.2 becomes 40 * 1 + 2 = 0x2a.
  const Bytes ec_public_key = Unhex("2a8648ce3d0201");  // 1.2.840.10045.2.1
  const Bytes secp256k1 = Unhex("2b8104000a");          // 1.3.132.0.10
  Der top(der);
  const auto spki = top.Next(0x30);
  // Bytes after the outer sequence are refused, as are extra fields at the two inner levels below.
  if (!spki || !top.Empty()) {
    return std::nullopt;
  }
  Der fields(*spki);
  const auto alg = fields.Next(0x30);
  const auto bits = fields.Next(0x03);
  // The first content byte of a BIT STRING counts the unused bits at its end and must be 0 for a
  // point made of whole bytes. The emptiness test has to come before that byte is read.
  if (!alg || !bits || !fields.Empty() || bits->empty() || (*bits)[0] != 0) {
    return std::nullopt;
  }
  Der ids(*alg);
  const auto oid = ids.Next(0x06);
  // Only a curve given by name passes. Explicit curve parameters are a sequence with another tag,
  // so Next returns nothing for them.
  const auto curve = ids.Next(0x06);
  if (!oid || !curve || !ids.Empty() ||
      !std::equal(oid->begin(), oid->end(), ec_public_key.begin(), ec_public_key.end()) ||
      !std::equal(curve->begin(), curve->end(), secp256k1.begin(), secp256k1.end())) {
    return std::nullopt;
  }
  // The count of unused bits is skipped, and the point is copied because the views end with the
  // caller's buffer.
  return Bytes(bits->begin() + 1, bits->end());
}

// Wycheproof's ECDH cases through the key codec and GenerateShared. A valid
// case must give its shared secret; an invalid one must be refused (by the
// key's encoding, UnmarshalPubkey or GenerateShared); an acceptable one may
// go either way, but if it gives a secret, the right one.
TEST(GenerateShared, WycheproofEcdh) {
  const Json file = LoadTestData("ecdh_secp256k1_test.json");
  std::size_t valid = 0;
  for (const Json& group : file.at("testGroups")) {
    ASSERT_EQ(Text(group, "curve"), "secp256k1");
    for (const Json& t : group.at("tests")) {
      SCOPED_TRACE("tcId " + Text(t, "tcId") + ": " + Text(t, "comment"));
      const std::string result = Text(t, "result");
      Bytes d = Unhex(t, "private");
      // The file writes scalars as signed integers of varying length, while the codec helper takes
      // 32 bytes. A 33-byte value loses its leading 00, and a 31-byte value gets one zero in
      // front.
      while (d.size() > 32 && d.front() == 0) {
        d.erase(d.begin());
      }
      d.insert(d.begin(), 32 - d.size(), 0);
      const PrivateKey prv = Key(Hex(d));

      const auto point = PointOfSecp256k1Spki(Unhex(t, "public"));
      const auto codec =
          point ? crypto::UnmarshalPubkey(*point) : Result<crypto::ECDSAPublicKey>(crypto::errInvalidPubkey);
      // A failure at an earlier stage is carried along as the error of z, so the checks below need
      // not know which stage refused the key.
      const auto z = codec ? prv.GenerateShared(ImportECDSAPublic(*codec), 16, 16) : Result<Bytes>(codec.error());
      if (!z) {
        // Refusal is wrong only for a valid case. Invalid and acceptable ones may both end here.
        EXPECT_NE(result, "valid") << z.error().text();
        continue;
      }
      EXPECT_NE(result, "invalid") << "an invalid public key was used";
      EXPECT_EQ(Hex(*z), Text(t, "shared"));
      // The comparison adds 1 for a valid case and 0 for an acceptable one.
      valid += result == "valid";
    }
  }
  // The fixed total fails the test if cases vanish from the file or the loop stops reaching them.
  EXPECT_EQ(valid, 473u);
}

}  // namespace
}  // namespace parvelin::ecies

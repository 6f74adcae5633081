// Messages: Encrypt and Decrypt, their known answer, every rejection, and
// the incremental Encryptor and Decryptor they are built on.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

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
using parvelin::testing::LoadTestData;
using parvelin::testing::Pattern;
using parvelin::testing::ReplayRandom;
using parvelin::testing::Text;
using parvelin::testing::Unhex;

constexpr std::size_t kOverhead = 113;  // R (65) + IV (16) + tag (32)

PrivateKey Key(std::string_view hex) {
  auto k = crypto::HexToECDSA(hex);
  EXPECT_TRUE(k) << k.error().text();
  return ImportECDSA(*k);
}

// The recipient of the known message, and a stranger.
const PrivateKey& Recipient() {
  // The key is built at the first call and shared by reference afterwards, so views and references
  // into it stay valid for the whole run.
  static const PrivateKey k = Key("f4bb6cd73daf5bc7f5661e54dd58acf725101cdaf95f11a59ed73c3b9b98a4dd");
  return k;
}
const PrivateKey& Stranger() {
  static const PrivateKey k = Key("3b15168feaefa48fec53d468cc3f2ff1067c3322be0c976d99f19c1e5673e5b0");
  return k;
}

// A random source whose bytes are fixed: a scalar, then an IV.
Bytes Stream(std::uint8_t seed) {
  // 32 bytes serve as the scalar and 16 as the IV.
  Bytes s(48);
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The cast keeps the value modulo 256. Stream(9) begins 09 10 17, and its IV begins at i = 32
    // with 9 + 224 = 233, or e9. With the small seeds used here the scalar starts with a low byte
    // and stays below n, so no candidate is rejected.
    s[i] = static_cast<std::uint8_t>(seed + 7 * i);
  }
  return s;
}

// R's encoding by the key codec.
Bytes PubBytes(const PublicKey& k) {
  // The codec's key has no parameter set, so only the curve and the coordinates are carried over.
  const crypto::ECDSAPublicKey codec{k.Curve, k.X, k.Y};
  return crypto::FromECDSAPub(&codec);
}

// Each call draws a new ephemeral key and IV from the system, so two calls with the same arguments
// give different messages. Tests that need fixed bytes call Encrypt with a ReplayRandom instead.
Bytes Seal(ByteView m, ByteView s1 = {}, ByteView s2 = {}) {
  auto ct = Encrypt(SystemRandom(), Recipient().PublicKey, m, s1, s2);
  EXPECT_TRUE(ct) << ct.error().text();
  return *ct;
}

// The message is taken by value, here and in the next two helpers, so the caller's good copy stays
// intact for the next case.
Bytes WithByte(Bytes b, std::size_t i, std::uint8_t v) {
  b[i] = v;
  return b;
}
Bytes Flip(Bytes b, std::size_t i) {
  // Flipping a bit always changes the byte, whereas writing a fixed value might happen to match
  // what was there.
  b[i] ^= 0x01;
  return b;
}
Bytes Overwrite(Bytes b, std::size_t off, ByteView part) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    // The checked access throws if the part would run past the end, so a wrong offset in a test
    // cannot go unnoticed.
    b.at(off + i) = part[i];
  }
  return b;
}
Bytes Prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }
Bytes Concat(ByteView a, ByteView b) {
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

void ExpectError(const Result<Bytes>& r, const Error& want) {
  // The early return keeps the next line from asking a successful result for its error.
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error() == want) << r.error().text();
}

TEST(Encrypt, RoundTrips) {
  // The sizes cover the empty message, both sides of the 16-byte AES block, and two long messages
  // that do not end on a block boundary.
  for (const std::size_t n : {0, 1, 3, 15, 16, 17, 32 * 1024 + 1, (5 << 20) + 3}) {
    SCOPED_TRACE(n);
    const Bytes m = Pattern(n);
    const Bytes ct = Seal(m);
    ASSERT_EQ(ct.size(), n + kOverhead);
    EXPECT_EQ(ct[0], 0x04);
    auto back = Recipient().Decrypt(ct);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, m);
  }
}

TEST(Encrypt, KnownMessageFromAReplayedStream) {
  const Json v = LoadTestData("concat_kdf_sha256_test.json").at("ecies_message");
  const Bytes random = Unhex(v, "random");
  const Bytes m = Unhex(v, "plaintext");
  const PrivateKey recipient = Key(Text(v, "recipient_private"));

  ReplayRandom rand(random);
  auto ct = Encrypt(rand, recipient.PublicKey, m);
  ASSERT_TRUE(ct) << ct.error().text();
  EXPECT_EQ(Hex(*ct), Text(v, "message"));
  // The 48 bytes are 32 for the scalar and 16 for the IV. Any further draw would change what a
  // replayed stream produces.
  EXPECT_EQ(rand.consumed(), 48u);
  // The stored message is opened rather than the one just made, so Decrypt is tied to the known
  // bytes independently of Encrypt.
  auto back = recipient.Decrypt(Unhex(v, "message"));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, m);

  // The steps between, from both ends.
  const PrivateKey ephemeral = Key(Hex(ByteView(random).first(32)));
  auto z = ephemeral.GenerateShared(recipient.PublicKey, 16, 16);
  ASSERT_TRUE(z);
  EXPECT_EQ(Hex(*z), Text(v, "shared_x"));
  primitives::Sha256 hash;
  // The secret above was computed from the ephemeral private key. This call starts from the
  // recipient's private key, and both must lead to the same stored values.
  auto keys = deriveKeys(recipient, ephemeral.PublicKey, ECIES_AES128_SHA256, hash, {});
  ASSERT_TRUE(keys);
  EXPECT_EQ(Hex(keys->Ke.view()), Text(v, "Ke"));
  EXPECT_EQ(Hex(keys->Km.view()), Text(v, "Km"));
}

// Encrypt must be exactly R ‖ symEncrypt ‖ messageTag, the steps composed
// by hand from the same random bytes; Decrypt must undo symEncrypt.
TEST(Encrypt, IsTheComposedSteps) {
  const Bytes s1 = Unhex("0102");
  const Bytes s2 = Unhex("030405");
  for (const std::size_t n : {0, 3, 40}) {
    SCOPED_TRACE(n);
    const Bytes m = Pattern(n);
    ReplayRandom rand(Stream(9));
    auto ephemeral = GenerateKey(rand, crypto::S256(), nullptr);
    ASSERT_TRUE(ephemeral);
    primitives::Sha256 hash;
    auto keys = deriveKeys(*ephemeral, Recipient().PublicKey, ECIES_AES128_SHA256, hash, s1);
    ASSERT_TRUE(keys);
    // The same source goes on from where GenerateKey stopped, so the IV comes from bytes 32 to 47.
    // Swapping the two calls would give another key and another IV.
    auto em = symEncrypt(rand, ECIES_AES128_SHA256, keys->Ke.view(), m);
    ASSERT_TRUE(em);
    // The tag covers the IV, the ciphertext and s2, but not R or s1. Those two act through the
    // derived keys: changing either one gives a different Km and so a different tag.
    const Tag d = messageTag(ECIES_AES128_SHA256.Hash, keys->Km.view(), *em, s2);
    const Bytes want = Concat(Concat(PubBytes(ephemeral->PublicKey), *em), d);

    ReplayRandom replay(Stream(9));
    auto ct = Encrypt(replay, Recipient().PublicKey, m, s1, s2);
    ASSERT_TRUE(ct);
    EXPECT_EQ(Hex(*ct), Hex(want));
    // Layout: R at 0, the IV (the last 16 random bytes) at 65, then the
    // ciphertext, then the tag.
    EXPECT_EQ(Hex(ByteView(*ct).subspan(65, 16)), Hex(ByteView(Stream(9)).last(16)));
    // symDecrypt takes the IV and ciphertext together, just as symEncrypt returned them.
    auto plain = symDecrypt(ECIES_AES128_SHA256, keys->Ke.view(), *em);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, m);
  }
}

TEST(Encrypt, EachMessageIsFresh) {
  const Bytes m = Pattern(20);
  const Bytes a = Seal(m);
  const Bytes b = Seal(m);
  // The parts start at 1 because the leading 04 is the same in every message. With 20 bytes of
  // plaintext they end at 65, 81, 101 and 133, which is 20 + 113.
  const struct {
    const char* part;
    std::size_t off, len;
  } parts[] = {{"R", 1, 64}, {"IV", 65, 16}, {"ciphertext", 81, 20}, {"tag", 101, 32}};
  for (const auto& p : parts) {
    EXPECT_NE(Hex(ByteView(a).subspan(p.off, p.len)), Hex(ByteView(b).subspan(p.off, p.len))) << p.part;
  }
}

TEST(Encrypt, ReadsTheScalarFirstThenTheIV) {
  // A rejected candidate first: the scalar takes 64 bytes, the IV the next 16.
  const Bytes n = Unhex(kN);
  const Bytes stream = Concat(n, Stream(3));
  // Two separate sources replay the same bytes, so equal messages show that Encrypt uses no
  // randomness beyond the source it is given.
  ReplayRandom a(stream);
  ReplayRandom b(stream);
  auto first = Encrypt(a, Recipient().PublicKey, Pattern(5));
  auto second = Encrypt(b, Recipient().PublicKey, Pattern(5));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(a.consumed(), 80u);
  // The last 16 of the 80 stream bytes are the IV, as 32 went to the rejected candidate and 32 to
  // the accepted one.
  EXPECT_EQ(Hex(ByteView(*first).subspan(65, 16)), Hex(ByteView(stream).last(16)));
  // The accepted scalar is the second candidate, bytes 32 to 63.
  const PrivateKey ephemeral = Key(Hex(ByteView(stream).subspan(32, 32)));
  EXPECT_EQ(Hex(ByteView(*first).first(65)), Hex(PubBytes(ephemeral.PublicKey)));
}

TEST(Encrypt, PassesRandomSourceErrorsOn) {
  FailingRandom failing;
  auto r = Encrypt(failing, Recipient().PublicKey, Pattern(4));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error() == failing.error());
  // 32 bytes are enough for the scalar, so this failure comes from the draw of the IV.
  ReplayRandom no_iv(Prefix(Stream(1), 32));
  auto s = Encrypt(no_iv, Recipient().PublicKey, Pattern(4));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "replay exhausted");
}

struct BadMessage {
  const char* name;
  Bytes msg;
  const Error* want;
};

std::vector<BadMessage> MalformedMessages() {
  const Bytes good = Seal(Pattern(3));
  // This is the field prime of secp256k1. A coordinate has to be smaller than it, so p itself is
  // refused and not reduced to 0.
  const Bytes p = Unhex("fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f");
  // X follows the leading 04, in bytes 1 to 32, and Y fills bytes 33 to 64.
  const Bytes x_is_p = Overwrite(good, 1, p);
  // R replaced by the stranger's public key: a valid point, a wrong secret.
  const Bytes other_point = Overwrite(good, 0, PubBytes(Stranger().PublicKey));
  // 98 bytes is the shortest message that passes the length check: 65 for R, 1 for the symmetric
  // part and 32 for the tag.
  Bytes short98 = Prefix(good, 98);
  // The expected errors fix the order of the checks. A first byte other than 02, 03 or 04 is a bad
  // key at any length. Then anything under 98 bytes is a bad message, which is why a lone 02
  // differs from a full message starting with 02. Next R must be an uncompressed point on the
  // curve, and last the tag must match.
  return {
      {"empty", {}, &ErrInvalidMessage},
      {"the byte 04", {0x04}, &ErrInvalidMessage},
      {"the byte 02", {0x02}, &ErrInvalidMessage},
      {"the byte 05", {0x05}, &ErrInvalidPublicKey},
      {"the byte 00", {0x00}, &ErrInvalidPublicKey},
      {"hybrid 06, any length", WithByte(good, 0, 0x06), &ErrInvalidPublicKey},
      {"97 bytes from 04", Prefix(good, 97), &ErrInvalidMessage},
      {"97 bytes from 07", WithByte(Prefix(good, 97), 0, 0x07), &ErrInvalidPublicKey},
      {"98 bytes, valid point, wrong tag", short98, &ErrInvalidMessage},
      {"98 bytes, point off the curve", Flip(short98, 64), &ErrInvalidPublicKey},
      {"compressed 02", WithByte(good, 0, 0x02), &ErrInvalidPublicKey},
      {"compressed 03", WithByte(good, 0, 0x03), &ErrInvalidPublicKey},
      {"X = p", x_is_p, &ErrInvalidPublicKey},
      {"R off the curve", Flip(good, 33), &ErrInvalidPublicKey},
      {"R another valid point", other_point, &ErrInvalidMessage},
      {"last byte removed", Prefix(good, good.size() - 1), &ErrInvalidMessage},
      {"one byte appended", Concat(good, Bytes{0}), &ErrInvalidMessage},
  };
}

TEST(Decrypt, RejectsMalformedMessages) {
  for (const auto& c : MalformedMessages()) {
    SCOPED_TRACE(c.name);
    ExpectError(Recipient().Decrypt(c.msg), *c.want);
  }
  // A sound message for somebody else gives the same error as an altered one, because the derived
  // keys differ and the tag fails.
  ExpectError(Stranger().Decrypt(Seal(Pattern(3))), ErrInvalidMessage);
}

TEST(Decrypt, AnyChangeToIVCiphertextOrTagIsAWrongTag) {
  const Bytes good = Seal(Pattern(20));
  // The loop starts after R, since a change inside R can also fail as an invalid public key. For
  // 20 bytes of plaintext it covers offsets 65 to 132.
  for (std::size_t i = 65; i < good.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectError(Recipient().Decrypt(Flip(good, i)), ErrInvalidMessage);
    // The lowest bit is changed above and the highest here, so a comparison that ignores one end
    // of a byte would show up.
    ExpectError(Recipient().Decrypt(WithByte(good, i, static_cast<std::uint8_t>(good[i] ^ 0x80))), ErrInvalidMessage);
  }
}

TEST(Decrypt, SharedInfoMustMatchAbsentEqualsEmpty) {
  const std::uint8_t none[1] = {0};
  const ByteView absent{};
  // This view has a real address and no length, unlike the default one above, and both must count
  // as no shared info.
  const ByteView empty(none, std::size_t{0});
  const Bytes a = Unhex("61");
  const Bytes b = Unhex("62");
  const struct {
    const char* name;
    // s1 enters the key derivation and s2 the tag, so the same two values in swapped places must
    // fail. The fields are views into a and b, which therefore have to outlive the table.
    ByteView enc_s1, enc_s2, dec_s1, dec_s2;
    bool ok;
  } cases[] = {
      {"absent, absent", absent, absent, absent, absent, true},
      {"absent vs empty s1", absent, absent, empty, absent, true},
      {"empty vs absent s2", absent, empty, absent, absent, true},
      {"same s1 and s2", a, b, a, b, true},
      {"s1 differs", a, b, b, b, false},
      {"s2 differs", a, b, a, a, false},
      {"s1 missing", a, absent, absent, absent, false},
      {"s2 missing", absent, b, absent, empty, false},
      {"s1 and s2 swapped", a, b, b, a, false},
  };
  const Bytes m = Pattern(9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes ct = Seal(m, c.enc_s1, c.enc_s2);
    auto r = Recipient().Decrypt(ct, c.dec_s1, c.dec_s2);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, m);
    } else {
      ExpectError(r, ErrInvalidMessage);
    }
  }
}

// A message with a valid tag over a symmetric part of em_len bytes, made
// from the steps: Encrypt itself always writes a whole IV.
Bytes WithSymmetricPart(std::size_t em_len) {
  // Only the 32 bytes of the scalar are drawn. The IV half of the stream stays unused, as the
  // symmetric part is a plain pattern.
  ReplayRandom rand(Stream(5));
  auto ephemeral = GenerateKey(rand, crypto::S256(), nullptr);
  EXPECT_TRUE(ephemeral);
  primitives::Sha256 hash;
  auto keys = deriveKeys(*ephemeral, Recipient().PublicKey, ECIES_AES128_SHA256, hash, {});
  EXPECT_TRUE(keys);
  const Bytes em = Pattern(em_len);
  // The tag is computed with the proper key over exactly these bytes, so Decrypt gets past the tag
  // and the length of the symmetric part alone decides.
  const Tag tag = messageTag(ECIES_AES128_SHA256.Hash, keys->Km.view(), em, {});
  return Concat(Concat(PubBytes(ephemeral->PublicKey), em), tag);
}

TEST(Decrypt, SymmetricPartMustHoldTheIV) {
  // One byte gives a message of 65 + 1 + 32 = 98 bytes, which just passes the length check. So
  // both sizes are refused only for their incomplete IV.
  for (const std::size_t n : {1, 15}) {
    SCOPED_TRACE(n);
    ExpectError(Recipient().Decrypt(WithSymmetricPart(n)), ErrInvalidMessage);
  }
  // 16 bytes are an IV with nothing after it, which is a valid empty message and not an error.
  auto empty = Recipient().Decrypt(WithSymmetricPart(16));
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->empty());
  auto one = Recipient().Decrypt(WithSymmetricPart(17));
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_EQ(one->size(), 1u);
}

TEST(Messages, CurveWithoutParametersIsUnsupported) {
  const crypto::EllipticCurve other;
  PrivateKey elsewhere = Recipient();
  elsewhere.PublicKey.Curve = &other;
  // The copy still carries the recipient's parameters, which would be used in spite of the unknown
  // curve, so they have to be cleared too.
  elsewhere.PublicKey.Params = nullptr;

  ReplayRandom rand(Stream(1));
  auto ct = Encrypt(rand, elsewhere.PublicKey, Pattern(3));
  ExpectError(ct, ErrUnsupportedECIESParameters);
  // The parameters are looked up before the ephemeral key is made, so a refused call leaves the
  // random source untouched.
  EXPECT_EQ(rand.consumed(), 0u);

  ExpectError(elsewhere.Decrypt({}), ErrInvalidMessage);  // emptiness is tested first
  // For a supported key the byte 05 is an invalid public key. The other error here shows that the
  // parameters are checked before the first byte.
  ExpectError(elsewhere.Decrypt(Bytes{0x05}), ErrUnsupportedECIESParameters);
  ExpectError(elsewhere.Decrypt(Seal(Pattern(3))), ErrUnsupportedECIESParameters);

  // A key's own parameter set wins over the table.
  elsewhere.PublicKey.Params = &ECIES_AES128_SHA256;
  auto sealed = Encrypt(SystemRandom(), elsewhere.PublicKey, Pattern(3));
  ASSERT_TRUE(sealed) << sealed.error().text();
  auto opened = elsewhere.Decrypt(*sealed);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(*opened, Pattern(3));
}

// ---- the incremental form ----

// Splits [0, n) into chunks of uneven sizes.
std::vector<std::pair<std::size_t, std::size_t>> Chunks(std::size_t n) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  // The lengths run 1, 6, 31, 156, 781, 3906, 19531, 27655 and so on, mostly off the 16-byte block
  // boundary. The final + 1 keeps a length from becoming 0, which would loop forever.
  for (std::size_t off = 0, len = 1; off < n; off += len, len = len * 5 % 70001 + 1) {
    // The last chunk is cut to what is left. For n = 0 there are no chunks at all.
    len = std::min(len, n - off);
    out.emplace_back(off, len);
  }
  return out;
}

TEST(Encryptor, GivesTheWholeMessageBytesInAnyChunks) {
  const Bytes s1 = Unhex("aa");
  const Bytes s2 = Unhex("bbcc");
  const Bytes m = Pattern((1 << 20) + 77);
  ReplayRandom whole_rand(Stream(11));
  auto whole = Encrypt(whole_rand, Recipient().PublicKey, m, s1, s2);
  ASSERT_TRUE(whole);

  // The same stream gives the same ephemeral key and IV as above, so the two messages must agree
  // in every byte.
  ReplayRandom rand(Stream(11));
  auto enc = Encryptor::Begin(rand, Recipient().PublicKey, s1, s2);
  ASSERT_TRUE(enc) << enc.error().text();
  // The header is R and the IV, 65 + 16 bytes.
  ASSERT_EQ(enc->Header().size(), 81u);
  Bytes out(enc->Header().begin(), enc->Header().end());
  Bytes buf = m;  // encrypted in place
  for (const auto& [off, len] : Chunks(m.size())) {
    const std::span<std::uint8_t> chunk = std::span(buf).subspan(off, len);
    // The tag covers the ciphertext, so each chunk is encrypted before it is authenticated.
    // Working in place, the reverse order would feed plaintext to the tag.
    enc->Encrypt(chunk, chunk);
    enc->Authenticate(chunk);
  }
  out.insert(out.end(), buf.begin(), buf.end());
  // The caller never passed the header to Authenticate, yet the tag equals that of the whole
  // message, so the Encryptor accounts for the IV by itself.
  const Tag tag = enc->Finish();
  out.insert(out.end(), tag.begin(), tag.end());
  EXPECT_EQ(out.size(), m.size() + 81 + enc->TagSize());
  // A plain comparison keeps a failure from printing a megabyte of bytes.
  EXPECT_TRUE(out == *whole);
}

TEST(Encryptor, HalvesMayRunOnTwoThreads) {
  const Bytes m = Pattern(300000);
  ReplayRandom whole_rand(Stream(12));
  auto whole = Encrypt(whole_rand, Recipient().PublicKey, m);
  ASSERT_TRUE(whole);

  ReplayRandom rand(Stream(12));
  auto enc = Encryptor::Begin(rand, Recipient().PublicKey);
  ASSERT_TRUE(enc);
  const Bytes header(enc->Header().begin(), enc->Header().end());
  const auto chunks = Chunks(m.size());
  Bytes ct(m.size());
  // Step i encrypts chunk i here while another thread authenticates i − 1.
  for (std::size_t i = 0; i <= chunks.size(); ++i) {
    // The loop takes one step more than there are chunks: the first has nothing to authenticate
    // yet, and the last only authenticates the final chunk.
    std::thread mac;
    if (i > 0) {
      const auto [off, len] = chunks[i - 1];
      // The offset and length are copied into the lambda because they go out of scope at the end
      // of this block, while the thread may still be running.
      mac = std::thread([&, off = off, len = len] { enc->Authenticate(ByteView(ct).subspan(off, len)); });
    }
    if (i < chunks.size()) {
      const auto [off, len] = chunks[i];
      // This writes chunk i while the other thread reads chunk i − 1, so the two never touch the
      // same bytes of ct.
      enc->Encrypt(ByteView(m).subspan(off, len), std::span(ct).subspan(off, len));
    }
    if (mac.joinable()) {
      // Joining before the next step makes sure that chunks are authenticated in order and that
      // chunk i is fully encrypted before it is read.
      mac.join();
    }
  }
  const Tag tag = enc->Finish();
  EXPECT_TRUE(Concat(Concat(header, ct), tag) == *whole);
}

TEST(Decryptor, StreamsAMessageFromItsHeadAndLength) {
  const Bytes m = Pattern((1 << 20) + 5);
  const Bytes c = Seal(m);
  // Begin sees only the first 65 bytes and the total length.
  auto dec = Decryptor::Begin(Recipient(), ByteView(c).first(65), c.size());
  ASSERT_TRUE(dec) << dec.error().text();
  ASSERT_EQ(dec->PointSize(), 65u);
  ASSERT_EQ(dec->IVSize(), 16u);
  ASSERT_EQ(dec->TagSize(), 32u);
  // What lies between R and the tag is the IV and the ciphertext.
  const ByteView em = ByteView(c).subspan(65, c.size() - 65 - 32);
  for (const auto& [off, len] : Chunks(em.size())) {
    // Unlike with the Encryptor, the caller passes the IV to Authenticate too, as the first 16
    // bytes of em.
    dec->Authenticate(em.subspan(off, len));
  }
  // The order is fixed: authenticate everything, verify the tag, start the cipher with the IV, and
  // only then decrypt.
  ASSERT_TRUE(dec->Verify(ByteView(c).last(32)));
  ASSERT_TRUE(dec->StartCipher(em.first(16)));
  Bytes out(em.begin() + 16, em.end());  // decrypted in place
  for (const auto& [off, len] : Chunks(out.size())) {
    const std::span<std::uint8_t> chunk = std::span(out).subspan(off, len);
    dec->Decrypt(chunk, chunk);
  }
  EXPECT_TRUE(out == m);
}

// Reads `c` as a stream in pieces of `piece` bytes, its length unknown
// until it ends: the head first, then everything after R with the last 32
// bytes held back, which become the tag at the end.
Result<Bytes> DecryptStream(const PrivateKey& prv, ByteView c, std::size_t piece) {
  // The head is cut to the stream's length, so a short or empty message reaches BeginStream and
  // gets its error there.
  const ByteView head = c.first(std::min(c.size(), Decryptor::StreamHeadSize(prv)));
  auto dec = Decryptor::BeginStream(prv, head);
  if (!dec) {
    return dec.error();
  }
  Bytes em;
  Bytes held;
  // Reading starts right after R and not at the end of the head, so whatever the head holds beyond
  // R is still taken in as data.
  for (std::size_t at = dec->PointSize(); at < c.size(); at += piece) {
    const ByteView in = c.subspan(at, std::min(piece, c.size() - at));
    held.insert(held.end(), in.begin(), in.end());
    // The last 32 bytes seen so far might be the tag, so only what exceeds them is released. With
    // pieces of 31 bytes the first releases nothing and the second 62 - 32 = 30 bytes.
    if (held.size() > dec->TagSize()) {
      const ByteView out = ByteView(held).first(held.size() - dec->TagSize());
      dec->Authenticate(out);
      em.insert(em.end(), out.begin(), out.end());
      // out is a view into held, so it must be authenticated and copied before the erase moves the
      // bytes.
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(out.size()));
    }
  }
  if (auto v = dec->Verify(held); !v) {
    return v.error();
  }
  // The symmetric part may be shorter than an IV. Taking at most what is there keeps the view in
  // range and leaves the refusal to StartCipher.
  if (auto started = dec->StartCipher(ByteView(em).first(std::min<std::size_t>(em.size(), 16))); !started) {
    return started.error();
  }
  // Skipping 16 bytes is possible because StartCipher has already refused anything shorter.
  Bytes m(em.begin() + 16, em.end());
  dec->Decrypt(m, m);
  return m;
}

// Whatever the bytes, a message read as a stream gets Decrypt's answer.
TEST(Decryptor, AStreamOfUnknownLengthGetsDecryptsAnswer) {
  // Single bytes put every offset on a piece boundary, 31 is just less than a tag, and 4096 takes
  // in a short message at once.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{31}, std::size_t{4096}}) {
    SCOPED_TRACE(piece);
    for (const auto& c : MalformedMessages()) {
      SCOPED_TRACE(c.name);
      ExpectError(DecryptStream(Recipient(), c.msg, piece), *c.want);
    }
    for (const std::size_t n : {0, 1, 15, 16, 17, 5000}) {
      SCOPED_TRACE(n);
      auto m = DecryptStream(Recipient(), Seal(Pattern(n)), piece);
      ASSERT_TRUE(m) << m.error().text();
      EXPECT_TRUE(*m == Pattern(n));
    }
    // A symmetric part of 1 to 15 bytes under a valid tag is too short for the IV.
    for (const std::size_t em : {1, 15}) {
      ExpectError(DecryptStream(Recipient(), WithSymmetricPart(em), piece), ErrInvalidMessage);
    }
  }
}

TEST(Decryptor, BeginRunsTheChecksBeforeTheTag) {
  const Bytes good = Seal(Pattern(3));
  // Begin gets the stated length apart from the head, so the rows can set them against each other.
  // The byte 05 fails although the head is also too short for R, and a stated 97 bytes fails
  // although R is complete.
  const struct {
    const char* name;
    Bytes head;
    std::uint64_t len;
    const Error* want;
  } cases[] = {
      {"empty", {}, 0, &ErrInvalidMessage},
      {"bad first byte", {0x05}, 1000, &ErrInvalidPublicKey},
      {"too short", Prefix(good, 65), 97, &ErrInvalidMessage},
      {"head shorter than R", Prefix(good, 64), 1000, &ErrInvalidMessage},
      {"point off the curve", Flip(Prefix(good, 65), 64), 1000, &ErrInvalidPublicKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Decryptor::Begin(Recipient(), c.head, c.len);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error() == *c.want) << r.error().text();
  }
}

// Nothing can be decrypted without a tag that Verify has accepted.
TEST(Decryptor, RefusesToDecryptBeforeOrAfterAFailedVerify) {
  const Bytes c = Seal(Pattern(40));
  // For 40 bytes of plaintext the message has 153 bytes, and em is the 153 - 97 = 56 bytes of IV
  // and ciphertext.
  const ByteView em = ByteView(c).subspan(65, c.size() - 97);
  // Each block needs a new Decryptor, because a failed or finished Verify changes what the object
  // will still accept.
  auto begin = [&] {
    auto d = Decryptor::Begin(Recipient(), c, c.size());
    EXPECT_TRUE(d);
    return std::move(*d);
  };
  {
    Decryptor d = begin();
    auto started = d.StartCipher(em.first(16));
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error() == ErrInvalidMessage);
  }
  {
    Decryptor d = begin();
    d.Authenticate(em);
    auto verified = d.Verify(Flip(Bytes(c.end() - 32, c.end()), 0));
    ASSERT_FALSE(verified);
    EXPECT_TRUE(verified.error() == ErrInvalidMessage);
    EXPECT_FALSE(d.StartCipher(em.first(16)));
    // Even the right tag is refused after a wrong one, so a caller cannot go on guessing with the
    // same object.
    EXPECT_FALSE(d.Verify(ByteView(c).last(32)));  // one try only
  }
  {
    Decryptor d = begin();
    // 55 of the 56 bytes are passed in, so the genuine tag does not fit.
    d.Authenticate(em.first(em.size() - 1));  // not all of em
    EXPECT_FALSE(d.Verify(ByteView(c).last(32)));
  }
  {
    // A right tag over fewer bytes than the stated length promised.
    auto d = Decryptor::Begin(Recipient(), c, c.size() + 1);
    ASSERT_TRUE(d);
    d->Authenticate(em);
    EXPECT_FALSE(d->Verify(ByteView(c).last(32)));
  }
  {
    Decryptor d = begin();
    d.Authenticate(em);
    ASSERT_TRUE(d.Verify(ByteView(c).last(32)));
    // An IV that is too short is refused without using up the single start, so the correct call
    // after it still succeeds.
    EXPECT_FALSE(d.StartCipher(em.first(15)));
    ASSERT_TRUE(d.StartCipher(em.first(16)));
    EXPECT_FALSE(d.StartCipher(em.first(16)));  // once only
  }
}

}  // namespace
}  // namespace parvelin::ecies

// The job engine against the whole-message operations: a message sealed or
// opened in pieces, split anywhere (inside R, the IV, the record's head,
// the tag), with its length known or not, gives the same bytes, the same
// record and the same error as the envelope and the RLP codec give for the
// message whole. Built natively, and for node against the WebAssembly
// build with its own primitives.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "job/job.h"
#include "job/keys.h"
#include "parvelin/crypto.h"
#include "parvelin/ecies.h"
#include "parvelin/payload.h"
#include "parvelin/rlp.h"
#include "support/data.h"
#include "support/random.h"

namespace parvelin::job {
namespace {

using testing::Hex;
using testing::kPrv;
using testing::kPub;
using testing::Pattern;
using testing::ReplayRandom;
using Reading = Opener::Reading;

ecies::PrivateKey Prv() { return *ReadPrivateKey(kPrv); }
ecies::PublicKey Pub() { return *ReadPublicKey(kPub); }

Bytes Record(const std::string& name, const Bytes& data) { return *rlp::EncodeToBytes(payload::Parvelin{name, data}); }

// Draws a new ephemeral key and IV on each call, so two messages of one plaintext differ;
// comparisons have to work on a single result.
Bytes Message(const Bytes& plaintext) { return *ecies::Encrypt(SystemRandom(), Pub(), plaintext); }

// The ephemeral scalar's bytes, then the IV's, for messages made twice.
Bytes Fixed() {
  Bytes b(48, 0x5a);
  b[0] = 0x11;
  return b;
}

// What opening a message gave: Data (the whole plaintext when read whole),
// the record's name, or the error.
struct Outcome {
  Bytes data;
  Bytes name;
  // Empty on success. When it is set, Whole and Pieces leave data and name empty, so pieces
  // decrypted before a failure don't count in the comparison.
  std::string error;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Called by GoogleTest when a comparison fails; prints no more than 16 bytes of data, so a
// 70000-byte mismatch stays readable.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{error \"" << o.error << "\", name " << Hex(o.name) << ", " << o.data.size() << " bytes "
      << Hex(ByteView(o.data).first(std::min<std::size_t>(o.data.size(), 16))) << "}";
}

// The envelope and the codec on the whole message.
Outcome Whole(const Bytes& msg, Reading reading) {
  auto plain = Prv().Decrypt(msg);
  if (!plain) {
    return {{}, {}, plain.error().text()};
  }
  // Returns before decoding, so a plaintext that is no record still succeeds here.
  if (reading == Reading::kWhole) {
    return {*plain, {}, {}};
  }
  std::unique_ptr<payload::Parvelin> record;
  if (auto r = rlp::DecodeBytes(*plain, &record); !r) {
    return {{}, {}, r.error().text()};
  }
  const Bytes name(record->Filename.begin(), record->Filename.end());
  // Data is dropped for the head reading only after the full decode, so faults in Data or after
  // the record give the same error as for kRecord.
  return {reading == Reading::kRecord ? record->Data : Bytes(), name, {}};
}

// The same through an Opener, given the message `step` bytes at a time,
// each piece in a buffer of its own after the room Push asks for, then
// authenticated and decrypted in place.
Outcome Pieces(const Bytes& msg, std::size_t step, bool length_known, Reading reading) {
  const ecies::PrivateKey prv = Prv();
  // A message shorter than the head goes to Begin whole, and the loop below then has nothing to
  // push.
  const std::size_t head = std::min(msg.size(), Opener::HeadSize(prv));
  const std::optional<std::uint64_t> length = length_known ? std::optional<std::uint64_t>(msg.size()) : std::nullopt;
  auto opener = Opener::Begin(prv, ByteView(msg).first(head), length, {reading});
  if (!opener) {
    return {{}, {}, opener.error().text()};
  }
  Outcome out;
  for (std::size_t at = head; at < msg.size(); at += step) {
    const std::size_t n = std::min(step, msg.size() - at);
    // kHeld bytes go in front of the piece, and Push hands back the span to work on, so the later
    // calls use that span and not buf.
    Bytes buf(Opener::kHeld);
    buf.insert(buf.end(), msg.begin() + static_cast<std::ptrdiff_t>(at),
               msg.begin() + static_cast<std::ptrdiff_t>(at + n));
    const std::span<std::uint8_t> span = opener->Push(buf);
    // Must come before Decrypt: the tag covers the ciphertext, which decrypting in place
    // overwrites.
    opener->Authenticate(span);
    const Opener::Span data = opener->Decrypt(span, span);
    out.data.insert(out.data.end(), span.begin() + static_cast<std::ptrdiff_t>(data.offset),
                    span.begin() + static_cast<std::ptrdiff_t>(data.offset + data.size));
  }
  // Errors after Begin surface only here, so everything gathered in out is provisional until now
  // and is dropped on a failure.
  auto layout = opener->Finish();
  if (!layout) {
    return {{}, {}, layout.error().text()};
  }
  EXPECT_EQ(out.data.size(), reading == Reading::kRecordHead ? 0 : layout->data_len);
  out.name = layout->Filename;
  return out;
}

// 31, 32 and 33 lie around the tag's 32 bytes. 1 << 20 is longer than any message opened with
// these steps, so all that follows the head then arrives in one piece.
constexpr std::size_t kSteps[] = {1, 7, 16, 31, 32, 33, 64, 97, 1000, 1 << 20};
constexpr Reading kReadings[] = {Reading::kRecord, Reading::kRecordHead, Reading::kWhole};

void ExpectOpensAsWhole(const Bytes& msg) {
  for (const Reading reading : kReadings) {
    SCOPED_TRACE(reading == Reading::kRecord ? "record" : reading == Reading::kWhole ? "whole" : "record head");
    const Outcome want = Whole(msg, reading);
    for (const bool known : {true, false}) {
      SCOPED_TRACE(known ? "length known" : "length unknown");
      for (const std::size_t step : kSteps) {
        SCOPED_TRACE(step);
        EXPECT_EQ(Pieces(msg, step, known, reading), want);
      }
    }
  }
}

TEST(Opener, GivesWhatTheWholeMessageGivesSplitAnywhere) {
  // Edges of the RLP forms: 0x41 stands for itself while 0x80 is written 81 80; 55 bytes fit a
  // one-byte header, b7, and 56 need two, b8 38. Of the broken lists, c3 80 80 80 holds three
  // empty strings, c3 81 41 80 spells 0x41 in two bytes instead of one, and c2 80 b9 ends before
  // the two length bytes that b9 calls for.
  const struct {
    const char* what;
    Bytes plaintext;
  } cases[] = {
      {"empty Data", Record("a.txt", {})},
      {"one byte below 0x80", Record("a.txt", {0x41})},
      {"one byte of 0x80", Record("a.txt", {0x80})},
      {"55 bytes", Record("a.txt", Pattern(55))},
      {"56 bytes", Record("a.txt", Pattern(56))},
      {"70000 bytes, a long name", Record(std::string(300, 'n'), Pattern(70000))},
      {"a path as the name", Record("C:\\docs\\b.txt", Pattern(100))},
      {"an empty name", Record("", Pattern(10))},
      {"not a record", *rlp::EncodeToBytes(Pattern(20))},
      {"a byte after the record",
       [] {
         Bytes p = Record("a.txt", Pattern(10));
         p.push_back(0);
         return p;
       }()},
      {"a list with too many elements", testing::Unhex("c3 80 80 80")},
      {"a non-canonical name", testing::Unhex("c3 81 41 80")},
      {"Data larger than the list", testing::Unhex("c2 80 b9")},
      {"an empty plaintext", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every plaintext here is sealed properly, so the whole reading succeeds for broken records
    // too, and only the other two readings report an error.
    ExpectOpensAsWhole(Message(c.plaintext));
  }
}

TEST(Opener, RefusesBadMessagesAsTheWholeDecryptDoes) {
  // R takes bytes 0 to 64, the IV 65 to 80, then comes the ciphertext, and the tag is the last 32;
  // the offsets in the table rely on this.
  const Bytes good = Message(Record("a.txt", Pattern(5000)));
  auto with = [&](std::size_t at, std::uint8_t flip) {
    Bytes m = good;
    // R starts with 04, so flipping 1 gives 05 and flipping 6 gives 02.
    m[at] ^= flip;
    return m;
  };
  auto first = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
  Bytes longer = good;
  longer.push_back(0);
  const struct {
    const char* what;
    Bytes msg;
  } cases[] = {
      {"empty", {}},
      {"R only", first(65)},
      {"one byte short of the shortest", first(97)},
      {"the shortest", first(98)},
      {"IV and tag, no ciphertext", first(65 + 16 + 32)},
      {"one byte cut off", first(good.size() - 1)},
      {"one byte more", longer},
      {"R altered", with(10, 1)},
      {"first byte 05", with(0, 1)},
      {"first byte 02", with(0, 6)},
      {"IV altered", with(70, 0x80)},
      {"ciphertext altered", with(2000, 4)},
      {"tag altered", with(good.size() - 1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Makes sure the reference refuses the message; two matching successes would otherwise pass
    // for agreement.
    ASSERT_NE(Whole(c.msg, Reading::kWhole).error, "");
    ExpectOpensAsWhole(c.msg);
  }
  // A symmetric part shorter than the IV: the tag is checked first.
  for (std::size_t em = 0; em <= 17; ++em) {
    SCOPED_TRACE("symmetric part of " + std::to_string(em));
    Bytes msg = first(65);
    // Adds zeros after an intact R: em = 0 makes 97 bytes, 16 an IV with no ciphertext, and 17 a
    // single ciphertext byte.
    msg.resize(65 + em + 32);
    ExpectOpensAsWhole(msg);
  }
}

TEST(Opener, ReadsOnlyTheStartOfALongName) {
  const std::string name = std::string(5000, 'n') + ".txt";
  const Bytes msg = Message(Record(name, Pattern(300)));
  for (const Reading reading : {Reading::kRecord, Reading::kRecordHead}) {
    auto opener = Opener::Begin(Prv(), ByteView(msg).first(98), msg.size(), {reading, 4096});
    ASSERT_TRUE(opener);
    Bytes buf(Opener::kHeld);
    buf.insert(buf.end(), msg.begin() + 98, msg.end());
    const std::span<std::uint8_t> span = opener->Push(buf);
    opener->Authenticate(span);
    const Opener::Span data = opener->Decrypt(span, span);
    // The layout can be read as soon as the record's head is decrypted, before Finish has given
    // its verdict.
    ASSERT_NE(opener->layout(), nullptr);
    // name_len keeps the full 5004 although Filename is cut to 4096, which loses the ending .txt.
    EXPECT_EQ(opener->layout()->name_len, name.size());
    auto layout = opener->Finish();
    ASSERT_TRUE(layout) << layout.error().text();
    EXPECT_EQ(layout->Filename, Bytes(name.begin(), name.begin() + 4096));
    EXPECT_EQ(Bytes(span.begin() + static_cast<std::ptrdiff_t>(data.offset),
                    span.begin() + static_cast<std::ptrdiff_t>(data.offset + data.size)),
              reading == Reading::kRecord ? Pattern(300) : Bytes());
  }
}

TEST(Sealer, GivesTheWholeMessageSplitAnywhere) {
  const std::string name = "データ.bin";
  for (const std::size_t size : {0, 1, 2, 55, 56, 1000, 70000}) {
    // With one byte of data these fall on both sides of 0x80, where RLP changes from the bare byte
    // to a header and the byte.
    for (const std::uint8_t first : {0x00, 0x7f, 0x80, 0xff}) {
      const Bytes data = Pattern(size, first);
      ReplayRandom whole_rand(Fixed());
      const Bytes want = *ecies::Encrypt(whole_rand, Pub(), Record(name, data));
      for (const std::size_t step : {1, 16, 1000, 1 << 20}) {
        SCOPED_TRACE(std::to_string(size) + " bytes from " + std::to_string(first) + " in steps of " +
                     std::to_string(step));
        // Replays the same scalar and IV as whole_rand, so the two messages can be compared byte
        // by byte.
        ReplayRandom rand(Fixed());
        // The record's headers come before Data and depend on its size, so the size is fixed up
        // front. For a single byte its value matters too, as 0x7f needs no header and 0x80 does;
        // the conditional avoids data[0] on empty data.
        auto sealer = Sealer::Begin(rand, Pub(), AsBytes(name), data.size(), data.empty() ? 0 : data[0]);
        ASSERT_TRUE(sealer);
        Bytes msg(sealer->Head().begin(), sealer->Head().end());
        for (std::size_t at = 0; at < data.size(); at += step) {
          Bytes chunk(data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + step)));
          sealer->Encrypt(chunk, chunk);
          // The reverse of opening: the tag covers the ciphertext, so chunk has to be encrypted
          // first.
          sealer->Authenticate(chunk);
          msg.insert(msg.end(), chunk.begin(), chunk.end());
        }
        EXPECT_EQ(msg.size() + 32, sealer->MessageSize());
        auto tag = sealer->Finish();
        ASSERT_TRUE(tag) << tag.error().text();
        msg.insert(msg.end(), tag->begin(), tag->end());
        EXPECT_EQ(Hex(msg), Hex(want));
      }
    }
  }
}

TEST(Sealer, FinishesNoMessageWhoseContentsDifferFromTheSizeAnnounced) {
  const struct {
    const char* what;
    std::uint64_t size;
    std::uint8_t only_byte;
    Bytes contents;
  } cases[] = {
      {"one byte fewer", 10, 0, Pattern(9)},
      {"one byte more", 10, 0, Pattern(11)},
      {"nothing for one byte", 1, 0x41, {}},
      {"another single byte", 1, 0x41, {0x42}},
      {"a single byte of 0x80 announced as 0x7f", 1, 0x7f, {0x80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sealer = Sealer::Begin(SystemRandom(), Pub(), AsBytes("a"), c.size, c.only_byte);
    ASSERT_TRUE(sealer);
    Bytes ct(c.contents.size());
    sealer->Encrypt(c.contents, ct);
    sealer->Authenticate(ct);
    // The mismatch shows here, where Finish withholds the tag that would complete the message.
    // 0x80 announced as 0x7f is refused although the count is right, because the header already
    // sent would be wrong for it.
    auto tag = sealer->Finish();
    ASSERT_FALSE(tag);
    EXPECT_TRUE(tag.error() == ErrContentsChanged);
  }
}

TEST(Sealer, PassesTheEnvelopesErrorsOn) {
  testing::FailingRandom failing(Error("entropy: gone"));
  // Begin draws the scalar and IV, so a failing source shows here and its error comes through
  // unchanged.
  auto sealer = Sealer::Begin(failing, Pub(), AsBytes("a"), 0);
  ASSERT_FALSE(sealer);
  EXPECT_TRUE(sealer.error() == failing.error());
}

// The one-shot encryption on a key text: the envelope's own message for the
// same random bytes, after the key text's checks in the key codec's order
// (its hexadecimal, then the point), and only then the envelope's errors.
TEST(ECIESencrypt, IsTheEnvelopeOnAKeyTextReadFirst) {
  for (const Bytes& src : {Bytes{}, Pattern(1), Pattern(1000, 3)}) {
    ReplayRandom a(Fixed());
    ReplayRandom b(Fixed());
    auto got = ECIESencrypt(kPub, src, a);
    ASSERT_TRUE(got) << got.error().text();
    // Counter mode adds no padding: R, IV, as many ciphertext bytes as src has, and tag, so one
    // byte becomes 114.
    EXPECT_EQ(got->size(), 65 + 16 + src.size() + 32);
    EXPECT_EQ(Hex(*got), Hex(*ecies::Encrypt(b, Pub(), src)));
    EXPECT_EQ(*Prv().Decrypt(*got), src);
  }
  EXPECT_TRUE(ECIESencrypt(crypto::EncodeHex(*crypto::DecodeHex(kPub)), {}, SystemRandom()));

  const Error gone("entropy: gone");
  const struct {
    const char* what;
    std::string pub;
    std::string want;
  } cases[] = {
      {"empty", "", "invalid secp256k1 public key"},
      {"odd length", kPub.substr(1), "hex: odd length hex string"},
      {"a blank after it", kPub + " ", "hex: invalid byte: U+0020 ' '"},
      {"compressed", "02" + kPub.substr(2, 64), "invalid secp256k1 public key"},
      {"the private key", kPrv, "invalid secp256k1 public key"},
      {"a good key, then the random source", kPub, gone.text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The source fails in every case, so an error about the key shows that the key text was
    // checked before any randomness was drawn; only the good key gets as far as the source.
    testing::FailingRandom failing(gone);
    auto r = ECIESencrypt(c.pub, AsBytes("x"), failing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
  }
}

// The one-shot decryption on a key text: the envelope's own plaintext, after
// HexToECDSA's checks of the key text, and only then the envelope's errors.
TEST(ECIESdecrypt, IsTheEnvelopeOnAKeyTextReadFirst) {
  for (const Bytes& src : {Bytes{}, Pattern(1), Pattern(1000, 3)}) {
    const Bytes msg = Message(src);
    auto back = ECIESdecrypt(kPrv, msg);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, src);
  }
  const Bytes msg = Message(Pattern(5));
  EXPECT_TRUE(ECIESdecrypt(crypto::EncodeHex(*crypto::DecodeHex(kPrv)), msg));

  const struct {
    const char* what;
    std::string prv;
    Bytes msg;
    std::string want;
  } cases[] = {
      {"a bad key before a bad message", kPrv + "\n", {}, "invalid hex string"},
      {"the public key", kPub, msg, "invalid length, need 256 bits"},
      {"a key of n", testing::kN, msg, "invalid private key, >=N"},
      {"another key", testing::kOtherPrv, msg, "ecies: invalid message"},
      {"an empty message", kPrv, {}, "ecies: invalid message"},
      {"a message that starts with 05", kPrv, Bytes(200, 5), "ecies: invalid public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A bad key with an empty message reports the key. The other key derives a different secret,
    // so the tag does not match; 200 bytes of 05 are long enough but fail on R's first byte,
    // before the tag counts.
    auto r = ECIESdecrypt(c.prv, c.msg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
  }
}

}  // namespace
}  // namespace parvelin::job

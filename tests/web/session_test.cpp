// The page's jobs in pieces against the whole-message operations: a file
// split anywhere (inside R, the IV, the record's head, the tag) gives the
// same bytes, the same name and the same error as decrypting it whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <variant>

#include "parvelin/crypto.h"
#include "parvelin/ecies.h"
#include "parvelin/payload.h"
#include "parvelin/rlp.h"
#include "support/data.h"
#include "web/session.h"

namespace parvelin::web {
namespace {

using testing::kPrv;
using testing::kPub;
using testing::Pattern;

// Checks the sessions that work in pieces against ecies and rlp working on a whole message. Whole
// decrypts, decodes and names a message in one go, Pieces does the same through a DecryptSession,
// and both give an Outcome, so one comparison covers the Data, the name and the error. Encrypted
// output is random, so EncryptSession is checked by joining its pieces and opening them with
// Whole. One fixed key pair serves throughout.
ecies::PrivateKey Prv() { return ecies::ImportECDSA(*crypto::HexToECDSA(kPrv)); }
ecies::PublicKey Pub() { return ecies::ImportECDSAPublic(*crypto::UnmarshalPubkey(*crypto::DecodeHex(kPub))); }

Bytes Record(const std::string& name, const Bytes& data) { return *rlp::EncodeToBytes(payload::Parvelin{name, data}); }

// Each call draws fresh randomness, so the tests encrypt once and give that same message to both
// sides.
Bytes Message(const Bytes& plaintext) { return *ecies::Encrypt(SystemRandom(), Pub(), plaintext); }

// What decrypting the message whole gives: the Data and the name under
// which the page offers it, or the error.
struct Outcome {
  // An empty error means success; beside an error, data and name stay empty.
  Bytes data;
  std::string name;
  std::string error;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome Whole(const Bytes& msg) {
  // The order of the three steps decides which error comes out: a message that fails to decrypt is
  // not judged as a record, nor a bad record for its name.
  auto plain = Prv().Decrypt(msg);
  if (!plain) {
    return {{}, {}, plain.error().text()};
  }
  std::unique_ptr<payload::Parvelin> record;
  if (auto r = rlp::DecodeBytes(*plain, &record); !r) {
    return {{}, {}, r.error().text()};
  }
  auto name = ReceivedName(record->Filename, record->Filename.size());
  if (!name) {
    return {{}, {}, name.error().text()};
  }
  return {record->Data, *name, {}};
}

// The same through a DecryptSession fed `step` bytes at a time.
Outcome Pieces(const Bytes& msg, std::size_t step, DecryptSession::Mode mode) {
  auto session = DecryptSession::Begin(Prv(), msg, msg.size(), mode);
  if (!session) {
    return {{}, {}, session.error().text()};
  }
  Outcome out;
  for (std::size_t at = 0; at < msg.size(); at += step) {
    Bytes chunk(msg.begin() + static_cast<std::ptrdiff_t>(at),
                msg.begin() + static_cast<std::ptrdiff_t>(std::min(msg.size(), at + step)));
    // Update decrypts the chunk in place and returns the part of it that is Data. Bytes of R, the
    // IV, the record's head or the tag lie outside that span, which may be empty.
    const DecryptSession::Span data = session->Update(chunk);
    out.data.insert(out.data.end(), chunk.begin() + static_cast<std::ptrdiff_t>(data.offset),
                    chunk.begin() + static_cast<std::ptrdiff_t>(data.offset + data.size));
  }
  auto name = session->Finish();
  if (!name) {
    // The Data gathered so far is dropped when Finish refuses, as Whole gives none beside an
    // error.
    return {{}, {}, name.error().text()};
  }
  out.name = *name;
  return out;
}

// R takes 65 bytes and the IV 16, so 64, 65 and 66 cut around the end of R and 81 cuts right after
// the IV. 1 splits everywhere, and 1 << 20 passes each message in one piece.
constexpr std::size_t kSteps[] = {1, 7, 16, 64, 65, 66, 81, 97, 1000, 1 << 20};

TEST(DecryptSession, GivesWhatTheWholeMessageGivesSplitAnywhere) {
  // RLP writes a single byte below 0x80 as itself, with no head, and 0x80 as 81 80. Up to 55 bytes
  // have a one-byte head; 56 need two, b8 38. Where the Data starts thus depends on its size and
  // first byte.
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
      {"not a record", *rlp::EncodeToBytes(Pattern(20))},
      {"a byte after the record",
       [] {
         Bytes p = Record("a.txt", Pattern(10));
         p.push_back(0);
         return p;
       }()},
      {"a refused name", Record("nul.txt", Pattern(10))},
      {"an empty name", Record("", Pattern(10))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes msg = Message(c.plaintext);
    const Outcome want = Whole(msg);
    for (const std::size_t step : kSteps) {
      SCOPED_TRACE(step);
      EXPECT_EQ(Pieces(msg, step, DecryptSession::Mode::kDecrypt), want);
      // Checking alone gives the verdict and the name, and no Data.
      EXPECT_EQ(Pieces(msg, step, DecryptSession::Mode::kCheck), (Outcome{{}, want.name, want.error}));
    }
  }
}

TEST(DecryptSession, RefusesBadMessagesAsTheWholeDecryptDoes) {
  const Bytes good = Message(Record("a.txt", Pattern(5000)));
  auto with = [&](std::size_t at, std::uint8_t flip) {
    Bytes m = good;
    m[at] ^= flip;
    return m;
  };
  // Offset 10 lies in R, 70 in the IV (65 to 80) and 2000 in the ciphertext. R begins with 04, so
  // flipping its lowest bit gives 05.
  const struct {
    const char* what;
    Bytes msg;
  } cases[] = {
      {"empty", {}},
      {"R only", Bytes(good.begin(), good.begin() + 65)},
      {"one byte short of the shortest", Bytes(good.begin(), good.begin() + 97)},
      {"one byte cut off", Bytes(good.begin(), good.end() - 1)},
      {"R altered", with(10, 1)},
      {"first byte 05", with(0, 1)},
      {"IV altered", with(70, 0x80)},
      {"ciphertext altered", with(2000, 4)},
      {"tag altered", with(good.size() - 1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome want = Whole(c.msg);
    // Without this, both sides accepting an altered message would pass as agreement.
    ASSERT_NE(want.error, "");
    for (const std::size_t step : kSteps) {
      SCOPED_TRACE(step);
      EXPECT_EQ(Pieces(c.msg, step, DecryptSession::Mode::kDecrypt), want);
      EXPECT_EQ(Pieces(c.msg, step, DecryptSession::Mode::kCheck), want);
    }
  }
}

TEST(EncryptSession, GivesTheToolsFileSplitAnywhere) {
  for (const std::size_t size : {0, 1, 2, 55, 56, 1000, 70000}) {
    for (const std::uint8_t first : {0x00, 0x7f, 0x80, 0xff}) {
      Bytes data = Pattern(size, first);
      const std::string name = "データ.bin";
      for (const std::size_t step : {1, 16, 1000, 1 << 20}) {
        SCOPED_TRACE(std::to_string(size) + " bytes from " + std::to_string(first) + " in steps of " +
                     std::to_string(step));
        // The record's head comes before the Data and depends on its length and, for a single
        // byte, on its value, so Begin needs both in advance. With no Data, 0 is passed for the
        // first byte.
        auto session =
            EncryptSession::Begin(SystemRandom(), Pub(), AsBytes(name), data.size(), data.empty() ? 0 : data[0]);
        ASSERT_TRUE(session);
        Bytes msg(session->head().begin(), session->head().end());
        for (std::size_t at = 0; at < data.size(); at += step) {
          Bytes chunk(data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + step)));
          session->Update(chunk);
          msg.insert(msg.end(), chunk.begin(), chunk.end());
        }
        const ecies::Tag tag = session->Finish();
        msg.insert(msg.end(), tag.begin(), tag.end());
        // 65 bytes of R, 16 of IV and 32 of tag make 113; the ciphertext is as long as the record.
        EXPECT_EQ(msg.size(), Record(name, data).size() + 113);
        EXPECT_EQ(Whole(msg), (Outcome{data, name, {}}));
      }
    }
  }
}

TEST(ReceivedName, RefusesWhatEitherBuildRefuses) {
  const std::string invalid = ": The filename, directory name, or volume label syntax is incorrect.";
  // The path is cut off before the name is judged, so the error for "x/Aux.tar.gz" shows
  // Aux.tar.gz alone. That device name is refused in spite of its capital and its extensions.
  const struct {
    std::string filename;
    std::string want;  // the name, or the message
    bool ok;
  } cases[] = {
      {"a.txt", "a.txt", true},
      {"..\\dir/x.txt", "x.txt", true},
      {"C:x", "x", true},
      {"\\\\host\\share\\y", "y", true},
      {"", "open : The system cannot find the path specified.", false},
      {"dir\\", "open : The system cannot find the path specified.", false},
      {".", "open ." + invalid, false},
      {"..", "open .." + invalid, false},
      {"x/Aux.tar.gz", "open Aux.tar.gz" + invalid, false},
      {"com\xc2\xb9", "open com\xc2\xb9" + invalid, false},
      {"a\nb", "open \"a\\nb\"" + invalid, false},
      {"a\x1f", "open \"a\\x1f\"" + invalid, false},
      // DEL and the C1 controls are taken by both builds' file systems.
      {"a\x7f", "a\x7f", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    auto r = ReceivedName(c.filename, c.filename.size());
    ASSERT_EQ(static_cast<bool>(r), c.ok);
    EXPECT_EQ(c.ok ? *r : r.error().text(), c.want);
  }
  // Longer than 4096 bytes: refused from its first bytes alone.
  auto r = ReceivedName(std::string(4096, 'x'), 5000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "open " + std::string(4096, 'x') + "…: The filename or extension is too long.");
  // Exactly 4096 bytes is still allowed; above, the claimed length of 5000 had the same bytes
  // refused.
  EXPECT_TRUE(ReceivedName(std::string(4096, 'x'), 4096));
}

}  // namespace
}  // namespace parvelin::web

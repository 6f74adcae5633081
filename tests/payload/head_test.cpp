// The payload record in pieces: the prefix agrees with EncodeToBytes, and
// scanning a plaintext's head agrees with DecodeBytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "payload/payload_test_util.h"

namespace parvelin::payload::testing {
namespace {

struct Shape {
  std::string name;
  Parvelin rec;
};

// Names and Data around every header size boundary, including a list
// payload of exactly 55 and 56 bytes and one-byte Data on both sides of 0x80.
std::vector<Shape> BoundaryShapes() {
  std::vector<Shape> out;
  const std::string names[] = {"", "a", std::string(1, '\x80'), "a.txt", std::string(55, 'n'), std::string(56, 'n')};
  const std::size_t lens[] = {0, 1, 2, 53, 54, 55, 56, 255, 256, 65535, 65536};
  for (const std::string& name : names) {
    for (std::size_t len : lens) {
      if (len == 1) {
        for (std::uint8_t b : {0x00, 0x7F, 0x80, 0xFF}) {
          out.push_back({std::to_string(name.size()) + "-byte name, Data " + std::to_string(b), P(name, Bytes{b})});
        }
        continue;
      }
      out.push_back(
          {std::to_string(name.size()) + "-byte name, " + std::to_string(len) + " bytes", P(name, Pattern(len, 0x11))});
    }
  }
  return out;
}

TEST(EncodeParvelinPrefix, PrefixAndDataAreTheEncoding) {
  for (const Shape& s : BoundaryShapes()) {
    SCOPED_TRACE(s.name);
    const Bytes whole = *EncodeToBytes(s.rec);
    const std::uint8_t single = s.rec.Data.size() == 1 ? s.rec.Data[0] : 0;
    const Bytes prefix = EncodeParvelinPrefix(AsBytes(s.rec.Filename), s.rec.Data.size(), single);
    ASSERT_EQ(prefix.size() + s.rec.Data.size(), whole.size());
    EXPECT_EQ(Cat({prefix, s.rec.Data}), whole);
  }
  // The list header's boundary itself: payload 55 and 56.
  EXPECT_EQ(EncodeParvelinPrefix(AsBytes("a"), 53), Unhex("F7 61 B5"));
  EXPECT_EQ(EncodeParvelinPrefix(AsBytes("a"), 54), Unhex("F8 38 61 B6"));
  EXPECT_EQ(EncodeParvelinPrefix(AsBytes("a.txt"), 1024), Unhex("F9 04 09 85 61 2E 74 78 74 B9 04 00"));
}

TEST(ScanParvelinHead, FindsTheLayoutDecodeBytesFinds) {
  for (const Shape& s : BoundaryShapes()) {
    SCOPED_TRACE(s.name);
    const Bytes whole = *EncodeToBytes(s.rec);
    std::uint64_t used = 0;
    auto got = ScanAll(whole, &used);
    ASSERT_TRUE(std::holds_alternative<ParvelinLayout>(got)) << std::get<Error>(got).text();
    const auto& layout = std::get<ParvelinLayout>(got);
    EXPECT_EQ(layout.Filename, B(s.rec.Filename));
    EXPECT_EQ(layout.data_len, s.rec.Data.size());
    EXPECT_EQ(layout.data_offset + layout.data_len, whole.size());
    EXPECT_EQ(Bytes(whole.begin() + static_cast<std::ptrdiff_t>(layout.data_offset), whole.end()), s.rec.Data);
    // Only a one-byte Data is ever looked at.
    const std::size_t looked = s.rec.Data.size() == 1 ? whole.size() : whole.size() - s.rec.Data.size();
    EXPECT_EQ(used, looked);
  }
}

TEST(ScanParvelinHead, GivesTheErrorsDecodeBytesGives) {
  for (const Malformed& c : MalformedParvelins()) {
    SCOPED_TRACE(c.name);
    auto got = ScanAll(c.in);
    ASSERT_TRUE(std::holds_alternative<Error>(got));
    ExpectSameError(std::get<Error>(got), c);
  }
}

TEST(ScanParvelinHead, AsksForExactlyWhatItNeeds) {
  // Nothing yet: the first header byte.
  auto r = ScanParvelinHead({}, 10);
  ASSERT_TRUE(std::holds_alternative<NeedMore>(r));
  EXPECT_EQ(std::get<NeedMore>(r).bytes, 1u);
  // A long list header announces how many length bytes follow.
  r = ScanParvelinHead(Unhex("F9"), 1036);
  EXPECT_EQ(std::get<NeedMore>(r).bytes, 3u);
  // The whole name, in one request.
  r = ScanParvelinHead(Unhex("F9 04 09 85"), 1036);
  EXPECT_EQ(std::get<NeedMore>(r).bytes, 9u);
  // A one-byte Data behind a header must be seen: 81 41 is not canonical.
  r = ScanParvelinHead(Unhex("C3 80 81"), 4);
  EXPECT_EQ(std::get<NeedMore>(r).bytes, 4u);
  r = ScanParvelinHead(Unhex("C3 80 81 41"), 4);
  EXPECT_EQ(std::get<Error>(r).text(),
            "rlp: non-canonical size information for []uint8, decoding into (*main.Parvelin).Data");
  // A length too large for what is left is known before the name is read.
  r = ScanParvelinHead(Unhex("C9 85"), 10);
  ASSERT_TRUE(std::holds_alternative<NeedMore>(r));
  r = ScanParvelinHead(Unhex("C9 8A"), 10);
  EXPECT_TRUE(std::get<Error>(r) == ErrElemTooLarge);
  // Trailing bytes are found from the lengths, without reading them.
  r = ScanParvelinHead(Unhex("C2 80 80"), 6);
  EXPECT_TRUE(std::get<Error>(r) == ErrMoreThanOneValue);
  r = ScanParvelinHead(Unhex("C5 80 82"), 6);
  EXPECT_EQ(std::get<Error>(r).text(), "rlp: input list has too many elements for main.Parvelin");
}

// Feeds `plain` to a ParvelinHead in pieces of `piece` bytes.
std::variant<ParvelinLayout, Error> Follow(ParvelinHead& head, ByteView plain, std::size_t piece) {
  for (std::size_t at = 0; at < plain.size(); at += piece) {
    head.Consume(plain.subspan(at, std::min(piece, plain.size() - at)));
  }
  return head.Finish(plain.size());
}

// A plaintext passing by, its length unknown until its end, gets the verdict
// DecodeBytes gives, and its layout as soon as the head tells it.
TEST(ParvelinHead, FollowsAStreamToTheVerdictDecodeBytesGives) {
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    for (const Shape& s : BoundaryShapes()) {
      SCOPED_TRACE(s.name);
      const Bytes whole = *EncodeToBytes(s.rec);
      ParvelinHead head;
      const auto got = Follow(head, whole, piece);
      ASSERT_TRUE(std::holds_alternative<ParvelinLayout>(got)) << std::get<Error>(got).text();
      EXPECT_EQ(std::get<ParvelinLayout>(got).Filename, B(s.rec.Filename));
      EXPECT_EQ(std::get<ParvelinLayout>(got).data_offset, whole.size() - s.rec.Data.size());
      ASSERT_NE(head.layout(), nullptr);
      EXPECT_EQ(head.layout()->data_offset, std::get<ParvelinLayout>(got).data_offset);
    }
    for (const Malformed& c : MalformedParvelins()) {
      SCOPED_TRACE(c.name);
      ParvelinHead head;
      const auto got = Follow(head, c.in, piece);
      ASSERT_TRUE(std::holds_alternative<Error>(got));
      ExpectSameError(std::get<Error>(got), c);
    }
  }
}

// A name longer than the caller takes is never held: the head keeps its
// first max_name bytes and the headers, however long the name is, and the
// verdict on the record after it is still exact.
TEST(ParvelinHead, KeepsOnlyTheStartOfALongName) {
  const Bytes name = Pattern(100000, 0x21);
  const std::string text(name.begin(), name.end());
  const Bytes good = *EncodeToBytes(P(text, Pattern(300, 1)));
  // A record whose Data header is non-canonical (B8 05 for 85).
  const Bytes name_item = *EncodeToBytes(name);
  const std::size_t payload = name_item.size() + 2 + 5;
  const Bytes bad = Cat({Unhex("FA"),
                         {static_cast<std::uint8_t>(payload >> 16), static_cast<std::uint8_t>(payload >> 8),
                          static_cast<std::uint8_t>(payload)},
                         name_item,
                         Unhex("B8 05"),
                         Pattern(5, 1)});
  for (const std::uint64_t max_name : {std::uint64_t{0}, std::uint64_t{4096}}) {
    SCOPED_TRACE(max_name);
    ParvelinHead head(max_name);
    const auto got = Follow(head, good, 4096);
    ASSERT_TRUE(std::holds_alternative<ParvelinLayout>(got)) << std::get<Error>(got).text();
    const auto& layout = std::get<ParvelinLayout>(got);
    EXPECT_EQ(layout.name_len, name.size());
    EXPECT_EQ(layout.Filename, Bytes(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(max_name)));
    EXPECT_EQ(layout.data_len, 300u);
    EXPECT_EQ(layout.data_offset, good.size() - 300);

    ParvelinHead bad_head(max_name);
    const auto verdict = Follow(bad_head, bad, 4096);
    ASSERT_TRUE(std::holds_alternative<Error>(verdict));
    EXPECT_EQ(std::get<Error>(verdict).text(),
              "rlp: non-canonical size information for []uint8, decoding into (*main.Parvelin).Data");
  }
  // A one-byte name is read whatever the limit: its form must be checked.
  ParvelinHead head(0);
  const auto got = Follow(head, Unhex("C3 81 41 80"), 1);
  EXPECT_EQ(std::get<Error>(got).text(),
            "rlp: non-canonical size information for string, decoding into (*main.Parvelin).Filename");
}

}  // namespace
}  // namespace parvelin::payload::testing

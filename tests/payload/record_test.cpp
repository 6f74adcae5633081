// The payload record on the wire: its encodings byte for byte, every
// rejection with the exact text the decrypt command prints, and its labels.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "payload/payload_test_util.h"

namespace parvelin::payload::testing {
namespace {

// Counts up from 0 and wraps after 255, so 1024 bytes are the same run of 256 four times over.
Bytes Ascending(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<std::uint8_t>(i);
  }
  return b;
}

TEST(Parvelin, ExamplesByteForByteAndBack) {
  // With the one-byte name "a", 53 bytes give a list payload of 1 + 1 + 53 = 55, the last that
  // fits the short header F7. One byte more makes 56 and needs the long form F8 38.
  const Bytes b53 = Ascending(53), b54 = Ascending(54), b1024 = Ascending(1024);
  const struct {
    const char* name;
    Parvelin rec;
    Bytes want;
  } cases[] = {
      {"a.txt, hi", P("a.txt", B("hi")), Unhex("C9 85 61 2E 74 78 74 82 68 69")},
      {"a, empty", P("a", {}), Unhex("C2 61 80")},
      {"both empty", P("", {}), Unhex("C2 80 80")},
      {"one byte 7F", P("x", {0x7F}), Unhex("C2 78 7F")},
      {"one byte 80", P("x", {0x80}), Unhex("C3 78 81 80")},
      {"one byte 00", P("x", {0x00}), Unhex("C2 78 00")},
      {"payload 55", P("a", b53), Cat({Unhex("F7 61 B5"), b53})},
      {"payload 56", P("a", b54), Cat({Unhex("F8 38 61 B6"), b54})},
      {"1,024 bytes", P("a.txt", b1024), Cat({Unhex("F9 04 09 85 61 2E 74 78 74 B9 04 00"), b1024})},
      {"empty name, encrypt example", P("a.txt", {}), Unhex("C7 85 61 2E 74 78 74 80")},
      {"name not UTF-8",
       P(std::string("\xFF\xFE\0"
                     "a",
                     4),
         {}),
       Unhex("C6 84 FF FE 00 61 80")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto enc = EncodeToBytes(c.rec);
    ASSERT_TRUE(enc) << enc.error().text();
    EXPECT_EQ(*enc, c.want);
    // The 1,024-byte example: 3 bytes of list header, 6 of name, 3 of Data header and 1024 of Data
    // make 1036.
    if (c.want.size() == 1036) {
      EXPECT_EQ(enc->size(), 1036u);
    }
    // Decodes the hand-written bytes, not the encoder's output, so a mistake shared by both
    // directions can't cancel out.
    auto dec = DecodeParvelin(c.want);
    ASSERT_TRUE(dec.err) << dec.err.error().text();
    ASSERT_NE(dec.rec, nullptr);
    EXPECT_EQ(*dec.rec, c.rec);
  }
}

TEST(Parvelin, RejectsEveryMalformedInputWithItsText) {
  for (const Malformed& c : MalformedParvelins()) {
    SCOPED_TRACE(c.name);
    auto d = DecodeParvelin(c.in);
    ASSERT_FALSE(d.err);
    ExpectSameError(d.err.error(), c);
    // Compares the address of the fixed error, not its text, to pick out the rows with trailing
    // bytes. Both start with C2 80 80, hence the record with empty name and empty Data expected
    // below.
    if (c.fixed == &ErrMoreThanOneValue) {
      ASSERT_NE(d.rec, nullptr) << "the record is stored before the trailing bytes are seen";
      EXPECT_EQ(*d.rec, P("", {}));
    } else {
      EXPECT_EQ(d.rec, nullptr) << "a failed decode must leave the place empty";
    }
  }
}

// Decoding only, with the forms that sit next to a rejected one: a bare 7F stands for itself,
// while 80 needs the header 81. In "bare 00" both items are single zero bytes, which are not the
// same as empty strings (80).
TEST(Parvelin, AcceptsEveryCanonicalForm) {
  const struct {
    const char* name;
    Bytes in;
    Parvelin want;
  } cases[] = {
      {"a.txt, hi", Unhex("C9 85 61 2E 74 78 74 82 68 69"), P("a.txt", B("hi"))},
      {"a, empty", Unhex("C2 61 80"), P("a", {})},
      {"both empty", Unhex("C2 80 80"), P("", {})},
      {"bare 7F", Unhex("C2 78 7F"), P("x", {0x7F})},
      {"bare 00", Unhex("C2 00 00"), P(std::string(1, '\0'), {0x00})},
      {"81 80", Unhex("C3 80 81 80"), P("", {0x80})},
      {"payload 55", Cat({Unhex("F7 80 B5"), Fill(53, 1)}), P("", Fill(53, 1))},
      {"56-byte name", Cat({Unhex("F8 3B B8 38"), Fill(56, 'n'), Unhex("80")}), P(std::string(56, 'n'), {})},
      {"name not UTF-8", Unhex("C4 82 C3 28 80"), P("\xC3\x28", {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = DecodeParvelin(c.in);
    ASSERT_TRUE(d.err) << d.err.error().text();
    EXPECT_EQ(*d.rec, c.want);
  }
}

// A place that already holds a record has that object overwritten. Comparing the address taken
// beforehand catches a decoder that allocates a new record, which equal contents alone would not
// show.
TEST(Parvelin, FillsTheRecordAPlaceAlreadyHolds) {
  auto held = std::make_unique<Parvelin>(P("old", B("old")));
  const Parvelin* where = held.get();
  ASSERT_TRUE(DecodeBytes(Unhex("C9 85 61 2E 74 78 74 82 68 69"), &held));
  EXPECT_EQ(held.get(), where);
  EXPECT_EQ(*held, P("a.txt", B("hi")));
}

// These labels end up inside the decoder's error texts, such as "too few elements for
// main.Parvelin", so changing one changes messages that other tests compare exactly.
TEST(Parvelin, LabelsAreTheOnesMessagesPrint) {
  EXPECT_EQ(TypeOf<Parvelin>().label(), "main.Parvelin");
  EXPECT_EQ(TypeOf<std::unique_ptr<Parvelin>>().label(), "*main.Parvelin");
}

}  // namespace
}  // namespace parvelin::payload::testing

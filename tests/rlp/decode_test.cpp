// The decoder: the Stream's list accounting and limits, error contexts, the
// pointer and integer rules, and what it rejects.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "rlp_test_util.h"

namespace parvelin::rlp::testing {
namespace {

// Feeds hand-written RLP to DecodeBytes and to a bare Stream, and compares the values, the error
// identities and the full message texts. The first tests decode into typed targets; the later ones
// drive the Stream by hand, where List enters a list, reads consume its items, ListEnd leaves it
// and Kind peeks at what comes next. In the hex, 0x80 + n starts a string of n bytes and 0xC0 + n
// a list with n bytes of payload, up to 55; a byte below 0x80 stands for itself. C2 80 80 is thus
// a list of two empty strings.
TEST(DecodeBytes, RejectsTargetsItCannotFill) {
  const Bytes in = Unhex("C2 80 80");
  std::unique_ptr<Named>* null_place = nullptr;
  EXPECT_TRUE(FailsWith(DecodeBytes(in, nullptr), errDecodeIntoNil));
  EXPECT_TRUE(FailsWith(DecodeBytes(in, null_place), errDecodeIntoNil));
  std::unique_ptr<Named> place;
  // Here the place itself is passed instead of its address, which gives a different error from a
  // null address.
  EXPECT_TRUE(FailsWith(DecodeBytes(in, place), errNoPointer));
  EXPECT_EQ(place, nullptr);
}

// The context names the path from the target down to the failing value.
TEST(DecodeBytes, ErrorsNameWhereInTheTargetTheyHappened) {
  struct Holder {
    std::vector<Inner> Items;
    static RecordDesc RLPDescription() { return {"main.Holder", {Field<&Holder::Items>("Items")}}; }
  };
  std::unique_ptr<Holder> place;
  // The outer C7 is the Holder and C6 its Items. C2 01 78 decodes as {1, "x"}, but the second
  // element, C2 02 C0, has an empty list where B needs a string.
  auto err = DecodeBytes(Unhex("C7 C6 C2 01 78 C2 02 C0"), &place);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().text(),
            "rlp: expected input string or byte for string, decoding into (*main.Holder).Items[1].B");
  const decodeError* de = err.error().As<decodeError>();
  ASSERT_NE(de, nullptr);
  EXPECT_EQ(de->msg, "expected input string or byte");
  EXPECT_EQ(de->typ, &TypeOf<std::string>());
  // The path is stored from the innermost step outwards, and the message prints it in reverse.
  EXPECT_EQ(de->ctx, (std::vector<std::string>{".B", "[1]", ".Items", "(*main.Holder)"}));
  // The first element had already decoded, yet the place stays empty: a failed decode hands over
  // no half-filled record.
  EXPECT_EQ(place, nullptr);

  EXPECT_EQ(ErrText(DecodeBytes(Unhex("C3 C2 C1 01"), &place)),
            "rlp: too few elements for main.Inner, decoding into (*main.Holder).Items[0]");
  Holder direct;
  // The target is the record itself and not a pointer to fill, so the context reads (main.Holder)
  // without the star.
  EXPECT_EQ(ErrText(DecodeBytes(Unhex("C3 C2 C1 01"), &direct)),
            "rlp: too few elements for main.Inner, decoding into (main.Holder).Items[0]");
  // No context, no "decoding into".
  EXPECT_EQ(ErrText(DecodeBytes(Unhex("C2 C0 80"), &place)), "rlp: input list has too many elements for main.Holder");
}

// Zero is the empty string 80, so a 00 byte counts as a leading zero. 81 05 is refused because 5
// must be written as the bare byte 05, and nine bytes of contents cannot fit a uint64.
TEST(DecodeBytes, UnsignedIntegersMustBeCanonicalAndFit) {
  const struct {
    Bytes in;
    std::uint64_t want;
    // Null marks an input that must decode; otherwise this is the exact message.
    const char* err;
  } cases64[] = {
      {Unhex("80"), 0, nullptr},
      {Unhex("01"), 1, nullptr},
      {Unhex("7F"), 0x7F, nullptr},
      {Unhex("81 80"), 0x80, nullptr},
      {Unhex("88 FF FF FF FF FF FF FF FF"), std::numeric_limits<std::uint64_t>::max(), nullptr},
      {Unhex("00"), 0, "rlp: non-canonical integer (leading zero bytes) for uint64"},
      {Unhex("82 00 01"), 0, "rlp: non-canonical integer (leading zero bytes) for uint64"},
      {Unhex("81 05"), 0, "rlp: non-canonical size information for uint64"},
      {Unhex("89 01 00 00 00 00 00 00 00 00"), 0, "rlp: input string too long for uint64"},
      {Unhex("C0"), 0, "rlp: expected input string or byte for uint64"},
  };
  for (const auto& c : cases64) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    std::uint64_t v = 0;
    auto r = DecodeBytes(c.in, &v);
    if (c.err == nullptr) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(v, c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.err);
    }
  }
  std::uint16_t v16 = 0;
  // The limit follows the target's width: 65536 needs three bytes, one more than a uint16 holds.
  EXPECT_EQ(ErrText(DecodeBytes(Unhex("83 01 00 00"), &v16)), "rlp: input string too long for uint16");
  ASSERT_TRUE(DecodeBytes(Unhex("82 FF FF"), &v16));
  EXPECT_EQ(v16, 0xFFFF);
}

TEST(DecodeBytes, NilPointerFieldsTakeEmptyItems) {
  struct Opt {
    std::unique_ptr<Inner> R;
    std::unique_ptr<std::string> S;
    std::unique_ptr<Inner> Plain;
    static RecordDesc RLPDescription() {
      return {"main.Opt", {Field<&Opt::R>("R", "nil"), Field<&Opt::S>("S", "nil"), Field<&Opt::Plain>("Plain")}};
    }
  };
  Opt o;
  // Under "nil" an empty item of either kind leaves the pointer empty: R, a record, gets the empty
  // string 80, and S, a string, gets the empty list C0. Plain gets C2 05 80.
  ASSERT_TRUE(DecodeBytes(Unhex("C5 80 C0 C2 05 80"), &o));
  EXPECT_EQ(o.R, nullptr);
  EXPECT_EQ(o.S, nullptr);
  ASSERT_NE(o.Plain, nullptr);
  EXPECT_EQ(*o.Plain, (Inner{5, ""}));
  // Plain has no "nil", so its C0 is decoded as an Inner without elements and fails.
  EXPECT_EQ(ErrText(DecodeBytes(Unhex("C6 C2 01 80 81 FF C0"), &o)),
            "rlp: too few elements for main.Inner, decoding into (main.Opt).Plain");
  // The fields before the failing one were decoded straight into o and keep their new values.
  ASSERT_NE(o.R, nullptr);
  EXPECT_EQ(*o.R, (Inner{1, ""}));
  EXPECT_EQ(*o.S, "\xFF");
}

// ---------------------------------------------------------------------------
// The Stream on its own.

TEST(Stream, KindPeeksUntilTheItemIsConsumed) {
  // A list of 5 bytes holding an inner list of two empty strings (C2 80 80) and then the single
  // byte 0x80 (81 80).
  const Bytes in = Unhex("C5 C2 80 80 81 80");
  BytesReader r(in);
  Stream s(&r, 0);
  // The second round must see the same header again, since Kind consumes nothing.
  for (int i = 0; i < 2; ++i) {
    auto k = s.Kind();
    ASSERT_TRUE(k);
    EXPECT_EQ(k->kind, Kind::List);
    EXPECT_EQ(k->size, 5u);
  }
  // Peeking at the list's header does not enter it; only List does.
  EXPECT_TRUE(FailsWith(s.ListEnd(), errNotInList));
  ASSERT_EQ(*s.List(), 5u);
  // A refused ListEnd leaves the position alone, so reading goes on with the inner list.
  EXPECT_TRUE(FailsWith(s.ListEnd(), errNotAtEOL));
  ASSERT_EQ(*s.List(), 2u);
  EXPECT_TRUE(s.Bytes()->empty());
  EXPECT_TRUE(s.Bytes()->empty());
  // EOL marks the end of the innermost open list while the input still has bytes; the caller must
  // call ListEnd to go on.
  EXPECT_TRUE(FailsWith(s.Kind(), EOL));
  EXPECT_TRUE(FailsWith(s.Bytes(), EOL));
  ASSERT_TRUE(s.ListEnd());
  // The inner list's payload now counts in the outer one.
  EXPECT_TRUE(FailsWith(s.ListEnd(), errNotAtEOL));
  EXPECT_EQ(*s.Bytes(), Bytes{0x80});
  EXPECT_TRUE(FailsWith(s.Kind(), EOL));
  ASSERT_TRUE(s.ListEnd());
  // With every list closed, the end of the input is ErrEOF and not EOL.
  EXPECT_TRUE(FailsWith(s.Kind(), ErrEOF));
}

TEST(Stream, ErrorsStickUntilTheNextHeader) {
  // Inside the list, B8 01 is the long length form for a single byte, which is not canonical.
  const Bytes in = Unhex("C4 B8 01 41 80");
  BytesReader r(in);
  Stream s(&r, 0);
  ASSERT_TRUE(s.List());
  EXPECT_TRUE(FailsWith(s.Kind(), ErrCanonSize));
  // The header bytes are already read, so later calls must repeat the error and not take 41 for a
  // fresh item.
  EXPECT_TRUE(FailsWith(s.Bytes(), ErrCanonSize));
  EXPECT_TRUE(FailsWith(s.List(), ErrCanonSize));
}

TEST(Stream, WrongKindsAreReportedWithoutConsuming) {
  const Bytes in = Unhex("C1 05");
  BytesReader r(in);
  Stream s(&r, 0);
  // The list header stays pending after the mismatch, which is why List succeeds on the next line.
  EXPECT_TRUE(FailsWith(s.Bytes(), ErrExpectedString));
  ASSERT_TRUE(s.List());
  EXPECT_TRUE(FailsWith(s.List(), ErrExpectedList));
  EXPECT_EQ(*s.Bytes(), Bytes{0x05});
  EXPECT_TRUE(s.ListEnd());
}

// SkipString checks what Bytes checks, and reads only what the check needs:
// the source below has no bytes to give for a longer string's contents.
TEST(Stream, SkipStringChecksLikeBytesWithoutTheContents) {
  class HeadersOnly final : public ByteReader {
   public:
    explicit HeadersOnly(ByteView data) : inner_(data) {}
    Result<std::uint8_t> ReadByte() override { return inner_.ReadByte(); }
    Result<void> ReadFull(std::span<std::uint8_t> out) override { return inner_.ReadFull(out); }
    // Claims success without having the bytes, and counts them. Contents fetched through ReadFull
    // would run into the end of inner_.
    Result<void> Skip(std::uint64_t n) override {
      skipped += n;
      return {};
    }
    std::uint64_t skipped = 0;

   private:
    BytesReader inner_;
  };
  const struct {
    const char* name;
    Bytes in;
    // The content length SkipString must return, header not counted.
    std::uint64_t want;
    const Error* err;
    // How many bytes must go through Skip. For 81 80 it is 0, because the single byte has to be
    // read to see that it is not below 0x80.
    std::uint64_t skipped;
  } cases[] = {
      {"one byte below 0x80", Unhex("05"), 1, nullptr, 0},
      {"empty", Unhex("80"), 0, nullptr, 0},
      {"one byte from 0x80", Unhex("81 80"), 1, nullptr, 0},
      {"one byte below 0x80 with a header", Unhex("81 05"), 0, &ErrCanonSize, 0},
      {"55 bytes", Unhex("B7"), 55, nullptr, 55},
      {"long form for 5 bytes", Unhex("B8 05"), 0, &ErrCanonSize, 0},
      {"2^40 bytes", Unhex("BD 01 00 00 00 00 00"), std::uint64_t{1} << 40, nullptr, std::uint64_t{1} << 40},
      {"a list", Unhex("C0"), 0, &ErrExpectedString, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeadersOnly r(c.in);
    Stream s(&r, 0);
    auto n = s.SkipString();
    if (c.err != nullptr) {
      EXPECT_TRUE(FailsWith(n, *c.err)) << ErrText(n);
      continue;
    }
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, c.want);
    EXPECT_EQ(r.skipped, c.skipped);
    // The source holds only headers, so reaching its end shows that the item counts as consumed.
    EXPECT_TRUE(FailsWith(s.Kind(), ErrEOF));
  }
  // Inside a list the skipped bytes count against it.
  const Bytes in = Unhex("C4 83 61 62 63");
  BytesReader r(in);
  Stream s(&r, 0);
  ASSERT_TRUE(s.List());
  EXPECT_EQ(*s.SkipString(), 3u);
  // ListEnd succeeds only if the 3 skipped bytes and their header were charged to the list's 4.
  EXPECT_TRUE(s.ListEnd());
}

// A reader that does not know its length, so only an explicit limit or the
// source's own end stops the Stream.
class StreamingReader final : public ByteReader {
 public:
  explicit StreamingReader(Bytes data) : inner_data_(std::move(data)), inner_(inner_data_) {}
  Result<std::uint8_t> ReadByte() override { return inner_.ReadByte(); }
  Result<void> ReadFull(std::span<std::uint8_t> out) override { return inner_.ReadFull(out); }

 private:
  // Must be declared before inner_: members are initialised in this order, and inner_ reads from
  // this buffer.
  Bytes inner_data_;
  BytesReader inner_;
};

TEST(Stream, LimitsAndSourceEnds) {
  {
    StreamingReader r(Unhex("83 61 62"));
    Stream s(&r, 0);  // not limited: the read runs into the source's end
    EXPECT_TRUE(FailsWith(s.Bytes(), ErrUnexpectedEOF));
  }
  {
    StreamingReader r(Unhex("83 61 62 63"));
    Stream s(&r, 3);  // limited below the input
    // One byte of the limit goes to the header and 2 are left, so the declared 3 are refused by
    // size although the source has them.
    EXPECT_TRUE(FailsWith(s.Bytes(), ErrValueTooLarge));
  }
  {
    StreamingReader r(Unhex("82 61 62"));
    Stream s(&r, 0);
    EXPECT_EQ(*s.Bytes(), B("ab"));
    // An end between items is ErrEOF, while an end inside an item, as in the first block, is
    // ErrUnexpectedEOF.
    EXPECT_TRUE(FailsWith(s.Kind(), ErrEOF));
  }
  {
    const Bytes in = Unhex("C3 81 80");  // one byte short of the list
    BytesReader r(in);
    // A limit of 0 still bounds the Stream here, because BytesReader knows its length: after C3
    // only 2 of the 3 declared bytes are left.
    Stream s(&r, 0);
    EXPECT_TRUE(FailsWith(s.List(), ErrValueTooLarge));
  }
}

TEST(Kind, PrintsItsName) {
  EXPECT_EQ(ToString(Kind::Byte), "Byte");
  EXPECT_EQ(ToString(Kind::String), "String");
  EXPECT_EQ(ToString(Kind::List), "List");
  // A value without an enumerator prints as its number, sign included.
  EXPECT_EQ(ToString(static_cast<Kind>(3)), "Unknown(3)");
  EXPECT_EQ(ToString(static_cast<Kind>(-1)), "Unknown(-1)");
}

}  // namespace
}  // namespace parvelin::rlp::testing

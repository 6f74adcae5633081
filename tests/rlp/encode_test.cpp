// The encoder: header forms and sizes, list placement, the bindings and the
// annotation rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "rlp/encbuf.h"
#include "rlp_test_util.h"

namespace parvelin::rlp::testing {
namespace {

// Encodes values and compares the bytes with expected ones written out in hex or computed, then in
// several tests decodes them again to close the round trip. The header helpers are tested on their
// own first, since string and list headers both rest on them. Nested lists and long contents
// follow, where a header's length is known only once everything inside it has been encoded. The
// last tests bind record types whose descriptions or field types are refused, and check that
// encoding and decoding report the same error.
TEST(EncodeToBytes, StringHeadersAtEverySizeBoundary) {
  // Up to 55 the length is added to 0x80; beyond that 0xB7 plus the number of length bytes comes
  // first, so 256 gives B9 01 00. Length 1 is absent because its form depends on the byte's value,
  // which the second table covers.
  const struct {
    std::size_t n;
    Bytes head;
  } cases[] = {
      {0, Unhex("80")},      {2, Unhex("82")},         {55, Unhex("B7")},          {56, Unhex("B8 38")},
      {255, Unhex("B8 FF")}, {256, Unhex("B9 01 00")}, {65535, Unhex("B9 FF FF")}, {65536, Unhex("BA 01 00 00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const Bytes data(c.n, 0xAB);
    auto enc = EncodeToBytes(data);
    ASSERT_TRUE(enc);
    EXPECT_EQ(*enc, Cat({c.head, data}));
    // Text takes the same form as bytes.
    auto text = EncodeToBytes(std::string(c.n, '\xAB'));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, *enc);
  }
  // A byte below 0x80 is its own encoding; from 0x80 on it needs the header 81 to be told from a
  // header.
  const struct {
    std::uint8_t b;
    Bytes want;
  } single[] = {{0x00, Unhex("00")}, {0x7F, Unhex("7F")}, {0x80, Unhex("81 80")}, {0xFF, Unhex("81 FF")}};
  for (const auto& c : single) {
    SCOPED_TRACE(int{c.b});
    EXPECT_EQ(*EncodeToBytes(Bytes{c.b}), c.want);
  }
}

TEST(HeaderArithmetic, LengthsTakeTheFewestBytes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t i;
    Bytes be;
  } cases[] = {
      {0, Unhex("00")},
      {1, Unhex("01")},
      {0xFF, Unhex("FF")},
      {0x100, Unhex("01 00")},
      {0xFFFF, Unhex("FF FF")},
      {0x10000, Unhex("01 00 00")},
      {0xFFFFFFFF, Unhex("FF FF FF FF")},
      {0x100000000, Unhex("01 00 00 00 00")},
      {0x00FFFFFFFFFFFFFF, Unhex("FF FF FF FF FF FF FF")},
      {0x0100000000000000, Unhex("01 00 00 00 00 00 00 00")},
      {kMax, Unhex("FF FF FF FF FF FF FF FF")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.i);
    // Nine bytes are the longest header: one marker and eight length bytes.
    std::uint8_t buf[9] = {};
    // Zero still takes one byte here, unlike an encoded integer, where zero is the empty string.
    ASSERT_EQ(putint(buf, c.i), static_cast<int>(c.be.size()));
    EXPECT_EQ(Bytes(buf, buf + c.be.size()), c.be);
    EXPECT_EQ(intsize(c.i), static_cast<int>(c.be.size()));
    // Below 56 the length sits in the marker itself. 0x100 takes two length bytes and so a header
    // of three, F9 01 00 for a list.
    const int hs = c.i < 56 ? 1 : 1 + static_cast<int>(c.be.size());
    EXPECT_EQ(headsize(c.i), hs);
    // 0xC0 is the base of the short list form and 0xF7 that of the long one.
    ASSERT_EQ(puthead(buf, 0xC0, 0xF7, c.i), hs);
    if (c.i < 56) {
      EXPECT_EQ(buf[0], 0xC0 + c.i);
    } else {
      EXPECT_EQ(buf[0], 0xF7 + c.be.size());
      EXPECT_EQ(Bytes(buf + 1, buf + hs), c.be);
    }
  }
  std::uint8_t buf[9];
  // The two forms meet without overlap: 0x80 + 55 is B7, and the long form for 56 starts at 0xB7 +
  // 1.
  EXPECT_EQ(puthead(buf, 0x80, 0xB7, 55), 1);
  EXPECT_EQ(buf[0], 0xB7);
  EXPECT_EQ(puthead(buf, 0x80, 0xB7, 56), 2);
  EXPECT_EQ(Bytes(buf, buf + 2), Unhex("B8 38"));
}

// The headers written apart, for an encoding made in pieces, are the ones
// the encoder writes.
TEST(HeaderArithmetic, AppendedHeadersAreTheEncodersOwn) {
  // A length of 1 is left out: AppendStringHeader sees only the length and cannot tell a byte
  // below 0x80, which has no header.
  for (const std::size_t n : {0, 2, 55, 56, 255, 256, 65535, 65536}) {
    SCOPED_TRACE(n);
    const Bytes data(n, 0xAB);
    Bytes pieces = {0x11};  // appended after what is there
    AppendStringHeader(pieces, n);
    pieces.insert(pieces.end(), data.begin(), data.end());
    EXPECT_EQ(pieces, Cat({{0x11}, *EncodeToBytes(data)}));

    // A list of one n-byte string.
    const Bytes item = *EncodeToBytes(data);
    Bytes list;
    // A list header counts the encoded items with their own headers, so it takes item.size() and
    // not n.
    AppendListHeader(list, item.size());
    list.insert(list.end(), item.begin(), item.end());
    EXPECT_EQ(list, *EncodeToBytes(std::vector<Bytes>{data}));
  }
  // The largest length fills all eight length bytes, and the second header is appended behind the
  // first.
  Bytes most;
  AppendStringHeader(most, std::numeric_limits<std::uint64_t>::max());
  AppendListHeader(most, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(most, Unhex("BF FF FF FF FF FF FF FF FF  FF FF FF FF FF FF FF FF FF"));
}

// Several lists open at the same offset, short and long: each header must
// land before the headers of the lists opened inside it.
TEST(EncodeToBytes, NestedListHeadersLandInPlace) {
  // Node 4 is C2 04 C0, which makes node 3 C5 03 C3 C2 04 C0. Node 2 and node 3 take 3 + 6 = 9
  // bytes, hence C9, and the root has 1 + 1 + 9 = 11, hence CB.
  const Node tree{1, {Node{2, {}}, Node{3, {Node{4, {}}}}}};
  EXPECT_EQ(*EncodeToBytes(tree), Unhex("CB 01 C9 C2 02 C0 C5 03 C3 C2 04 C0"));

  Node wide{1, {}};
  Bytes kids;
  // Twenty childless nodes of 3 bytes make 60, just past the 55 a short list header can hold.
  for (std::uint8_t i = 0; i < 20; ++i) {
    wide.Kids.push_back(Node{static_cast<std::uint8_t>(i + 1), {}});
    kids = Cat({kids, Bytes{0xC2, static_cast<std::uint8_t>(i + 1), 0xC0}});
  }
  Node deep{9, {wide}};
  // The kids' list is F8 3C for 60 bytes, and the node around it has 1 + 2 + 60 = 63, F8 3F. In
  // deep, that 65-byte node gives F8 41 and F8 44.
  const Bytes wide_enc = Cat({Unhex("F8 3F 01 F8 3C"), kids});
  EXPECT_EQ(*EncodeToBytes(wide), wide_enc);
  EXPECT_EQ(*EncodeToBytes(deep), Cat({Unhex("F8 44 09 F8 41"), wide_enc}));

  std::unique_ptr<Node> back;
  ASSERT_TRUE(DecodeBytes(*EncodeToBytes(deep), &back));
  EXPECT_EQ(*back, deep);
}

// Long contents are copied from the value only at the end; the headers of
// the lists around and between them must still land in place.
TEST(EncodeToBytes, LongContentsInsideNestedLists) {
  struct Blobs {
    std::vector<Bytes> Parts;
    std::vector<std::vector<std::string>> Deep;
    static RecordDesc RLPDescription() {
      return {"main.Blobs", {Field<&Blobs::Parts>("Parts"), Field<&Blobs::Deep>("Deep")}};
    }
  };
  const std::size_t big = encbuf::kDeferAt;
  // The contents lie on both sides of the deferral threshold: a exactly on it, b one byte above
  // and c one below.
  const Bytes a(big, 0xA1), b(big + 1, 0xB2);
  const std::string c(big - 1, 'c');
  // Deep mixes a short-of-threshold string, one at the threshold and an empty list, so copied and
  // deferred contents alternate under separate headers.
  Blobs v{{a, B("ab"), b}, {{c}, {std::string(big, 'd')}, {}}};
  // Parts: 83 01 00 00 + a, 82 61 62, 83 01 00 01 + b
  const std::size_t parts = 4 + big + 3 + 4 + big + 1;
  // Deep: [[c]] is B9 FF FF + c in a list, [[d]] is BA 01 00 00 + d in a list, then C0.
  const std::size_t deep_c = 3 + big - 1, deep_d = 4 + big;
  const std::size_t deep = (4 + deep_c) + (4 + deep_d) + 1;
  // Each 4 is the header of a field's list. All lengths of the non-empty lists need three bytes,
  // so each of those headers is FA and three more.
  const std::size_t payload = 4 + parts + 4 + deep;
  const Bytes want = Cat({Bytes{0xFA, static_cast<std::uint8_t>(payload >> 16), static_cast<std::uint8_t>(payload >> 8),
                                static_cast<std::uint8_t>(payload)},
                          Bytes{0xFA, static_cast<std::uint8_t>(parts >> 16), static_cast<std::uint8_t>(parts >> 8),
                                static_cast<std::uint8_t>(parts)},
                          Unhex("BA 01 00 00"), a, Unhex("82 61 62"), Unhex("BA 01 00 01"), b,
                          Bytes{0xFA, static_cast<std::uint8_t>(deep >> 16), static_cast<std::uint8_t>(deep >> 8),
                                static_cast<std::uint8_t>(deep)},
                          Bytes{0xFA, static_cast<std::uint8_t>(deep_c >> 16), static_cast<std::uint8_t>(deep_c >> 8),
                                static_cast<std::uint8_t>(deep_c)},
                          Unhex("B9 FF FF"), B(c),
                          Bytes{0xFA, static_cast<std::uint8_t>(deep_d >> 16), static_cast<std::uint8_t>(deep_d >> 8),
                                static_cast<std::uint8_t>(deep_d)},
                          Unhex("BA 01 00 00"), Bytes(big, 'd'), Unhex("C0")});
  auto enc = EncodeToBytes(v);
  ASSERT_TRUE(enc);
  // The sizes are compared first, so a header of the wrong length stops the test before the bytes
  // are compared.
  ASSERT_EQ(enc->size(), want.size());
  EXPECT_TRUE(*enc == want);
  Blobs back;
  ASSERT_TRUE(DecodeBytes(*enc, &back));
  EXPECT_EQ(back.Parts, v.Parts);
  EXPECT_EQ(back.Deep, v.Deep);
}

// The width of the type leaves no trace: leading zero bytes are dropped, zero becomes the empty
// string 80, and values below 0x80 are a single bare byte.
TEST(EncodeToBytes, UnsignedIntegersAreShortestBigEndian) {
  EXPECT_EQ(*EncodeToBytes(std::uint64_t{0}), Unhex("80"));
  EXPECT_EQ(*EncodeToBytes(std::uint64_t{1}), Unhex("01"));
  EXPECT_EQ(*EncodeToBytes(std::uint64_t{0x7F}), Unhex("7F"));
  EXPECT_EQ(*EncodeToBytes(std::uint64_t{0x80}), Unhex("81 80"));
  EXPECT_EQ(*EncodeToBytes(std::uint64_t{0x100}), Unhex("82 01 00"));
  EXPECT_EQ(*EncodeToBytes(std::numeric_limits<std::uint64_t>::max()), Unhex("88 FF FF FF FF FF FF FF FF"));
  EXPECT_EQ(*EncodeToBytes(std::uint8_t{0xFF}), Unhex("81 FF"));
  EXPECT_EQ(*EncodeToBytes(std::uint16_t{0xFFFF}), Unhex("82 FF FF"));
  EXPECT_EQ(*EncodeToBytes(std::uint32_t{0x01000000}), Unhex("84 01 00 00 00"));
}

// Options on one record: "-" and unexported fields stay out, "tail" runs on
// inside the record's list, an empty pointer under "nil" is the empty list.
TEST(EncodeToBytes, FieldSelectionAndAnnotations) {
  Outer o;
  o.U8 = 5;
  o.U16 = 0x100;
  o.Items = {Inner{1, "x"}};
  o.Nested = {{"a"}, {}};
  o.Dropped = "dropped";
  o.Rest = {1, 0x80};
  o.unexported = "zzz";
  // After D2 (18 bytes) come 05 and 82 01 00 for U8 and U16, 80 80 for two fields left unset, C3
  // C2 01 78 for Items, C0 for the empty Opt, C3 C1 61 C0 for Nested, and 01 81 80 for Rest
  // without a list header.
  const Bytes want = Unhex("D2 05 82 01 00 80 80 C3 C2 01 78 C0 C3 C1 61 C0 01 81 80");
  EXPECT_EQ(*EncodeToBytes(o), want);

  std::unique_ptr<Outer> back;
  ASSERT_TRUE(DecodeBytes(want, &back));
  // This holds although o has Dropped and unexported set and back does not, so the comparison of
  // Outer must leave both out.
  EXPECT_EQ(*back, o);
  EXPECT_EQ(back->Opt, nullptr);
  EXPECT_EQ(back->Dropped, "");
  EXPECT_EQ(back->unexported, "");

  // An Opt that is present but holds zero values is C2 80 80, distinct from the C0 of an empty
  // pointer.
  o.Opt = std::make_unique<Inner>(Inner{0, ""});
  // An empty tail adds nothing at all, not even a C0.
  o.Rest.clear();
  const Bytes with_opt = Unhex("D1 05 82 01 00 80 80 C3 C2 01 78 C2 80 80 C3 C1 61 C0");
  EXPECT_EQ(*EncodeToBytes(o), with_opt);
  // back still holds the first record with its Rest of two numbers, so the equality below also
  // shows that nothing of it survives.
  ASSERT_TRUE(DecodeBytes(with_opt, &back));
  EXPECT_EQ(*back, o);
  ASSERT_NE(back->Opt, nullptr);
}

// The pointed-to type decides, since there is no value to ask: records and vectors give C0, text
// and bytes 80.
TEST(EncodeToBytes, EmptyPointersEncodeAsTheEmptyItemOfTheirKind) {
  EXPECT_EQ(*EncodeToBytes(std::unique_ptr<Inner>()), Unhex("C0"));
  EXPECT_EQ(*EncodeToBytes(std::unique_ptr<std::vector<std::string>>()), Unhex("C0"));
  EXPECT_EQ(*EncodeToBytes(std::unique_ptr<std::string>()), Unhex("80"));
  EXPECT_EQ(*EncodeToBytes(std::unique_ptr<Bytes>()), Unhex("80"));
  EXPECT_EQ(*EncodeToBytes(std::make_unique<std::string>("hi")), Unhex("82 68 69"));
}

TEST(EncodeToBytes, ResultsNeverShareThePooledBuffer) {
  const Named a{"a.txt", B("hi")}, b{"b", Bytes(300, 7)};
  auto first = EncodeToBytes(a);
  // Taken before the second encoding, so a result that still referred to the encoder's own buffer
  // would differ from it afterwards.
  const Bytes copy = *first;
  auto second = EncodeToBytes(b);
  EXPECT_EQ(*first, copy);
  EXPECT_EQ(*EncodeToBytes(a), copy);
  EXPECT_EQ(second->size(), 307u);  // F9 01 30, 62, 81 2C, 300 bytes
}

TEST(TypeOf, LabelsAreTheOnesMessagesPrint) {
  EXPECT_EQ(TypeOf<Named>().label(), "main.Named");
  EXPECT_EQ(TypeOf<std::unique_ptr<Named>>().label(), "*main.Named");
  EXPECT_EQ(TypeOf<std::string>().label(), "string");
  EXPECT_EQ(TypeOf<Bytes>().label(), "[]uint8");
  EXPECT_EQ(TypeOf<std::uint16_t>().label(), "uint16");
  EXPECT_EQ(TypeOf<std::vector<Inner>>().label(), "[]main.Inner");
  EXPECT_EQ(TypeOf<std::vector<std::vector<std::string>>>().label(), "[][]string");
  EXPECT_EQ(TypeOf<std::unique_ptr<Node>>().label(), "*main.Node");
  // Types that cannot be encoded still need a label, because the message that refuses them prints
  // it.
  EXPECT_EQ(TypeOf<int>().label(), "int32");
  EXPECT_EQ(TypeOf<bool>().label(), "bool");
  EXPECT_EQ(TypeOf<double>().label(), "float64");
}

// ---------------------------------------------------------------------------
// Bindings that fail.

struct UnknownTag {
  std::string A;
  std::string B;
  // Options are split at commas and trimmed. " - " therefore drops A, and on B "nil" is accepted
  // while the rest becomes one unknown option, with its inner quote and control bytes kept.
  static RecordDesc RLPDescription() {
    return {"main.UnknownTag",
            {Field<&UnknownTag::A>("A", " - "), Field<&UnknownTag::B>("B", "nil, x\"y\t\x01\xC3\xA9\xFF ")}};
  }
};
struct TailNotLast {
  std::vector<std::uint64_t> A;
  std::string B;
  static RecordDesc RLPDescription() {
    return {"main.TailNotLast", {Field<&TailNotLast::A>("A", "tail"), Field<&TailNotLast::B>("B")}};
  }
};
// The unexported field after A does not count, so A is the last field and the error must be about
// its type and not its position.
struct TailNotSlice {
  std::string A;
  std::string hidden;
  static RecordDesc RLPDescription() {
    return {"main.TailNotSlice",
            {Field<&TailNotSlice::A>("A", "tail"), Field<&TailNotSlice::hidden>("hidden", "", Access::kUnexported)}};
  }
};
struct SignedField {
  std::string A;
  int N = 0;
  static RecordDesc RLPDescription() {
    return {"main.SignedField", {Field<&SignedField::A>("A"), Field<&SignedField::N>("N")}};
  }
};
// The fault lies in the element type, and its message must come through unchanged.
struct HoldsBad {
  std::vector<SignedField> Items;
  static RecordDesc RLPDescription() { return {"main.HoldsBad", {Field<&HoldsBad::Items>("Items")}}; }
};

template <class T>
void ExpectBindingFails(const char* want) {
  SCOPED_TRACE(want);
  // A default value is enough, since the binding fails on the type: HoldsBad fails even with no
  // Items to encode.
  T value{};
  auto first = EncodeToBytes(value);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), want);
  auto again = EncodeToBytes(value);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error() == first.error()) << "a failed binding must give the same error every time";

  std::unique_ptr<T> target;
  // Decoding goes through the same binding, so it must report the same error and allocate no
  // target, whatever the input holds.
  auto dec = DecodeBytes(Unhex("C2 80 80"), &target);
  ASSERT_FALSE(dec);
  EXPECT_TRUE(dec.error() == first.error());
  EXPECT_EQ(target, nullptr);
}

TEST(Bindings, AnnotationAndTypeErrorsHaveExactTexts) {
  // The message quotes the option: the quote, the tab, the control byte and the invalid byte FF
  // are escaped, while C3 A9, valid UTF-8, is printed as it is.
  ExpectBindingFails<UnknownTag>("rlp: unknown struct tag \"x\\\"y\\t\\x01\xC3\xA9\\xff\" on main.UnknownTag.B");
  ExpectBindingFails<TailNotLast>("rlp: invalid struct tag \"tail\" for main.TailNotLast.A (must be on last field)");
  ExpectBindingFails<TailNotSlice>(
      "rlp: invalid struct tag \"tail\" for main.TailNotSlice.A (field type is not slice)");
  ExpectBindingFails<SignedField>("rlp: type int32 is not RLP-serializable");
  ExpectBindingFails<HoldsBad>("rlp: type int32 is not RLP-serializable");
  ExpectBindingFails<bool>("rlp: type bool is not RLP-serializable");
  // The empty vector is refused too, for the type its elements would have.
  ExpectBindingFails<std::vector<double>>("rlp: type float64 is not RLP-serializable");
}

struct Empty {
  std::string hidden;
  static RecordDesc RLPDescription() {
    return {"main.Empty", {Field<&Empty::hidden>("hidden", "", Access::kUnexported)}};
  }
};

TEST(Bindings, RecordWithNoCountedFieldsIsTheEmptyList) {
  // The only field is unexported, so its value "x" is not encoded and the record is C0.
  EXPECT_EQ(*EncodeToBytes(Empty{"x"}), Unhex("C0"));
  std::unique_ptr<Empty> e;
  EXPECT_TRUE(DecodeBytes(Unhex("C0"), &e));
  // An empty list still creates the record; the pointer does not stay empty.
  ASSERT_NE(e, nullptr);
}

}  // namespace
}  // namespace parvelin::rlp::testing

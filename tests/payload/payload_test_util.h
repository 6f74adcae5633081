// Helpers shared by the payload record's tests: the record made and decoded
// as the commands do, every malformed record with its text, and the scan of a
// whole plaintext's head.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "parvelin/bytes.h"
#include "parvelin/payload.h"
#include "parvelin/rlp.h"
#include "rlp/rlp_test_util.h"

namespace parvelin::payload {

inline void PrintTo(const Parvelin& p, std::ostream* os) {
  *os << "{Filename " << ::testing::PrintToString(p.Filename) << ", Data of " << p.Data.size() << " bytes}";
}

}  // namespace parvelin::payload

namespace parvelin::payload::testing {

// The codec's names and its tests' helpers, as the codec's own tests see them.
using namespace rlp;
using namespace rlp::testing;

inline Parvelin P(std::string name, Bytes data) { return Parvelin{std::move(name), std::move(data)}; }

// A record of random name and contents.
inline Parvelin RandomRecord(Gen& gen) {
  const Bytes name = gen.Data();
  return P(std::string(name.begin(), name.end()), gen.Data());
}

// Decodes into an empty place, as the decrypt command does.
struct Decoded {
  Result<void> err;
  std::unique_ptr<Parvelin> rec;
};
inline Decoded DecodeParvelin(ByteView in) {
  std::unique_ptr<Parvelin> rec;
  Result<void> err = DecodeBytes(in, &rec);
  return {std::move(err), std::move(rec)};
}

// Every malformed record the decoder must reject, with the text it gives.
// `fixed` names the fixed error when the text is one.
struct Malformed {
  const char* name;
  Bytes in;
  std::string text;
  const Error* fixed = nullptr;
};

inline std::vector<Malformed> MalformedParvelins() {
  const std::string F = ", decoding into (*main.Parvelin).Filename";
  const std::string D = ", decoding into (*main.Parvelin).Data";
  return {
      {"empty", {}, "EOF", &ErrEOF},
      {"short list header claims 5 bytes, long form", Unhex("F8 05 80 80 80 80 80"),
       "rlp: non-canonical size information for main.Parvelin"},
      {"long list length with leading zero", Cat({Unhex("F9 00 40"), Fill(64)}),
       "rlp: non-canonical size information for main.Parvelin"},
      {"long string form for 5 bytes at top level", Cat({Unhex("B8 05"), Fill(5)}),
       "rlp: non-canonical size information for main.Parvelin"},
      {"lone long list header", Unhex("F8"), "rlp: value size exceeds available input length", &ErrValueTooLarge},
      {"long list length cut off", Unhex("F9 01"), "rlp: value size exceeds available input length", &ErrValueTooLarge},
      {"list longer than input", Unhex("C5 80 80"), "rlp: value size exceeds available input length",
       &ErrValueTooLarge},
      {"string longer than input", Unhex("83 61 62"), "rlp: value size exceeds available input length",
       &ErrValueTooLarge},
      {"2^64-1 byte string", Unhex("BF FF FF FF FF FF FF FF FF"), "rlp: value size exceeds available input length",
       &ErrValueTooLarge},
      {"single byte", Unhex("05"), "rlp: expected input list for main.Parvelin"},
      {"string", Unhex("83 61 62 63"), "rlp: expected input list for main.Parvelin"},
      {"non-canonical one-byte string", Unhex("81 05"), "rlp: expected input list for main.Parvelin"},
      {"long string", Cat({Unhex("B8 38"), Fill(56)}), "rlp: expected input list for main.Parvelin"},
      {"empty list", Unhex("C0"), "rlp: too few elements for main.Parvelin"},
      {"one item", Unhex("C1 80"), "rlp: too few elements for main.Parvelin"},
      {"one long item", Cat({Unhex("F8 3A B8 38"), Fill(56)}), "rlp: too few elements for main.Parvelin"},
      {"first item longer than list", Unhex("C2 83 61"), "rlp: element is larger than containing list",
       &ErrElemTooLarge},
      {"second item's length bytes past the list", Unhex("C2 80 B9"), "rlp: element is larger than containing list",
       &ErrElemTooLarge},
      {"second item longer than list, input has the bytes", Unhex("C2 80 82 41 42"),
       "rlp: element is larger than containing list", &ErrElemTooLarge},
      {"first item a list longer than the list", Unhex("C2 C5 80"), "rlp: element is larger than containing list",
       &ErrElemTooLarge},
      {"second item a list longer than the list", Unhex("C2 80 C5"), "rlp: element is larger than containing list",
       &ErrElemTooLarge},
      {"first item is a list", Unhex("C2 C0 80"), "rlp: expected input string or byte for string" + F},
      {"first item 81 00", Unhex("C3 81 00 80"), "rlp: non-canonical size information for string" + F},
      {"first item 81 41", Unhex("C3 81 41 80"), "rlp: non-canonical size information for string" + F},
      {"first item 81 7F", Unhex("C3 81 7F 80"), "rlp: non-canonical size information for string" + F},
      {"first item long form for 1 byte", Unhex("C4 B8 01 41 80"),
       "rlp: non-canonical size information for string" + F},
      {"first item length with leading zero", Cat({Unhex("F8 3C B9 00 38"), Fill(56), Unhex("80")}),
       "rlp: non-canonical size information for string" + F},
      {"second item is a list", Unhex("C2 80 C0"), "rlp: expected input string or byte for []uint8" + D},
      {"second item 81 00", Unhex("C3 80 81 00"), "rlp: non-canonical size information for []uint8" + D},
      {"second item 81 7F", Unhex("C3 80 81 7F"), "rlp: non-canonical size information for []uint8" + D},
      {"second item long form for 1 byte", Unhex("C4 80 B8 01 41"),
       "rlp: non-canonical size information for []uint8" + D},
      {"second item long form for 55 bytes", Cat({Unhex("F8 3A 80 B8 37"), Fill(55)}),
       "rlp: non-canonical size information for []uint8" + D},
      {"second item length with leading zero", Cat({Unhex("F8 3D 80 BA 00 00 38"), Fill(56)}),
       "rlp: non-canonical size information for []uint8" + D},
      {"third item", Unhex("C3 80 80 80"), "rlp: input list has too many elements for main.Parvelin"},
      {"third item not parsed", Unhex("C3 80 80 FF"), "rlp: input list has too many elements for main.Parvelin"},
      {"trailing byte", Unhex("C2 80 80 00"), "rlp: input contains more than one value", &ErrMoreThanOneValue},
      {"second record", Unhex("C2 80 80 C2 80 80"), "rlp: input contains more than one value", &ErrMoreThanOneValue},
  };
}

// Equal as the decrypt command would see them: the same text, and the same
// value where the error is a fixed one.
inline void ExpectSameError(const Error& got, const Malformed& want) {
  EXPECT_EQ(got.text(), want.text);
  if (want.fixed != nullptr) {
    EXPECT_TRUE(got == *want.fixed) << "not the fixed error value: " << got.text();
  } else {
    EXPECT_NE(got.As<decodeError>(), nullptr) << got.text();
  }
}

// Scans `plain` the way the decrypt command will: starting from no bytes and
// giving exactly what each NeedMore asks for. `used` receives the head
// length of the final answer.
inline std::variant<ParvelinLayout, Error> ScanAll(ByteView plain, std::uint64_t* used = nullptr) {
  std::uint64_t have = 0;
  for (;;) {
    auto r = ScanParvelinHead(plain.first(static_cast<std::size_t>(have)), plain.size());
    if (const auto* more = std::get_if<NeedMore>(&r)) {
      if (more->bytes <= have || more->bytes > plain.size()) {
        ADD_FAILURE() << "NeedMore " << more->bytes << " with " << have << " of " << plain.size() << " given";
        return Error("scan stuck");
      }
      have = more->bytes;
      continue;
    }
    if (used != nullptr) {
      *used = have;
    }
    if (auto* layout = std::get_if<ParvelinLayout>(&r)) {
      return std::move(*layout);
    }
    return std::get<Error>(r);
  }
}

}  // namespace parvelin::payload::testing

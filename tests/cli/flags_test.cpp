// The option parser: syntax, values, and where parsing stops.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "cli/flags.h"

namespace parvelin::cli {
namespace {

struct Parsed {
  ParseResult result;
  std::array<Flag, 2> flags;
};

Parsed Parse(std::vector<std::string_view> args) {
  Parsed p{{}, {{{"enc", "e"}, {"key", "k"}}}};
  p.result = ParseFlags(args, p.flags);
  return p;
}

TEST(ParseFlags, Values) {
  const struct {
    std::vector<std::string_view> args;
    std::string enc, key;
  } cases[] = {
      {{}, "", ""},
      {{"-enc", "a.txt"}, "a.txt", ""},
      {{"--enc", "a.txt"}, "a.txt", ""},
      {{"-enc=a.txt", "--key=K"}, "a.txt", "K"},
      {{"-enc=a=b"}, "a=b", ""},
      {{"-enc="}, "", ""},
      {{"-enc", ""}, "", ""},
      {{"-enc", "-key", "K"}, "-key", ""},  // the value is taken whatever it is; K ends parsing
      {{"-enc", "a", "-enc", "b"}, "b", ""},
      {{"a.txt", "-enc", "b.txt"}, "", ""},
      {{"-", "-enc", "b.txt"}, "", ""},
      {{"-enc", "a", "--", "-key", "x"}, "a", ""},
      {{"-enc", "a", "-key", "K", "rest", "-bogus"}, "a", "K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.result.status, ParseStatus::kOk) << p.result.error;
    EXPECT_EQ(p.flags[0].value.text(), c.enc);
    EXPECT_EQ(p.flags[1].value.text(), c.key);
  }
}

TEST(ParseFlags, ErrorsAndHelp) {
  const struct {
    std::vector<std::string_view> args;
    ParseStatus status;
    std::string error;
  } cases[] = {
      {{"-h"}, ParseStatus::kHelp, ""},
      {{"--help"}, ParseStatus::kHelp, ""},
      {{"-help=yes"}, ParseStatus::kHelp, ""},
      {{"-enc", "a.txt", "-h"}, ParseStatus::kHelp, ""},
      {{"-x"}, ParseStatus::kError, "flag provided but not defined: -x"},
      {{"-ENC", "a.txt"}, ParseStatus::kError, "flag provided but not defined: -ENC"},
      {{"--nope=1"}, ParseStatus::kError, "flag provided but not defined: -nope"},
      {{"-H"}, ParseStatus::kError, "flag provided but not defined: -H"},
      {{"-enc"}, ParseStatus::kError, "flag needs an argument: -enc"},
      {{"-enc", "a", "--key"}, ParseStatus::kError, "flag needs an argument: -key"},
      {{"---enc", "a.txt"}, ParseStatus::kError, "bad flag syntax: ---enc"},
      {{"-=x"}, ParseStatus::kError, "bad flag syntax: -=x"},
      {{"--="}, ParseStatus::kError, "bad flag syntax: --="},
      {{"-h", "-x"}, ParseStatus::kHelp, ""},
      {{"-x", "-h"}, ParseStatus::kError, "flag provided but not defined: -x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.result.status, c.status);
    EXPECT_EQ(p.result.error, c.error);
  }
}

TEST(ParseFlags, RecordsWhereEachValueStands) {
  using Places = std::vector<std::pair<std::size_t, std::size_t>>;
  const auto places = [](const Flag& f) {
    Places out;
    for (const auto& p : f.places) {
      out.emplace_back(p.arg, p.offset);
    }
    return out;
  };
  EXPECT_EQ(places(Parse({"-enc", "a", "-key", "K"}).flags[1]), (Places{{3, 0}}));
  EXPECT_EQ(places(Parse({"-enc", "a", "--key=K"}).flags[1]), (Places{{2, 6}}));
  EXPECT_EQ(places(Parse({"-key", "A", "-key=B"}).flags[1]), (Places{{1, 0}, {2, 5}}));
  EXPECT_TRUE(Parse({}).flags[1].places.empty());
}

TEST(FlagUsage, ListsOptionsInByteOrder) {
  const std::array<Flag, 3> flags = {{{"o", "out"}, {"dec", "d"}, {"Z", "z"}}};
  EXPECT_EQ(FlagUsage("./prog", flags),
            "Usage of ./prog:\n"
            "  -Z string\n    \tz\n"
            "  -dec string\n    \td\n"
            "  -o string\n    \tout\n");
}

}  // namespace
}  // namespace parvelin::cli

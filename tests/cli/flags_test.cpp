// The option parser: syntax, values, and where parsing stops.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "cli/flags.h"

namespace parvelin::cli {
namespace {

// ParseFlags returns only a status and an error and writes the values into the flags it was given,
// so both are kept together for the checks.
struct Parsed {
  ParseResult result;
  std::array<Flag, 2> flags;
};

// The tests address the options by position: flags[0] is enc and flags[1] is key. The views in
// args point at string literals, so they outlive the vector.
Parsed Parse(std::vector<std::string_view> args) {
  Parsed p{{}, {{{"enc", "e"}, {"key", "k"}}}};
  p.result = ParseFlags(args, p.flags);
  return p;
}

// All these lines end in kOk, including those where parsing stops early. A plain word, a lone "-"
// or "--" stops it, and what follows is left unread, even "-bogus". The value starts after the
// first equals sign, so "-enc=a=b" gives "a=b". When an option is repeated, the last value stays.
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

// Whichever comes first on the line decides: "-h -x" is help, "-x -h" is an error. Messages about
// a known or unknown name print it with one dash and without its value, so "--nope=1" is reported
// as -nope, while a syntax error quotes the whole argument.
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

// A place is the argument's index and the offset in it where the value begins. A separate value
// has offset 0; in "--key=K" the value follows two dashes, three letters and an equals sign, hence
// 6.
TEST(ParseFlags, RecordsWhereEachValueStands) {
  using Places = std::vector<std::pair<std::size_t, std::size_t>>;
  // Copies the places out, because the Flag passed in belongs to a temporary that is gone after
  // the statement.
  const auto places = [](const Flag& f) {
    Places out;
    for (const auto& p : f.places) {
      out.emplace_back(p.arg, p.offset);
    }
    return out;
  };
  EXPECT_EQ(places(Parse({"-enc", "a", "-key", "K"}).flags[1]), (Places{{3, 0}}));
  EXPECT_EQ(places(Parse({"-enc", "a", "--key=K"}).flags[1]), (Places{{2, 6}}));
  // Both occurrences are recorded, although only the last one supplies the value.
  EXPECT_EQ(places(Parse({"-key", "A", "-key=B"}).flags[1]), (Places{{1, 0}, {2, 5}}));
  EXPECT_TRUE(Parse({}).flags[1].places.empty());
}

// A switch, and a text option whose check refuses "bad".
struct ParsedSwitch {
  ParseResult result;
  std::array<Flag, 2> flags;
};

ParsedSwitch ParseWithSwitch(std::vector<std::string_view> args) {
  // A check returns null to accept a value, or the reason for refusing it, which ends up after the
  // last colon of the error message.
  const Flag::Check refuse_bad = [](std::string_view v) -> const char* { return v == "bad" ? "not good" : nullptr; };
  // flags[0] is the switch, read through its on member, and flags[1] is the text option, read
  // through its value.
  ParsedSwitch p{{}, {{Flag::Switch("version", "v"), {"name", "n", refuse_bad}}}};
  p.result = ParseFlags(args, p.flags);
  return p;
}

// A bare switch turns on and leaves the next argument alone, so a boolean can only be given after
// an equals sign. The last occurrence wins in both directions.
TEST(ParseFlags, SwitchesTakeNoArgumentAndABooleanAfterEquals) {
  const struct {
    std::vector<std::string_view> args;
    bool on;
    std::string name;
  } cases[] = {
      {{}, false, ""},
      {{"-version"}, true, ""},
      {{"--version"}, true, ""},
      {{"-version", "false"}, true, ""},  // not taken: "false" ends parsing
      {{"-version", "-name", "n"}, true, "n"},
      {{"-version", "-version=false"}, false, ""},
      {{"-version=false", "-version"}, true, ""},
      {{"-name", "-version"}, false, "-version"},  // a text option takes whatever follows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParsedSwitch p = ParseWithSwitch(c.args);
    EXPECT_EQ(p.result.status, ParseStatus::kOk) << p.result.error;
    EXPECT_EQ(p.flags[0].on, c.on);
    EXPECT_EQ(p.flags[1].value.text(), c.name);
  }
  for (const std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    // The joined string lives only until the end of this statement, which is long enough to read
    // on.
    EXPECT_TRUE(ParseWithSwitch({"-version=" + std::string(yes)}).flags[0].on) << yes;
  }
  for (const std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    // The bare -version comes first, so a false result shows that the value switched it off rather
    // than that it was never on.
    const ParsedSwitch p = ParseWithSwitch({"-version", "-version=" + std::string(no)});
    EXPECT_EQ(p.result.status, ParseStatus::kOk) << no;
    EXPECT_FALSE(p.flags[0].on) << no;
  }
}

// A refusal is final: "-version=no -h" stays an error, while "-h -name bad" has already ended in
// help before the check could run. In "-name good bad" the second word is no option's value, so it
// is not checked. Quoted values are escaped, a newline showing as \n.
TEST(ParseFlags, RefusedValuesEndParsing) {
  const struct {
    std::vector<std::string_view> args;
    ParseStatus status;
    std::string error;
  } cases[] = {
      {{"-version="}, ParseStatus::kError, "invalid boolean value \"\" for -version: parse error"},
      {{"--version=yes"}, ParseStatus::kError, "invalid boolean value \"yes\" for -version: parse error"},
      {{"-version=tRUE"}, ParseStatus::kError, "invalid boolean value \"tRUE\" for -version: parse error"},
      {{"-version=1\n"}, ParseStatus::kError, "invalid boolean value \"1\\n\" for -version: parse error"},
      {{"-version=no", "-h"}, ParseStatus::kError, "invalid boolean value \"no\" for -version: parse error"},
      {{"-name", "bad"}, ParseStatus::kError, "invalid value \"bad\" for flag -name: not good"},
      {{"--name=bad", "-h"}, ParseStatus::kError, "invalid value \"bad\" for flag -name: not good"},
      {{"-h", "-name", "bad"}, ParseStatus::kHelp, ""},
      {{"-name", "good", "bad"}, ParseStatus::kOk, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParsedSwitch p = ParseWithSwitch(c.args);
    EXPECT_EQ(p.result.status, c.status);
    EXPECT_EQ(p.result.error, c.error);
  }
}

TEST(FlagUsage, ListsOptionsInByteOrder) {
  // Declared out of order on purpose. Byte order puts the capital Z before the lowercase names,
  // then dec, o and progress; the switch is listed without the word "string", since it takes no
  // argument.
  const std::array<Flag, 4> flags = {{{"o", "out"}, {"dec", "d"}, {"Z", "z"}, Flag::Switch("progress", "p")}};
  EXPECT_EQ(FlagUsage("./prog", flags),
            "Usage of ./prog:\n"
            "  -Z string\n    \tz\n"
            "  -dec string\n    \td\n"
            "  -o string\n    \tout\n"
            "  -progress\n    \tp\n");
}

}  // namespace
}  // namespace parvelin::cli

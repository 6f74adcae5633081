// End to end: the option parser and key generation through the binary.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/expect.h"
#include "e2e/tool.h"
#include "parvelin/crypto.h"
#include "support/text.h"

namespace parvelin::testing {
namespace {

// Holds the two hex strings taken out of one printout. Both stay empty when the printout did not
// have nine lines.
struct Printed {
  std::string prv, pub;
};

// Uses EXPECT_ checks throughout, since the ASSERT_ ones need a function that returns void and
// this one hands the keys back.
Printed ExpectKeyPrintout(const ToolResult& r) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const auto lines = Lines(r.out);
  const std::string eq(36, '=');
  // Must come before the indexing below, which reads up to lines[8].
  if (lines.size() != 9) {
    ADD_FAILURE() << "printout has " << lines.size() << " lines:\n" << r.out;
    return {};
  }
  EXPECT_EQ(lines[0], "下記秘密鍵をご自身で厳重保管ください。");
  EXPECT_EQ(lines[1], eq);
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("[0-9a-f]{64}"))) << lines[2];
  EXPECT_EQ(lines[3], eq);
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "下記公開鍵をメールなどで相手先に送ってください。");
  EXPECT_EQ(lines[6], eq);
  // 04 and 128 more digits make 130 hex digits, so 65 bytes.
  EXPECT_TRUE(std::regex_match(lines[7], std::regex("04[0-9a-f]{128}"))) << lines[7];
  EXPECT_EQ(lines[8], eq);
  return {lines[2], lines[7]};
}

TEST(KeyGeneration, PrintsAPairThatReadsBack) {
  TempDir dir;
  const Printed a = ExpectKeyPrintout(RunTool(ToolArgs({}), dir.path()));
  const Printed b = ExpectKeyPrintout(RunTool(ToolArgs({}), dir.path()));
  // Two runs must not yield the same pair, which a fixed or repeated random seed would.
  EXPECT_NE(a.prv, b.prv);
  EXPECT_NE(a.pub, b.pub);
  auto prv = crypto::HexToECDSA(a.prv);
  // Stops here on failure, because the next line dereferences prv.
  ASSERT_TRUE(prv) << prv.error().text();
  // Derives the public key from the printed private one, which shows that the two lines belong
  // together.
  EXPECT_EQ(crypto::EncodeHex(crypto::FromECDSAPub(&prv->PublicKey)), a.pub);
  EXPECT_TRUE(dir.List().empty());
}

TEST(KeyGeneration, OptionsWithoutAJobStillPrintKeysAndWriteNothing) {
  // An empty -enc value counts as no job. A plain argument or "--" ends the options, so the -enc
  // after it is not read as one.
  const std::vector<std::vector<std::string>> cases = {
      {"-key", "04ab"}, {"-o", "out.bin"}, {"-enc="}, {"a.txt", "-enc", "b.txt"}, {"-enc", ""}, {"--", "-enc", "a"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    SCOPED_TRACE(::testing::PrintToString(c));
    ExpectKeyPrintout(RunTool(ToolArgs(c), dir.path()));
    EXPECT_TRUE(dir.List().empty());
  }
}

TEST(CommandLine, HelpAndParseErrors) {
  // Help exits with 0 and a parse error with 2. The message shows one dash even if two were typed:
  // --enc2=a is reported as -enc2.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err_first;  // the line before the usage, if any
  } cases[] = {
      {{"-h"}, 0, ""},
      {{"-help"}, 0, ""},
      {{"--h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-h=1"}, 0, ""},
      {{"-enc", "a.txt", "-h"}, 0, ""},
      {{"-x"}, 2, "flag provided but not defined: -x\n"},
      {{"-ENC", "a.txt"}, 2, "flag provided but not defined: -ENC\n"},
      {{"--enc2=a"}, 2, "flag provided but not defined: -enc2\n"},
      {{"-enc"}, 2, "flag needs an argument: -enc\n"},
      {{"-enc", "a", "-key"}, 2, "flag needs an argument: -key\n"},
      {{"---enc", "a.txt"}, 2, "bad flag syntax: ---enc\n"},
      {{"-=a"}, 2, "bad flag syntax: -=a\n"},
      {{"--=a"}, 2, "bad flag syntax: --=a\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir dir;
    WriteTestFile(dir / "a.txt", "hi");
    const ToolResult r = RunTool(ToolArgs(c.args), dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    // Usage goes to stderr for help as well, with nothing before it.
    EXPECT_EQ(r.err, c.err_first + Usage());
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.txt"});
  }
}

TEST(CommandLine, UsageNamesTheProgramAsInvoked) {
  if (Wrapped()) {
    GTEST_SKIP() << "the tool runs under a wrapper";
  }
  TempDir dir;
  for (const std::string name : {"some/other name", "C:\\Program Files\\parvelin.exe", "parvelin", "名前"}) {
    SCOPED_TRACE(name);
    const ToolResult r = RunTool({name, "-h"}, dir.path());
    EXPECT_EQ(r.status, 0);
    // Compares just the first line. Without a line break, find returns npos and substr yields the
    // whole text.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "Usage of " + name + ":");
  }
}

TEST(CommandLine, MissingArgumentsOfAJob) {
  // The key is checked before the input is opened, so a missing file gives the same message as an
  // existing one. In the third case -enc takes "-key" as its value, and K is left over as a plain
  // argument.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-enc", "a.txt"}, "送信相手の公開鍵がありません。\n"},
      {{"-enc", "missing.txt"}, "送信相手の公開鍵がありません。\n"},
      {{"-enc", "-key", "K"}, "送信相手の公開鍵がありません。\n"},
      {{"-dec", "a.txt"}, "秘密鍵がありません。\n"},
      {{"-dec", "missing.bin", "-key="}, "秘密鍵がありません。\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir dir;
    WriteTestFile(dir / "a.txt", "hi");
    const ToolResult r = RunTool(ToolArgs(c.args), dir.path());
    EXPECT_EQ(r.status, 1);
    // The message goes to stdout with status 1 and no usage, unlike the parse errors.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.txt"});
  }
}

}  // namespace
}  // namespace parvelin::testing

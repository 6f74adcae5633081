// End to end: the options beside the jobs (-fingerprint, -keyout, -version,
// -name) through the binary.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>

#include "e2e/expect.h"
#include "e2e/tool.h"
#include "parvelin/crypto.h"
#include "support/data.h"
#include "support/os_errors.h"
#include "support/text.h"

namespace parvelin::testing {
namespace {

namespace fs = std::filesystem;

// The fingerprints of kPub and kOtherPub: the first 16 bytes of SHA-256
// over the key's 65 bytes, by python3's hashlib.
const std::string kPubPrint = "aebd 62fe 4ff3 47a6 d478 de17 8acc a40a";
const std::string kOtherPubPrint = "34d7 f0fe 7afe 22d2 be11 4044 d87f 928c";

// Repeats a whole string, as a multi-byte character needs; the count constructor of std::string
// repeats a single char. A count of 0 gives an empty string.
std::string Repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and char may be signed.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return s;
}

TEST(Fingerprint, ShowsTheKeyForEachFormItComesIn) {
  TempDir dir;
  // These files cover the forms a key file may take: a full printout, the same with CRLF and an
  // upper-case public key, and a lone key with white space around it. swapped.txt pairs kPrv with
  // the public key of another pair, so its two key lines disagree.
  WriteTestFile(dir / "keys.txt", Printout(kPrv, kPub));
  WriteTestFile(dir / "keys-crlf.txt", Printout(kPrv, Upper(kPub), "\r\n"));
  WriteTestFile(dir / "pub.txt", kOtherPub + "\n");
  WriteTestFile(dir / "prv.txt", "  " + kOtherPrv + "\r\n");
  WriteTestFile(dir / "swapped.txt", Printout(kPrv, kOtherPub));
  WriteTestFile(dir / "empty.txt", "");
  // A public key gives the fingerprint alone. A private key or a printout gives two lines, the
  // public key in lower case and then its fingerprint. The failing cases exit with 1.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {"a public key", {"-fingerprint", "-key", kPub}, 0, kPubPrint + "\n"},
      {"a public key in upper case", {"--fingerprint", "--key=" + Upper(kPub)}, 0, kPubPrint + "\n"},
      {"a private key", {"-key", kPrv, "-fingerprint"}, 0, kPub + "\n" + kPubPrint + "\n"},
      {"a printout", {"-fingerprint", "-keyfile", "keys.txt"}, 0, kPub + "\n" + kPubPrint + "\n"},
      {"a printout with CRLF, line 8 in upper case",
       {"-fingerprint", "-keyfile", "keys-crlf.txt"},
       0,
       kPub + "\n" + kPubPrint + "\n"},
      {"a key file of a public key", {"-fingerprint", "-keyfile", "pub.txt"}, 0, kOtherPubPrint + "\n"},
      {"a key file of a private key",
       {"-fingerprint", "-keyfile", "prv.txt"},
       0,
       kOtherPub + "\n" + kOtherPubPrint + "\n"},
      {"-o and -name are ignored",
       {"-fingerprint", "-key", kPub, "-o", "out", "-name", "n", "-progress"},
       0,
       kPubPrint + "\n"},
      {"a printout whose lines disagree",
       {"-fingerprint", "-keyfile", "swapped.txt"},
       1,
       "keyfile swapped.txt: public key does not match private key\n"},
      {"a key file without a key", {"-fingerprint", "-keyfile", "empty.txt"}, 1, "keyfile empty.txt: no key found\n"},
      {"a missing key file", {"-fingerprint", "-keyfile", "none.txt"}, 1, ErrorLine("open", "none.txt", kErrNoFile)},
      {"a public key that is not one", {"-fingerprint", "-key", "04ab"}, 1, "invalid secp256k1 public key\n"},
      {"a private key that is not one", {"-fingerprint", "-key", std::string(64, 'g')}, 1, "invalid hex string\n"},
      {"a private key of n", {"-fingerprint", "-key", kN}, 1, "invalid private key, >=N\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolResult r = Tool(c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    // Stays empty for the failing cases too: their message is part of stdout, while the refused
    // options in the next test report on stderr with status 2.
    EXPECT_EQ(r.err, "");
  }
  // The public key shown is the one the key codec derives.
  auto prv = crypto::HexToECDSA(kOtherPrv);
  ASSERT_TRUE(prv);
  EXPECT_EQ(crypto::EncodeHex(crypto::FromECDSAPub(&prv->PublicKey)), kOtherPub);
  // Six is the number of files written at the top of the test. The case with "-o out" would add a
  // seventh if -o had an effect.
  EXPECT_EQ(dir.List().size(), 6u) << "nothing written";
}

TEST(CommandLine, ConflictsOfTheOptionsBesideTheJobs) {
  // The cases also fix which complaint wins when several apply. With -fingerprint, -enc and -dec
  // together, -enc is the one named. A refused value comes before a conflict: 256 bytes of -name
  // with -dec reports the length, and an empty -keyout with -enc reports the value. Among the
  // -name checks, "not a file name" comes before the length, as 300 letters and "/x" show. An
  // empty -keyout is refused even after a good one.
  const struct {
    std::vector<std::string> args;
    // The line expected before the usage. Values appear in it escaped, but the limit counts raw
    // bytes: 255 letters and one escape byte are 256 bytes and refused, though the message spends
    // four characters on that last byte. 86 three-byte characters are 258 bytes and refused as
    // well.
    std::string err_first;
  } cases[] = {
      {{"-fingerprint", "-key", kPub, "-keyfile", "k"}, "flag conflict: -key and -keyfile\n"},
      {{"-fingerprint", "-enc", "a.txt", "-key", kPub}, "flag conflict: -fingerprint and -enc\n"},
      {{"-fingerprint", "-dec", "a.txt", "-key", kPrv}, "flag conflict: -fingerprint and -dec\n"},
      {{"-fingerprint", "-enc", "a.txt", "-dec", "a.txt"}, "flag conflict: -fingerprint and -enc\n"},
      {{"-fingerprint"}, "flag conflict: -fingerprint needs -key or -keyfile\n"},
      {{"-fingerprint", "-key="}, "flag conflict: -fingerprint needs -key or -keyfile\n"},
      {{"-keyout", "k", "-enc", "a.txt", "-key", kPub}, "flag conflict: -keyout and -enc\n"},
      {{"-keyout", "k", "-dec", "a.txt", "-key", kPrv}, "flag conflict: -keyout and -dec\n"},
      {{"-keyout", "k", "-fingerprint", "-key", kPub}, "flag conflict: -keyout and -fingerprint\n"},
      {{"-name", "n", "-dec", "a.txt", "-key", kPrv}, "flag conflict: -name and -dec\n"},
      {{"-name", "a/b"}, "invalid value \"a/b\" for flag -name: not a file name\n"},
      {{"-name", "a\\b", "-enc", "a.txt", "-key", kPub}, "invalid value \"a\\\\b\" for flag -name: not a file name\n"},
      {{"-enc", "a.txt", "-key", kPub, "-name=C:x"}, "invalid value \"C:x\" for flag -name: not a file name\n"},
      {{"-name", "z:"}, "invalid value \"z:\" for flag -name: not a file name\n"},
      {{"-name", "."}, "invalid value \".\" for flag -name: not a file name\n"},
      {{"-name", ".."}, "invalid value \"..\" for flag -name: not a file name\n"},
      {{"-name", "/abs", "-h"}, "invalid value \"/abs\" for flag -name: not a file name\n"},
      {{"-keyout", ""}, "invalid value \"\" for flag -keyout: not a file name\n"},
      {{"-keyout="}, "invalid value \"\" for flag -keyout: not a file name\n"},
      {{"-keyout", "k", "-keyout="}, "invalid value \"\" for flag -keyout: not a file name\n"},
      {{"-keyout", "", "-enc", "a.txt", "-key", kPub}, "invalid value \"\" for flag -keyout: not a file name\n"},
      {{"-enc", "a.txt", "-keyout="}, "invalid value \"\" for flag -keyout: not a file name\n"},
      {{"-keyout", "", "-version"}, "invalid value \"\" for flag -keyout: not a file name\n"},
      {{"-name", std::string(256, 'n')},
       "invalid value \"" + std::string(256, 'n') + "\" for flag -name: longer than 255 bytes\n"},
      {{"-enc", "a.txt", "-key", kPub, "-name=" + std::string(5000, 'n')},
       "invalid value \"" + std::string(5000, 'n') + "\" for flag -name: longer than 255 bytes\n"},
      {{"-name", Repeat("名", 86)},
       "invalid value \"" + Repeat("名", 86) + "\" for flag -name: longer than 255 bytes\n"},
      {{"-name", std::string(255, 'n') + "\x1b"},
       "invalid value \"" + std::string(255, 'n') + "\\x1b\" for flag -name: longer than 255 bytes\n"},
      {{"-name", std::string(300, 'n') + "/x"},
       "invalid value \"" + std::string(300, 'n') + "/x\" for flag -name: not a file name\n"},
      {{"-name", std::string(256, 'n'), "-dec", "a.txt", "-key", kPrv},
       "invalid value \"" + std::string(256, 'n') + "\" for flag -name: longer than 255 bytes\n"},
      {{"-progress=2"}, "invalid boolean value \"2\" for -progress: parse error\n"},
      {{"-fingerprint=", "-key", kPub}, "invalid boolean value \"\" for -fingerprint: parse error\n"},
      {{"-keyout", "k", "-key", kPrv, "-keyfile", "k"}, "flag conflict: -key and -keyfile\n"},
      {{"-passphrase"}, "flag conflict: -passphrase without -keyout\n"},
      {{"--passphrase=true", "-dec", "a.txt", "-key", kPrv}, "flag conflict: -passphrase without -keyout\n"},
      {{"-passphrase", "-keyout=", "-keyout="}, "invalid value \"\" for flag -keyout: not a file name\n"},
      {{"-keyout", "", "-passphrase"}, "invalid value \"\" for flag -keyout: not a file name\n"},
      {{"-keyout", "k", "-passphrase=yes"}, "invalid boolean value \"yes\" for -passphrase: parse error\n"},
      {{"-passphrase", "-keyout", "k", "-dec", "a.txt"}, "flag conflict: -keyout and -dec\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir dir;
    WriteTestFile(dir / "a.txt", "hi");
    const ToolResult r = Tool(c.args, dir.path());
    // Status 2 marks a refused command line, as opposed to 1 for a job that failed.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err_first + Usage());
    // The directory holds just the input, so the refusal came before any output file or key file
    // was created.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.txt"});
  }
}

// The version the packages carry: project(... VERSION X.Y.Z ...) in the
// top CMakeLists.txt.
std::string ProjectVersion() {
  // Read from the source tree at run time, so the expected version follows the build file and is
  // not repeated here.
  const std::string cmake = ReadTestFile(fs::path(PARVELIN_SOURCE_DIR) / "CMakeLists.txt");
  // The matches point into cmake, which therefore has to be a named string that outlives m.
  std::smatch m;
  EXPECT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\(parvelin VERSION ([0-9]+\.[0-9]+\.[0-9]+))")));
  // Without a match m is empty and the result is "". The caller then expects a line with no
  // version number, which fails beside the check above.
  return m.size() > 1 ? m[1].str() : "";
}

TEST(Version, PrintsTheProjectsVersionAndDoesNothingElse) {
  const std::string version = "parvelin " + ProjectVersion() + "\n";
  // -version wins over a complete job, over -keyout and over a lone -passphrase, which would
  // otherwise be a conflict. In the fifth case -key takes "-keyfile" as its value, so k is a plain
  // argument. The values true, 1 and T all turn the option on.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-version"},
           {"--version=true"},
           {"-version=1"},
           {"-enc", "a.txt", "-key", kPub, "-version"},
           {"-version", "-dec", "a.txt", "-key", "-keyfile", "k"},
           {"-keyout", "k", "-version=T"},
           {"-passphrase", "-version"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TempDir dir;
    WriteTestFile(dir / "a.txt", "hi");
    const ToolResult r = Tool(args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, version);
    EXPECT_EQ(r.err, "");
    // Neither the encryption nor the key file k of the cases above may leave anything behind.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"a.txt"});
  }
  TempDir dir;
  // Turned off again, it leaves the job as it was: here key generation.
  const ToolResult off = Tool({"-version", "-version=false"}, dir.path());
  EXPECT_EQ(off.status, 0);
  EXPECT_TRUE(off.out.starts_with("下記秘密鍵")) << off.out;
  // An empty value after "=" is an error and not the same as a bare -version. "yes" is no boolean
  // either.
  for (const std::string value : {"", "x", "yes"}) {
    const ToolResult r = Tool({"-version=" + value}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "invalid boolean value \"" + value + "\" for -version: parse error\n" + Usage());
  }
}

// A name that shows nothing, or a blank, where it stands is quoted in
// messages, as the -name values are: every space but U+0020, the default
// ignorable code points and U+2800. Letters, ideographs and an emoji
// without a selector show as they are.
TEST(Messages, QuoteWhatShowsNothingOrABlank) {
  TempDir dir;
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"\u3164.txt", "\"\\u3164.txt\""},
      {"\u115f\u1160", "\"\\u115f\\u1160\""},
      {"a\uffa0b", "\"a\\uffa0b\""},
      {"\u2800", "\"\\u2800\""},
      {"\u2764\ufe0f.txt", "\"\u2764\\ufe0f.txt\""},
      {"a\u200bb", "\"a\\u200bb\""},
      {"a\u00adb", "\"a\\u00adb\""},
      {"\U000e0001x", "\"\\U000e0001x\""},
      {"a\u2007b\u3000", "\"a\\u2007b\\u3000\""},
      {"\u540d\u524d.txt", "\u540d\u524d.txt"},
      {"\u2764.txt", "\u2764.txt"},
      {"\U0001f600 \u00e9.txt", "\U0001f600 \u00e9.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // None of these files exists, so the failure to open the input is what puts the name into a
    // message.
    ExpectFails(Tool({"-enc", c.name, "-key", kPub}, dir.path()), ErrorLine("open", c.shown, kErrNoFile));
  }
  // And in a refused value, which is always quoted.
  const ToolResult r = Tool({"-name", "\u3164/x"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "invalid value \"\\u3164/x\" for flag -name: not a file name\n" + Usage());
  EXPECT_TRUE(dir.List().empty());
}

// The steps build on each other in one directory. bob.keys is created first, then serves as the
// key file of a round trip, as a target that is already taken, and as the source of the copies.
// Changing their order changes what the later checks mean.
TEST(KeyOut, WritesThePrintoutToANewFileOnly) {
  TempDir dir;
  // -o and -name are no conflict here. They have no effect, as the listing with bob.keys alone
  // shows.
  const ToolResult r = Tool({"-keyout", "bob.keys", "-o", "ignored", "-name", "ignored"}, dir.path());
  ExpectOk(r);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"bob.keys"});
  const std::string printout = ReadTestFile(dir / "bob.keys");
  // Matched against the whole file, so nothing may stand before or after the printout. Group 1 is
  // the private key and group 2 the public key; both are used again further down.
  const std::regex form(
      "下記秘密鍵をご自身で厳重保管ください。\n={36}\n([0-9a-f]{64})\n={36}\n\n"
      "下記公開鍵をメールなどで相手先に送ってください。\n={36}\n(04[0-9a-f]{128})\n={36}\n");
  // The groups point into printout, which has to stay unchanged while m is in use.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(printout, m, form)) << printout;
  auto prv = crypto::HexToECDSA(m[1].str());
  ASSERT_TRUE(prv);
  EXPECT_EQ(crypto::EncodeHex(crypto::FromECDSAPub(&prv->PublicKey)), m[2].str());
#if !defined(_WIN32)
  struct stat st {};
  ASSERT_EQ(::stat(PathText(dir / "bob.keys").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission and special bits. 0600 lets the owner
  // alone read and write the file, which holds a private key.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
#endif
  // The file is a key file for both jobs.
  WriteTestFile(dir / "a.txt", "hi");
  ExpectOk(Tool({"-enc", "a.txt", "-keyfile", "bob.keys", "-o", "a.bin"}, dir.path()));
  ExpectOk(Tool({"-dec", "a.bin", "-keyfile", "bob.keys", "-o", "a.out"}, dir.path()));
  // Encryption took the public key from the file and decryption the private one, so getting the
  // text back shows that both lines are usable.
  EXPECT_EQ(ReadTestFile(dir / "a.out"), "hi");

  // A second run replaces nothing.
  ExpectFails(Tool({"-keyout", "bob.keys"}, dir.path()), ErrorLine("open", "bob.keys", kErrExists));
  EXPECT_EQ(ReadTestFile(dir / "bob.keys"), printout);
  // Nor does it go through a link, even one that leads nowhere.
  std::error_code ec;
  // Creating a link can fail, for example on Windows without the privilege for it. The error code
  // keeps that from throwing, and the step is then skipped.
  fs::create_symlink("elsewhere.keys", dir / "link.keys", ec);
  if (!ec && fs::is_symlink(dir / "link.keys")) {
    ExpectFails(Tool({"-keyout", "link.keys"}, dir.path()), ErrorLine("open", "link.keys", kErrExists));
    // An open that followed the link would have created its target.
    EXPECT_FALSE(fs::exists(dir / "elsewhere.keys"));
  }
  // The missing directory is not created; the open fails with an error that has its own constant
  // beside kErrNoFile.
  ExpectFails(Tool({"-keyout", "missing/k"}, dir.path()), ErrorLine("open", "missing/k", kErrNoPath));

  // -passphrase=false counts as not given: the printout.
  ExpectOk(Tool({"-keyout", "plain.keys", "-passphrase=false"}, dir.path()));
  EXPECT_TRUE(std::regex_match(ReadTestFile(dir / "plain.keys"), form));
  // A key given is the one written: the same printout, from the file or
  // from -key; a public key alone is no key pair.
  ExpectOk(Tool({"-keyfile", "bob.keys", "-keyout", "copy.keys"}, dir.path()));
  EXPECT_EQ(ReadTestFile(dir / "copy.keys"), printout);
  // The private key alone is enough: its public key is derived again, so the file equals the first
  // printout byte for byte.
  ExpectOk(Tool({"-key", m[1].str(), "-keyout", "copy2.keys"}, dir.path()));
  EXPECT_EQ(ReadTestFile(dir / "copy2.keys"), printout);
  ExpectFails(Tool({"-key", m[2].str(), "-keyout", "pub.keys"}, dir.path()),
              "keyout pub.keys: a public key is not a key pair\n");
  // Refused although the contents would be the same, since an existing target is never replaced.
  ExpectFails(Tool({"-keyfile", "bob.keys", "-keyout", "copy.keys"}, dir.path()),
              ErrorLine("open", "copy.keys", kErrExists));
  // The refusal of a public key must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(dir / "pub.keys"));
}

TEST(Name, NamesTheRecordInsteadOfTheInput) {
  // Encryption runs in a and decryption in b. The decryption gets no -o, so the file that appears
  // in b shows the name carried in the record, and the input cannot be mistaken for it.
  TempDir a;
  TempDir b;
  WriteTestFile(a / "a.txt", "contents");
  // An empty -name falls back to the input's own name, unlike an empty -keyout, which is refused.
  // "ab:c" passes because its colon is not the second character, as it is in the refused "C:x". 85
  // characters of three bytes each make exactly 255 bytes, the longest name allowed.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string received;
  } cases[] = {
      {"a name", {"-name", "report.pdf"}, "report.pdf"},
      {"a name with blanks and dots", {"--name=my notes...txt"}, "my notes...txt"},
      {"UTF-8", {"-name", "名前.txt"}, "名前.txt"},
      {"empty: as not given", {"-name="}, "a.txt"},
      {"a drive letter needs its colon first", {"-name", "ab:c"}, "ab:c"},
      {"255 bytes", {"-name", Repeat("名", 85)}, Repeat("名", 85)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(_WIN32)
    if (c.received == "ab:c") {
      continue;  // a stream's name on Windows, which no received name may take
    }
#endif
    // a.bin is written anew for each case, so -o must be able to replace an existing file, which
    // -keyout does not do.
    std::vector<std::string> args{"-enc", "a.txt", "-key", kPub, "-o", "a.bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ExpectOk(Tool(args, a.path()));
    ExpectOk(Tool({"-dec", PathText(a / "a.bin"), "-key", kPrv}, b.path()));
    EXPECT_EQ(b.List(), std::vector<std::string>{c.received});
    EXPECT_EQ(ReadTestFile(b / c.received), "contents");
    // Clears b for the next case, whose listing must hold a single file.
    fs::remove(b / c.received);
  }
#if !defined(_WIN32)
  // A stream has a name only when the sender gives one.
  ExpectOk(RunTool(ToolArgs({"-enc", "/dev/stdin", "-name", "dir.tar", "-key", kPub, "-o", "dir.tar.haha"}), a.path(),
                   "tar's bytes"));
  ExpectOk(Tool({"-dec", PathText(a / "dir.tar.haha"), "-key", kPrv}, b.path()));
  // The name comes from -name alone, neither from /dev/stdin nor from the name of the encrypted
  // file.
  EXPECT_EQ(b.List(), std::vector<std::string>{"dir.tar"});
  EXPECT_EQ(ReadTestFile(b / "dir.tar"), "tar's bytes");
#endif
}

}  // namespace
}  // namespace parvelin::testing

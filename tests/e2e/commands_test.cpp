// End to end: encrypting and decrypting files through the binary.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#include <winternl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "e2e/craft.h"
#include "e2e/expect.h"
#include "e2e/small_disk.h"
#include "e2e/tool.h"
#include "parvelin/crypto.h"
#include "platform/platform.h"
#include "support/data.h"
#include "support/named_pipe.h"
#include "support/os_errors.h"

namespace parvelin::testing {
namespace {

namespace fs = std::filesystem;

// The public key text of a private key text, by the key codec.
std::string PubOf(const std::string& prv) {
  auto k = crypto::HexToECDSA(prv);
  return crypto::EncodeHex(crypto::FromECDSAPub(&k->PublicKey));
}

// The system's null device.
#if defined(_WIN32)
const std::string kNullDevice = "NUL";
#else
const std::string kNullDevice = "/dev/null";
#endif

class Commands : public ::testing::Test {
 protected:
  ToolResult Enc(const std::string& in, const fs::path& cwd, const std::string& key, const std::string& out = "") {
    std::vector<std::string> args{"-enc", in, "-key", key};
    if (!out.empty()) {
      args.insert(args.end(), {"-o", out});
    }
    return Tool(args, cwd);
  }
  ToolResult Dec(const std::string& in, const fs::path& cwd, const std::string& key, const std::string& out = "") {
    std::vector<std::string> args{"-dec", in, "-key", key};
    if (!out.empty()) {
      args.insert(args.end(), {"-o", out});
    }
    return Tool(args, cwd);
  }

  const std::string pub_ = kPub;
  TempDir a_;  // the sender's directory
  TempDir b_;  // the recipient's directory
};

TEST_F(Commands, RoundTripIntoAnotherDirectory) {
  WriteTestFile(a_ / "a.txt", "hi");
  ExpectOk(Enc("a.txt", a_.path(), pub_));
  const std::string msg = ReadTestFile(a_ / "a.txthaha");
  ASSERT_EQ(msg.size(), 123u);
  EXPECT_EQ(static_cast<unsigned char>(msg[0]), 0x04);
  EXPECT_EQ(a_.List(), (std::vector<std::string>{"a.txt", "a.txthaha"}));

  ExpectOk(Dec((a_ / "a.txthaha").string(), b_.path(), kPrv));
  EXPECT_EQ(b_.List(), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(ReadTestFile(b_ / "a.txt"), "hi");

  ExpectOk(Dec((a_ / "a.txthaha").string(), b_.path(), kPrv, "copy.txt"));
  EXPECT_EQ(ReadTestFile(b_ / "copy.txt"), "hi");

  // Encrypting again gives another file of the same length.
  ExpectOk(Enc("a.txt", a_.path(), pub_, "again"));
  const std::string again = ReadTestFile(a_ / "again");
  EXPECT_EQ(again.size(), msg.size());
  EXPECT_NE(again, msg);
}

TEST_F(Commands, SizesAndNaming) {
  fs::create_directory(a_ / "docs");
  WriteTestFile(a_ / "docs" / "a.txt", "");
  WriteTestFile(a_ / "docs\\b.txt", "x");  // one file whose name holds a backslash
  ExpectOk(Enc("docs/a.txt", a_.path(), pub_));
  EXPECT_EQ(ReadTestFile(a_ / "docs" / "a.txthaha").size(), 121u);
  ExpectOk(Enc("docs\\b.txt", a_.path(), pub_));
  EXPECT_TRUE(fs::exists(a_ / "docs\\b.txthaha"));
  ExpectOk(Enc("docs/a.txt", a_.path(), pub_, "out.bin"));

  ExpectOk(Dec((a_ / "docs" / "a.txthaha").string(), b_.path(), kPrv));
  ExpectOk(Dec((a_ / "docs\\b.txthaha").string(), b_.path(), kPrv));
  ExpectOk(Dec((a_ / "out.bin").string(), b_.path(), kPrv, "sub.txt"));
  EXPECT_EQ(b_.List(), (std::vector<std::string>{"a.txt", "b.txt", "sub.txt"}));
  EXPECT_EQ(ReadTestFile(b_ / "a.txt"), "");
  EXPECT_EQ(ReadTestFile(b_ / "b.txt"), "x");
  // -o names the output; the record still carries the input's name.
  fs::remove(b_ / "a.txt");
  ExpectOk(Dec((a_ / "out.bin").string(), b_.path(), kPrv));
  EXPECT_TRUE(fs::exists(b_ / "a.txt"));
}

TEST_F(Commands, EncryptFailuresWriteNothing) {
  WriteTestFile(a_ / "a.txt", "hi");
  WriteTestFile(a_ / "a.txthaha", "previous");
  std::string upper = pub_;
  for (auto& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const struct {
    const char* name;
    std::string in, key, out;
  } cases[] = {
    {"missing input, valid key", "missing.txt", pub_, ErrorLine("open", "missing.txt", kErrNoFile)},
    {"missing input, bad key", "missing.txt", "zz", ErrorLine("open", "missing.txt", kErrNoFile)},
#if defined(_WIN32)
    // Windows does not open a directory as a file at all.
    {"input is a directory", ".", pub_, ErrorLine("open", ".", kErrOpenDir)},
#else
    {"input is a directory", ".", pub_, "read .: " + platform::ErrorText(EISDIR) + "\n"},
#endif
    {"129 digits", "a.txt", pub_.substr(1), "hex: odd length hex string\n"},
    {"0x prefix", "a.txt", "0x" + pub_, "hex: invalid byte: U+0078 'x'\n"},
    {"trailing blank", "a.txt", pub_ + " ", "hex: invalid byte: U+0020 ' '\n"},
    {"compressed key", "a.txt", "02" + pub_.substr(2, 64), "invalid secp256k1 public key\n"},
    {"private key given", "a.txt", kPrv, "invalid secp256k1 public key\n"},
    {"hybrid key", "a.txt", "06" + pub_.substr(2), "invalid secp256k1 public key\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFails(Enc(c.in, a_.path(), c.key), c.out);
    EXPECT_EQ(a_.List(), (std::vector<std::string>{"a.txt", "a.txthaha"}));
    EXPECT_EQ(ReadTestFile(a_ / "a.txthaha"), "previous");
  }
  ExpectOk(Enc("a.txt", a_.path(), upper));
  ExpectOk(Dec("a.txthaha", a_.path(), kPrv, "back.txt"));
  EXPECT_EQ(ReadTestFile(a_ / "back.txt"), "hi");
}

TEST_F(Commands, DecryptFailuresWriteNothing) {
  WriteTestFile(a_ / "a.txt", "hello");
  ExpectOk(Enc("a.txt", a_.path(), pub_, (b_ / "m").string()));
  const std::string msg = ReadTestFile(b_ / "m");
  WriteTestFile(b_ / "empty", "");
  WriteTestFile(b_ / "first05", "\x05" + msg.substr(1));
  WriteTestFile(b_ / "longer", msg + "x");
  WriteTestFile(b_ / "shorter", msg.substr(0, msg.size() - 1));
  const struct {
    const char* name;
    std::string in, key, out;
  } cases[] = {
      {"missing file", "nope", kPrv, ErrorLine("open", "nope", kErrNoFile)},
      {"missing file, empty key", "nope", "", "秘密鍵がありません。\n"},
      {"missing file, bad key", "nope", "zz", ErrorLine("open", "nope", kErrNoFile)},
      {"wrong key", "m", kOtherPrv, "ecies: invalid message\n"},
      {"public key given", "m", pub_, "invalid length, need 256 bits\n"},
      {"trailing blank", "m", kPrv + " ", "invalid hex string\n"},
      {"trailing line feed", "m", kPrv + "\n", "invalid hex string\n"},
      {"zero key", "m", std::string(64, '0'), "invalid private key, zero or negative\n"},
      {"n", "m", kN, "invalid private key, >=N\n"},
      {"empty file", "empty", kPrv, "ecies: invalid message\n"},
      {"first byte 05", "first05", kPrv, "ecies: invalid public key\n"},
      {"one byte appended", "longer", kPrv, "ecies: invalid message\n"},
      {"one byte removed", "shorter", kPrv, "ecies: invalid message\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFails(Dec(c.in, b_.path(), c.key), c.out);
    EXPECT_FALSE(fs::exists(b_ / "a.txt"));
  }
  // Any changed byte of the IV, the ciphertext or the tag; a point that is
  // off the curve; another valid point.
  for (std::size_t i = 65; i < msg.size(); ++i) {
    std::string bad = msg;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    WriteTestFile(b_ / "bad", bad);
    const ToolResult r = Dec("bad", b_.path(), kPrv);
    ASSERT_EQ(r.out, "ecies: invalid message\n") << "byte " << i;
  }
  std::string off_curve = msg;
  off_curve[64] = static_cast<char>(off_curve[64] ^ 0x01);
  WriteTestFile(b_ / "bad", off_curve);
  ExpectFails(Dec("bad", b_.path(), kPrv), "ecies: invalid public key\n");
  WriteTestFile(b_ / "bad", std::string(AsText(Unhex(kOtherPub))) + msg.substr(65));
  ExpectFails(Dec("bad", b_.path(), kPrv), "ecies: invalid message\n");
  EXPECT_EQ(b_.List(), (std::vector<std::string>{"bad", "empty", "first05", "longer", "m", "shorter"}));
}

// Every message of the table of bad inputs comes the same through a pipe
// (standard input, by the name each system gives it) as from a file: the
// checks that need the length wait for the end.
TEST_F(Commands, BadMessagesThroughAPipeGetTheMessagesTheyGetByName) {
#if defined(_WIN32)
  const std::string stdin_name = "CONIN$";
#else
  const std::string stdin_name = "/dev/stdin";
#endif
  WriteTestFile(a_ / "a.txt", PatternText(3000));
  ExpectOk(Enc("a.txt", a_.path(), pub_, "good"));
  const std::string good = ReadTestFile(a_ / "good");
  const std::string cases[] = {
      "",
      "\x04",
      "\x05" + good.substr(1),
      good.substr(0, 97),
      good.substr(0, 98),
      good.substr(0, good.size() - 1),
      good + "x",
      good.substr(0, 65) + std::string(good.size() - 65, 'z'),
      CraftMessage(pub_, std::string("\x83"
                                     "abc",
                                     4)),
      CraftMessage(pub_, RecordPlaintext("a.txt", "hi") + std::string(1, '\0')),
      CraftMessage(pub_, "\xc3\x80\x80\x80"),
      CraftMessage(pub_, "\xc1\x80"),
      CraftMessage(pub_, "\xc3\x81\x41\x80"),
      CraftMessage(pub_, RecordPlaintext("", "data")),
      CraftMessage(pub_, RecordPlaintext("x/", "data")),
      CraftMessage(pub_, RecordPlaintext("NUL", "data")),
      good,
  };
  auto output = [&] {
    const std::string got = fs::exists(b_ / "out") ? ReadTestFile(b_ / "out") : "(none)";
    fs::remove(b_ / "out");
    return got;
  };
  for (const std::string& msg : cases) {
    SCOPED_TRACE(crypto::EncodeHex(AsBytes(msg.substr(0, 8))) + " of " + std::to_string(msg.size()));
    WriteTestFile(b_ / "m", msg);
    const ToolResult by_name = Dec("m", b_.path(), kPrv, "out");
    const std::string by_name_out = output();
    const ToolResult piped = RunTool({ToolPath(), "-dec", stdin_name, "-key", kPrv, "-o", "out"}, b_.path(), msg);
    EXPECT_EQ(piped.out, by_name.out);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.status, by_name.status);
    EXPECT_EQ(output(), by_name_out);
  }
}

TEST_F(Commands, TheRecordDecidesTheOutputName) {
  const struct {
    std::string filename;
    std::string out;   // expected stdout
    std::string file;  // the file that must appear, if any
  } cases[] = {
    {"..\\x.txt", "", "x.txt"},
    {"C:\\tmp\\x.txt", "", "x.txt"},
    {"dir/x.txt", "", "x.txt"},
    {"\\\\host\\share\\x.txt", "", "x.txt"},
    {"/etc/x.txt", "", "x.txt"},
    {"../../x.txt", "", "x.txt"},
    {"", ErrorLine("open", "", kErrNoPath), ""},
    {"dir/", ErrorLine("open", "", kErrNoPath), ""},
    {"..\\..\\x", "", "x"},
    {std::string("a\0b", 3), ErrorLine("open", "\"a\\x00b\"", kErrBadName), ""},
#if defined(_WIN32)
    // Names ending in a dot are refused before Windows would drop the dot.
    {"..", ErrorLine("open", "..", ERROR_INVALID_NAME), ""},
    {".", ErrorLine("open", ".", ERROR_INVALID_NAME), ""},
#else
    {"..", ErrorLine("open", "..", EISDIR), ""},
    {".", ErrorLine("open", ".", EISDIR), ""},
    {"a\nb", "", "a\nb"},
    {"\xff\xfe.txt", "", "\xff\xfe.txt"},
    {"dir/" + std::string(300, 'n'), ErrorLine("open", std::string(300, 'n'), ENAMETOOLONG), ""},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    TempDir work;
    fs::create_directory(work / "in");
    WriteTestFile(work / "m", CraftMessage(pub_, RecordPlaintext(c.filename, "data")));
    const ToolResult r = Dec("../m", work / "in", kPrv);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.out.empty() ? 0 : 1);
    if (c.file.empty()) {
      EXPECT_TRUE(fs::is_empty(work / "in"));
    } else {
      EXPECT_EQ((TempDir::ListOf(work / "in")), std::vector<std::string>{c.file});
      EXPECT_EQ(ReadTestFile(work / "in" / c.file), "data");
    }
    EXPECT_EQ(TempDir::ListOf(work.path()), (std::vector<std::string>{"in", "m"}));
  }
}

// On Windows a received name must not reach a device, an alternate data
// stream or another name than its own; everywhere else these are ordinary
// names. A path given with -o is used as given.
TEST_F(Commands, ReceivedNamesThatWindowsWouldNotTakeAsFiles) {
  const std::string names[] = {
      "CON",
      "nul",
      "NUL.txt",
      "Aux.tar.gz",
      "prn",
      "com1",
      "COM9.log",
      "lpt1",
      "LPT9",
      "conin$",
      "CONOUT$",
      "ab:c",
      "file.txt:hidden",
      "a<b",
      "a>b",
      "a\"b",
      "a|b",
      "a?b",
      "a*b",
      "tab\tname",
      "bell\x07",
      "trailing.",
      "trailing ",
      "dir\\NUL",
      "C:\\x\\com2.txt",
  };
  for (const std::string& filename : names) {
    SCOPED_TRACE(::testing::PrintToString(filename));
    const std::string last(platform::LastElement(filename));
    TempDir work;
    fs::create_directory(work / "in");
    WriteTestFile(work / "m", CraftMessage(pub_, RecordPlaintext(filename, "data")));
    const ToolResult r = Dec("../m", work / "in", kPrv);
#if defined(_WIN32)
    ExpectFails(r, ErrorLine("open", QuotePath(last), ERROR_INVALID_NAME));
    EXPECT_TRUE(fs::is_empty(work / "in"));
#else
    ExpectOk(r);
    EXPECT_EQ((TempDir::ListOf(work / "in")), std::vector<std::string>{last});
    EXPECT_EQ(ReadTestFile(work / "in" / last), "data");
#endif
    EXPECT_EQ(TempDir::ListOf(work.path()), (std::vector<std::string>{"in", "m"}));
  }
  // Given with -o, the null device is written to, as the user asked.
  TempDir work;
  WriteTestFile(work / "m", CraftMessage(pub_, RecordPlaintext("NUL", "data")));
  ExpectOk(Dec("m", work.path(), kPrv, kNullDevice));
  EXPECT_EQ(work.List(), std::vector<std::string>{"m"});
}

TEST_F(Commands, NamesOutsideAscii) {
  const std::string name = "日本語 ファイル.txt";
  WriteTestFile(a_ / name, "内容");
  ExpectOk(Enc(name, a_.path(), pub_));
  EXPECT_EQ(a_.List(), (std::vector<std::string>{name, name + "haha"}));
  ExpectOk(Dec(PathText(a_ / (name + "haha")), b_.path(), kPrv));
  EXPECT_EQ(b_.List(), std::vector<std::string>{name});
  EXPECT_EQ(ReadTestFile(b_ / name), "内容");
  const std::string missing = "無い.txt";
  ExpectFails(Enc(missing, a_.path(), pub_), ErrorLine("open", missing, kErrNoFile));
}

TEST_F(Commands, PlaintextThatIsNotOneRecord) {
  WriteTestFile(b_ / "a.txt", "keep");
  const struct {
    const char* name;
    std::string plaintext;
    std::string out;
  } cases[] = {
      {"a byte string",
       std::string("\x83"
                   "abc",
                   4),
       "rlp: expected input list for main.Parvelin\n"},
      {"trailing byte", RecordPlaintext("a.txt", "hi") + std::string(1, '\0'),
       "rlp: input contains more than one value\n"},
      {"three fields", "\xc3\x80\x80\x80", "rlp: input list has too many elements for main.Parvelin\n"},
      {"one field", "\xc1\x80", "rlp: too few elements for main.Parvelin\n"},
      {"non-canonical name", "\xc3\x81\x41\x80",
       "rlp: non-canonical size information for string, decoding into (*main.Parvelin).Filename\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTestFile(b_ / "m", CraftMessage(pub_, c.plaintext));
    ExpectFails(Dec("m", b_.path(), kPrv), c.out);
    EXPECT_EQ(ReadTestFile(b_ / "a.txt"), "keep");
    EXPECT_EQ(b_.List(), (std::vector<std::string>{"a.txt", "m"}));
  }
}

TEST_F(Commands, OutputsAreReplacedWhole) {
  WriteTestFile(a_ / "a.txt", "new contents");
  WriteTestFile(b_ / "a.txt", "old");
#if defined(_WIN32)
  ASSERT_TRUE(SetFileAttributesW((b_ / "a.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
#else
  fs::permissions(b_ / "a.txt", fs::perms(0600));
#endif
  ExpectOk(Enc("a.txt", a_.path(), pub_));
  ExpectOk(Dec((a_ / "a.txthaha").string(), b_.path(), kPrv));
  EXPECT_EQ(ReadTestFile(b_ / "a.txt"), "new contents");
#if defined(_WIN32)
  // The replaced file's attributes stay; a new file is an ordinary one.
  EXPECT_NE(GetFileAttributesW((b_ / "a.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  ExpectOk(Dec((a_ / "a.txthaha").string(), b_.path(), kPrv, "fresh"));
  EXPECT_EQ(GetFileAttributesW((b_ / "fresh").c_str()) &
                (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY),
            0u);
  fs::remove(b_ / "fresh");
#else
  EXPECT_EQ(fs::status(b_ / "a.txt").permissions(), fs::perms(0600));
#endif
  EXPECT_EQ(b_.List(), std::vector<std::string>{"a.txt"});

  // -o naming the input: the input is read whole first, then replaced;
  // the same going back.
  ExpectOk(Enc("a.txt", a_.path(), pub_, "a.txt"));
  ExpectOk(Dec("a.txt", a_.path(), kPrv, "back"));
  EXPECT_EQ(ReadTestFile(a_ / "back"), "new contents");
  ExpectOk(Dec("a.txt", a_.path(), kPrv, "a.txt"));
  EXPECT_EQ(ReadTestFile(a_ / "a.txt"), "new contents");
  fs::remove(a_ / "back");
  ExpectOk(Enc("a.txt", a_.path(), pub_));

  // A link is followed and stays a link (where the system makes links:
  // Wine says it does and makes none); a device is written in place; a
  // directory cannot be written.
  std::error_code no_links;
  fs::create_symlink("target", b_ / "link", no_links);
  if (!no_links && fs::is_symlink(b_ / "link")) {
    ExpectOk(Dec((a_ / "a.txthaha").string(), b_.path(), kPrv, "link"));
    EXPECT_TRUE(fs::is_symlink(b_ / "link"));
    EXPECT_EQ(ReadTestFile(b_ / "target"), "new contents");
  } else {
    fs::remove(b_ / "link", no_links);
    WriteTestFile(b_ / "link", "");
    WriteTestFile(b_ / "target", "new contents");
  }
  ExpectOk(Dec((a_ / "a.txthaha").string(), b_.path(), kPrv, kNullDevice));
  fs::create_directory(b_ / "d");
  ExpectFails(Dec((a_ / "a.txthaha").string(), b_.path(), kPrv, "d"), ErrorLine("open", "d", kErrOpenDir));
  ExpectFails(Enc("a.txt", a_.path(), pub_, (b_ / "d").string()), ErrorLine("open", (b_ / "d").string(), kErrOpenDir));
  ExpectFails(Enc("a.txt", a_.path(), pub_, "missing/x"), ErrorLine("open", "missing/x", kErrNoPath));
  EXPECT_EQ(b_.List(), (std::vector<std::string>{"a.txt", "d", "link", "target"}));
}

TEST_F(Commands, FilesFromAnIndependentImplementation) {
  const fs::path data = PARVELIN_TEST_DATA "/interop";
  std::ifstream manifest(data / "MANIFEST");
  std::string line;
  std::getline(manifest, line);
  std::istringstream key_line(line);
  std::string tag, prv, pub;
  std::getline(key_line, tag, '\t');
  std::getline(key_line, prv, '\t');
  std::getline(key_line, pub, '\t');
  ASSERT_EQ(tag, "key");
  EXPECT_EQ(PubOf(prv), pub);
  int seen = 0;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string file, kind, value;
    std::getline(fields, file, '\t');
    std::getline(fields, kind, '\t');
    std::getline(fields, value, '\t');
    SCOPED_TRACE(file);
    TempDir work;
    const ToolResult r = Dec((data / file).string(), work.path(), prv);
    if (kind == "ok") {
      ExpectOk(r);
      EXPECT_EQ(work.List(), std::vector<std::string>{value});
      const std::string stem = file.substr(0, file.size() - 4);
      EXPECT_EQ(ReadTestFile(work / value), ReadTestFile(data / (stem + ".data")));
    } else {
      ExpectFails(r, value + "\n");
      EXPECT_TRUE(work.List().empty());
    }
    ++seen;
  }
  EXPECT_EQ(seen, 9);
}

TEST_F(Commands, FilesForAnIndependentImplementation) {
#if defined(_WIN32)
  // Under Wine a Unix program such as python3 starts, but its end cannot be
  // waited for nor its status read. The committed files above are made by
  // the peer, and the Windows build's ctest runs the peer on the host
  // against parvelin.exe (tests/interop/windows_peer.sh).
  GTEST_SKIP() << "the peer (python3) cannot be run from here";
#endif
  std::string blob(100000, '\0');
  for (std::size_t i = 0; i < blob.size(); ++i) {
    blob[i] = static_cast<char>(i * 31 % 256);
  }
  for (const std::string& contents : {std::string(), std::string("hi"), blob}) {
    TempDir work;
    WriteTestFile(work / "f.bin", contents);
    ExpectOk(Enc("f.bin", work.path(), pub_));
    const ToolResult r = RunProgram(
        {"python3", PARVELIN_SOURCE_DIR "/tests/interop/peer.py", "decrypt", kPrv, "f.binhaha", "out"}, work.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, crypto::EncodeHex(AsBytes("f.bin")) + "\n");
    EXPECT_EQ(ReadTestFile(work / "out"), contents);
  }
  // And the other way round, with a random ephemeral key.
  TempDir work;
  WriteTestFile(work / "p.txt", "from the peer");
  const ToolResult r =
      RunProgram({"python3", PARVELIN_SOURCE_DIR "/tests/interop/peer.py", "encrypt", pub_, "p.txt", "m"}, work.path());
  ASSERT_EQ(r.status, 0) << r.err;
  fs::remove(work / "p.txt");
  ExpectOk(Dec("m", work.path(), kPrv));
  EXPECT_EQ(ReadTestFile(work / "p.txt"), "from the peer");
}

#if defined(_WIN32)
// The command line another process reads: the one in the process's
// parameters block, reached through its PEB.
std::wstring CommandLineOf(HANDLE process) {
  PROCESS_BASIC_INFORMATION info{};
  ULONG len = 0;
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &info, sizeof info, &len) != 0) {
    return L"";
  }
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS params{};
  SIZE_T got = 0;
  if (!ReadProcessMemory(process, info.PebBaseAddress, &peb, sizeof peb, &got) ||
      !ReadProcessMemory(process, peb.ProcessParameters, &params, sizeof params, &got)) {
    return L"";
  }
  std::wstring line(params.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!ReadProcessMemory(process, params.CommandLine.Buffer, line.data(), params.CommandLine.Length, &got)) {
    return L"";
  }
  return line;
}

TEST_F(Commands, TheKeyLeavesTheProcessList) {
  // The input is a named pipe, so the tool waits on it while we look.
  const std::wstring pipe_name = L"\\\\.\\pipe\\parvelin-key-" + std::to_wstring(GetCurrentProcessId());
  const std::string pipe_path(pipe_name.begin(), pipe_name.end());
  // Before the key, arguments that the command line must quote and escape.
  for (const std::vector<std::string>& key_args :
       {std::vector<std::string>{"-key", kPrv}, {"--key=" + kPrv}, {"-o", "a \"b\" c\\", "-key", kPrv}}) {
    SCOPED_TRACE(::testing::PrintToString(key_args));
    const HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                         1 << 16, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::vector<std::string> args{ToolPath(), "-dec", pipe_path};
    args.insert(args.end(), key_args.begin(), key_args.end());
    RunningTool tool = StartTool(args, a_.path());
    ASSERT_TRUE(AcceptClient(pipe));
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, tool.pid());
    ASSERT_NE(process, nullptr);
    std::wstring line = CommandLineOf(process);
    CloseHandle(process);
    const std::wstring key(kPrv.begin(), kPrv.end());
    EXPECT_EQ(line.find(key), std::wstring::npos);
    EXPECT_NE(line.find(L"key"), std::wstring::npos);
    EXPECT_NE(line.find(L"-dec"), std::wstring::npos);
    CloseHandle(pipe);  // the tool reads an empty file
    const ToolResult r = tool.Wait();
    ExpectFails(r, "ecies: invalid message\n");
  }
}
#else
TEST_F(Commands, TheKeyLeavesTheProcessList) {
  if (Wrapped()) {
    GTEST_SKIP() << "the tool runs under a wrapper";
  }
  // The input is a FIFO, so the tool waits on it while we look.
  ASSERT_EQ(::mkfifo((a_ / "fifo").c_str(), 0600), 0);
  RunningTool tool = StartTool({ToolPath(), "-dec", "fifo", "-key", kPrv}, a_.path());
  std::string cmdline;
  for (int i = 0; i < 200; ++i) {
    cmdline = ReadTestFile("/proc/" + std::to_string(tool.pid()) + "/cmdline");
    if (cmdline.find("-key") != std::string::npos && cmdline.find(kPrv) == std::string::npos) {
      break;
    }
    ::usleep(10000);
  }
  EXPECT_EQ(cmdline.find(kPrv), std::string::npos);
  EXPECT_NE(cmdline.find("-key"), std::string::npos) << cmdline;
  { std::ofstream(a_ / "fifo") << ""; }  // lets it read an empty file
  const ToolResult r = tool.Wait();
  ExpectFails(r, "ecies: invalid message\n");
}

#endif

}  // namespace
}  // namespace parvelin::testing

namespace parvelin::testing {
namespace {

#if defined(_WIN32)
// 128 MiB: long enough to write that a signal arrives in the middle.
void WriteLargeFile(const fs::path& p) {
  std::ofstream big(p, std::ios::binary);
  const std::string block(1 << 20, 'x');
  for (int i = 0; i < 128; ++i) {
    big << block;
  }
}

// Ctrl+Break reaches a process group through the console it shares with the
// sender; the tool's handler removes the temporary file, then the default
// one ends the process.
TEST(Signals, InterruptedWritesLeaveNoTrace) {
  if (!AllocConsole() && GetLastError() != ERROR_ACCESS_DENIED) {
    GTEST_SKIP() << "no console";
  }
  const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) {
    // Wine without a display gives a program no console at all; the
    // Windows build's ctest types ^C on a terminal instead
    // (tests/windows/console.py).
    GTEST_SKIP() << "no console to send Ctrl+Break through";
  }
  CloseHandle(console);
  TempDir dir;
  WriteLargeFile(dir / "big.bin");
  WriteTestFile(dir / "out", "old output");
  constexpr int kEndedByControl = static_cast<int>(0xC000013A);  // STATUS_CONTROL_C_EXIT
  bool caught = false;
  for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
    RunningTool tool = StartTool({ToolPath(), "-enc", "big.bin", "-key", kPub, "-o", "out"}, dir.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!HasTemporary(dir.path()) && std::chrono::steady_clock::now() < deadline) {
    }
    GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(tool.pid()));
    const ToolResult r = tool.Wait();
    caught = r.status == kEndedByControl;
    if (!caught) {
      WriteTestFile(dir / "out", "old output");
    }
  }
  EXPECT_TRUE(caught) << "Ctrl+Break never arrived during the write";
  EXPECT_FALSE(HasTemporary(dir.path()));
  EXPECT_EQ(ReadTestFile(dir / "out"), "old output");
}
#endif

}  // namespace
}  // namespace parvelin::testing

namespace parvelin::testing {
namespace {

#if defined(_WIN32)
// The read-only attribute binds every user on Windows; the tool keeps to it
// even where the system would not (Wine run by root). Directories are
// guarded by access control lists, which Wine does not enforce.
TEST(CommandsUnprivileged, OutputsThatMayNotBeReplaced) {
  TempDir dir;
  WriteTestFile(dir / "a.txt", "secret plans");
  WriteTestFile(dir / "ro.txt", "keep");
  ASSERT_TRUE(SetFileAttributesW((dir / "ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  const ToolResult ro = RunTool({ToolPath(), "-enc", "a.txt", "-key", kPub, "-o", "ro.txt"}, dir.path());
  EXPECT_EQ(ro.out, ErrorLine("open", "ro.txt", kErrDenied));
  EXPECT_EQ(ReadTestFile(dir / "ro.txt"), "keep");
  WriteTestFile(dir / "m", CraftMessage(PubOf(kPrv), RecordPlaintext("ro.txt", "new")));
  const ToolResult dec = RunTool({ToolPath(), "-dec", "m", "-key", kPrv}, dir.path());
  EXPECT_EQ(dec.out, ErrorLine("open", "ro.txt", kErrDenied));
  EXPECT_EQ(ReadTestFile(dir / "ro.txt"), "keep");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.txt", "m", "ro.txt"}));
}
#else
// Runs as an ordinary user (ctest runs it as nobody when the suite runs as
// root): root may write any file, so permissions would not be tested.
TEST(CommandsUnprivileged, OutputsThatMayNotBeReplaced) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "needs an ordinary user";
  }
  TempDir dir;
  const std::string pub = PubOf(kPrv);
  WriteTestFile(dir / "a.txt", "secret plans");
  WriteTestFile(dir / "ro.txt", "keep");
  fs::permissions(dir / "ro.txt", fs::perms(0444));
  const ToolResult ro = RunTool({ToolPath(), "-enc", "a.txt", "-key", pub, "-o", "ro.txt"}, dir.path());
  EXPECT_EQ(ro.out, ErrorLine("open", "ro.txt", EACCES));
  EXPECT_EQ(ReadTestFile(dir / "ro.txt"), "keep");

  // In a directory we may not add to, a writable file is written in place,
  // even when it is the input itself.
  fs::permissions(dir.path(), fs::perms(0555));
  const ToolResult enc = RunTool({ToolPath(), "-enc", "a.txt", "-key", pub, "-o", "a.txt"}, dir.path());
  EXPECT_EQ(enc.status, 0) << enc.out;
  EXPECT_EQ(ReadTestFile(dir / "a.txt").size(), 113u + 2 + 6 + 12);
  // A new file cannot be made there; the encrypted input decrypts over
  // itself in place.
  const ToolResult denied = RunTool({ToolPath(), "-enc", "ro.txt", "-key", pub, "-o", "new.bin"}, dir.path());
  EXPECT_EQ(denied.out, ErrorLine("open", "new.bin", EACCES));
  const ToolResult dec = RunTool({ToolPath(), "-dec", "a.txt", "-key", kPrv, "-o", "a.txt"}, dir.path());
  EXPECT_EQ(dec.status, 0) << dec.out;
  EXPECT_EQ(ReadTestFile(dir / "a.txt"), "secret plans");
  fs::permissions(dir.path(), fs::perms(0755));
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.txt", "ro.txt"}));
}
#endif

#if !defined(_WIN32)
// A filesystem of 1 MiB mounted for the test, to fill up.
class FullDisk : public SmallDisk {
 protected:
  const std::string pub_ = kPub;
};

std::string Blob(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>(i * 7 + i / 251);
  }
  return s;
}

TEST_F(FullDisk, AFailedWriteKeepsTheOldOutput) {
  WriteTestFile(dir_ / "big.bin", Blob(3 << 20));
  WriteTestFile(small() / "out", "old output");
  // Encrypting into the full filesystem, over an existing file.
  ExpectFails(RunTool({ToolPath(), "-enc", "big.bin", "-key", pub_, "-o", "small/out"}, dir_.path()),
              "write small/out: " + platform::ErrorText(ENOSPC) + "\n");
  EXPECT_EQ(ReadTestFile(small() / "out"), "old output");
  EXPECT_EQ(TempDir::ListOf(small()), std::vector<std::string>{"out"});

  // Decrypting into it, over an existing file of the recorded name.
  ExpectOk(RunTool({ToolPath(), "-enc", "big.bin", "-key", pub_}, dir_.path()));
  WriteTestFile(small() / "big.bin", "old contents");
  ExpectFails(RunTool({ToolPath(), "-dec", "../big.binhaha", "-key", kPrv}, small()),
              "write big.bin: " + platform::ErrorText(ENOSPC) + "\n");
  EXPECT_EQ(ReadTestFile(small() / "big.bin"), "old contents");

  // -o naming the input itself, with no room for the result.
  fs::remove(small() / "out");
  WriteTestFile(small() / "in.bin", Blob(700 << 10));
  ExpectFails(RunTool({ToolPath(), "-enc", "small/in.bin", "-key", pub_, "-o", "small/in.bin"}, dir_.path()),
              "write small/in.bin: " + platform::ErrorText(ENOSPC) + "\n");
  EXPECT_EQ(ReadTestFile(small() / "in.bin"), Blob(700 << 10));
  EXPECT_EQ(TempDir::ListOf(small()), (std::vector<std::string>{"big.bin", "in.bin"}));
}

TEST(CommandsUnprivileged, UnreadableInputs) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "needs an ordinary user";
  }
  TempDir dir;
  WriteTestFile(dir / "secret.txt", "x");
  fs::permissions(dir / "secret.txt", fs::perms::none);
  for (const std::string job : {"-enc", "-dec"}) {
    const ToolResult r =
        RunTool({ToolPath(), job, "secret.txt", "-key", job == "-enc" ? PubOf(kPrv) : kPrv}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, ErrorLine("open", "secret.txt", EACCES));
  }
  EXPECT_EQ(dir.List(), std::vector<std::string>{"secret.txt"});
}
#endif

}  // namespace
}  // namespace parvelin::testing

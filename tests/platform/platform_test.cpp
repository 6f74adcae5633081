// The platform layer: path splitting, file errors, and outputs that replace
// their path only when complete.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <optional>

#include "base/text.h"
#include "e2e/tool.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/os_errors.h"

namespace parvelin::platform {
namespace {

namespace fs = std::filesystem;
using parvelin::testing::PathText;
using parvelin::testing::ReadTestFile;
using parvelin::testing::TempDir;
using parvelin::testing::WriteTestFile;
using namespace parvelin::testing;  // the error codes

// The system's null device.
#if defined(_WIN32)
constexpr const char* kNullDevice = "NUL";
#else
// Writing to it discards the bytes and reading from it gives the end of input at once, so the
// tests below can use it in both directions without making a file.
constexpr const char* kNullDevice = "/dev/null";
#endif

#if defined(_WIN32)
// On failure the system returns INVALID_FILE_ATTRIBUTES, which has all its bits set. A test that a
// bit is clear therefore fails for a missing file, but a test that a bit is set needs the file
// known to exist first.
DWORD Attributes(const fs::path& p) { return GetFileAttributesW(p.c_str()); }
#endif

// These rules hold on each system the tests run on, since no row is conditional. Both slashes
// separate, and a volume is a letter with a colon or a full host and share: "\\host\share" counts
// 2 + 4 + 1 + 5 = 12 bytes. A host without a share, an empty share or one that starts with a dot
// gives no volume, and the path is split at its last separator as usual.
TEST(LastElement, FollowsWindowsConventions) {
  const struct {
    std::string_view path, want;
    std::size_t volume;
  } cases[] = {
      {"a.txt", "a.txt", 0},
      {"C:\\docs\\a.txt", "a.txt", 2},
      {"docs/a.txt", "a.txt", 0},
      {"docs\\sub/a.txt", "a.txt", 0},
      {"C:a.txt", "a.txt", 2},
      {"z:", "", 2},
      {"1:a.txt", "1:a.txt", 0},
      {"docs/", "", 0},
      {"docs\\", "", 0},
      {"\\\\host\\share\\a.txt", "a.txt", 12},
      {"//host/share", "", 12},
      {"\\\\host\\share", "", 12},
      {"\\\\host\\.share\\a", "a", 0},
      {"\\\\host\\\\share\\a", "a", 0},
      {"\\\\.\\pipe\\a", "a", 0},
      {"\\\\\\a", "a", 0},
      {"\\\\ho", "ho", 0},
      {"\\\\host", "host", 0},
      {"\\\\host\\", "", 0},
      {"\\\\h\\s", "", 5},
      {"..\\x.txt", "x.txt", 0},
      {"C:\\tmp\\x.txt", "x.txt", 2},
      {"", "", 0},
      {"..", "..", 0},
  };
  // The two functions are checked on the same row because the last element can't reach into the
  // volume: "C:a.txt" gives "a.txt" though it has no separator, and "//host/share" gives an empty
  // name, not "share".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(VolumeNameLen(c.path), c.volume);
    EXPECT_EQ(LastElement(c.path), c.want);
  }
}

// A device name is matched without regard to case and only up to the first dot, with spaces before
// that dot dropped, so "nul.tar.gz" and "NUL .txt" are both reserved. COM and LPT need exactly one
// digit from 1 to 9, plain or superscript: "COM0" and "COM10" are ordinary names. Bytes below 0x20
// are refused, but 0x7f is not.
TEST(IsReservedOnWindows, DevicesStreamsAndNamesWindowsWouldChange) {
  const struct {
    // A view and not a C string, so that the row with a zero byte can give its length of 3; taken
    // from the bare literal it would end after "a".
    std::string_view name;
    bool reserved;
  } cases[] = {
      {"a.txt", false},
      {"", false},
      {"CON", true},
      {"con", true},
      {"Con.txt", true},
      {"nul.tar.gz", true},
      {"NUL .txt", true},
      {"prn", true},
      {"AUX", true},
      {"COM1", true},
      {"com9.log", true},
      {"LPT5", true},
      {"lpt\xc2\xb9", true},  // LPT¹
      {"COM\xc2\xb3.txt", true},
      {"CONIN$", true},
      {"conout$.txt", true},
      {"COM0", false},
      {"COM10", false},
      {"LPT", false},
      {"CONSOLE", false},
      {"NULL", false},
      {"xcon", false},
      {"my.con", false},
      {".nul", false},
      {"a:b", true},
      {"file.txt:stream", true},
      {"a<b", true},
      {"a>b", true},
      {"a\"b", true},
      {"a|b", true},
      {"a?b", true},
      {"a*b", true},
      {std::string_view("a\0b", 3), true},
      {"tab\there", true},
      {"a\x1f", true},
      {"a\x7f", false},
      {"trailing.", true},
      {"trailing ", true},
      {".", true},
      {"..", true},
      {" leading", false},
      {".hidden", false},
      {"\xe6\x97\xa5\xe6\x9c\xac.txt", false},  // 日本.txt
  };
  for (const auto& c : cases) {
    // PrintToString escapes the control and zero bytes, which keeps the trace of a failing row
    // readable.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.name)));
    EXPECT_EQ(IsReservedOnWindows(c.name), c.reserved);
  }
}

TEST(ReceivedPath, TakesTheLastElementAndOnWindowsRefusesReservedNames) {
  const struct {
    std::string_view filename;
    std::string_view last;
  } cases[] = {
      {"a.txt", "a.txt"},  {"C:\\docs\\a.txt", "a.txt"}, {"../x/NUL", "NUL"},
      {"dir\\a:b", "a:b"}, {"com1.txt", "com1.txt"},     {"x/..", ".."},
      {"dir/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.filename)));
    // The second argument is the full length of the name as it was sent. Here it equals the bytes
    // held, so nothing was cut off and the length gives no reason to refuse.
    auto r = ReceivedPath(c.filename, c.filename.size());
#if defined(_WIN32)
    // The expected refusals are worked out from the last element alone. "NUL", "a:b", "com1.txt"
    // and ".." stop here, while "a.txt" and the empty name of "dir/" go on to the checks below and
    // must come back unchanged.
    if (IsReservedOnWindows(c.last)) {
      ASSERT_FALSE(r);
      // The error shows only the last element, not the directories that came with it: "../x/NUL"
      // is reported as "open NUL".
      EXPECT_EQ(r.error().text(), "open " + std::string(c.last) + ": " + ErrorText(ERROR_INVALID_NAME));
      continue;
    }
#endif
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.last);
  }
  // A name longer than the system takes is refused as the system refuses
  // it; one of kMaxReceivedName bytes is taken.
  const std::string held(kMaxReceivedName, 'n');
  EXPECT_TRUE(ReceivedPath(held, kMaxReceivedName));
}

// A name too long to take is shown cut between two characters, where its
// shown form, quotes and escapes and all, would pass kMaxReceivedName bytes.
TEST(ReceivedPath, ShowsANameTooLongCutToItsLimit) {
#if defined(_WIN32)
  const int too_long = ERROR_FILENAME_EXCED_RANGE;
#else
  const int too_long = ENAMETOOLONG;
#endif
  std::string kana;  // あ, 3 bytes: the 4096th byte starts the 1366th
  // The loop stops at 1366 characters, 4098 bytes. Cut to 4096, the name holds 1365 whole
  // characters and one stray byte, which must not be shown, so the expected text has 4095 bytes
  // before the mark.
  while (kana.size() < kMaxReceivedName) {
    kana += "\u3042";
  }
  // These are 8 bytes that show as 17: "a" stays 1, the two code points become 6 each and the
  // stray byte 4. With the two quotes that makes 19, which leaves room for kMaxReceivedName - 19
  // of the letters that follow.
  const std::string hostile = "a\u202e\u200b\xff";
  const struct {
    const char* name;
    std::string held;  // what the record's head holds of the name
    // The closing "…" is not counted in the limit: the first row shows all kMaxReceivedName bytes
    // and then the mark.
    std::string shown;
  } cases[] = {
      {"prints as it is", std::string(kMaxReceivedName, 'n'), std::string(kMaxReceivedName, 'n') + "…"},
      {"cut short in a character", kana.substr(0, kMaxReceivedName), kana.substr(0, kMaxReceivedName - 1) + "…"},
      {"control bytes: 1023 escapes and the quotes", std::string(kMaxReceivedName, '\x1b'),
       [] {
         std::string s = "\"";
         // Each escape takes 4 bytes, so 1023 of them and the two quotes make 4094. One more would
         // make 4098 and pass the limit of 4096, and an escape is never shown in part.
         for (int i = 0; i < 1023; ++i) {
           s += "\\x1b";
         }
         return s + "…\"";
       }()},
      {"an override, a zero-width space and a byte that is not UTF-8",
       hostile + std::string(kMaxReceivedName - hostile.size(), 'n'),
       "\"a\\u202e\\u200b\\xff" + std::string(kMaxReceivedName - 19, 'n') + "…\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A length one above what is held says that the name went on past the held part. That alone
    // must cause the refusal, since the held bytes are within the limit.
    auto r = ReceivedPath(c.held, kMaxReceivedName + 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "open " + c.shown + ": " + ErrorText(too_long));
  }
}

// Standard streams are named by spelling alone, in every spelling the
// system gives the process's own descriptors; anything else is a path.
TEST(DescriptorName, OnlyTheSystemsOwnSpellings) {
#if !defined(_WIN32)
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/3";
  // Nothing needs to run under this number. The path only has to differ from the process's own,
  // and must then be treated as an ordinary path.
  const std::string other = "/proc/" + std::to_string(::getpid() + 1) + "/fd/3";
#endif
  // Repeated slashes, "." elements and a trailing slash are ignored, so "/dev/./fd//4/" is
  // descriptor 4. An element ".." is not resolved, a number with a leading zero is not accepted,
  // and a relative path never matches. An empty result means that the path is to be opened like
  // any other.
  const struct {
    std::string_view path;
    std::optional<int> want;
  } cases[] = {
#if defined(_WIN32)
    {"CONIN$", 0},
    {"CONOUT$", 1},
    {"conin$", 0},
    {"Conout$", 1},
    {"CONOUT$.txt", std::nullopt},
    {".\\CONOUT$", std::nullopt},
    {"\\\\.\\CONOUT$", std::nullopt},
    {"CON", std::nullopt},
    {"CONERR$", std::nullopt},
    {"/dev/stdout", std::nullopt},
#else
    {"/dev/stdin", 0},
    {"/dev/stdout", 1},
    {"/dev/stderr", 2},
    {"/dev/fd/7", 7},
    {"/proc/self/fd/12", 12},
    {"/dev/fd/07", std::nullopt},
    {"/dev/fd/", std::nullopt},
    {"/dev/fd/1x", std::nullopt},
    {"/dev//stdout", 1},
    {"//dev/./stdout", 1},
    {"/dev/./fd//4/", 4},
    {"/proc/thread-self/fd/1", 1},
    {own, 3},
    {other, std::nullopt},
    {"/proc/self/fd/../fd/1", std::nullopt},
    {"/dev/../dev/stdout", std::nullopt},
    {"dev/stdout", std::nullopt},
    {"/dev/stdout/x", std::nullopt},
    {"CONOUT$", std::nullopt},
#endif
    {"", std::nullopt},
    {"stdout", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DescriptorName(c.path), c.want);
  }
}

TEST(ErrorText, OneLineOfTheSystemsOwn) {
  for (const int code : {kErrNoFile, kErrNoPath, kErrDenied, kErrOpenDir, kErrBadName}) {
    SCOPED_TRACE(code);
    const std::string text = ErrorText(code);
    EXPECT_FALSE(text.empty());
    // The text is placed inside one-line messages, and Windows ends its own messages with a line
    // break, which has to be removed.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    // A space alone does not cause a path to be quoted.
    EXPECT_EQ(FileError("open", "dir/a b.txt", code).text(), "open dir/a b.txt: " + text);
  }
  // Without this check, one fixed text for every code would pass the loop above.
  EXPECT_NE(ErrorText(kErrNoFile), ErrorText(kErrDenied));
}

// Runs each test inside a fresh directory of its own, so that the tests can use short relative
// paths and compare the whole listing to find a temporary file left behind. The current directory
// belongs to the whole process, so these tests can't run side by side on threads.
class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  // Goes back before dir_ is destroyed: Windows does not remove a directory that is some process's
  // current one.
  void TearDown() override { fs::current_path(old_cwd_); }

  // fs::status follows links, so for a link this gives the permissions of its target.
  fs::perms Perms(const fs::path& p) { return fs::status(p).permissions(); }

  TempDir dir_;
  fs::path old_cwd_;
};

TEST_F(OutputFileTest, NewFileAppearsOnlyOnCommit) {
  auto out = OutputFile::Create("a.txt");
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_TRUE(out->Write(AsBytes("hello ")));
  ASSERT_TRUE(out->Write(AsBytes("world")));
  // Both writes have succeeded by now, yet the path must still be absent: a reader never sees a
  // half-written file.
  EXPECT_FALSE(fs::exists("a.txt"));
  ASSERT_TRUE(out->Commit());
  EXPECT_EQ(ReadTestFile("a.txt"), "hello world");
  // The exact listing also proves that no temporary file stays beside the output.
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"a.txt"});
#if defined(_WIN32)
  // An ordinary file that may be written.
  const DWORD unusual = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_DIRECTORY;
  EXPECT_EQ(Attributes("a.txt") & unusual, 0u);
#else
  // The mask can only be read by setting it, so it is set to 0 and put back at once, before
  // anything else is created.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A new file gets the mode that a plain create would give it: with a mask of 022 that is 0644,
  // with 077 it is 0600.
  EXPECT_EQ(static_cast<mode_t>(Perms("a.txt")), 0644 & ~mask);
#endif
}

TEST_F(OutputFileTest, DiscardLeavesTheOldFileAndNoTemporary) {
  WriteTestFile("a.txt", "old");
#if defined(_WIN32)
  ASSERT_TRUE(SetFileAttributesW(L"a.txt", FILE_ATTRIBUTE_HIDDEN));
#else
  // Under the usual mask of 022 a new file would get 0644, so 0640 shows later whether the mode
  // was carried over from the replaced file.
  fs::permissions("a.txt", fs::perms(0640));
#endif
  {
    auto out = OutputFile::Create("a.txt");
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->Write(AsBytes("new contents")));
  }  // dropped without Commit
  EXPECT_EQ(ReadTestFile("a.txt"), "old");
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"a.txt"});

  // The same file is now really replaced, which shows that the dropped attempt left nothing in the
  // way and that the old file's mode or attributes pass to the new contents.
  ASSERT_TRUE(WriteFile("a.txt", AsBytes("new")));
  EXPECT_EQ(ReadTestFile("a.txt"), "new");
#if defined(_WIN32)
  EXPECT_NE(Attributes("a.txt") & FILE_ATTRIBUTE_HIDDEN, 0u);  // the replaced file's attributes stay
#else
  EXPECT_EQ(Perms("a.txt"), fs::perms(0640));
#endif
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"a.txt"});
}

TEST_F(OutputFileTest, ReplacesTheInputItReadsOnceThatIsClosed) {
  WriteTestFile("a.txt", "old");
  auto in = InputFile::Open("a.txt");
  ASSERT_TRUE(in);
  auto out = OutputFile::Create("a.txt");
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(out->Atomic());  // the bytes go to a file of their own
  ASSERT_TRUE(out->Write(AsBytes("new")));
  // Read only after the new bytes were written: the input must still give the old contents, which
  // it could not if the output had truncated or overwritten the file.
  auto rest = ReadRest(*in);
  ASSERT_TRUE(rest);
  EXPECT_EQ(AsText(*rest), "old");
  // The input has to be closed before the commit, because Windows may refuse to replace a file
  // that is still open.
  in->Close();
  ASSERT_TRUE(out->Commit());
  EXPECT_EQ(ReadTestFile("a.txt"), "new");
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"a.txt"});
}

TEST_F(OutputFileTest, FollowsSymbolicLinksAndKeepsThem) {
#if defined(_WIN32)
  {
    // Wine says it made a link and makes none.
    std::error_code ec;
    fs::create_symlink("absent", "probe", ec);
    // The reported error is not enough, so the link itself is looked for.
    const bool made = !ec && fs::is_symlink("probe");
    // Removed again because the listing at the end of the test must match exactly.
    fs::remove("probe", ec);
    if (!made) {
      GTEST_SKIP() << "this system makes no symbolic links";
    }
  }
#endif
  fs::create_directory("real");
  WriteTestFile("real/target", "old");
  fs::create_symlink("real/target", "link");
  // The directory exists but the target does not, so the write has to create the file where the
  // link points.
  fs::create_symlink("real/absent", "dangling");
  ASSERT_TRUE(WriteFile("link", AsBytes("via link")));
  ASSERT_TRUE(WriteFile("dangling", AsBytes("made through link")));
  // Replacing the name "link" itself would turn it into an ordinary file and leave the target with
  // its old contents.
  EXPECT_TRUE(fs::is_symlink("link"));
  EXPECT_TRUE(fs::is_symlink("dangling"));
  EXPECT_EQ(ReadTestFile("real/target"), "via link");
  EXPECT_EQ(ReadTestFile("real/absent"), "made through link");
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"dangling", "link", "real"}));
}

TEST_F(OutputFileTest, WritesDevicesInPlace) {
  ASSERT_TRUE(WriteFile(kNullDevice, AsBytes("gone")));
  // An empty listing shows that no temporary or ordinary file was made for the device.
  EXPECT_EQ(dir_.List(), std::vector<std::string>{});
}

// Where bytes kept aside for an output may go: beside it, when it will be a
// file of its own there that the process may make; else the spool directory.
TEST_F(OutputFileTest, ScratchDirectory) {
  // Asked of the platform layer and not written out, since the directory depends on the system and
  // its settings.
  const std::string elsewhere = SpoolDirectory();
  fs::create_directory("sub");
  WriteTestFile("sub/a.txt", "x");
#if defined(_WIN32)
  const std::string existing_dir = "sub";
#else
  // An existing file is found where it really is, links resolved.
  const std::string existing_dir = fs::canonical("sub").string();
#endif
  // A path that does not exist yet keeps its directory as spelled, with "." for a bare name. A
  // directory, a path without a last element, one under a missing directory, a device and a
  // standard stream all fall back to the spool directory.
  const struct {
    std::string path, want;
  } cases[] = {
    {"a.txt", "."},
    {"sub/a.txt", existing_dir},
    {"sub/new.txt", "sub"},
    {PathText(dir_ / "a.txt"), PathText(dir_.path())},
    {"sub", elsewhere},
    {"sub/", elsewhere},
    {"missing/a.txt", elsewhere},
    {kNullDevice, elsewhere},
#if defined(_WIN32)
    {"sub\\a.txt", existing_dir},
    {"CONOUT$", elsewhere},
    {"\\\\.\\pipe\\parvelin-none", elsewhere},
    {"a.txt:stream", elsewhere},
    {"CON", elsewhere},
#else
    {"/dev/stdout", elsewhere},
    {"/dev/fd/1", elsewhere},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(OutputPath::Look(c.path).ScratchDirectory(), c.want);
  }
}

#if defined(_WIN32)
// The file being written has a name on Windows, but no one else can open
// it, read it, or move it; dropped, it goes.
TEST_F(OutputFileTest, NoOneElseOpensTheFileBeingWritten) {
  WriteTestFile("a.txt", "old");
  // The dropped pass comes first: it must leave "old" in place and no temporary, or the count of
  // two names would fail in the second pass.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "dropped");
    auto out = OutputFile::Create("a.txt");
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_TRUE(out->Atomic());
    ASSERT_TRUE(out->Write(AsBytes("new")));
    const auto names = dir_.List();
    ASSERT_EQ(names.size(), 2u);
    // The index relies on the listing being sorted: "." comes before "a", so the temporary is
    // first and a.txt second.
    EXPECT_TRUE(names[0].starts_with(".parvelin-")) << names[0];
    const fs::path temp = dir_ / names[0];
    for (const DWORD access : {DWORD{GENERIC_READ}, DWORD{DELETE}, DWORD{FILE_READ_DATA}}) {
      // All three sharing flags are given, so that a refusal can come only from how the writer
      // holds the file and not from this call being too strict.
      const HANDLE h = CreateFileW(temp.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_EQ(h, INVALID_HANDLE_VALUE) << access;
      if (h != INVALID_HANDLE_VALUE) {
        // A handle opened against expectation is closed, so that it does not also disturb the
        // commit or the removal that follows.
        CloseHandle(h);
      }
    }
    if (commit) {
      ASSERT_TRUE(out->Commit());
    }
  }
  EXPECT_EQ(ReadTestFile("a.txt"), "new");
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"a.txt"});
}

// The standard handles by their console names, and devices, are written as
// they are.
TEST_F(OutputFileTest, StandardHandlesAndDevices) {
  const struct {
    const char* path;
    bool standard_output;
  } cases[] = {
      {"CONOUT$", true},
      {"conout$", true},
      {"NUL", false},
      {"nul", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const OutputPath looked = OutputPath::Look(c.path);
    EXPECT_EQ(looked.IsStandardOutput(), c.standard_output);
    auto out = OutputFile::Create(c.path);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_FALSE(out->Atomic());  // written straight out
    // Such outputs are neither replaced on commit nor ordinary files overwritten in place, so both
    // questions get the answer no.
    EXPECT_FALSE(out->InPlace());
    EXPECT_TRUE(out->Commit());
  }
  EXPECT_FALSE(OutputPath::Look("out.txt").IsStandardOutput());
  // A pipe that no one serves is not made as a file.
  auto none = OutputFile::Create("\\\\.\\pipe\\parvelin-none");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "open \\\\.\\pipe\\parvelin-none: " + ErrorText(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(dir_.List(), std::vector<std::string>{});
}
#endif

TEST_F(OutputFileTest, ErrorsReadAsAPlainOpenWould) {
  fs::create_directory("d");
  const struct {
    std::string path;
    // The system's code for the failure. It must surface from Create itself, before any byte is
    // written.
    int code;
  } cases[] = {
    {"d", kErrOpenDir},
    {"missing/x", kErrNoPath},
    {std::string("a\0b", 3), kErrBadName},
    {"", kErrNoPath},
#if defined(_WIN32)
    {"new/", ERROR_INVALID_NAME},
    {"d/", ERROR_ACCESS_DENIED},
    {"missing\\x", ERROR_PATH_NOT_FOUND},
    {"a\xff", ERROR_NO_UNICODE_TRANSLATION},  // not UTF-8: no Windows name
#else
    {"new/", EISDIR},
    {"d/", EISDIR},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto out = OutputFile::Create(c.path);
    ASSERT_FALSE(out);
    // QuotePath is applied here too because the row with a zero byte is not shown as it stands.
    EXPECT_EQ(out.error().text(), "open " + QuotePath(c.path) + ": " + ErrorText(c.code));
  }
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"d"});
  // A name cut at its zero byte would have created "a" from the row "a\0b".
  EXPECT_FALSE(fs::exists("a"));
}

#if defined(_WIN32)
// The read-only attribute holds for every user on Windows, and the tool
// holds to it even where the system would not (Wine run by root).
TEST_F(OutputFileTest, ReadOnlyTargets) {
  WriteTestFile("ro.txt", "keep");
  ASSERT_TRUE(SetFileAttributesW(L"ro.txt", FILE_ATTRIBUTE_READONLY));
  auto out = OutputFile::Create("ro.txt");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "open ro.txt: " + ErrorText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadTestFile("ro.txt"), "keep");
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"ro.txt"});
}
#else
TEST_F(OutputFileTest, ReadOnlyTargetsAndDirectoriesUnprivileged) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root may write read-only files";
  }
  WriteTestFile("ro.txt", "keep");
  // The directory stays writable, so replacing the file by a rename would succeed. The refusal
  // must therefore come from looking at the file's own permissions.
  fs::permissions("ro.txt", fs::perms(0444));
  auto out = OutputFile::Create("ro.txt");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "open ro.txt: " + ErrorText(EACCES));
  EXPECT_EQ(ReadTestFile("ro.txt"), "keep");

  fs::create_directory("locked");
  WriteTestFile("locked/w.txt", "old");
  // No file can be created or renamed in this directory, but the one already there can still be
  // written to. Replacing it is impossible, so the output gives up atomic replacement for this
  // case.
  fs::permissions("locked", fs::perms(0555));
  ASSERT_TRUE(WriteFile("locked/w.txt", AsBytes("new")));  // written in place
  EXPECT_EQ(ReadTestFile("locked/w.txt"), "new");
  // With no existing file to write into, there is nothing to fall back on and the system's refusal
  // is reported.
  auto denied = OutputFile::Create("locked/new.txt");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().text(), "open locked/new.txt: " + ErrorText(EACCES));
}
#endif

TEST(ReadFile, ReportsOpenAndReadErrors) {
  TempDir dir;
  WriteTestFile(dir / "f", "contents");
  auto ok = ReadFile((dir / "f").string());
  ASSERT_TRUE(ok);
  EXPECT_EQ(AsText(*ok), "contents");
  const std::string missing = (dir / "missing").string();
  EXPECT_EQ(ReadFile(missing).error().text(), "open " + missing + ": " + ErrorText(kErrNoFile));
  const std::string d = dir.path().string();
#if defined(_WIN32)
  // Windows does not open a directory as a file at all.
  EXPECT_EQ(ReadFile(d).error().text(), "open " + d + ": " + ErrorText(kErrOpenDir));
#else
  // POSIX systems let a directory be opened for reading and fail only at the first read, hence
  // "read" and not "open" in the message.
  EXPECT_EQ(ReadFile(d).error().text(), "read " + d + ": " + ErrorText(EISDIR));
#endif
  // The whole three-byte name is refused and shown quoted, with the zero byte as an escape, and is
  // not cut to "f".
  EXPECT_EQ(ReadFile(std::string("f\0x", 3)).error().text(), "open \"f\\x00x\": " + ErrorText(kErrBadName));
  // No bytes at all is a success with an empty result, not an error.
  auto empty = ReadFile(kNullDevice);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace parvelin::platform

// The platform layer: path splitting, file errors, and outputs that replace
// their path only when complete.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "e2e/tool.h"
#include "platform/platform.h"

namespace parvelin::platform {
namespace {

namespace fs = std::filesystem;
using parvelin::testing::ReadTestFile;
using parvelin::testing::TempDir;
using parvelin::testing::WriteTestFile;

// Checks path splitting by Windows rules, then writes and reads real files. The fixture makes a
// temporary directory the working directory, so relative names land there and its listing shows
// what a write left behind. Outputs go through Create, Write and Commit, or through WriteFile in
// one call. Failures are compared as whole texts: the operation, the path as given and the
// system's reason.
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The last element is taken from what follows the volume. In "//host/share" all 12 bytes are
    // volume, so the element is empty and not "share"; in "C:a.txt" the volume is 2 bytes, which
    // leaves "a.txt".
    EXPECT_EQ(VolumeNameLen(c.path), c.volume);
    EXPECT_EQ(LastElement(c.path), c.want);
  }
}

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  // The working directory belongs to the whole process, so it is put back for later tests, and
  // before dir_ is destroyed.
  void TearDown() override { fs::current_path(old_cwd_); }

  fs::perms Perms(const fs::path& p) { return fs::status(p).permissions(); }

  TempDir dir_;
  fs::path old_cwd_;
};

TEST_F(OutputFileTest, NewFileAppearsOnlyOnCommit) {
  auto out = OutputFile::Create("a.txt");
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_TRUE(out->Write(AsBytes("hello ")));
  ASSERT_TRUE(out->Write(AsBytes("world")));
  EXPECT_FALSE(fs::exists("a.txt"));
  ASSERT_TRUE(out->Commit());
  EXPECT_EQ(ReadTestFile("a.txt"), "hello world");
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"a.txt"});
  // umask can be read only by setting it, so the second call puts the old mask back. A mask of 027
  // would make the expected mode 0640.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(static_cast<mode_t>(Perms("a.txt")), 0644 & ~mask);
}

TEST_F(OutputFileTest, DiscardLeavesTheOldFileAndNoTemporary) {
  WriteTestFile("a.txt", "old");
  // With the usual mask of 022 a new file would get 0644, so finding 0640 at the end shows that
  // the replaced file's mode was kept.
  fs::permissions("a.txt", fs::perms(0640));
  {
    auto out = OutputFile::Create("a.txt");
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->Write(AsBytes("new contents")));
  }  // dropped without Commit
  EXPECT_EQ(ReadTestFile("a.txt"), "old");
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"a.txt"});

  ASSERT_TRUE(platform::WriteFile("a.txt", AsBytes("new")));
  EXPECT_EQ(ReadTestFile("a.txt"), "new");
  EXPECT_EQ(Perms("a.txt"), fs::perms(0640));
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"a.txt"});
}

TEST_F(OutputFileTest, FollowsSymbolicLinksAndKeepsThem) {
  fs::create_directory("real");
  WriteTestFile("real/target", "old");
  fs::create_symlink("real/target", "link");
  fs::create_symlink("real/absent", "dangling");
  ASSERT_TRUE(platform::WriteFile("link", AsBytes("via link")));
  // The link's target does not exist yet: the write must make real/absent and not put a file in
  // the link's place.
  ASSERT_TRUE(platform::WriteFile("dangling", AsBytes("made through link")));
  EXPECT_TRUE(fs::is_symlink("link"));
  EXPECT_TRUE(fs::is_symlink("dangling"));
  EXPECT_EQ(ReadTestFile("real/target"), "via link");
  EXPECT_EQ(ReadTestFile("real/absent"), "made through link");
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"dangling", "link", "real"}));
}

TEST_F(OutputFileTest, WritesDevicesInPlace) {
  ASSERT_TRUE(platform::WriteFile("/dev/null", AsBytes("gone")));
  EXPECT_EQ(dir_.List(), std::vector<std::string>{});
}

TEST_F(OutputFileTest, ErrorsReadAsAPlainOpenWould) {
  fs::create_directory("d");
  // The explicit length 3 keeps the NUL inside the path. "new/" names nothing that exists, but its
  // trailing slash still asks for a directory.
  const struct {
    std::string path;
    int code;
  } cases[] = {
      {"d", EISDIR},
      {"missing/x", ENOENT},
      {std::string("a\0b", 3), EINVAL},
      {"", ENOENT},
      {"new/", EISDIR},
      {"d/", EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto out = OutputFile::Create(c.path);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "open " + c.path + ": " + ErrorText(c.code));
  }
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"d"});
  // A path cut at its NUL would have made this file.
  EXPECT_FALSE(fs::exists("a"));
}

TEST_F(OutputFileTest, ReadOnlyTargetsAndDirectoriesUnprivileged) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root may write read-only files";
  }
  WriteTestFile("ro.txt", "keep");
  fs::permissions("ro.txt", fs::perms(0444));
  // Replacing a file by rename needs write permission on its directory alone, so the file's own
  // mode has to be checked for this to fail.
  auto out = OutputFile::Create("ro.txt");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "open ro.txt: " + ErrorText(EACCES));
  EXPECT_EQ(ReadTestFile("ro.txt"), "keep");

  fs::create_directory("locked");
  WriteTestFile("locked/w.txt", "old");
  // No temporary can be made in a directory without write permission, but the existing file can
  // still be opened for writing. A new name has no such way out.
  fs::permissions("locked", fs::perms(0555));
  ASSERT_TRUE(platform::WriteFile("locked/w.txt", AsBytes("new")));  // written in place
  EXPECT_EQ(ReadTestFile("locked/w.txt"), "new");
  auto denied = OutputFile::Create("locked/new.txt");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().text(), "open locked/new.txt: " + ErrorText(EACCES));
}

TEST(ReadFile, ReportsOpenAndReadErrors) {
  TempDir dir;
  WriteTestFile(dir / "f", "contents");
  auto ok = platform::ReadFile((dir / "f").string());
  ASSERT_TRUE(ok);
  EXPECT_EQ(AsText(*ok), "contents");
  const std::string missing = (dir / "missing").string();
  EXPECT_EQ(platform::ReadFile(missing).error().text(), "open " + missing + ": " + ErrorText(ENOENT));
  // Opening a directory for reading succeeds and the read fails, hence "read" in the message where
  // the others have "open".
  const std::string d = dir.path().string();
  EXPECT_EQ(platform::ReadFile(d).error().text(), "read " + d + ": " + ErrorText(EISDIR));
  EXPECT_EQ(platform::ReadFile(std::string("f\0x", 3)).error().text(),
            std::string("open f\0x: ", 10) + ErrorText(EINVAL));
  // The device is at its end at once: a success with no bytes, not an error.
  auto empty = platform::ReadFile("/dev/null");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace parvelin::platform

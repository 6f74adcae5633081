// The command line's table: the job a line picks, and which conflict wins
// when several hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command.h"

namespace parvelin::cli {
namespace {

using Job = Command::Job;

// The caller supplies flags, so they are still alive when a test reads the returned command. The
// program name "prog" is fixed here and shows up again in the usage text checked below.
ParsedCommand Parse(const std::vector<std::string_view>& args, CommandFlags& flags) {
  return ParseCommand("prog", args, flags);
}

// These lines must parse without a conflict. An empty value counts as an absent option: "-enc="
// with "-dec b" decrypts b, and "-key=" does not clash with -keyfile. -key alone still makes a
// key; it takes -keyout beside it to select kRewriteKey. -version wins even over "-fingerprint
// -keyout k", which is refused without it.
TEST(ParseCommand, PicksTheJob) {
  const struct {
    std::vector<std::string_view> args;
    Job job;
    std::string_view input;
    bool passphrase = false;
  } cases[] = {
      {{}, Job::kMakeKey, ""},
      {{"-key", "k", "-keyfile", "f"}, Job::kMakeKey, ""},  // key generation reads neither
      {{"-key", "k", "-passphrase=false"}, Job::kMakeKey, ""},
      {{"-keyout", "k", "-o", "o", "-name", "n", "-progress"}, Job::kMakeKey, ""},
      {{"-keyout", "k", "-passphrase"}, Job::kMakeKey, "", true},
      {{"-keyout", "k", "-passphrase", "-passphrase=0"}, Job::kMakeKey, ""},
      {{"-keyout", "k", "-key", "p"}, Job::kRewriteKey, ""},
      {{"-keyfile", "f", "-keyout", "k", "-passphrase", "-key="}, Job::kRewriteKey, "", true},
      {{"-enc", "a"}, Job::kEncrypt, "a"},
      {{"-dec", "b", "-enc", "a"}, Job::kEncrypt, "a"},
      {{"-enc=", "-dec", "b"}, Job::kDecrypt, "b"},
      {{"-fingerprint", "-key", "k", "-o", "o", "-name", "n"}, Job::kFingerprint, ""},
      {{"-version", "-fingerprint", "-keyout", "k"}, Job::kVersion, ""},
      {{"-passphrase", "-version"}, Job::kVersion, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Fresh flags for each row, so that no value from an earlier line can influence the next.
    CommandFlags flags;
    const ParsedCommand p = Parse(c.args, flags);
    // ASSERT leaves the test before an empty command is dereferenced below; the rows after a
    // failing one do not run.
    ASSERT_TRUE(p.command) << p.error;
    EXPECT_EQ(p.command->job, c.job);
    EXPECT_EQ(p.command->input, c.input);
    EXPECT_EQ(p.command->passphrase, c.passphrase);
  }
}

// Where several conflicts hold, the first row of the table decides.
TEST(ParseCommand, TheFirstConflictThatHoldsIsTheError) {
  // Options appear in varying order to show that the table's order decides, not the line's. With
  // "-name n -keyout o -dec a -enc b", three conflicts hold and -keyout with -enc is reported;
  // drop -enc and it becomes -keyout with -dec. An empty -keyout is different: the value itself is
  // refused, even after an earlier good one.
  const struct {
    std::vector<std::string_view> args;
    std::string error;
  } cases[] = {
      {{"-fingerprint", "-enc", "a", "-key", "k", "-keyfile", "f"}, "flag conflict: -key and -keyfile"},
      {{"-keyout", "o", "-dec", "a", "-key", "k", "-keyfile", "f"}, "flag conflict: -key and -keyfile"},
      {{"-fingerprint", "-dec", "a", "-enc", "a"}, "flag conflict: -fingerprint and -enc"},
      {{"-keyout", "o", "-fingerprint", "-dec", "a"}, "flag conflict: -fingerprint and -dec"},
      {{"-keyout", "o", "-fingerprint"}, "flag conflict: -fingerprint needs -key or -keyfile"},
      {{"-name", "n", "-keyout", "o", "-dec", "a", "-enc", "b"}, "flag conflict: -keyout and -enc"},
      {{"-name", "n", "-keyout", "o", "-dec", "a"}, "flag conflict: -keyout and -dec"},
      {{"-name", "n", "-dec", "a"}, "flag conflict: -name and -dec"},
      {{"-keyout", "o", "-key", "k", "-keyfile", "f", "-passphrase"}, "flag conflict: -key and -keyfile"},
      {{"-passphrase", "-keyout", "o", "-enc", "a"}, "flag conflict: -keyout and -enc"},
      {{"-passphrase", "-name", "n", "-dec", "a"}, "flag conflict: -name and -dec"},
      {{"-passphrase", "-fingerprint"}, "flag conflict: -fingerprint needs -key or -keyfile"},
      {{"-passphrase", "-enc", "a", "-key", "k"}, "flag conflict: -passphrase without -keyout"},
      {{"-passphrase", "-keyout="}, "invalid value \"\" for flag -keyout: not a file name"},
      {{"-keyout", "o", "-passphrase", "-keyout="}, "invalid value \"\" for flag -keyout: not a file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandFlags flags;
    const ParsedCommand p = Parse(c.args, flags);
    EXPECT_FALSE(p.command);
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.error, c.error);
    // Only the heading is compared, so adding or rewording an option does not break this test.
    EXPECT_TRUE(p.usage.starts_with("Usage of prog:\n")) << p.usage;
  }
}

}  // namespace
}  // namespace parvelin::cli

// The name a decrypted file is offered under in the browser: every name
// that either build of the tool refuses is refused, with the Windows
// build's message.
#include <gtest/gtest.h>

#include <string>

#include "web/names.h"

namespace parvelin::web {
namespace {

TEST(ReceivedName, RefusesWhatEitherBuildRefuses) {
  const std::string invalid = ": The filename, directory name, or volume label syntax is incorrect.";
  const struct {
    std::string filename;
    std::string want;  // the name, or the message
    bool ok;
  } cases[] = {
      {"a.txt", "a.txt", true},
      {"..\\dir/x.txt", "x.txt", true},
      {"C:x", "x", true},
      {"\\\\host\\share\\y", "y", true},
      {"", "open : The system cannot find the path specified.", false},
      {"dir\\", "open : The system cannot find the path specified.", false},
      {".", "open ." + invalid, false},
      {"..", "open .." + invalid, false},
      {"x/Aux.tar.gz", "open Aux.tar.gz" + invalid, false},
      {"com\xc2\xb9", "open com\xc2\xb9" + invalid, false},
      {"a\nb", "open \"a\\nb\"" + invalid, false},
      {"a\x1f", "open \"a\\x1f\"" + invalid, false},
      // DEL and the C1 controls are taken by both builds' file systems.
      {"a\x7f", "a\x7f", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    auto r = ReceivedName(c.filename, c.filename.size());
    ASSERT_EQ(static_cast<bool>(r), c.ok);
    EXPECT_EQ(c.ok ? *r : r.error().text(), c.want);
  }
  // Longer than 4096 bytes: refused from its first bytes alone.
  auto r = ReceivedName(std::string(4096, 'x'), 5000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "open " + std::string(4096, 'x') + "…: The filename or extension is too long.");
  EXPECT_TRUE(ReceivedName(std::string(4096, 'x'), 4096));
}

}  // namespace
}  // namespace parvelin::web

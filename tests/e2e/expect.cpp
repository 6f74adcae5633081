// What the end-to-end tests ask of a run again and again.
#include "e2e/expect.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/usage.h"

namespace parvelin::testing {

// Runs the tool and judges its result. Tool and Usage both start from ToolPath, so the usage text
// names the program as it was started. The Expect functions use non-fatal checks, so one mismatch
// still lets the status and both streams be reported.
std::vector<std::string> ToolArgs(const std::vector<std::string>& rest) {
  std::vector<std::string> args{ToolPath()};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

ToolResult Tool(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  return RunTool(ToolArgs(args), cwd);
}

std::string Usage() { return UsageText(ToolPath()); }

void ExpectOk(const ToolResult& r) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

void ExpectFails(const ToolResult& r, const std::string& line) {
  EXPECT_EQ(r.status, 1);
  // Compares the whole output, so `line` must carry its line feed, as ErrorLine's result does.
  EXPECT_EQ(r.out, line);
  EXPECT_EQ(r.err, "");
}

std::string ErrorLine(std::string_view op, std::string_view path, int code) {
  return std::string(op) + " " + std::string(path) + ": " + platform::ErrorText(code) + "\n";
}

bool HasTemporary(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // Matches by name prefix among direct entries only; subdirectories are not searched.
    if (e.path().filename().string().starts_with(".parvelin-")) {
      return true;
    }
  }
  return false;
}

}  // namespace parvelin::testing

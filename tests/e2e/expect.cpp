// What the end-to-end tests ask of a run again and again.
#include "e2e/expect.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace parvelin::testing {

std::vector<std::string> ToolArgs(const std::vector<std::string>& rest) {
  std::vector<std::string> args{ToolPath()};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

ToolResult Tool(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  return RunTool(ToolArgs(args), cwd);
}

std::string Usage() {
  return "Usage of " + ToolPath() +
         ":\n"
         "  -dec string\n    \tファイルを復号する。\n"
         "  -enc string\n    \tファイルを暗号化する。\n"
         "  -fingerprint\n    \t鍵の指紋を表示する。\n"
         "  -key string\n    \t公開鍵秘密鍵/秘密鍵\n"
         "  -keyfile string\n    \t鍵ファイル\n"
         "  -keyout string\n    \t鍵を書き出すファイル\n"
         "  -name string\n    \t記録するファイル名\n"
         "  -o string\n    \t出力ファイル\n"
         "  -progress\n    \t進行状況を表示する。\n"
         "  -version\n    \tバージョンを表示する。\n";
}

void ExpectOk(const ToolResult& r) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

void ExpectFails(const ToolResult& r, const std::string& line) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, line);
  EXPECT_EQ(r.err, "");
}

std::string ErrorLine(std::string_view op, std::string_view path, int code) {
  return std::string(op) + " " + std::string(path) + ": " + platform::ErrorText(code) + "\n";
}

bool HasTemporary(const std::filesystem::path& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".parvelin-")) {
      return true;
    }
  }
  return false;
}

}  // namespace parvelin::testing

// Running the built binary in a directory of its own, for end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace parvelin::testing {

struct ToolResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status; 128 + signal number when killed
};

// Runs the tool with `args` (argv[0] is the binary's path) in `cwd`, with
// `input` on standard input, and collects everything it writes.
ToolResult RunTool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                   const std::string& input = "");

// The binary's path as argv[0] receives it.
std::string ToolPath();

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Every entry of the directory, sorted by name, without its path.
  std::vector<std::string> List() const;

 private:
  std::filesystem::path path_;
};

std::string ReadTestFile(const std::filesystem::path& p);
void WriteTestFile(const std::filesystem::path& p, const std::string& contents);

}  // namespace parvelin::testing

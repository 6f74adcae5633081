// Files in the tests' temporary directories, the same on every system.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "e2e/tool.h"

namespace parvelin::testing {

// Lists, reads and writes test files, in binary mode so that line ends stay unchanged on Windows
// too. A file that cannot be opened throws.
std::vector<std::string> TempDir::ListOf(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(PathText(e.path().filename()));
  }
  // directory_iterator promises no order; sorting lets tests compare lists directly.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadTestFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) {
    throw std::runtime_error("cannot read " + p.string());
  }
  std::ostringstream s;
  // An empty file sets failbit on `s`, yet str() still returns an empty string.
  s << f.rdbuf();
  return s.str();
}

void WriteTestFile(const std::filesystem::path& p, const std::string& contents) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << contents;
  if (!f) {
    throw std::runtime_error("cannot write " + p.string());
  }
}

}  // namespace parvelin::testing

// Reading the documents the tests check: fenced blocks of Markdown, found by
// the HTML comment that precedes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace parvelin::testing {

// The lines of the first fenced block (``` … ```) after the line that
// begins with `marker`. Fails the current test when there is none.
inline std::vector<std::string> FencedBlockAfter(const std::string& text, std::string_view marker) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::vector<std::string> all;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    all.push_back(text.substr(start, nl - start));
  }
  all.push_back(text.substr(start));
  enum { kSeeking, kBeforeBlock, kInBlock } state = kSeeking;
  for (const std::string& line : all) {
    if (state == kSeeking && line.starts_with(marker)) {
      state = kBeforeBlock;
    } else if (state == kBeforeBlock && line.starts_with("```")) {
      state = kInBlock;
    } else if (state == kInBlock) {
      if (line.starts_with("```")) {
        return lines;
      }
      lines.push_back(line);
    }
  }
  ADD_FAILURE() << "no complete fenced block after " << marker;
  return {};
}

}  // namespace parvelin::testing

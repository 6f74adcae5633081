// A JSON file of known answers, read for a test.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace parvelin::testing {

// The file at `path`, parsed. Fails the current test and returns a null
// value when it cannot be read or parsed.
inline nlohmann::json LoadJson(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  nlohmann::json v = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) {
    ADD_FAILURE() << "not valid JSON: " << path;
    return {};
  }
  return v;
}

}  // namespace parvelin::testing

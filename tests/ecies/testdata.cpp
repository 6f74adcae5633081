// The known-answer files, read with nlohmann/json.
#include "testdata.h"

#include <gtest/gtest.h>

#include <fstream>

namespace parvelin::testing {

Json LoadTestData(std::string_view name) {
  const std::string path = std::string(PARVELIN_ECIES_TEST_DATA) + "/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  Json v = Json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) {
    ADD_FAILURE() << "not valid JSON: " << path;
    return {};
  }
  return v;
}

std::string Text(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) {
    return "";
  }
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace parvelin::testing

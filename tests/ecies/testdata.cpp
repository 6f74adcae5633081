// The known-answer files, read with nlohmann/json.
#include "testdata.h"

#include "support/json.h"

namespace parvelin::testing {

Json LoadTestData(std::string_view name) {
  return LoadJson(std::string(PARVELIN_ECIES_TEST_DATA) + "/" + std::string(name));
}

std::string Text(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) {
    return "";
  }
  // dump() would leave the quotation marks on a string, so strings are read with get; a number
  // such as 7 comes out as "7".
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace parvelin::testing

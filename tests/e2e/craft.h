// Making encrypted files by hand, for tests that need contents the tool
// would never write itself.
#pragma once

#include <string>
#include <string_view>

namespace parvelin::testing {

// The encoding of a record {filename, data}, written out here independently
// of the codec under test.
std::string RecordPlaintext(std::string_view filename, std::string_view data);

// A message for the public key text `pub` whose plaintext is exactly
// `plaintext`, record or not.
std::string CraftMessage(const std::string& pub, std::string_view plaintext);

}  // namespace parvelin::testing

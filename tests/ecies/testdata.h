// Reading the known-answer files in tests/data/ecies. Depends on nothing of
// the system under test, so the primitives' tests can run against any
// backend.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "parvelin/bytes.h"
#include "support/data.h"

namespace parvelin::testing {

using Json = nlohmann::json;

// The file `name` from the test data directory, parsed. Fails the current
// test and returns a null value when it cannot be read or parsed.
Json LoadTestData(std::string_view name);

// The member `key` of an object as text (a number as its digits), or "" when
// there is none.
std::string Text(const Json& object, std::string_view key);

// The bytes that the member `key`'s hexadecimal text spells.
inline Bytes Unhex(const Json& object, std::string_view key) { return Unhex(Text(object, key)); }

}  // namespace parvelin::testing

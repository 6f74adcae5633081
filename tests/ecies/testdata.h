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

// SHA-256 digests of "", "a" and "abc" (FIPS 180-2, appendix B, and "a").
inline const std::string kSha256Empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
inline const std::string kSha256A = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";
inline const std::string kSha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The file `name` from the test data directory, parsed. Fails the current
// test and returns a null value when it cannot be read or parsed.
Json LoadTestData(std::string_view name);

// The member `key` of an object as text (a number as its digits), or "" when
// there is none.
std::string Text(const Json& object, std::string_view key);

// The bytes that the member `key`'s hexadecimal text spells.
inline Bytes Unhex(const Json& object, std::string_view key) { return Unhex(Text(object, key)); }

}  // namespace parvelin::testing

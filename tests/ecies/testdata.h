// Reading the known-answer files in tests/data/ecies: a small JSON reader
// and hexadecimal decoding. Depends on nothing of the system under test, so
// the primitives' tests can run against any backend.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parvelin::testing {

// A parsed JSON value. Numbers keep their text.
struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;                // a string's contents or a number's text
  std::vector<JsonValue> items;    // array elements, or object member values
  std::vector<std::string> keys;   // object member names, beside items

  // The member `key` of an object; a null value when there is none.
  const JsonValue& operator[](std::string_view key) const;
  bool Has(std::string_view key) const;
  long long Integer() const;
};

// The value of the whole text, or nothing when it is not valid JSON.
std::optional<JsonValue> ParseJson(std::string_view text);

// The file `name` from the test data directory, parsed. Fails the current
// test and returns a null value when it cannot be read or parsed.
JsonValue LoadTestData(std::string_view name);

// Hexadecimal text to bytes; the text must be valid.
std::vector<std::uint8_t> Unhex(std::string_view hex);
std::string Hex(std::span<const std::uint8_t> bytes);

}  // namespace parvelin::testing

// The command-line option parser: options that each take a text value,
// with one or two leading dashes, "name=value" or "name value".
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

namespace parvelin::cli {

struct Flag {
  // Where a value stands on the command line: the index of its argument in
  // the parsed list and its offset inside that argument.
  struct Place {
    std::size_t arg;
    std::size_t offset;
  };

  Flag(std::string_view flag_name, std::string_view flag_usage) : name(flag_name), usage(flag_usage) {}

  std::string_view name;
  std::string_view usage;
  SecretBuffer<char> value;   // empty unless set; the last value given wins; wiped, as it may be a key
  std::vector<Place> places;  // every value given, in order
};

enum class ParseStatus {
  kOk,     // parsing ended normally; later arguments are ignored
  kHelp,   // -h or -help: show the usage, exit 0
  kError,  // show `error`, then the usage, exit 2
};

struct ParseResult {
  ParseStatus status = ParseStatus::kOk;
  std::string error;  // one line, without its line feed
};

// Parses `args` (the arguments after the program name) into `flags`.
// Parsing ends at the first argument that is not an option, or after "--".
// A value may be given as "-name=value" or as the next argument, whatever
// that looks like; a later occurrence replaces an earlier one.
ParseResult ParseFlags(std::span<const std::string_view> args, std::span<Flag> flags);

// "Usage of PROGRAM:" and two lines per option in ascending byte order of
// the names.
std::string FlagUsage(std::string_view program, std::span<const Flag> flags);

}  // namespace parvelin::cli

// The command-line option parser: options that take a text value and
// switches, with one or two leading dashes, "name=value" or "name value".
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

namespace parvelin::cli {

struct Flag;

// The options of one command, held as named members of a struct so that
// the code reads each by its name: each member is made with the struct's
// list, which it joins, and the parser and the usage go through the list.
// The list is declared before the options; a struct that holds one can be
// neither copied nor moved, since the list keeps its members' addresses.
class FlagList {
 public:
  FlagList() = default;
  FlagList(const FlagList&) = delete;
  FlagList& operator=(const FlagList&) = delete;

  std::span<Flag* const> flags() const { return flags_; }

 private:
  friend struct Flag;
  std::vector<Flag*> flags_;
};

struct Flag {
  // Where a value stands on the command line: the index of its argument in
  // the parsed list and its offset inside that argument.
  struct Place {
    std::size_t arg;
    std::size_t offset;
  };
  // Looks at a text value as it is parsed: null when it is taken, else why
  // not, as the parse error ends ("invalid value … for flag -NAME: WHY").
  using Check = const char* (*)(std::string_view value);

  Flag(std::string_view flag_name, std::string_view flag_usage, Check flag_check = nullptr)
      : name(flag_name), usage(flag_usage), check(flag_check) {}
  // A switch: set alone ("-name"), or by a boolean value ("-name=false").
  static Flag Switch(std::string_view flag_name, std::string_view flag_usage) {
    Flag f(flag_name, flag_usage);
    f.is_switch = true;
    return f;
  }
  // A member of a struct of options, which joins the struct's `list`: a
  // text option, or a switch when made with kSwitch.
  Flag(FlagList& list, std::string_view flag_name, std::string_view flag_usage, Check flag_check = nullptr)
      : Flag(flag_name, flag_usage, flag_check) {
    list.flags_.push_back(this);
  }
  struct SwitchKind {};
  static constexpr SwitchKind kSwitch{};
  Flag(FlagList& list, SwitchKind /*switch*/, std::string_view flag_name, std::string_view flag_usage)
      : Flag(list, flag_name, flag_usage) {
    is_switch = true;
  }

  // Whether the option was given: a switch is on, or a text option holds a
  // value (an empty value counts as not given).
  bool given() const { return is_switch ? on : !value.empty(); }

  std::string_view name;
  std::string_view usage;
  Check check = nullptr;
  bool is_switch = false;
  SecretBuffer<char> value;   // empty unless set; the last value given wins; wiped, as it may be a key
  std::vector<Place> places;  // every value given, in order
  bool on = false;            // a switch's state; the last occurrence wins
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
// that looks like; a later occurrence replaces an earlier one. A switch
// alone is set and never takes the next argument; "-name=V" takes V as a
// boolean (1, 0, t, f, T, F, true, false, TRUE, FALSE, True, False), and
// any other V fails: "invalid boolean value "V" for -NAME: parse error".
// A text value that its flag's check refuses fails: "invalid value "V" for
// flag -NAME: WHY". V is quoted with escapes (Quote).
ParseResult ParseFlags(std::span<const std::string_view> args, std::span<Flag* const> flags);
ParseResult ParseFlags(std::span<const std::string_view> args, std::span<Flag> flags);

// "Usage of PROGRAM:" and two lines per option in ascending byte order of
// the names: "  -NAME string" ("  -NAME" for a switch), then four blanks, a
// tab and the usage text.
std::string FlagUsage(std::string_view program, std::span<const Flag* const> flags);
std::string FlagUsage(std::string_view program, std::span<const Flag> flags);

}  // namespace parvelin::cli

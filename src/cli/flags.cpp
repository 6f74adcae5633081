// The command-line option parser.
#include "cli/flags.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text.h"

namespace parvelin::cli {
namespace {

// A switch's value, as its text may be written.
std::optional<bool> ParseBool(std::string_view s) {
  // The match is exact, so "yes" or "tRUE" gives nullopt, which ParseFlags reports as an error.
  for (const std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == yes) {
      return true;
    }
  }
  for (const std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == no) {
      return false;
    }
  }
  return std::nullopt;
}

}  // namespace

ParseResult ParseFlags(std::span<const std::string_view> args, std::span<Flag* const> flags) {
  for (std::size_t i = 0; i < args.size();) {
    const std::string_view s = args[i];
    // An empty argument or a lone "-" ends the options without an error.
    if (s.size() < 2 || s[0] != '-') {
      break;
    }
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options and is consumed
        break;
      }
    }
    std::string_view name = s.substr(dashes);
    // name is not empty here, as "-" and "--" have already left the loop. This refuses "---x" and
    // "-=x".
    if (name[0] == '-' || name[0] == '=') {
      return {ParseStatus::kError, "bad flag syntax: " + std::string(s)};
    }
    // arg keeps the option's own index, while i already points at a possible value.
    const std::size_t arg = i++;
    bool has_value = false;
    std::string_view value;
    std::size_t offset = 0;
    // The first '=' splits, so a value may hold more of them: "--o=a=b" gives name "o", value
    // "a=b" and offset 4, counted from the start of the whole argument.
    if (const std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      offset = dashes + eq + 1;
      name = name.substr(0, eq);
      has_value = true;
    }
    const auto found = std::find_if(flags.begin(), flags.end(), [&](const Flag* f) { return f->name == name; });
    // Help is recognised only after the lookup fails, so a defined option called "h" or "help"
    // would win.
    if (found == flags.end()) {
      if (name == "help" || name == "h") {
        return {ParseStatus::kHelp, {}};
      }
      return {ParseStatus::kError, "flag provided but not defined: -" + std::string(name)};
    }
    Flag* const flag = *found;
    if (flag->is_switch) {
      // "-name=" has a value, the empty one, which ParseBool refuses; a switch without '=' is
      // simply on.
      const std::optional<bool> on = has_value ? ParseBool(value) : std::optional(true);
      if (!on) {
        return {ParseStatus::kError,
                "invalid boolean value " + Quote(value) + " for -" + std::string(name) + ": parse error"};
      }
      flag->on = *on;
      continue;
    }
    std::size_t value_arg = arg;
    if (!has_value) {
      if (i == args.size()) {
        return {ParseStatus::kError, "flag needs an argument: -" + std::string(name)};
      }
      value_arg = i;
      value = args[i++];
      offset = 0;
    }
    if (flag->check != nullptr) {
      // The check runs before anything is stored, so a refused value leaves the flag's earlier
      // value and places as they were.
      if (const char* why = flag->check(value); why != nullptr) {
        return {ParseStatus::kError, "invalid value " + Quote(value) + " for flag -" + std::string(name) + ": " + why};
      }
    }
    // A value given before is wiped as it is replaced.
    flag->value = SecretBuffer<char>(std::span(value));
    // Places grow even when the value is replaced: "-key A -key B" leaves B as the value but lists
    // arguments 1 and 3, so both texts can be found in args.
    flag->places.push_back({value_arg, offset});
  }
  return {};
}

ParseResult ParseFlags(std::span<const std::string_view> args, std::span<Flag> flags) {
  // The list holds addresses, so parsing writes straight into the caller's flags.
  std::vector<Flag*> list;
  for (Flag& f : flags) {
    list.push_back(&f);
  }
  return ParseFlags(args, list);
}

std::string FlagUsage(std::string_view program, std::span<const Flag* const> flags) {
  // Pointers are copied and sorted, which leaves the caller's order alone; a name that is a prefix
  // of another comes first, as "key" before "keyfile".
  std::vector<const Flag*> sorted(flags.begin(), flags.end());
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = "Usage of " + std::string(program) + ":\n";
  for (const Flag* f : sorted) {
    out += "  -";
    out += f->name;
    out += f->is_switch ? "\n    \t" : " string\n    \t";
    out += f->usage;
    out += '\n';
  }
  return out;
}

std::string FlagUsage(std::string_view program, std::span<const Flag> flags) {
  std::vector<const Flag*> list;
  for (const Flag& f : flags) {
    list.push_back(&f);
  }
  return FlagUsage(program, list);
}

}  // namespace parvelin::cli

// Fuzzes the option parser. Input: the arguments, separated by NUL bytes.
// Oracle: parsing never crashes; it ends normally, asks for help, or fails
// with one of its five messages, which quote the offending argument.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"

using parvelin::cli::Flag;
using parvelin::cli::ParseStatus;

namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  for (std::size_t start = 0; start <= input.size();) {
    const std::size_t nul = std::min(input.find('\0', start), input.size());
    args.push_back(input.substr(start, nul - start));
    start = nul + 1;
  }
  const Flag::Check refuse_slash = [](std::string_view v) -> const char* {
    return v.find('/') != std::string_view::npos ? "not a file name" : nullptr;
  };
  std::array<Flag, 7> flags = {{{"enc", "e"},
                                {"dec", "d"},
                                {"key", "k"},
                                {"keyfile", "f"},
                                {"o", "o"},
                                {"name", "n", refuse_slash},
                                Flag::Switch("version", "v")}};
  const auto r = parvelin::cli::ParseFlags(args, flags);
  switch (r.status) {
    case ParseStatus::kOk:
    case ParseStatus::kHelp:
      if (!r.error.empty()) {
        std::abort();
      }
      break;
    case ParseStatus::kError:
      if (!StartsWith(r.error, "flag provided but not defined: -") &&
          !StartsWith(r.error, "flag needs an argument: -") && !StartsWith(r.error, "bad flag syntax: ") &&
          !StartsWith(r.error, "invalid boolean value \"") && !StartsWith(r.error, "invalid value \"")) {
        std::abort();
      }
      break;
  }
  for (const Flag& f : flags) {
    // A switch holds no text; a checked value is one its check takes.
    if ((f.is_switch && (!f.value.empty() || !f.places.empty())) ||
        (f.check != nullptr && r.status == ParseStatus::kOk && f.check(f.value.text()) != nullptr)) {
      std::abort();
    }
    // Every value comes from where the parser says it stands; the last wins.
    for (const Flag::Place& p : f.places) {
      (void)args.at(p.arg).substr(p.offset);
    }
    if (!f.places.empty() && args[f.places.back().arg].substr(f.places.back().offset) != f.value.text()) {
      std::abort();
    }
  }
  (void)parvelin::cli::FlagUsage(args.empty() ? "" : args[0], flags);
  return 0;
}

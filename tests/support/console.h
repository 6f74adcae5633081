// A console that keeps what the tool writes, for tests of the entry point.
#pragma once

#include <optional>
#include <string>

#include "cli/cli.h"

namespace parvelin::testing {

class CapturingConsole final : public cli::Console {
 public:
  Result<void> Out(std::string_view text) override {
    if (out_error && out_writes >= out_fails_from) {
      return *out_error;
    }
    out += text;
    ++out_writes;
    return {};
  }
  void Err(std::string_view text) override { err += text; }

  std::string out;
  std::string err;
  int out_writes = 0;
  // When set, standard output takes out_fails_from writes, then fails
  // every write with this error.
  std::optional<Error> out_error;
  int out_fails_from = 0;
};

}  // namespace parvelin::testing

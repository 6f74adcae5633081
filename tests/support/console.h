// A console that keeps what the tool writes, for tests of the entry point.
#pragma once

#include <string>

#include "cli/cli.h"

namespace parvelin::testing {

class CapturingConsole final : public cli::Console {
 public:
  void Out(std::string_view text) override {
    out += text;
    ++out_writes;
  }
  void Err(std::string_view text) override { err += text; }

  std::string out;
  std::string err;
  int out_writes = 0;
};

}  // namespace parvelin::testing

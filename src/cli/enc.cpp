// The encrypt command.
#include "cli/cli.h"

namespace parvelin::cli {

Result<void> Enc(std::string_view inFile, std::string_view, std::string_view pubKey, RandomSource&) {
  if (inFile.empty()) {
    return FileNot1;
  }
  if (pubKey.empty()) {
    return NotKey1;
  }
  return Error("not yet implemented");
}

}  // namespace parvelin::cli

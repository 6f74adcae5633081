// The decrypt command.
#include "cli/cli.h"

namespace parvelin::cli {

Result<void> Dec(std::string_view inFile, std::string_view, std::string_view prvKey) {
  if (inFile.empty()) {
    return FileNot2;
  }
  if (prvKey.empty()) {
    return NotKey2;
  }
  return Error("not yet implemented");
}

}  // namespace parvelin::cli

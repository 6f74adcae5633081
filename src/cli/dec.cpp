// The decrypt command.
#include "cli/cli.h"
#include "cli/stream.h"
#include "platform/platform.h"

namespace parvelin::cli {

Result<void> Dec(std::string_view inFile, std::string_view outFile, std::string_view prvKey) {
  if (inFile.empty()) {
    return FileNot2;
  }
  if (prvKey.empty()) {
    return NotKey2;
  }
  auto in = platform::InputFile::Open(inFile);
  if (!in) {
    return in.error();
  }
  return DecryptFile(*in, outFile, prvKey);
}

}  // namespace parvelin::cli

// The encrypt command.
#include "cli/cli.h"
#include "cli/stream.h"
#include "platform/platform.h"

namespace parvelin::cli {

Result<void> Enc(std::string_view inFile, std::string_view outFile, std::string_view pubKey, RandomSource& rand) {
  if (inFile.empty()) {
    return FileNot1;
  }
  if (pubKey.empty()) {
    return NotKey1;
  }
  auto in = platform::InputFile::Open(inFile);
  if (!in) {
    return in.error();
  }
  const std::string out = outFile.empty() ? std::string(inFile) + "haha" : std::string(outFile);
  return EncryptFile(*in, inFile, out, pubKey, rand);
}

}  // namespace parvelin::cli

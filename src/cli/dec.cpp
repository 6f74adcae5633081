// The decrypt command.
#include <memory>

#include "cli/cli.h"
#include "cli/stream.h"
#include "parvelin/payload.h"
#include "parvelin/rlp.h"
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
  if (in->regular()) {
    return DecryptFile(*in, outFile, prvKey);
  }
  // A pipe or device cannot be read twice: hold the message whole.
  auto ct = in->ReadRest();
  if (!ct) {
    return ct.error();
  }
  auto plaintext = ECIESdecrypt(prvKey, *ct);
  if (!plaintext) {
    return plaintext.error();
  }
  std::unique_ptr<payload::Parvelin> record;
  if (auto decoded = rlp::DecodeBytes(*plaintext, &record); !decoded) {
    return decoded.error();
  }
  // Only the last element of the recorded name counts, in the working
  // directory: a sender cannot steer the output elsewhere.
  auto out = outFile.empty() ? platform::ReceivedPath(record->Filename) : Result<std::string>(std::string(outFile));
  if (!out) {
    return out.error();
  }
  return platform::WriteFile(*out, record->Data);
}

}  // namespace parvelin::cli

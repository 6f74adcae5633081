// The encrypt command.
#include "cli/cli.h"
#include "cli/stream.h"
#include "parvelin/payload.h"
#include "parvelin/rlp.h"
#include "platform/platform.h"

namespace parvelin::cli {

Result<void> Enc(std::string_view inFile, std::string_view outFile, std::string_view pubKey,
                 RandomSource& rand) {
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
  if (in->regular()) {
    return EncryptFile(*in, inFile, out, pubKey, rand);
  }
  // A pipe or device has no size to put in the record's header before its
  // contents: read it whole.
  auto data = in->ReadRest();
  if (!data) {
    return data.error();
  }
  const payload::Parvelin record{std::string(platform::LastElement(inFile)), std::move(*data)};
  auto encoded = rlp::EncodeToBytes(record);
  if (!encoded) {
    return encoded.error();
  }
  auto msg = ECIESencrypt(pubKey, *encoded, rand);
  if (!msg) {
    return msg.error();
  }
  return platform::WriteFile(out, *msg);
}

}  // namespace parvelin::cli

// The decrypt command.
#include "cli/cli.h"
#include "cli/stream.h"
#include "job/job.h"

namespace parvelin::cli {

Result<void> Dec(std::string_view inFile, std::string_view outFile, std::string_view prvKey) {
  return Dec(inFile, outFile.empty() ? std::nullopt : std::optional(platform::OutputPath::Look(outFile)), prvKey);
}

Result<void> Dec(std::string_view inFile, std::optional<platform::OutputPath> out, std::string_view prvKey,
                 const platform::FileId& key_file, const StreamOptions& options) {
  if (inFile.empty()) {
    return job::FileNot2;
  }
  if (prvKey.empty()) {
    return job::NotKey2;
  }
  auto in = platform::InputFile::Open(inFile);
  if (!in) {
    return in.error();
  }
  return DecryptFile(*in, std::move(out), prvKey, options, key_file);
}

}  // namespace parvelin::cli

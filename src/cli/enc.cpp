// The encrypt command.
#include "cli/cli.h"
#include "cli/stream.h"
#include "job/job.h"

namespace parvelin::cli {

Result<void> Enc(std::string_view inFile, std::string_view outFile, std::string_view pubKey, RandomSource& rand) {
  return Enc(inFile, outFile.empty() ? std::nullopt : std::optional(platform::OutputPath::Look(outFile)), pubKey, rand);
}

Result<void> Enc(std::string_view inFile, std::optional<platform::OutputPath> out, std::string_view pubKey,
                 RandomSource& rand, std::string_view name, const StreamOptions& options) {
  if (inFile.empty()) {
    return job::FileNot1;
  }
  if (pubKey.empty()) {
    return job::NotKey1;
  }
  auto in = platform::InputFile::Open(inFile);
  if (!in) {
    return in.error();
  }
  if (!out) {
    out.emplace(platform::OutputPath::Look(std::string(inFile) + std::string(job::kSuffix)));
  }
  // The record takes the last element of the path it is given; a name is
  // its own last element.
  return EncryptFile(*in, name.empty() ? inFile : name, std::move(*out), pubKey, rand, options);
}

}  // namespace parvelin::cli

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
  // An empty key text is refused before the input is opened; the overload called below makes no
  // such check on what its callback returns.
  if (prvKey.empty()) {
    return job::NotKey2;
  }
  // The key at hand is wrapped as a callback, so both kinds of key share one path. The lambda
  // holds just a view of the text.
  return Dec(
      inFile, std::move(out), [prvKey] { return Result<std::string_view>(prvKey); }, key_file, options);
}

Result<void> Dec(std::string_view inFile, std::optional<platform::OutputPath> out, const LateKey& late_key,
                 const platform::FileId& key_file, const StreamOptions& options) {
  // Checked here too, for callers that come directly with a late key.
  if (inFile.empty()) {
    return job::FileNot2;
  }
  auto in = platform::InputFile::Open(inFile);
  if (!in) {
    return in.error();
  }
  auto prvKey = late_key();
  if (!prvKey) {
    return prvKey.error();
  }
  return DecryptFile(*in, std::move(out), *prvKey, options, key_file);
}

}  // namespace parvelin::cli

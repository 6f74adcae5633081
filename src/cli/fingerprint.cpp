// The -fingerprint job: a key's fingerprint, for two people to compare.
#include <string>

#include "cli/cli.h"
#include "cli/keyfile.h"

namespace parvelin::cli {

Result<std::string> FingerprintLines(std::string_view key, std::string_view keyfile) {
  auto given = ReadGivenKey(key, keyfile);
  if (!given) {
    return given.error();
  }
  if (given->public_only) {
    return given->fingerprint + "\n";
  }
  return given->public_key + "\n" + given->fingerprint + "\n";
}

}  // namespace parvelin::cli

// The -fingerprint job: a key's fingerprint, for two people to compare.
#include <algorithm>
#include <optional>
#include <string>

#include "base/secret.h"
#include "cli/cli.h"
#include "cli/keyfile.h"
#include "job/keys.h"

namespace parvelin::cli {
namespace {

constexpr std::size_t kPrivateKeyDigits = 64;

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

Result<std::string> FingerprintLines(std::string_view key, std::string_view keyfile) {
  SecretBuffer<char> held;
  std::optional<std::string> printed_public;
  if (!keyfile.empty()) {
    if (auto r = ReadEitherKeyFile(keyfile, held, printed_public); !r) {
      return r.error();
    }
    key = held.text();
  }
  if (!printed_public && key.size() != kPrivateKeyDigits) {
    auto pub = job::ReadPublicKey(key);
    if (!pub) {
      return pub.error();
    }
    return job::Fingerprint(*pub) + "\n";
  }
  auto prv = job::ReadPrivateKey(key);
  if (!prv) {
    return prv.error();
  }
  std::string pub = job::PublicKeyText(prv->PublicKey);
  // Key texts are read in either case; the uncompressed point has one form.
  if (printed_public && !EqualIgnoringCase(*printed_public, pub)) {
    return job::KeysDisagree(keyfile);
  }
  return pub + "\n" + job::Fingerprint(prv->PublicKey) + "\n";
}

}  // namespace parvelin::cli

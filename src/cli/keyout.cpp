// The -keyout job: a key pair into a new file, as the printout or
// protected under a passphrase; a new pair, or the one given.
#include <algorithm>
#include <optional>
#include <string>

#include "base/secret.h"
#include "base/text.h"
#include "cli/cli.h"
#include "cli/keyfile.h"
#include "cli/passphrase.h"
#include "job/keys.h"
#include "job/protected.h"
#include "platform/newfile.h"

namespace parvelin::cli {
namespace {

// The key pair's printout, kept in memory that is wiped.
SecretBuffer<char> PrintoutOf(const job::Key& pair) {
  SecretBuffer<char> printout;
  (void)job::PrintKey(pair, [&printout](std::string_view line) {
    const std::size_t at = printout.size();
    printout.resize(at + line.size());  // a copy that moves is wiped
    std::copy(line.begin(), line.end(), printout.begin() + static_cast<std::ptrdiff_t>(at));
    return Result<void>();
  });
  return printout;
}

}  // namespace

Error PublicKeyIsNoPair(std::string_view keyout) {
  return Error("keyout " + QuotePath(keyout) + ": a public key is not a key pair");
}

Error KeyOutOfMemory(std::string_view keyout, std::uint32_t m_kib) {
  return Error("keyout " + QuotePath(keyout) +
               ": not enough memory for the key derivation (m=" + std::to_string(m_kib) + " KiB)");
}

Result<void> KeyOut(std::string_view key, std::string_view keyfile, std::string_view keyout, bool protect,
                    RandomSource& rand) {
  // 1. The key given, read and checked.
  std::optional<GivenKey> given;
  if (!key.empty() || !keyfile.empty()) {
    auto read = ReadGivenKey(key, keyfile);
    if (!read) {
      return read.error();
    }
    if (read->public_only) {
      return PublicKeyIsNoPair(keyout);
    }
    given = std::move(*read);
  }
  const bool sealed = given && given->sealed;
  // 2. Nothing is asked for a file that could not be made.
  if (auto r = platform::CheckNewFile(keyout); !r) {
    return r;
  }
  // 3. to 5. The passphrases, on one terminal held for them all.
  primitives::SecureBuffer unsealed;
  primitives::SecureBuffer passphrase;
  if (sealed || protect) {
    auto terminal = sealed ? OpenTerminal("keyfile", keyfile) : OpenTerminal("keyout", keyout);
    if (!terminal) {
      return terminal.error();
    }
    if (sealed) {
      auto opened = UnsealAsking(*terminal, keyfile, *given->sealed);
      if (!opened) {
        return opened.error();
      }
      unsealed = std::move(*opened);
    }
    if (protect) {
      auto typed = AskNewPassphrase(*terminal, keyout);
      if (!typed) {
        return typed.error();
      }
      passphrase = std::move(*typed);
    }
  }  // the terminal as it was, before the derivation and the file

  // 6. The file, whole.
  std::optional<job::Key> pair;
  if (!given) {
    auto k = job::NewKey(rand);
    if (!k) {
      return k.error();
    }
    pair.emplace(std::move(*k));
  }
  const std::string_view private_key =
      pair ? pair->PrivateKey.text() : (sealed ? unsealed.text() : given->private_key.text());
  if (!protect) {
    if (!pair) {
      pair.emplace(job::Key{SecretBuffer<char>(std::span<const char>(private_key)), given->public_key});
    }
    return platform::WriteNewFile(keyout, AsBytes(PrintoutOf(*pair).text()));
  }
  auto text = job::ProtectKey(private_key, passphrase.view(), rand);
  if (!text) {
    if (text.error() == primitives::ErrKdfMemory) {
      return KeyOutOfMemory(keyout, job::KdfSettings{}.m_kib);
    }
    return text.error();
  }
  return platform::WriteNewFile(keyout, AsBytes(*text));
}

}  // namespace parvelin::cli

// Reading the key for a job from a file.
#include "cli/keyfile.h"

#include <algorithm>

#include "platform/platform.h"

namespace parvelin::cli {
namespace {

constexpr std::size_t kPrivateKeyDigits = 64;

// The file's first job::kKeyFileMax bytes and one more, into `buf`, which
// is wiped when it goes. Returns how many there were; `file`, when given,
// is set to which file was read.
Result<std::size_t> ReadHead(std::string_view path, SecretBuffer<>& buf, platform::FileId* file) {
  auto in = platform::InputFile::Open(path);
  if (!in) {
    return in.error();
  }
  if (file != nullptr) {
    *file = in->id();
  }
  buf = SecretBuffer<>::ForOverwrite(job::kKeyFileMax + 1);
  return in->ReadFull(buf.span());
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// The key in the file at `path`, as ReadGivenKey reads it: a protected key
// file into `out.sealed`; else the key text for a private key into `key`,
// and a printout's line 8 into `printed_public`.
Result<void> ReadEitherKeyFile(std::string_view path, GivenKey& out, SecretBuffer<char>& key,
                               std::optional<std::string>& printed_public) {
  SecretBuffer<> buf;
  auto n = ReadHead(path, buf, nullptr);
  if (!n) {
    return n.error();
  }
  const ByteView contents = buf.view().first(*n);
  if (job::IsProtectedKeyFile(contents)) {
    auto sealed = job::ReadProtectedKeyFile(path, contents);
    if (!sealed) {
      return sealed.error();
    }
    out.sealed = std::move(*sealed);
    return {};
  }
  if (*n > job::kKeyFileMax || !job::FindEitherKeyText(contents, key, printed_public)) {
    return job::NoKeyFound(path);
  }
  return {};
}

}  // namespace

Result<void> ReadKeyFile(std::string_view path, job::KeyRole role, SecretBuffer<char>& key, platform::FileId& file,
                         std::optional<job::ProtectedKeyFile>& sealed) {
  SecretBuffer<> buf;
  auto n = ReadHead(path, buf, &file);
  if (!n) {
    return n.error();
  }
  const ByteView contents = buf.view().first(*n);
  if (job::IsProtectedKeyFile(contents)) {
    auto read = job::ReadProtectedKeyFile(path, contents);
    if (!read) {
      return read.error();
    }
    if (role == job::KeyRole::kPublic) {
      key = SecretBuffer<char>(std::span<const char>(read->PublicKey));
    } else {
      key = {};
      sealed = std::move(*read);
    }
    return {};
  }
  if (*n > job::kKeyFileMax || !job::FindKeyText(contents, role, key)) {
    return job::NoKeyFound(path);
  }
  return {};
}

Result<GivenKey> ReadGivenKey(std::string_view key, std::string_view keyfile) {
  GivenKey out;
  SecretBuffer<char> held;
  std::optional<std::string> printed_public;
  if (!keyfile.empty()) {
    if (auto r = ReadEitherKeyFile(keyfile, out, held, printed_public); !r) {
      return r.error();
    }
    if (out.sealed) {
      out.public_key = out.sealed->PublicKey;
      out.fingerprint = out.sealed->Fingerprint;
      return out;
    }
    key = held.text();
  }
  if (!printed_public && key.size() != kPrivateKeyDigits) {
    auto pub = job::ReadPublicKey(key);
    if (!pub) {
      return pub.error();
    }
    out.public_only = true;
    out.public_key = job::PublicKeyText(*pub);
    out.fingerprint = job::Fingerprint(*pub);
    return out;
  }
  auto prv = job::ReadPrivateKey(key);
  if (!prv) {
    return prv.error();
  }
  out.public_key = job::PublicKeyText(prv->PublicKey);
  // Key texts are read in either case; the uncompressed point has one form.
  if (printed_public && !EqualIgnoringCase(*printed_public, out.public_key)) {
    return job::KeysDisagree(keyfile);
  }
  out.fingerprint = job::Fingerprint(prv->PublicKey);
  out.private_key = SecretBuffer<char>(std::span<const char>(key));
  std::transform(out.private_key.begin(), out.private_key.end(), out.private_key.begin(), Lower);
  return out;
}

}  // namespace parvelin::cli

// Reading the key for a job from a file (-keyfile): the key printout, one
// line of key text, or a protected key file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "job/keys.h"
#include "job/protected.h"
#include "parvelin/result.h"
#include "platform/platform.h"

namespace parvelin::cli {

// Reads the first job::kKeyFileMax bytes (and one more, to see whether
// there are more) of the file at `path` through the file layer, and finds
// the key text in them (job::FindKeyText), into `key`. The buffer that held
// the file is wiped. `file` is set to which file was read.
//
// A protected key file (job::IsProtectedKeyFile) is read and checked as
// far as it can be without its passphrase (job::ReadProtectedKeyFile):
// for kPublic its public key is the key; for kPrivate it goes into
// `sealed`, and `key` is left empty: the key is the caller's to unseal.
//
// Errors: "open PATH: …" and "read PATH: …" from the file layer;
// job::NoKeyFound ("keyfile PATH: no key found") when the file is longer
// than job::kKeyFileMax or holds no key; a protected key file's refusals
// (job::ReadProtectedKeyFile). PATH is quoted if it holds a character that
// does not print or a byte that is not UTF-8 (QuotePath).
Result<void> ReadKeyFile(std::string_view path, job::KeyRole role, SecretBuffer<char>& key, platform::FileId& file,
                         std::optional<job::ProtectedKeyFile>& sealed);

// A key given for -fingerprint or to be rewritten into -keyout's file: the
// text of -key, or the file of -keyfile, read by its form.
struct GivenKey {
  // Only a public key was given: no key pair.
  bool public_only = false;
  // A private key text, in lower case (empty for the other two forms).
  SecretBuffer<char> private_key;
  // A protected key file, read and checked, its seal not opened.
  std::optional<job::ProtectedKeyFile> sealed;
  // The public key (130 lower-case digits) and its fingerprint
  // (job::Fingerprint), for every form.
  std::string public_key;
  std::string fingerprint;
};

// Reads the key text `key` or, when `keyfile` is not empty, the key in
// that file. A text of 64 characters is a private key, any other a public
// key; from a file, a printout's line 3 is the private key, checked against
// its line 8, a single line is read by its length, and a protected key file
// is what it holds in the clear. Errors, in order: the key file's (as
// ReadKeyFile gives them); the key text's (job::ReadPublicKey's or
// job::ReadPrivateKey's); job::KeysDisagree for a printout whose line 8 is
// not the public key of its line 3.
Result<GivenKey> ReadGivenKey(std::string_view key, std::string_view keyfile);

}  // namespace parvelin::cli

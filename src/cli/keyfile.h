// Reading the key for a job from a file (-keyfile): the key printout, or
// one line of key text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "job/keys.h"
#include "parvelin/result.h"
#include "platform/platform.h"

namespace parvelin::cli {

// Reads the first job::kKeyFileMax bytes (and one more, to see whether
// there are more) of the file at `path` through the file layer, and finds
// the key text in them (job::FindKeyText), into `key`. The buffer that held
// the file is wiped. Errors: "open PATH: …" and "read PATH: …" from the file
// layer; job::NoKeyFound ("keyfile PATH: no key found") when the file is
// longer than job::kKeyFileMax or holds no key. PATH is quoted if it holds
// a character that does not print or a byte that is not UTF-8 (QuotePath).
// `file`, when given, is set to which file was read.
Result<void> ReadKeyFile(std::string_view path, job::KeyRole role, SecretBuffer<char>& key,
                         platform::FileId* file = nullptr);

// The same for a file that may hold either key (job::FindEitherKeyText):
// the key into `key`, and a printout's line 8 into `printed_public`.
Result<void> ReadEitherKeyFile(std::string_view path, SecretBuffer<char>& key,
                               std::optional<std::string>& printed_public);

}  // namespace parvelin::cli

// Reading the key for a job from a file.
#include "cli/keyfile.h"

#include "platform/platform.h"

namespace parvelin::cli {

Result<void> ReadKeyFile(std::string_view path, job::KeyRole role, SecretBuffer<char>& key, platform::FileId* file) {
  auto in = platform::InputFile::Open(path);
  if (!in) {
    return in.error();
  }
  if (file != nullptr) {
    *file = in->id();
  }
  SecretBuffer<> buf = SecretBuffer<>::ForOverwrite(job::kKeyFileMax + 1);
  auto n = in->ReadFull(buf.span());
  if (!n) {
    return n.error();
  }
  if (*n > job::kKeyFileMax || !job::FindKeyText(buf.view().first(*n), role, key)) {
    return job::NoKeyFound(path);
  }
  return {};
}

}  // namespace parvelin::cli

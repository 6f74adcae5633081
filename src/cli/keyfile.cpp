// Reading the key for a job from a file.
#include "cli/keyfile.h"

#include "platform/platform.h"

namespace parvelin::cli {
namespace {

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

}  // namespace

Result<void> ReadKeyFile(std::string_view path, job::KeyRole role, SecretBuffer<char>& key, platform::FileId* file) {
  SecretBuffer<> buf;
  auto n = ReadHead(path, buf, file);
  if (!n) {
    return n.error();
  }
  if (*n > job::kKeyFileMax || !job::FindKeyText(buf.view().first(*n), role, key)) {
    return job::NoKeyFound(path);
  }
  return {};
}

Result<void> ReadEitherKeyFile(std::string_view path, SecretBuffer<char>& key,
                               std::optional<std::string>& printed_public) {
  SecretBuffer<> buf;
  auto n = ReadHead(path, buf, nullptr);
  if (!n) {
    return n.error();
  }
  if (*n > job::kKeyFileMax || !job::FindEitherKeyText(buf.view().first(*n), key, printed_public)) {
    return job::NoKeyFound(path);
  }
  return {};
}

}  // namespace parvelin::cli

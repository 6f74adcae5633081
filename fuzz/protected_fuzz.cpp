// Fuzzes the reading of protected key files: ReadProtectedKeyFile on any
// bytes, beside the key guard's test.
// Oracle: only the reader's own messages; a file the reader accepts is one
// the guard holds, whose associated data is its lines before "sealed:" that
// are no comments, and whose public key and fingerprint agree. No
// derivation is run: unsealing is the derivation's and the AEAD's, both
// checked against known answers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "job/keys.h"
#include "job/protected.h"

namespace job = parvelin::job;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const parvelin::ByteView contents(data, size);
  const bool is_protected = job::IsProtectedKeyFile(contents);
  const bool held = job::HoldsKey(contents);
  if (is_protected && !held) {
    std::abort();
  }
  const auto file = job::ReadProtectedKeyFile("k", contents);
  if (!file) {
    const std::string& text = file.error().text();
    if (text != "keyfile k: damaged protected key file" && text != "keyfile k: no key found" &&
        text != "keyfile k: key derivation settings out of bounds" &&
        !(text.starts_with("keyfile k: protected key file version ") && text.ends_with(" is not supported"))) {
      std::abort();
    }
    return 0;
  }
  if (!is_protected || size > job::kKeyFileMax) {
    std::abort();
  }
  const auto pub = job::ReadPublicKey(file->PublicKey);
  if (!pub || job::Fingerprint(*pub) != file->Fingerprint) {
    std::abort();
  }
  const std::string& ad = file->AssociatedData;
  if (!ad.starts_with("parvelin-protected-key: 1\npublic-key: " + file->PublicKey + "\nfingerprint: ") ||
      !ad.ends_with("\n") || file->Kdf.m_kib < job::kKdfMinMemoryKib || file->Kdf.m_kib > job::kKdfMaxMemoryKib ||
      file->Kdf.passes < job::kKdfMinPasses || file->Kdf.passes > job::kKdfMaxPasses) {
    std::abort();
  }
  return 0;
}

// Encrypting and decrypting regular files in bounded memory: the file is
// streamed in chunks through the envelope's incremental form, with the MAC
// on a second thread, and the output appears only when it is complete.
#pragma once

#include <cstddef>
#include <string_view>

#include "parvelin/random.h"
#include "parvelin/result.h"
#include "platform/platform.h"

namespace parvelin::cli {

struct StreamOptions {
  std::size_t chunk = std::size_t{1} << 20;  // bytes read, ciphered and written at a time; at least 64
  std::size_t depth = 4;                     // chunks in flight between the two threads
  bool threaded = true;                      // run the MAC on a second thread
};

// Enc's work once the regular file `in` (opened from inFile) is open: the
// message is byte for byte what the whole-file path would write for the
// same random bytes. Fails if the file's size changes while it is read.
Result<void> EncryptFile(platform::InputFile& in, std::string_view inFile, std::string_view outPath,
                         std::string_view pubKey, RandomSource& rand, const StreamOptions& options = {});

// Dec's work once the regular file `in` is open. Every error is the one the
// whole-file path gives, in the same order: the envelope's checks, the tag,
// then the record's structure, then the output's. A direct output (a pipe
// or device) is written only in a second pass, after the first has
// authenticated the message and decoded the record.
Result<void> DecryptFile(platform::InputFile& in, std::string_view outFile, std::string_view prvKey,
                         const StreamOptions& options = {});

}  // namespace parvelin::cli

// Encrypting and decrypting files in bounded memory, whatever they are:
// the bytes are streamed in chunks through the envelope's incremental form,
// with the MAC on a second thread. An output that cannot take its path
// whole at the end receives only bytes that have been authenticated, kept
// aside meanwhile in a spool.
#pragma once

#include <optional>
#include <string_view>

#include "cli/pipeline.h"
#include "parvelin/random.h"
#include "parvelin/result.h"
#include "platform/platform.h"

namespace parvelin::cli {

// Enc's work once the input `in` (opened from inFile) is open. A regular
// file is read once, by its size; any other input is first read to its end
// into a spool, since the record's header carries the length. The message
// is byte for byte what the whole-file path gives for the same random
// bytes. Fails if a regular file's size changes while it is read.
Result<void> EncryptFile(platform::InputFile& in, std::string_view inFile, platform::OutputPath outPath,
                         std::string_view pubKey, RandomSource& rand, const StreamOptions& options = {});

// Dec's work once the input `in` is open: one pass over it, whatever it is.
// Every error is the one the whole-file path gives for the same bytes, in
// the same order: the envelope's checks, the tag, then the record's
// structure, then the output's. Nothing reaches the output before all of
// them have passed.
// `outPath` is the output the user named; without one, the output is the
// last element of the record's name, in the working directory, which never
// replaces `key_file`, a file the run rests on, or a file that holds a key
// (platform::OutputFile, job::HoldsKey).
Result<void> DecryptFile(platform::InputFile& in, std::optional<platform::OutputPath> outPath, std::string_view prvKey,
                         const StreamOptions& options = {}, const platform::FileId& key_file = {});

}  // namespace parvelin::cli

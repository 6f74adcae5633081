// The command-line tool: the three jobs and the entry point that picks one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/pipeline.h"
#include "parvelin/random.h"
#include "parvelin/result.h"
#include "platform/platform.h"

namespace parvelin::cli {

// The line printed, where job errors go, when memory runs out.
inline constexpr std::string_view kOutOfMemoryLine = "out of memory\n";

// Where the tool's text goes; the real one writes to the process's streams.
class Console {
 public:
  virtual ~Console() = default;
  // Error: the text could not be written whole ("write /dev/stdout: …").
  virtual Result<void> Out(std::string_view text) = 0;
  virtual void Err(std::string_view text) = 0;
};
Console& SystemConsole();

// Runs one invocation. argv[0] is the program name as received; the bytes
// of the -key value in argv are overwritten once parsed. Returns the exit
// status: 0 on success or help, 1 when the job failed (also when the key
// printout could not be written whole, or memory ran out), 2 for a parse
// error or -key given with -keyfile. Throws nothing: running out of memory
// unwinds to here, dropping (and so discarding) any output on the way, and
// prints kOutOfMemoryLine.
int Run(int argc, char** argv, Console& console, RandomSource& rand);

// Prints kOutOfMemoryLine where job errors go (standard error when the
// job's output is standard output itself), without allocating, and returns
// the exit status 1: for the entry point, when memory runs out before Run.
int ReportOutOfMemory(Console& console, bool output_is_stdout = false);

// Encrypts the file inFile to the public key text pubKey, into outFile or,
// when that is empty, inFile + job::kSuffix ("haha"). The record's name is
// inFile's last element. Errors, in order: job::FileNot1, job::NotKey1, the
// input's, the key text's, the random source's, the output's.
Result<void> Enc(std::string_view inFile, std::string_view outFile, std::string_view pubKey, RandomSource& rand);
// The same with -o already looked at (none when it was empty); the record
// is named `name` instead when that is not empty (a file name: no / or \,
// no drive, neither . nor ..).
Result<void> Enc(std::string_view inFile, std::optional<platform::OutputPath> out, std::string_view pubKey,
                 RandomSource& rand, std::string_view name = {}, const StreamOptions& options = {});

// Authenticates and decrypts inFile with the private key text prvKey, into
// outFile or, when that is empty, the last element of the recorded name in
// the working directory. Errors, in order: job::FileNot2, job::NotKey2, the
// input's open error, the key text's, the job's (job::Opener), the output's.
Result<void> Dec(std::string_view inFile, std::string_view outFile, std::string_view prvKey);
// The same with -o already looked at (none when it was empty); `key_file`
// is the file the key was read from, which a received name never replaces.
Result<void> Dec(std::string_view inFile, std::optional<platform::OutputPath> out, std::string_view prvKey,
                 const platform::FileId& key_file = {}, const StreamOptions& options = {});

// A private key that is not at hand before the input is open: a protected
// key file's, whose passphrase is asked for once the input has been opened
// and before any of it is read. Returns the key text, which must stay
// valid until Dec returns, or the error that ends the job.
using LateKey = std::function<Result<std::string_view>()>;
// The same with the key `late_key` gives, which takes the place of the key
// text's errors: job::FileNot2, the input's open error, `late_key`'s, the
// job's, the output's. `options` is read only once `late_key` has
// returned, so that it may start what must not run while a passphrase is
// typed (the progress line).
Result<void> Dec(std::string_view inFile, std::optional<platform::OutputPath> out, const LateKey& late_key,
                 const platform::FileId& key_file, const StreamOptions& options);

// -keyout's job: a key pair into the new file `keyout`, as the key
// printout or, with `protect`, as a protected key file under a new
// passphrase (job::ProtectKey, at the default settings). The pair is the
// one of the key text `key` or of the file `keyfile` (ReadGivenKey), or a
// new one when neither is given. In this order, the first failure
// deciding:
// 1. the given key read and checked (ReadGivenKey's errors); a public key
//    alone gives "keyout KEYOUT: a public key is not a key pair";
// 2. `keyout` must not exist (platform::CheckNewFile: "open KEYOUT: File
//    exists");
// 3. the terminal, where a passphrase is needed: "keyfile KEYFILE: no
//    terminal to ask for a passphrase on" for a protected key file, else
//    "keyout KEYOUT: …" (OpenTerminal);
// 4. a protected key file's passphrase (UnsealAsking);
// 5. the new passphrase, twice (AskNewPassphrase);
// 6. the file made (platform::WriteNewFile), which fails with "open
//    KEYOUT: File exists" if something took the name in the meantime. A
//    derivation whose memory cannot be had gives "keyout KEYOUT: not
//    enough memory for the key derivation (m=N KiB)".
// Paths are shown as QuotePath shows them. Nothing is written but the
// whole file.
Result<void> KeyOut(std::string_view key, std::string_view keyfile, std::string_view keyout, bool protect,
                    RandomSource& rand);
// Its own messages: "keyout KEYOUT: a public key is not a key pair", and
// "keyout KEYOUT: not enough memory for the key derivation (m=N KiB)".
Error PublicKeyIsNoPair(std::string_view keyout);
Error KeyOutOfMemory(std::string_view keyout, std::uint32_t m_kib);

// What -fingerprint prints for the key text `key` or, when `keyfile` is not
// empty, the key in that file (ReadGivenKey): for a public key its
// fingerprint (job::Fingerprint), one line; for a private key, and for a
// protected key file, whose seal is not opened, its public key
// (job::PublicKeyText), then the fingerprint. Errors: ReadGivenKey's.
Result<std::string> FingerprintLines(std::string_view key, std::string_view keyfile);

}  // namespace parvelin::cli

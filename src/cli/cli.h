// The command-line tool: the three jobs and the entry point that picks one.
#pragma once

#include <string>
#include <string_view>

#include "base/secret.h"
#include "parvelin/bytes.h"
#include "parvelin/ecies.h"
#include "parvelin/random.h"
#include "parvelin/result.h"

namespace parvelin::cli {

// The tool's fixed errors for missing arguments.
inline const Error FileNot1{"暗号ファイルがありません。"};
inline const Error FileNot2{"復号ファイルがありません。"};
inline const Error NotKey1{"送信相手の公開鍵がありません。"};
inline const Error NotKey2{"秘密鍵がありません。"};

// A fresh key pair as lower-case hexadecimal text.
struct Key {
  SecretBuffer<char> PrivateKey;  // 64 digits
  std::string PublicKey;          // 130 digits, "04…"
};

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

// A new key pair, or the random source's error.
Result<Key> NewKey(RandomSource& rand);

// The key pair's nine-line printout, one write of `console` per line,
// stopping at the first that fails. Line 3 is put together in a secret
// buffer, so that no copy of the private key is left in memory.
Result<void> PrintKey(Console& console, const Key& key);

// Encrypts the file inFile to the public key text pubKey, into outFile or,
// when that is empty, inFile + "haha".
Result<void> Enc(std::string_view inFile, std::string_view outFile, std::string_view pubKey, RandomSource& rand);

// Authenticates and decrypts inFile with the private key text prvKey, into
// outFile or, when that is empty, the last element of the recorded name in
// the working directory.
Result<void> Dec(std::string_view inFile, std::string_view outFile, std::string_view prvKey);

// The public key text as the envelope's key: hexadecimal (the decoder's own
// messages), then UnmarshalPubkey's checks.
Result<ecies::PublicKey> ReadPublicKey(std::string_view pub);
// The private key text as the envelope's key, through HexToECDSA.
Result<ecies::PrivateKey> ReadPrivateKey(std::string_view prv);

// The ECIES message of `src` for the public key text `pub`.
Result<Bytes> ECIESencrypt(std::string_view pub, ByteView src, RandomSource& rand);

// The plaintext of the message `ct` for the private key text `prv`.
Result<Bytes> ECIESdecrypt(std::string_view prv, ByteView ct);

}  // namespace parvelin::cli

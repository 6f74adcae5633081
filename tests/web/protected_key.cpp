// The native library's side of the page's protected key files, for the
// page's tests: a protected key file made here opens in the page, and one
// the page made opens here, with the passphrase given as an argument (the
// tool asks for it on a terminal, and the page's tests drive that too).
//
//   protected_key protect PASSPHRASE < KEY_TEXT   the file, on stdout
//   protected_key unseal FILE PASSPHRASE          the private key text, on stdout
//   protected_key derive                          one Argon2id at the defaults (web/bench/kdf.mjs):
//                                                 its wall time in seconds, and the process's peak
//                                                 resident memory in KiB
//
// Errors go to stdout as the tool's do, with exit 1.
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "job/protected.h"
#include "parvelin/random.h"

using namespace parvelin;

namespace {

int Fail(const Error& err) {
  std::cout << err.text() << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "protect" && argc == 3) {
    std::string key;
    std::getline(std::cin, key);
    const std::string passphrase = argv[2];
    auto text = job::ProtectKey(key, AsBytes(passphrase), SystemRandom());
    if (!text) {
      return Fail(text.error());
    }
    std::cout << *text;
    return 0;
  }
  if (verb == "unseal" && argc == 4) {
    std::ifstream in(argv[2], std::ios::binary);
    const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto file = job::ReadProtectedKeyFile(argv[2], AsBytes(contents));
    if (!file) {
      return Fail(file.error());
    }
    const std::string passphrase = argv[3];
    auto unsealed = job::UnsealProtectedKey(argv[2], *file, AsBytes(passphrase));
    if (!unsealed) {
      return Fail(unsealed.error());
    }
    if (unsealed->wrong_passphrase) {
      return Fail(job::WrongPassphrase(argv[2]));
    }
    std::cout << unsealed->PrivateKey.text() << "\n";
    return 0;
  }
  if (verb == "derive" && argc == 2) {
    const std::array<std::uint8_t, job::kSaltSize> salt{};
    std::array<std::uint8_t, job::kDerivedKeySize> key;
    const auto start = std::chrono::steady_clock::now();
    if (auto r = job::Argon2idKdf(AsBytes("a passphrase"), salt, job::KdfSettings{}, key); !r) {
      return Fail(r.error());
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::cout << took.count() << " " << usage.ru_maxrss << "\n";
    return 0;
  }
  std::cerr << "usage: protected_key protect PASSPHRASE < KEY_TEXT | unseal FILE PASSPHRASE | derive\n";
  return 2;
}

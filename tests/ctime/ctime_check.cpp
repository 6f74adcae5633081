// The constant-time check: runs the code that handles secrets with the
// secrets marked undefined for valgrind's memcheck, which then reports any
// branch or memory index that depends on them. Run under
//   valgrind --error-exitcode=1 ctime_check
// it must report nothing. With --canary it branches on a secret on purpose,
// to show that the check would catch one.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "crypto/ecies/internal.h"
#include "crypto/internal.h"
#include "parvelin/crypto.h"
#include "parvelin/ecies.h"
#include "primitives/primitives.h"

namespace {

using namespace parvelin;

template <class T>
void Secret(T& bytes) {
  (void)VALGRIND_MAKE_MEM_UNDEFINED(bytes.data(), bytes.size());
}

int Fail(const char* what) {
  std::fprintf(stderr, "ctime_check: %s failed\n", what);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool canary = argc > 1 && std::string_view(argv[1]) == "--canary";

  // The recipient's key and a message to it, made in the open.
  Bytes d(32, 0);
  for (std::size_t i = 0; i < d.size(); ++i) {
    d[i] = static_cast<std::uint8_t>(0x3c + 7 * i);
  }
  auto setup = crypto::toECDSA(d, true);
  if (!setup) {
    return Fail("setup");
  }
  const ecies::PublicKey pub = ecies::ImportECDSAPublic(setup->PublicKey);
  const Bytes plaintext = {0xc9, 0x85, 0x61, 0x2e, 0x74, 0x78, 0x74, 0x82, 0x68, 0x69};
  auto msg = ecies::Encrypt(SystemRandom(), pub, plaintext);
  if (!msg) {
    return Fail("encrypt");
  }

  // Key import: the scalar's bytes are secret.
  Secret(d);
  if (canary && d[0] == 0x3c) {
    std::puts("canary: branched on the scalar");
  }
  auto prv = crypto::toECDSA(d, true);
  if (!prv) {
    return Fail("key import");
  }
  const ecies::PrivateKey key = ecies::ImportECDSA(*prv);

  // ECDH with the sender's ephemeral key, and key derivation from the
  // shared secret (secret in its own right too).
  auto eph = ecies::GenerateKey(SystemRandom(), crypto::S256(), nullptr);
  if (!eph) {
    return Fail("ephemeral key");
  }
  auto z = key.GenerateShared(eph->PublicKey, 16, 16);
  if (!z) {
    return Fail("ECDH");
  }
  Secret(*z);
  primitives::Sha256 hash;
  auto k = ecies::concatKDF(hash, *z, {}, 32);
  if (!k) {
    return Fail("key derivation");
  }
  hash.Write(ByteView(*k).subspan(16));
  const auto km = hash.Sum();
  (void)ecies::messageTag(ecies::ECIES_AES128_SHA256.Hash, km, *msg, {});

  // The whole decryption, with the received tag secret: only the verdict of
  // its comparison may steer anything.
  Bytes received = *msg;
  std::span<std::uint8_t> tag(received.data() + received.size() - 32, 32);
  (void)VALGRIND_MAKE_MEM_UNDEFINED(tag.data(), tag.size());
  auto opened = key.Decrypt(received);
  if (opened) {
    // The plaintext comes out of a keystream derived from the secrets; it
    // is the caller's to use.
    (void)VALGRIND_MAKE_MEM_DEFINED(opened->data(), opened->size());
  }
  if (!opened || *opened != plaintext) {
    return Fail("decrypt");
  }
  (void)VALGRIND_MAKE_MEM_UNDEFINED(tag.data(), 1);
  tag[0] ^= 1;
  if (key.Decrypt(received)) {
    return Fail("rejecting a bad tag");
  }
  std::puts("ctime_check: done");
  return 0;
}

// Making encrypted files by hand.
#include "e2e/craft.h"

#include <stdexcept>

#include "parvelin/crypto.h"
#include "parvelin/ecies.h"
#include "support/data.h"

namespace parvelin::testing {
namespace {

// Builds length-prefixed records in RLP form and encrypts any plaintext to a public key. Head
// makes the prefix that Item puts before a string and RecordPlaintext before its joined items;
// CraftMessage takes that result or any other bytes.
std::string Head(unsigned char base, std::size_t n) {
  if (n < 56) {
    return std::string(1, static_cast<char>(base + n));
  }
  std::string len;
  // Big-endian length without leading zeros: 1024 gives 04 00, so with base 0x80 the head is b9 04
  // 00.
  for (std::size_t v = n; v > 0; v >>= 8) {
    len.insert(len.begin(), static_cast<char>(v & 0xff));
  }
  return static_cast<char>(base + 55 + len.size()) + len;
}

std::string Item(std::string_view s) {
  // A lone byte below 0x80 encodes itself; an empty string still gets the head 0x80.
  if (s.size() == 1 && static_cast<unsigned char>(s[0]) < 0x80) {
    return std::string(s);
  }
  return Head(0x80, s.size()) + std::string(s);
}

}  // namespace

std::string RecordPlaintext(std::string_view filename, std::string_view data) {
  const std::string payload = Item(filename) + Item(data);
  return Head(0xc0, payload.size()) + payload;
}

std::string CraftMessage(const std::string& pub, std::string_view plaintext) {
  auto key = crypto::UnmarshalPubkey(Unhex(pub));
  if (!key) {
    throw std::invalid_argument(key.error().text());
  }
  auto msg = ecies::Encrypt(SystemRandom(), ecies::ImportECDSAPublic(*key), AsBytes(plaintext), {}, {});
  if (!msg) {
    throw std::runtime_error(msg.error().text());
  }
  return std::string(AsText(*msg));
}

}  // namespace parvelin::testing

// Encrypts a buffer to a public key and decrypts it again with libparvelin.
#include <cstdio>
#include <string_view>

#include <parvelin/crypto.h>
#include <parvelin/ecies.h>

using namespace parvelin;

int Fail(const Error& e) {
  std::fprintf(stderr, "roundtrip: %s\n", e.text().c_str());
  return 1;
}

int main() {
  // The recipient's key pair. A sender has only the public key text (130
  // hex digits), read with crypto::DecodeHex and crypto::UnmarshalPubkey.
  auto key = crypto::GenerateKey();
  if (!key) {
    return Fail(key.error());
  }
  const ecies::PrivateKey recipient = ecies::ImportECDSA(*key);

  const std::string_view text = "a buffer for the recipient's eyes only";
  auto message = ecies::Encrypt(SystemRandom(), recipient.PublicKey, AsBytes(text));
  if (!message) {
    return Fail(message.error());
  }

  auto plain = recipient.Decrypt(*message);  // checks the tag, then decrypts
  if (!plain) {
    return Fail(plain.error());
  }
  const std::string_view opened = AsText(*plain);
  std::printf("%zu bytes sealed in %zu, opened: %.*s\n", text.size(), message->size(), static_cast<int>(opened.size()),
              opened.data());

  (*message)[message->size() - 1] ^= 1;  // any change is detected
  auto tampered = recipient.Decrypt(*message);
  std::printf("one bit flipped: %s\n", tampered ? "opened" : tampered.error().text().c_str());
  return opened == text && !tampered ? 0 : 1;
}

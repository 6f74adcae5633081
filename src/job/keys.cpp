// Key generation and the printout, and key texts read into the envelope's
// keys.
#include "job/keys.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/hexdigit.h"
#include "parvelin/crypto.h"
#include "primitives/primitives.h"

namespace parvelin::job {

Result<Key> NewKey(RandomSource& rand) {
  auto prv = crypto::GenerateKey(rand);
  if (!prv) {
    return prv.error();
  }
  Bytes bytes = crypto::FromECDSA(&*prv);
  const SecretBuffer<> d = TakeSecret(bytes);
  // ForOverwrite only makes room, two digits per byte (32 bytes give 64); EncodeHexTo must fill it
  // before the key is returned.
  Key key{SecretBuffer<char>::ForOverwrite(2 * d.size()), crypto::EncodeHex(crypto::FromECDSAPub(&prv->PublicKey))};
  // Written straight into the secret buffer: EncodeHex would leave the private digits in an
  // ordinary string.
  EncodeHexTo(d.view(), key.PrivateKey.span());
  return key;
}

Result<void> PrintKey(const Key& key, const LineSink& out) {
  SecretBuffer<char> private_line = SecretBuffer<char>::ForOverwrite(key.PrivateKey.size() + 1);
  std::copy(key.PrivateKey.begin(), key.PrivateKey.end(), private_line.begin());
  private_line[key.PrivateKey.size()] = '\n';
  const std::string public_line = key.PublicKey + "\n";
  const std::string equals_line = std::string(kEqualsLine) + "\n";
  // The views borrow from the strings and the buffer above, which must outlive the loop.
  // FindKeyLines accepts a printout only in this order: equals signs at indexes 1, 3, 6 and 8, an
  // empty line at 4, the keys at 2 and 7.
  const std::string_view lines[] = {
      "下記秘密鍵をご自身で厳重保管ください。\n",           equals_line, private_line.text(), equals_line, "\n",
      "下記公開鍵をメールなどで相手先に送ってください。\n", equals_line, public_line,         equals_line,
  };
  for (const std::string_view line : lines) {
    if (auto r = out(line); !r) {
      return r;
    }
  }
  return {};
}

std::string Fingerprint(const ecies::PublicKey& pub) {
  primitives::Sha256 sha;
  sha.Write(crypto::Marshal(pub.Curve, pub.X, pub.Y));
  const primitives::Sha256::Digest digest = sha.Sum();
  std::string out;
  // Two bytes make four digits, so i from 0 to 14 gives eight groups, 39 characters with the seven
  // blanks.
  for (std::size_t i = 0; i < 16; i += 2) {
    if (i > 0) {
      out += ' ';
    }
    out += crypto::EncodeHex(ByteView(digest).subspan(i, 2));
  }
  return out;
}

std::string PublicKeyText(const ecies::PublicKey& pub) {
  return crypto::EncodeHex(crypto::Marshal(pub.Curve, pub.X, pub.Y));
}

Result<ecies::PublicKey> ReadPublicKey(std::string_view pub) {
  // Decoded in a copy of the text; a decoding error keeps the decoder's own
  // message.
  const ByteView text = AsBytes(pub);
  Bytes buf(text.begin(), text.end());
  // Decoding overwrites the copy from its front and returns the byte count: 130 digits become 65
  // bytes, and old text still fills the rest, hence first(*n) below.
  auto n = crypto::DecodeHexInPlace(buf);
  if (!n) {
    return n.error();
  }
  auto key = crypto::UnmarshalPubkey(ByteView(buf).first(*n));
  if (!key) {
    return key.error();
  }
  return ecies::ImportECDSAPublic(*key);
}

Result<ecies::PrivateKey> ReadPrivateKey(std::string_view prv) {
  auto key = crypto::HexToECDSA(prv);
  if (!key) {
    return key.error();
  }
  return ecies::ImportECDSA(*key);
}

}  // namespace parvelin::job

// The envelope's keys, the ECDH shared secret, the concatenation KDF and
// the symmetric steps of a message.
#include <algorithm>
#include <array>
#include <cstring>

#include "crypto/ecies/internal.h"

namespace parvelin::ecies {

// ---- keys ----

PublicKey ImportECDSAPublic(const crypto::ECDSAPublicKey& pub) {
  return PublicKey{pub.X, pub.Y, pub.Curve, ParamsFromCurve(pub.Curve)};
}

PrivateKey ImportECDSA(const crypto::ECDSAPrivateKey& prv) {
  return PrivateKey{ImportECDSAPublic(prv.PublicKey), prv.D};
}

Result<PrivateKey> GenerateKey(RandomSource& rand, const crypto::EllipticCurve* curve, const ECIESParams* params) {
  const math::Int& n = curve->Params().N;
  const std::size_t bits = n.BitLen();
  SecretBuffer<> k((bits + 7) / 8);
  for (;;) {
    if (auto read = rand.Read(k.span()); !read) {
      return read.error();
    }
    if (bits % 8 != 0) {
      k.span()[0] &= static_cast<std::uint8_t>((1u << (bits % 8)) - 1);
    }
    // Int keeps all the bytes and compares them in constant time. Whether a
    // candidate is rejected is no secret: a rejected one is never used.
    math::Int d = math::Int::FromBytes(k.view());
    if (Cmp(d, n) >= 0) {
      continue;
    }
    auto point = curve->ScalarBaseMult(k.view());
    if (!point) {
      continue;  // zero: the one candidate below n that has no point
    }
    return PrivateKey{
        PublicKey{std::move(point->X), std::move(point->Y), curve, params != nullptr ? params : ParamsFromCurve(curve)},
        std::move(d)};
  }
}

std::size_t coordinateLength(const crypto::EllipticCurve* curve) {
  return (static_cast<std::size_t>(curve->Params().BitSize) + 7) / 8;
}

std::size_t MaxSharedKeyLength(const PublicKey& pub) { return coordinateLength(pub.Curve); }

// ---- shared secret ----

Result<Bytes> PrivateKey::GenerateShared(const ecies::PublicKey& pub, std::size_t skLen, std::size_t macLen) const {
  if (PublicKey.Curve != pub.Curve) {
    return ErrInvalidCurve;
  }
  const std::size_t max = MaxSharedKeyLength(pub);
  if (skLen > max || macLen > max - skLen) {
    return ErrSharedKeyTooBig;
  }
  // libsecp256k1's constant-time ECDH underneath; D's bytes go in as they
  // are stored, so no step looks at the scalar's value.
  const auto product = pub.ScalarMult(pub.X, pub.Y, D.raw());
  if (!product) {
    return ErrSharedKeyIsPointAtInfinity;
  }
  Bytes z(skLen + macLen);
  math::ReadBits(product->X, z);  // right-aligned; leading zero bytes kept
  return z;
}

// ---- key derivation ----

void incCounter(std::span<std::uint8_t, 4> ctr) {
  for (std::size_t i = ctr.size(); i-- > 0;) {
    if (++ctr[i] != 0) {
      return;
    }
  }
}

Result<Bytes> concatKDF(primitives::Sha256& hash, ByteView z, ByteView s1, std::size_t kdLen) {
  // NIST SP 800-56A, 5.8.1 (the single-step KDF with a hash function):
  // reps = ⌈kdLen / hashLen⌉, which the 32-bit counter must be able to count.
  const std::size_t hash_len = hash.Size();
  const std::uint64_t reps = kdLen / hash_len + (kdLen % hash_len != 0 ? 1 : 0);
  if (reps > big2To32M1) {
    return ErrKeyDataTooLong;
  }
  Bytes k(kdLen);
  std::array<std::uint8_t, 4> counter{0, 0, 0, 1};
  for (std::size_t off = 0; off < kdLen; off += hash_len) {
    // K(i) = H(counter ‖ Z ‖ OtherInfo); the key data is K(1) ‖ K(2) ‖ … cut
    // to kdLen bytes.
    hash.Write(counter);
    hash.Write(z);
    hash.Write(s1);
    primitives::Sha256::Digest block = hash.Sum();
    hash.Reset();
    std::memcpy(k.data() + off, block.data(), std::min(hash_len, kdLen - off));
    Wipe(block.data(), block.size());
    incCounter(counter);
  }
  return k;
}

Result<MessageKeys> deriveKeys(const PrivateKey& prv, const PublicKey& pub, const ECIESParams& params,
                               primitives::Sha256& hash, ByteView s1) {
  auto shared = prv.GenerateShared(pub, params.KeyLen, params.KeyLen);
  if (!shared) {
    return shared.error();
  }
  const SecretBuffer<> z = TakeSecret(*shared);
  auto derived = concatKDF(hash, z.view(), s1, 2 * params.KeyLen);
  if (!derived) {
    return derived.error();
  }
  const SecretBuffer<> K = TakeSecret(*derived);
  const ByteView Ke = K.view().first(params.KeyLen);
  hash.Write(K.view().subspan(params.KeyLen));
  primitives::Sha256::Digest Km = hash.Sum();
  hash.Reset();
  MessageKeys keys{SecretBuffer<>(Ke), SecretBuffer<>(ByteView(Km))};
  Wipe(Km.data(), Km.size());
  return keys;
}

// ---- symmetric steps ----

Result<Bytes> generateIV(const ECIESParams& params, RandomSource& rand) {
  Bytes iv(params.BlockSize);
  if (auto read = rand.Read(iv); !read) {
    return read.error();
  }
  return iv;
}

Result<Bytes> symEncrypt(RandomSource& rand, const ECIESParams& params, ByteView key, ByteView m) {
  auto cipher = params.Cipher(key);
  if (!cipher) {
    return cipher.error();
  }
  auto iv = generateIV(params, rand);
  if (!iv) {
    return iv.error();
  }
  Bytes out(iv->size() + m.size());
  std::copy(iv->begin(), iv->end(), out.begin());
  cipher->Start(ByteView(*iv).first<primitives::Aes128Ctr::kBlockSize>());
  cipher->Apply(m, std::span(out).subspan(iv->size()));
  return out;
}

Result<Bytes> symDecrypt(const ECIESParams& params, ByteView key, ByteView ct) {
  if (ct.size() < params.BlockSize) {
    return ErrInvalidMessage;
  }
  auto cipher = params.Cipher(key);
  if (!cipher) {
    return cipher.error();
  }
  cipher->Start(ct.first<primitives::Aes128Ctr::kBlockSize>());
  Bytes out(ct.size() - params.BlockSize);
  cipher->Apply(ct.subspan(params.BlockSize), out);
  return out;
}

Tag messageTag(const HashFunction& hash, ByteView km, ByteView msg, ByteView shared) {
  primitives::HmacSha256 mac = hash.Hmac(km);
  mac.Write(msg);
  mac.Write(shared);
  return mac.Finish();
}

}  // namespace parvelin::ecies

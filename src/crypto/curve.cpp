// The secp256k1 curve handle over libsecp256k1.
#include <secp256k1.h>
#include <secp256k1_ecdh.h>
#include <secp256k1_preallocated.h>

#include <array>
#include <cstring>
#include <memory>

#include "base/declassify.h"
#include "base/handle.h"
#include "base/secret.h"
#include "parvelin/crypto.h"

namespace parvelin::crypto {
namespace {

constexpr std::size_t kScalarLen = 32;

math::Int Hex(std::string_view text) { return *math::Int::FromHex(text); }

// `k` as a scalar in the 32-byte form libsecp256k1 takes. Scalars of up to
// 32 bytes are copied right-aligned with no branch on their value; longer
// ones are reduced mod n first.
SecretBuffer<> LoadScalar(ByteView k, const math::Int& n) {
  SecretBuffer<> s(kScalarLen);
  if (k.empty()) {
    // zero
  } else if (k.size() <= kScalarLen) {
    std::memcpy(s.data() + (kScalarLen - k.size()), k.data(), k.size());
  } else {
    math::ReadBits(math::Mod(math::Int::FromBytes(k), n), s.span());
  }
  return s;
}

// Replaces the scalar `s` by its remainder mod n; false when that is zero.
bool ReduceScalar(SecretBuffer<>& s, const math::Int& n) {
  math::ReadBits(math::Mod(math::Int::FromBytes(s.view()), n), s.span());
  unsigned char acc = 0;
  for (const unsigned char b : s) {
    acc |= b;
  }
  return acc != 0;
}

// The coordinate length of a curve of `bits` bits.
std::size_t coordinateLength(int bits) { return (static_cast<std::size_t>(bits) + 7) / 8; }

// Writes 04 ‖ X ‖ Y into `out`, whose length is 1 + 2 × the coordinate
// length.
void putUncompressed(const math::Int& x, const math::Int& y, std::span<std::uint8_t> out) {
  const std::size_t len = (out.size() - 1) / 2;
  out[0] = 0x04;
  math::ReadBits(x, out.subspan(1, len));
  math::ReadBits(y, out.subspan(1 + len, len));
}

// libsecp256k1's ECDH hashes the product by default; we want the bare
// point, so copy both coordinates (64 bytes) to the output.
int CopyPoint(unsigned char* output, const unsigned char* x32, const unsigned char* y32, void*) {
  std::memcpy(output, x32, kScalarLen);
  std::memcpy(output + kScalarLen, y32, kScalarLen);
  return 1;
}

}  // namespace

struct EllipticCurve::Impl {
  // The context lives in memory of our own: operator new reports running
  // out of it as std::bad_alloc, where libsecp256k1's own allocation would
  // end the process. Declared after its memory, it is destroyed first.
  std::unique_ptr<unsigned char[]> ctx_memory;
  Handle<secp256k1_context, &secp256k1_context_preallocated_destroy> ctx;
  CurveParams params;

  std::optional<secp256k1_pubkey> Load(const math::Int& x, const math::Int& y) const {
    if (Cmp(x, params.P) >= 0 || Cmp(y, params.P) >= 0) {
      return std::nullopt;
    }
    std::array<unsigned char, 1 + 2 * kScalarLen> enc{};
    putUncompressed(x, y, enc);
    secp256k1_pubkey pk;
    if (secp256k1_ec_pubkey_parse(ctx.get(), &pk, enc.data(), enc.size()) == 0) {
      return std::nullopt;
    }
    return pk;
  }

  Point Store(const secp256k1_pubkey& pk) const {
    std::array<unsigned char, 1 + 2 * kScalarLen> enc{};
    std::size_t len = enc.size();
    secp256k1_ec_pubkey_serialize(ctx.get(), enc.data(), &len, &pk, SECP256K1_EC_UNCOMPRESSED);
    return {math::Int::FromBytes(std::span(enc).subspan(1, kScalarLen)),
            math::Int::FromBytes(std::span(enc).subspan(1 + kScalarLen, kScalarLen))};
  }
};

EllipticCurve::EllipticCurve() : impl_(std::make_unique<Impl>()) {
  // new[] aligns for any object, as the context needs.
  impl_->ctx_memory = std::make_unique<unsigned char[]>(secp256k1_context_preallocated_size(SECP256K1_CONTEXT_NONE));
  impl_->ctx.reset(secp256k1_context_preallocated_create(impl_->ctx_memory.get(), SECP256K1_CONTEXT_NONE));
  if (impl_->ctx == nullptr) {
    std::abort();
  }
  // Blinding of the base-point multiplication: a defence against side
  // channels, not needed for correctness, so a failing source only skips it.
  SecretBuffer<> seed(32);
  if (SystemRandom().Read(seed.span()) && secp256k1_context_randomize(impl_->ctx.get(), seed.data()) == 0) {
    std::abort();  // fails only on the static context, which this is not
  }

  CurveParams& p = impl_->params;
  p.P = Hex("fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f");
  p.N = Hex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  p.B = Hex("07");
  p.Gx = Hex("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  p.Gy = Hex("483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
  p.BitSize = 256;
  p.Name = "secp256k1";
}

EllipticCurve::~EllipticCurve() = default;

const CurveParams& EllipticCurve::Params() const { return impl_->params; }

bool EllipticCurve::IsOnCurve(const math::Int& x, const math::Int& y) const { return impl_->Load(x, y).has_value(); }

std::optional<Point> EllipticCurve::Add(const math::Int& x1, const math::Int& y1, const math::Int& x2,
                                        const math::Int& y2) const {
  const auto a = impl_->Load(x1, y1);
  const auto b = impl_->Load(x2, y2);
  if (!a || !b) {
    return std::nullopt;
  }
  const secp256k1_pubkey* ins[] = {&*a, &*b};
  secp256k1_pubkey sum;
  if (secp256k1_ec_pubkey_combine(impl_->ctx.get(), &sum, ins, 2) == 0) {
    return std::nullopt;  // the sum is the point at infinity
  }
  return impl_->Store(sum);
}

std::optional<Point> EllipticCurve::Double(const math::Int& x, const math::Int& y) const { return Add(x, y, x, y); }

std::optional<Point> EllipticCurve::ScalarBaseMult(ByteView k) const {
  SecretBuffer<> s = LoadScalar(k, impl_->params.N);
  secp256k1_pubkey pk;
  if (Declassified(secp256k1_ec_pubkey_create(impl_->ctx.get(), &pk, s.data())) == 0) {
    // Zero or not below n: retry with the remainder, if any.
    if (!ReduceScalar(s, impl_->params.N) || secp256k1_ec_pubkey_create(impl_->ctx.get(), &pk, s.data()) == 0) {
      return std::nullopt;
    }
  }
  Declassify(&pk, sizeof pk);  // k·G is public
  return impl_->Store(pk);
}

std::optional<Point> EllipticCurve::ScalarMult(const math::Int& x, const math::Int& y, ByteView k) const {
  const auto pk = impl_->Load(x, y);
  if (!pk) {
    return std::nullopt;
  }
  SecretBuffer<> s = LoadScalar(k, impl_->params.N);
  SecretBuffer<> xy(2 * kScalarLen);
  int ok = Declassified(secp256k1_ecdh(impl_->ctx.get(), xy.data(), &*pk, s.data(), CopyPoint, nullptr));
  if (ok == 0) {
    ok = ReduceScalar(s, impl_->params.N)
             ? secp256k1_ecdh(impl_->ctx.get(), xy.data(), &*pk, s.data(), CopyPoint, nullptr)
             : 0;
  }
  std::optional<Point> out;
  if (ok != 0) {
    out = Point{math::Int::FromBytes(xy.view().first(kScalarLen)), math::Int::FromBytes(xy.view().subspan(kScalarLen))};
  }
  return out;
}

const EllipticCurve* S256() {
  static const EllipticCurve curve;
  return &curve;
}

Bytes Marshal(const EllipticCurve* curve, const math::Int& x, const math::Int& y) {
  Bytes out(1 + 2 * coordinateLength(curve->Params().BitSize));
  putUncompressed(x, y, out);
  return out;
}

std::optional<Point> Unmarshal(const EllipticCurve* curve, ByteView b) {
  const std::size_t len = coordinateLength(curve->Params().BitSize);
  if (b.size() != 1 + 2 * len || b[0] != 0x04) {
    return std::nullopt;
  }
  Point p{math::Int::FromBytes(b.subspan(1, len)), math::Int::FromBytes(b.subspan(1 + len, len))};
  // IsOnCurve makes the tests X < p and Y < p first.
  if (!curve->IsOnCurve(p.X, p.Y)) {
    return std::nullopt;
  }
  return p;
}

}  // namespace parvelin::crypto

// Remainder and addition of big unsigned integers through OpenSSL's BIGNUM.
#include <openssl/bn.h>

#include <cstdlib>
#include <memory>

#include "base/handle.h"
#include "base/memory.h"
#include "base/openssl.h"
#include "base/secret.h"
#include "parvelin/big.h"

namespace parvelin::math {
namespace {

using Bignum = Handle<BIGNUM, &BN_clear_free>;
using BignumCtx = Handle<BN_CTX, &BN_CTX_free>;

// BIGNUM calls fail for want of memory, reported as operator new reports
// it, or for a caller's bug (a division by zero), which ends the process.
template <class T>
T* Check(T* p) {
  if (p == nullptr) {
    ThrowOutOfMemory();
  }
  return p;
}

Bignum ToBignum(const Int& v) {
  const ByteView raw = v.raw();
  Bignum bn(Check(BN_bin2bn(raw.data(), static_cast<int>(raw.size()), nullptr)));
  BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
  return bn;
}

Int FromBignum(const BIGNUM* bn) {
  SecretBuffer<> out = SecretBuffer<>::ForOverwrite(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  return Int::FromBytes(out.view());
}

}  // namespace

Int Mod(const Int& a, const Int& m) {
  const BignumCtx ctx(Check(BN_CTX_secure_new_ex(openssl::Context())));
  const Bignum x = ToBignum(a);
  const Bignum y = ToBignum(m);
  if (BN_is_zero(y.get())) {
    std::abort();  // division by zero: a caller bug
  }
  const Bignum r(Check(BN_new()));
  if (!BN_mod(r.get(), x.get(), y.get(), ctx.get())) {
    ThrowOutOfMemory();
  }
  return FromBignum(r.get());
}

Int Add(const Int& a, const Int& b) {
  openssl::Context();  // before any other OpenSSL call
  const Bignum x = ToBignum(a);
  const Bignum y = ToBignum(b);
  const Bignum r(Check(BN_new()));
  if (!BN_add(r.get(), x.get(), y.get())) {
    ThrowOutOfMemory();
  }
  return FromBignum(r.get());
}

}  // namespace parvelin::math

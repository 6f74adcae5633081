// Remainder and addition of big unsigned integers through OpenSSL's BIGNUM.
#include <openssl/bn.h>

#include <cstdlib>
#include <memory>

#include "base/handle.h"
#include "base/wipe.h"
#include "parvelin/big.h"

namespace parvelin::math {
namespace {

using Bignum = Handle<BIGNUM, &BN_clear_free>;
using BignumCtx = Handle<BN_CTX, &BN_CTX_free>;

Bignum ToBignum(const Int& v) {
  const ByteView raw = v.raw();
  Bignum bn(BN_bin2bn(raw.data(), static_cast<int>(raw.size()), nullptr));
  if (!bn) {
    std::abort();  // allocation failure
  }
  BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
  return bn;
}

Int FromBignum(const BIGNUM* bn) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  Int v = Int::FromBytes(out);
  Wipe(out.data(), out.size());
  return v;
}

}  // namespace

Int Mod(const Int& a, const Int& m) {
  const BignumCtx ctx(BN_CTX_secure_new());
  const Bignum x = ToBignum(a);
  const Bignum y = ToBignum(m);
  const Bignum r(BN_new());
  if (!ctx || !r || !BN_mod(r.get(), x.get(), y.get(), ctx.get())) {
    std::abort();  // allocation failure or division by zero: a caller bug
  }
  return FromBignum(r.get());
}

Int Add(const Int& a, const Int& b) {
  const Bignum x = ToBignum(a);
  const Bignum y = ToBignum(b);
  const Bignum r(BN_new());
  if (!r || !BN_add(r.get(), x.get(), y.get())) {
    std::abort();
  }
  return FromBignum(r.get());
}

}  // namespace parvelin::math

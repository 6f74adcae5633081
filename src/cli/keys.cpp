// Key generation for the printout, and the ECIES calls on key texts.
#include "base/wipe.h"
#include "cli/cli.h"
#include "parvelin/crypto.h"

namespace parvelin::cli {

Result<Key> NewKey(RandomSource& rand) {
  auto prv = crypto::GenerateKey(rand);
  if (!prv) {
    return prv.error();
  }
  Bytes d = crypto::FromECDSA(&*prv);
  Key key{crypto::EncodeHex(d), crypto::EncodeHex(crypto::FromECDSAPub(&prv->PublicKey))};
  Wipe(d.data(), d.size());
  return key;
}

Result<Bytes> ECIESencrypt(std::string_view, ByteView, RandomSource&) {
  return Error("not yet implemented");
}

Result<Bytes> ECIESdecrypt(std::string_view, ByteView) { return Error("not yet implemented"); }

}  // namespace parvelin::cli

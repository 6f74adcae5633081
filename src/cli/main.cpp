// parvelin: send files privately between holders of secp256k1 key pairs.
#include "cli/cli.h"
#include "platform/platform.h"
#include "platform/process.h"

#if defined(_WIN32)
// Windows hands the arguments over as UTF-16; the tool reads UTF-8.
int wmain(int argc, wchar_t** argv) {
  if (auto r = parvelin::platform::SetUpProcess(); !r) {
    parvelin::platform::WriteStderr(r.error().text() + "\n");
    return 1;
  }
  parvelin::platform::Utf8Arguments args(argc, argv);
  return parvelin::cli::Run(args.argc(), args.argv(), parvelin::cli::SystemConsole(), parvelin::SystemRandom());
}
#else
int main(int argc, char** argv) {
  if (auto r = parvelin::platform::SetUpProcess(); !r) {
    parvelin::platform::WriteStderr(r.error().text() + "\n");
    return 1;
  }
  return parvelin::cli::Run(argc, argv, parvelin::cli::SystemConsole(), parvelin::SystemRandom());
}
#endif

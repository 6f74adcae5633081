// parvelin: send files privately between holders of secp256k1 key pairs.
#include "cli/cli.h"

int main(int argc, char** argv) {
  return parvelin::cli::Run(argc, argv, parvelin::cli::SystemConsole(), parvelin::SystemRandom());
}

// The tool's usage text, as -h and a wrong command line print it: written
// out here, so that a change to an option shows in every test that reads it.
#pragma once

#include <string>
#include <string_view>

namespace parvelin::testing {

// The usage for the program name `program` (argv[0] as the tool received it).
inline std::string UsageText(std::string_view program) {
  return "Usage of " + std::string(program) +
         ":\n"
         "  -dec string\n    \tファイルを復号する。\n"
         "  -enc string\n    \tファイルを暗号化する。\n"
         "  -fingerprint\n    \t鍵の指紋を表示する。\n"
         "  -key string\n    \t公開鍵秘密鍵/秘密鍵\n"
         "  -keyfile string\n    \t鍵ファイル\n"
         "  -keyout string\n    \t鍵を書き出すファイル\n"
         "  -name string\n    \t記録するファイル名\n"
         "  -o string\n    \t出力ファイル\n"
         "  -passphrase\n    \t鍵をパスフレーズで保護する。\n"
         "  -progress\n    \t進行状況を表示する。\n"
         "  -version\n    \tバージョンを表示する。\n";
}

}  // namespace parvelin::testing

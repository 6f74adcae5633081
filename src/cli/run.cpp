// The entry point's work: the option table, parsing, and the job dispatch.
#include <array>
#include <vector>

#include "base/wipe.h"
#include "cli/cli.h"
#include "cli/flags.h"
#include "platform/platform.h"

namespace parvelin::cli {
namespace {

class ProcessConsole final : public Console {
 public:
  void Out(std::string_view text) override { platform::WriteStdout(text); }
  void Err(std::string_view text) override { platform::WriteStderr(text); }
};

constexpr std::string_view kEqualsLine = "====================================\n";

void PrintKey(Console& console, const Key& key) {
  console.Out("下記秘密鍵をご自身で厳重保管ください。\n");
  console.Out(kEqualsLine);
  console.Out(key.PrivateKey + "\n");
  console.Out(kEqualsLine);
  console.Out("\n");
  console.Out("下記公開鍵をメールなどで相手先に送ってください。\n");
  console.Out(kEqualsLine);
  console.Out(key.PublicKey + "\n");
  console.Out(kEqualsLine);
}

// Overwrites every value given for the option where it stands on the
// command line, so that no key text shows in the process list while the job
// runs.
void HideValues(char** argv, const Flag& flag) {
  for (const Flag::Place& place : flag.places) {
    platform::HideArgument(argv, static_cast<int>(place.arg + 1), place.offset);
  }
}

// A failed job's one line goes to standard output, unless that is where the
// job's own output goes: the data stream then carries only data.
int Report(Console& console, const Result<void>& r, bool output_is_stdout = false) {
  if (r) {
    return 0;
  }
  if (output_is_stdout) {
    console.Err(r.error().text() + "\n");
  } else {
    console.Out(r.error().text() + "\n");
  }
  return 1;
}

}  // namespace

Console& SystemConsole() {
  static ProcessConsole console;
  return console;
}

int Run(int argc, char** argv, Console& console, RandomSource& rand) {
  std::array<Flag, 4> flags = {{
      {"enc", "ファイルを暗号化する。"},
      {"dec", "ファイルを復号する。"},
      {"key", "公開鍵秘密鍵/秘密鍵"},
      {"o", "出力ファイル"},
  }};
  Flag& enc = flags[0];
  Flag& dec = flags[1];
  Flag& key = flags[2];
  Flag& out = flags[3];

  const std::string_view program = argc > 0 ? argv[0] : "";
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  const ParseResult parsed = ParseFlags(args, flags);
  switch (parsed.status) {
    case ParseStatus::kOk:
      break;
    case ParseStatus::kHelp:
      console.Err(FlagUsage(program, flags));
      return 0;
    case ParseStatus::kError:
      console.Err(parsed.error + "\n");
      console.Err(FlagUsage(program, flags));
      return 2;
  }
  HideValues(argv, key);

  int status = 0;
  const bool output_is_stdout = platform::NamesStandardOutput(out.value);
  if (!enc.value.empty()) {
    status = Report(console, Enc(enc.value, out.value, key.value, rand), output_is_stdout);
  } else if (!dec.value.empty()) {
    status = Report(console, Dec(dec.value, out.value, key.value), output_is_stdout);
  } else {
    auto k = NewKey(rand);
    if (k) {
      PrintKey(console, *k);
      Wipe(k->PrivateKey.data(), k->PrivateKey.size());
    } else {
      status = Report(console, k.error());
    }
  }
  Wipe(key.value.data(), key.value.size());
  return status;
}

}  // namespace parvelin::cli

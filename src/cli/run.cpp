// The entry point's work: the option table, parsing, and the job dispatch.
#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <vector>

#include "base/secret.h"
#include "cli/cli.h"
#include "cli/flags.h"
#include "cli/keyfile.h"
#include "job/keys.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace parvelin::cli {
namespace {

class ProcessConsole final : public Console {
 public:
  Result<void> Out(std::string_view text) override { return platform::WriteStdout(text); }
  void Err(std::string_view text) override { platform::WriteStderr(text); }
};

// Overwrites every value given for the option where it stands on the
// command line, so that no key text shows in the process list while the job
// runs.
void HideValues(char** argv, const Flag& flag) {
  for (const Flag::Place& place : flag.places) {
    platform::HideArgument(argv, static_cast<int>(place.arg + 1), place.offset);
  }
}

// Every failed job's line (text and line feed) is printed here: on standard
// output, unless that is where the job's own output goes, so that the data
// stream carries only data. Returns the exit status.
constexpr bool kNotStandardOutput = false;  // the job writes no output of its own there

int Report(Console& console, std::string_view line, bool output_is_stdout) {
  if (output_is_stdout) {
    console.Err(line);
  } else {
    (void)console.Out(line);
  }
  return 1;
}

int Report(Console& console, const Result<void>& r, bool output_is_stdout) {
  if (r) {
    return 0;
  }
  return Report(console, r.error().text() + "\n", output_is_stdout);
}

// The key text for a job: -key's value, or the key that -keyfile's file
// holds, read into `held`; `file` is then which file that was.
Result<std::string_view> JobKey(const Flag& key, const Flag& keyfile, job::KeyRole role, SecretBuffer<char>& held,
                                platform::FileId& file) {
  if (keyfile.value.empty()) {
    return key.value.text();
  }
  if (auto r = ReadKeyFile(keyfile.value.text(), role, held, &file); !r) {
    return r.error();
  }
  return held.text();
}

// `output_is_stdout` is set as soon as the job's output is known to be
// standard output itself, for the error that ends the job.
int RunJob(int argc, char** argv, Console& console, RandomSource& rand, bool& output_is_stdout) {
  std::array<Flag, 5> flags = {{
      {"enc", "ファイルを暗号化する。"},
      {"dec", "ファイルを復号する。"},
      {"key", "公開鍵秘密鍵/秘密鍵"},
      {"keyfile", "鍵ファイル"},
      {"o", "出力ファイル"},
  }};
  Flag& enc = flags[0];
  Flag& dec = flags[1];
  Flag& key = flags[2];
  Flag& keyfile = flags[3];
  Flag& out = flags[4];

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
  // Before the process opens a file of its own: a descriptor the command
  // line names is the caller's only if it is open now.
  const std::string_view named[] = {enc.value.text(), dec.value.text(), keyfile.value.text(), out.value.text()};
  platform::NoteNamedDescriptors(named);

  // Key generation reads neither -key nor -keyfile, so only a job can find
  // them in conflict.
  const bool job = !enc.value.empty() || !dec.value.empty();
  if (job && !key.value.empty() && !keyfile.value.empty()) {
    console.Err("flag conflict: -key and -keyfile\n");
    console.Err(FlagUsage(program, flags));
    return 2;
  }

  SecretBuffer<char> file_key;
  platform::FileId key_file;
  // -o is looked at once, here: whether it is standard output decides where
  // a failure is told.
  std::optional<platform::OutputPath> target;
  if (job && !out.value.empty()) {
    target.emplace(platform::OutputPath::Look(out.value.text()));
    output_is_stdout = target->IsStandardOutput();
  }
  if (!enc.value.empty()) {
    auto pub = JobKey(key, keyfile, job::KeyRole::kPublic, file_key, key_file);
    return Report(console, pub ? Enc(enc.value.text(), std::move(target), *pub, rand) : Result<void>(pub.error()),
                  output_is_stdout);
  }
  if (!dec.value.empty()) {
    auto prv = JobKey(key, keyfile, job::KeyRole::kPrivate, file_key, key_file);
    return Report(console, prv ? Dec(dec.value.text(), std::move(target), *prv, key_file) : Result<void>(prv.error()),
                  output_is_stdout);
  }
  auto k = job::NewKey(rand);
  if (!k) {
    return Report(console, k.error(), kNotStandardOutput);
  }
  if (auto printed = job::PrintKey(*k, [&console](std::string_view line) { return console.Out(line); }); !printed) {
    // Nobody will see the key: that is a failure, told where it can be seen.
    console.Err(printed.error().text() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace

Console& SystemConsole() {
  static ProcessConsole console;
  return console;
}

int Run(int argc, char** argv, Console& console, RandomSource& rand) {
  // Running out of memory unwinds to here; every output on the way was
  // dropped, and so discarded, and every key wiped.
  bool output_is_stdout = false;
  try {
    return RunJob(argc, argv, console, rand, output_is_stdout);
  } catch (const std::bad_alloc&) {
    return ReportOutOfMemory(console, output_is_stdout);
  }
}

int ReportOutOfMemory(Console& console, bool output_is_stdout) {
  try {
    return Report(console, kOutOfMemoryLine, output_is_stdout);
  } catch (const std::bad_alloc&) {
    return 1;  // the console's error could not be made: nothing to add
  }
}

}  // namespace parvelin::cli

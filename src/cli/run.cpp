// The entry point's work: the option table, parsing, and the job dispatch.
#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/secret.h"
#include "cli/cli.h"
#include "cli/flags.h"
#include "cli/keyfile.h"
#include "cli/progress.h"
#include "job/job.h"
#include "job/keys.h"
#include "platform/newfile.h"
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

// -name's values: a file name alone, which no system takes for a path or
// for a step out of the folder.
const char* CheckFileName(std::string_view name) {
  const bool drive =
      name.size() >= 2 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':';
  if (name.find_first_of("/\\") != std::string_view::npos || drive || name == "." || name == "..") {
    return "not a file name";
  }
  return nullptr;
}

int UsageError(Console& console, std::string_view program, std::span<const Flag> flags, std::string_view line) {
  console.Err(std::string(line) + "\n");
  console.Err(FlagUsage(program, flags));
  return 2;
}

// Text for standard output that nobody will see if it cannot be written
// whole: that is a failure, told where it can be seen.
int PrintOrFail(Console& console, std::string_view text) {
  if (auto printed = console.Out(text); !printed) {
    console.Err(printed.error().text() + "\n");
    return 1;
  }
  return 0;
}

// Key generation: the printout on standard output, or in a new file.
int MakeKey(Console& console, RandomSource& rand, std::string_view keyout) {
  auto k = job::NewKey(rand);
  if (!k) {
    return Report(console, k.error(), kNotStandardOutput);
  }
  if (!keyout.empty()) {
    SecretBuffer<char> printout;
    (void)job::PrintKey(*k, [&printout](std::string_view line) {
      const std::size_t at = printout.size();
      printout.resize(at + line.size());  // a copy that moves is wiped
      std::copy(line.begin(), line.end(), printout.begin() + static_cast<std::ptrdiff_t>(at));
      return Result<void>();
    });
    return Report(console, platform::WriteNewFile(keyout, AsBytes(printout.text())), kNotStandardOutput);
  }
  if (auto printed = job::PrintKey(*k, [&console](std::string_view line) { return console.Out(line); }); !printed) {
    // Nobody will see the key: that is a failure, told where it can be seen.
    console.Err(printed.error().text() + "\n");
    return 1;
  }
  return 0;
}

// `output_is_stdout` is set as soon as the job's output is known to be
// standard output itself, for the error that ends the job.
int RunJob(int argc, char** argv, Console& console, RandomSource& rand, bool& output_is_stdout) {
  std::array<Flag, 10> flags = {{
      {"enc", "ファイルを暗号化する。"},
      {"dec", "ファイルを復号する。"},
      {"key", "公開鍵秘密鍵/秘密鍵"},
      {"keyfile", "鍵ファイル"},
      {"o", "出力ファイル"},
      Flag::Switch("fingerprint", "鍵の指紋を表示する。"),
      {"keyout", "鍵を書き出すファイル"},
      {"name", "記録するファイル名", CheckFileName},
      Flag::Switch("progress", "進行状況を表示する。"),
      Flag::Switch("version", "バージョンを表示する。"),
  }};
  Flag& enc = flags[0];
  Flag& dec = flags[1];
  Flag& key = flags[2];
  Flag& keyfile = flags[3];
  Flag& out = flags[4];
  const Flag& fingerprint = flags[5];
  const Flag& keyout = flags[6];
  const Flag& name = flags[7];
  const Flag& progress = flags[8];
  const Flag& version = flags[9];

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
      return UsageError(console, program, flags, parsed.error);
  }
  HideValues(argv, key);
  if (version.on) {
    return PrintOrFail(console, "parvelin " + std::string(job::kVersion) + "\n");
  }
  // Before the process opens a file of its own: a descriptor the command
  // line names is the caller's only if it is open now.
  const std::string_view named[] = {enc.value.text(), dec.value.text(), keyfile.value.text(), out.value.text()};
  platform::NoteNamedDescriptors(named);

  // Key generation reads neither -key nor -keyfile, so only a job can find
  // them in conflict.
  const bool job = !enc.value.empty() || !dec.value.empty() || fingerprint.on;
  if (job && !key.value.empty() && !keyfile.value.empty()) {
    return UsageError(console, program, flags, "flag conflict: -key and -keyfile");
  }
  if (fingerprint.on) {
    if (!enc.value.empty()) {
      return UsageError(console, program, flags, "flag conflict: -fingerprint and -enc");
    }
    if (!dec.value.empty()) {
      return UsageError(console, program, flags, "flag conflict: -fingerprint and -dec");
    }
    if (key.value.empty() && keyfile.value.empty()) {
      return UsageError(console, program, flags, "flag conflict: -fingerprint needs -key or -keyfile");
    }
  }
  if (!keyout.value.empty()) {
    for (const Flag* other : std::array<const Flag*, 3>{&enc, &dec, &fingerprint}) {
      if (!other->value.empty() || other->on) {
        return UsageError(console, program, flags, "flag conflict: -keyout and -" + std::string(other->name));
      }
    }
  }
  // The decrypt job runs only without -enc; the record it reads names itself.
  if (!name.value.empty() && enc.value.empty() && !dec.value.empty()) {
    return UsageError(console, program, flags, "flag conflict: -name and -dec");
  }

  if (fingerprint.on) {
    auto lines = FingerprintLines(key.value.text(), keyfile.value.text());
    if (!lines) {
      return Report(console, lines.error(), kNotStandardOutput);
    }
    return PrintOrFail(console, *lines);
  }
  if (!job) {
    return MakeKey(console, rand, keyout.value.text());
  }

  SecretBuffer<char> file_key;
  platform::FileId key_file;
  // -o is looked at once, here: whether it is standard output decides where
  // a failure is told.
  std::optional<platform::OutputPath> target;
  if (!out.value.empty()) {
    target.emplace(platform::OutputPath::Look(out.value.text()));
    output_is_stdout = target->IsStandardOutput();
  }
  const std::string_view input = !enc.value.empty() ? enc.value.text() : dec.value.text();
  std::optional<Progress> shown;
  StreamOptions options;
  if (progress.on && Progress::Wanted(input, out.value.text())) {
    options.progress = &shown.emplace(output_is_stdout ? Progress::kOutputIsStdout : Progress::kOutputElsewhere);
  }
  Result<void> done;
  if (!enc.value.empty()) {
    auto pub = JobKey(key, keyfile, job::KeyRole::kPublic, file_key, key_file);
    done = pub ? Enc(input, std::move(target), *pub, rand, name.value.text(), options) : Result<void>(pub.error());
  } else {
    auto prv = JobKey(key, keyfile, job::KeyRole::kPrivate, file_key, key_file);
    done = prv ? Dec(input, std::move(target), *prv, key_file, options) : Result<void>(prv.error());
  }
  shown.reset();  // the line goes before anything else is written
  return Report(console, done, output_is_stdout);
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

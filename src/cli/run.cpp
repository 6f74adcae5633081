// The entry point's work: the command line parsed, and the job it picks run.
#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/secret.h"
#include "cli/cli.h"
#include "cli/command.h"
#include "cli/flags.h"
#include "cli/keyfile.h"
#include "cli/passphrase.h"
#include "cli/progress.h"
#include "job/job.h"
#include "job/keys.h"
#include "job/protected.h"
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
// holds, read into `held`; `file` is then which file that was. For the
// private key, a protected key file goes into `sealed` instead, for its
// passphrase to be asked for once the input is open.
Result<std::string_view> JobKey(const Command& c, job::KeyRole role, SecretBuffer<char>& held, platform::FileId& file,
                                std::optional<job::ProtectedKeyFile>& sealed) {
  if (c.keyfile.empty()) {
    return c.key;
  }
  if (auto r = ReadKeyFile(c.keyfile, role, held, file, sealed); !r) {
    return r.error();
  }
  return held.text();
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

// Key generation: the printout on standard output.
int MakeKey(Console& console, RandomSource& rand) {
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

int ShowFingerprint(Console& console, const Command& c) {
  auto lines = FingerprintLines(c.key, c.keyfile);
  if (!lines) {
    return Report(console, lines.error(), kNotStandardOutput);
  }
  return PrintOrFail(console, *lines);
}

// Encryption and decryption: a file through the job engine.
int RunFileJob(Console& console, RandomSource& rand, const Command& c, bool& output_is_stdout) {
  SecretBuffer<char> file_key;
  platform::FileId key_file;
  // -o is looked at once, here: whether it is standard output decides where
  // a failure is told.
  std::optional<platform::OutputPath> target;
  if (!c.output.empty()) {
    target.emplace(platform::OutputPath::Look(c.output));
    output_is_stdout = target->IsStandardOutput();
  }
  std::optional<Progress> shown;
  StreamOptions options;
  // Not while a passphrase is typed: the line would draw over its prompt.
  const auto show_progress = [&] {
    if (c.progress && Progress::Wanted(c.input, c.output)) {
      options.progress = &shown.emplace(output_is_stdout ? Progress::kOutputIsStdout : Progress::kOutputElsewhere);
    }
  };
  std::optional<job::ProtectedKeyFile> sealed;
  primitives::SecureBuffer unsealed;
  Result<void> done;
  if (c.job == Command::Job::kEncrypt) {
    auto pub = JobKey(c, job::KeyRole::kPublic, file_key, key_file, sealed);
    show_progress();
    done = pub ? Enc(c.input, std::move(target), *pub, rand, c.name, options) : Result<void>(pub.error());
  } else if (auto prv = JobKey(c, job::KeyRole::kPrivate, file_key, key_file, sealed); !prv) {
    done = prv.error();
  } else if (!sealed) {
    show_progress();
    done = Dec(c.input, std::move(target), *prv, key_file, options);
  } else {
    // The passphrase once the input is open, so that a missing input is
    // told before anything is asked; the terminal is put back before the
    // job goes on.
    const LateKey unseal = [&]() -> Result<std::string_view> {
      {
        auto terminal = OpenTerminal("keyfile", c.keyfile);
        if (!terminal) {
          return terminal.error();
        }
        auto opened = UnsealAsking(*terminal, c.keyfile, *sealed);
        if (!opened) {
          return opened.error();
        }
        unsealed = std::move(*opened);
      }
      show_progress();
      return unsealed.text();
    };
    done = Dec(c.input, std::move(target), unseal, key_file, options);
  }
  shown.reset();  // the line goes before anything else is written
  return Report(console, done, output_is_stdout);
}

// Runs a parsed command. `output_is_stdout` is set as soon as the job's
// output is known to be standard output itself, for the error that ends
// the job.
int Dispatch(Console& console, RandomSource& rand, const Command& c, bool& output_is_stdout) {
  // Before the process opens a file of its own: a descriptor the command
  // line names is the caller's only if it is open now.
  platform::NoteNamedDescriptors(c.named_paths);
  switch (c.job) {
    case Command::Job::kVersion:
      return PrintOrFail(console, "parvelin " + std::string(job::kVersion) + "\n");
    case Command::Job::kFingerprint:
      return ShowFingerprint(console, c);
    case Command::Job::kMakeKey:
      if (c.keyout.empty()) {
        return MakeKey(console, rand);
      }
      [[fallthrough]];
    case Command::Job::kRewriteKey:
      return Report(console, KeyOut(c.key, c.keyfile, c.keyout, c.passphrase, rand), kNotStandardOutput);
    case Command::Job::kEncrypt:
    case Command::Job::kDecrypt:
      return RunFileJob(console, rand, c, output_is_stdout);
  }
  return 1;  // not reached: every job has its case
}

int RunJob(int argc, char** argv, Console& console, RandomSource& rand, bool& output_is_stdout) {
  const std::string_view program = argc > 0 ? argv[0] : "";
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  CommandFlags flags;
  const ParsedCommand parsed = ParseCommand(program, args, flags);
  HideValues(argv, flags.key);
  if (!parsed.command) {
    if (!parsed.error.empty()) {
      console.Err(parsed.error + "\n");
    }
    console.Err(parsed.usage);
    return parsed.status;
  }
  return Dispatch(console, rand, *parsed.command, output_is_stdout);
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

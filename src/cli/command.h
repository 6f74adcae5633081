// The tool's command line: its options as named members, the conflicts
// between them as one table, and the command a parsed line asks for.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/flags.h"

namespace parvelin::cli {

// -name's values: a file name alone, which no system takes for a path or
// for a step out of the folder, of at most 255 bytes.
const char* CheckFileName(std::string_view name);
// -keyout's values: a path, which the empty one is not.
const char* CheckKeyOut(std::string_view path);

// The options. A new option is one member here.
struct CommandFlags {
  FlagList list;  // every option below joins it as it is made
  Flag enc{list, "enc", "ファイルを暗号化する。"};
  Flag dec{list, "dec", "ファイルを復号する。"};
  Flag key{list, "key", "公開鍵秘密鍵/秘密鍵"};
  Flag keyfile{list, "keyfile", "鍵ファイル"};
  Flag o{list, "o", "出力ファイル"};
  Flag fingerprint{list, Flag::kSwitch, "fingerprint", "鍵の指紋を表示する。"};
  Flag keyout{list, "keyout", "鍵を書き出すファイル", CheckKeyOut};
  Flag name{list, "name", "記録するファイル名", CheckFileName};
  Flag passphrase{list, Flag::kSwitch, "passphrase", "鍵をパスフレーズで保護する。"};
  Flag progress{list, Flag::kSwitch, "progress", "進行状況を表示する。"};
  Flag version{list, Flag::kSwitch, "version", "バージョンを表示する。"};
};

// What a command line asks for. The texts are views into the CommandFlags
// it was parsed into, which must outlive it.
struct Command {
  enum class Job {
    kVersion,      // -version: print the version, whatever else was given
    kFingerprint,  // -fingerprint: show the key's fingerprint
    kEncrypt,      // -enc (which wins over -dec)
    kDecrypt,      // -dec
    kRewriteKey,   // -keyout with -key or -keyfile: that key pair, into -keyout's file
    kMakeKey,      // none of these: a new key pair, printed or in -keyout's file
  };
  Job job = Job::kMakeKey;
  std::string_view input;    // the file -enc or -dec names
  std::string_view key;      // -key's text
  std::string_view keyfile;  // -keyfile's path
  std::string_view output;   // -o's path
  std::string_view name;     // -name: the name to record instead of the input's
  std::string_view keyout;   // -keyout's path
  bool passphrase = false;   // -passphrase: -keyout's file protected under a passphrase
  bool progress = false;
  // Every path given that may name one of the caller's descriptors (for
  // platform::NoteNamedDescriptors): -enc, -dec, -keyfile and -o.
  std::array<std::string_view, 4> named_paths;
};

// A parse's outcome: the command to run, or, when there is none, what to
// print on standard error and the exit status (0 for help, 2 for an error).
struct ParsedCommand {
  std::optional<Command> command;
  std::string error;  // a usage error's line, without its line feed; empty for help
  std::string usage;  // FlagUsage's text
  int status = 0;
};

// Parses `args` (the arguments after the program name, whose name the
// usage shows as `program`) into `flags`, then picks the job. The first
// that applies decides: help (-h, -help) and parse errors, the value
// errors among them (ParseFlags); -version; the conflicts between the
// options, in the order of their table; then the job.
ParsedCommand ParseCommand(std::string_view program, std::span<const std::string_view> args, CommandFlags& flags);

}  // namespace parvelin::cli

// The tool's command line: the conflicts between its options, and the job
// a parsed line picks.
#include "cli/command.h"

#include <utility>

namespace parvelin::cli {
namespace {

using Flags = const CommandFlags&;

// Key generation reads neither -key nor -keyfile: only a job that reads a
// key can find them in conflict. With -keyout, either one is the key that
// goes into the file.
bool ReadsAKey(Flags f) { return f.enc.given() || f.dec.given() || f.fingerprint.given() || f.keyout.given(); }

// Options that may not go together: when `holds`, the line is refused with
// `message`, before anything is read or written.
struct Conflict {
  bool (*holds)(Flags f);
  std::string_view message;
};

// Checked in this order; the first that holds is the error. A new conflict
// is one row.
constexpr Conflict kConflicts[] = {
    {[](Flags f) { return ReadsAKey(f) && f.key.given() && f.keyfile.given(); }, "flag conflict: -key and -keyfile"},
    {[](Flags f) { return f.fingerprint.given() && f.enc.given(); }, "flag conflict: -fingerprint and -enc"},
    {[](Flags f) { return f.fingerprint.given() && f.dec.given(); }, "flag conflict: -fingerprint and -dec"},
    {[](Flags f) { return f.fingerprint.given() && !f.key.given() && !f.keyfile.given(); },
     "flag conflict: -fingerprint needs -key or -keyfile"},
    {[](Flags f) { return f.keyout.given() && f.enc.given(); }, "flag conflict: -keyout and -enc"},
    {[](Flags f) { return f.keyout.given() && f.dec.given(); }, "flag conflict: -keyout and -dec"},
    {[](Flags f) { return f.keyout.given() && f.fingerprint.given(); }, "flag conflict: -keyout and -fingerprint"},
    // The decrypt job runs only without -enc; the record it reads names itself.
    {[](Flags f) { return f.name.given() && f.dec.given() && !f.enc.given(); }, "flag conflict: -name and -dec"},
    // Only a file made here is protected: a key read is used, never stored.
    {[](Flags f) { return f.passphrase.given() && !f.keyout.given(); }, "flag conflict: -passphrase without -keyout"},
};

Command::Job PickJob(Flags f) {
  if (f.version.given()) {
    return Command::Job::kVersion;
  }
  if (f.fingerprint.given()) {
    return Command::Job::kFingerprint;
  }
  if (f.enc.given()) {
    return Command::Job::kEncrypt;
  }
  if (f.dec.given()) {
    return Command::Job::kDecrypt;
  }
  if (f.keyout.given() && (f.key.given() || f.keyfile.given())) {
    return Command::Job::kRewriteKey;
  }
  return Command::Job::kMakeKey;
}

// The usage, after `error` unless that is empty (help).
ParsedCommand ShowUsage(std::string_view program, const CommandFlags& flags, std::string_view error) {
  ParsedCommand out;
  out.error = error;
  out.usage = FlagUsage(program, flags.list.flags());
  out.status = error.empty() ? 0 : 2;
  return out;
}

}  // namespace

const char* CheckFileName(std::string_view name) {
  const bool drive =
      name.size() >= 2 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':';
  if (name.find_first_of("/\\") != std::string_view::npos || drive || name == "." || name == "..") {
    return "not a file name";
  }
  // What most file systems take for one name, and so the recipient's.
  if (name.size() > 255) {
    return "longer than 255 bytes";
  }
  return nullptr;
}

const char* CheckKeyOut(std::string_view path) { return path.empty() ? "not a file name" : nullptr; }

ParsedCommand ParseCommand(std::string_view program, std::span<const std::string_view> args, CommandFlags& flags) {
  switch (const ParseResult parsed = ParseFlags(args, flags.list.flags()); parsed.status) {
    case ParseStatus::kOk:
      break;
    case ParseStatus::kHelp:
      return ShowUsage(program, flags, {});
    case ParseStatus::kError:
      return ShowUsage(program, flags, parsed.error);
  }
  const Command::Job job = PickJob(flags);
  if (job != Command::Job::kVersion) {
    for (const Conflict& conflict : kConflicts) {
      if (conflict.holds(flags)) {
        return ShowUsage(program, flags, conflict.message);
      }
    }
  }
  Command c;
  c.job = job;
  c.input = flags.enc.given() ? flags.enc.value.text() : flags.dec.value.text();
  c.key = flags.key.value.text();
  c.keyfile = flags.keyfile.value.text();
  c.output = flags.o.value.text();
  c.name = flags.name.value.text();
  c.keyout = flags.keyout.value.text();
  c.passphrase = flags.passphrase.given();
  c.progress = flags.progress.given();
  c.named_paths = {flags.enc.value.text(), flags.dec.value.text(), c.keyfile, c.output};
  ParsedCommand out;
  out.command = c;
  return out;
}

}  // namespace parvelin::cli

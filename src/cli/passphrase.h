// Passphrases asked for on the terminal, for the jobs that need one: the
// passphrase of a protected key file being read, and a new one for a file
// being written. What is typed goes into guarded memory, and nowhere else.
#pragma once

#include <string_view>

#include "job/protected.h"
#include "parvelin/result.h"
#include "platform/passphrase.h"
#include "primitives/protect.h"

namespace parvelin::cli {

// What the terminal shows. A prompt names its file as messages show paths
// (QuotePath), between the prompt's start and ": ".
inline constexpr std::string_view kPassphraseFor = "Passphrase for ";
inline constexpr std::string_view kNewPassphraseFor = "New passphrase for ";
inline constexpr std::string_view kSamePassphraseAgain = "Same passphrase again: ";
// And after an entry that is not taken, before the next try.
inline constexpr std::string_view kWrongNote = "Wrong passphrase. Try again.\n";
inline constexpr std::string_view kDifferNote = "The passphrases differ. Try again.\n";
inline constexpr std::string_view kEmptyNote = "The passphrase is empty. Try again.\n";
inline constexpr std::string_view kTooLongNote = "The passphrase is longer than 1024 bytes. Try again.\n";
inline constexpr std::string_view kInvalidNote = "The passphrase is not valid Unicode. Try again.\n";

// How often a passphrase is asked for before the job fails: tries at a
// file's passphrase, attempts at typing a new one twice alike.
inline constexpr int kPassphraseTries = 3;

// The terminal, to ask for a passphrase for the file `path` that the
// option `option` ("keyfile" or "keyout") names. Errors: "OPTION PATH: no
// terminal to ask for a passphrase on" when there is none (on Windows, no
// console), PATH shown as QuotePath shows it; the prompt's own.
Result<platform::PassphrasePrompt> OpenTerminal(std::string_view option, std::string_view path);

// The private key sealed in `file` (read from `path`), its passphrase
// asked for on `terminal` ("Passphrase for PATH: ") until one opens the
// seal, kPassphraseTries times at most. An empty entry (Enter alone, or the
// end of input) is a try, and so is one longer than the longest passphrase
// (or, on Windows, not valid Unicode); no key is derived for them, since no
// file is sealed under such a passphrase. Between tries the terminal says
// why the entry was not taken. Returns the private key text (64 lower-case
// digits) in guarded memory. Errors: job::WrongPassphrase ("keyfile PATH:
// wrong passphrase") after the last try; those of job::UnsealProtectedKey
// (not enough memory for the derivation, a key that is not the file's);
// the terminal's.
Result<primitives::SecureBuffer> UnsealAsking(platform::PassphrasePrompt& terminal, std::string_view path,
                                              const job::ProtectedKeyFile& file);

// A new passphrase for the file at `path`, typed twice alike ("New
// passphrase for PATH: ", then kSamePassphraseAgain), kPassphraseTries
// attempts at most. A first entry that cannot be a passphrase (empty, too
// long, not valid Unicode) ends its attempt at once; the terminal says why,
// or that the two differ, before the next attempt. Returns the passphrase's
// bytes in guarded memory. Errors: "keyout PATH: passphrases did not
// match" after the last attempt; the terminal's.
Result<primitives::SecureBuffer> AskNewPassphrase(platform::PassphrasePrompt& terminal, std::string_view path);

// The messages, PATH shown as QuotePath shows it:
// "OPTION PATH: no terminal to ask for a passphrase on"
Error NoTerminalFor(std::string_view option, std::string_view path);
// "keyout PATH: passphrases did not match"
Error PassphrasesDidNotMatch(std::string_view path);

}  // namespace parvelin::cli

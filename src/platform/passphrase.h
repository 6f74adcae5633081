// Asking for a passphrase on the terminal itself: /dev/tty on Linux, the
// console (CONIN$ and CONOUT$) on Windows; never standard input, output or
// error, which belong to the data and to the messages. What is typed does
// not show, and goes straight into the caller's memory (a guarded buffer,
// primitives::SecureBuffer), never into a string of ours.
// linux/passphrase.cpp and windows/passphrase.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "parvelin/result.h"

namespace parvelin::platform {

// The longest entry taken, in bytes (UTF-8).
inline constexpr std::size_t kPassphraseMaxBytes = 1024;
// The room Ask needs: the longest entry and its line end (CR LF), and a
// byte more, to tell a longer entry.
inline constexpr std::size_t kPassphraseRoom = kPassphraseMaxBytes + 3;

// There is no terminal to ask on: no controlling terminal (Linux), no
// console (Windows). The caller says which file it wanted the passphrase
// for ("keyout FILE: no terminal to ask for a passphrase on").
inline const Error ErrNoTerminal{"no terminal to ask for a passphrase on"};

// How an entry ended.
enum class Entry {
  kTyped,    // the bytes typed before the line end: `size` of them
  kTooLong,  // more than kPassphraseMaxBytes bytes; nothing is kept
  kInvalid,  // (Windows) an unpaired surrogate; nothing is kept
  kEnded,    // the end of input (^D on Linux) before anything was typed
};

struct Typed {
  Entry entry;
  std::size_t size;  // for kTyped
};

// The terminal, held for one or more entries. While it is held, what is
// typed does not show (termios without ECHO; a console mode without
// ENABLE_ECHO_INPUT), and the terminal is put back as it was on every way
// out: when the prompt is dropped, and on every signal that ends the
// process (^C among them: the terminal is put back, then the signal takes
// the course it had, the file layer's clean-up or the default action, with
// nothing printed) or stops it (^Z: put back while stopped, and the prompt
// shown again on resuming). On Windows, on Ctrl+C, Ctrl+Break and the
// console's closing (the mode put back, then the process ended at once with
// STATUS_CONTROL_C_EXIT, as the file layer's handler ends it), and on an
// unhandled exception. Input typed while it was held and not read is
// dropped with it, so that no shell reads a passphrase typed ahead.
//
// One prompt at a time in the process; no other thread may be writing
// outputs of the file layer while one is held (on Linux the file layer
// installs its clean-up only where no handler is, and on Windows the
// prompt's handler ends the process without waiting for an output's move
// into place).
class PassphrasePrompt {
 public:
  // Opens the terminal and turns its echo off. Errors: ErrNoTerminal; a
  // second prompt while one is held ("passphrase prompt: one is open
  // already").
  static Result<PassphrasePrompt> Open();
  ~PassphrasePrompt();
  PassphrasePrompt(PassphrasePrompt&&) noexcept;
  PassphrasePrompt& operator=(PassphrasePrompt&&) noexcept;
  PassphrasePrompt(const PassphrasePrompt&) = delete;
  PassphrasePrompt& operator=(const PassphrasePrompt&) = delete;

  // Writes `prompt` (UTF-8) on the terminal, as it is, and reads one entry
  // into `out` (at least kPassphraseRoom bytes): the bytes typed before the
  // line end (LF, CR LF, or a CR at the very end), nothing else trimmed and
  // nothing normalised; on Windows the console's UTF-16 as UTF-8. Then
  // writes a line end on the terminal, where the Enter that was not echoed
  // would have moved the cursor. Bytes of `out` past the entry, and all of
  // it for an entry that is not kTyped, are zero. Errors: the terminal's
  // read or write failing ("passphrase prompt: …").
  Result<Typed> Ask(std::string_view prompt, std::span<std::uint8_t> out);

  // Writes `text` (UTF-8) on the terminal: what the caller has to say
  // between entries ("the passphrases did not match").
  Result<void> Say(std::string_view text);

 private:
  struct State;
  explicit PassphrasePrompt(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace parvelin::platform

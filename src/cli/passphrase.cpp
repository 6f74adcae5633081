// Passphrases asked for on the terminal.
#include "cli/passphrase.h"

#include <optional>
#include <string>

#include "base/text.h"
#include "primitives/primitives.h"

namespace parvelin::cli {
namespace {

// What the prompt takes is what a protected key file may be sealed under.
static_assert(job::kPassphraseMax == platform::kPassphraseMaxBytes);

// Asks for one entry into `pass`, which gets room for it. Returns the note
// for an entry that cannot be a passphrase (empty, the end of input, too
// long, not valid Unicode), or nothing when `pass` holds one.
Result<std::optional<std::string_view>> AskOne(platform::PassphrasePrompt& terminal, std::string_view prompt,
                                               primitives::SecureBuffer& pass) {
  // A new buffer for each entry, of length 0 with its room set aside. The length is set only for a
  // typed entry, so after any other outcome `pass` is still empty.
  pass = primitives::SecureBuffer(0, platform::kPassphraseRoom);
  auto typed = terminal.Ask(prompt, pass.whole());
  if (!typed) {
    return typed.error();
  }
  switch (typed->entry) {
    case platform::Entry::kTyped:
      pass.resize(typed->size);
      // Enter alone arrives as a typed entry of size 0 and gets the same note as the end of input.
      return pass.empty() ? std::optional(kEmptyNote) : std::nullopt;
    case platform::Entry::kEnded:
      return std::optional(kEmptyNote);
    case platform::Entry::kTooLong:
      return std::optional(kTooLongNote);
    case platform::Entry::kInvalid:
      return std::optional(kInvalidNote);
  }
  return std::optional(kInvalidNote);  // not reached: every entry has its case
}

std::string Prompt(std::string_view start, std::string_view path) {
  return std::string(start) + QuotePath(path) + ": ";
}

}  // namespace

Result<platform::PassphrasePrompt> OpenTerminal(std::string_view option, std::string_view path) {
  auto terminal = platform::PassphrasePrompt::Open();
  // Only the lack of a terminal is reworded to name the option and path; other errors pass through
  // unchanged.
  if (!terminal && terminal.error() == platform::ErrNoTerminal) {
    return NoTerminalFor(option, path);
  }
  return terminal;
}

Result<primitives::SecureBuffer> UnsealAsking(platform::PassphrasePrompt& terminal, std::string_view path,
                                              const job::ProtectedKeyFile& file) {
  const std::string prompt = Prompt(kPassphraseFor, path);
  // The loop has no condition of its own: it ends by returning the key, an error, or the refusal
  // after the last try.
  for (int tried = 1;; ++tried) {
    primitives::SecureBuffer pass;
    auto note = AskOne(terminal, prompt, pass);
    if (!note) {
      return note.error();
    }
    // No note means the entry could be a passphrase, and only then is the costly derivation run.
    if (!*note) {
      auto unsealed = job::UnsealProtectedKey(path, file, pass.view());
      if (!unsealed) {
        return unsealed.error();
      }
      // A wrong passphrase comes back as a flag in a successful result, so it can be tried again,
      // while an error above ends the job at once.
      if (!unsealed->wrong_passphrase) {
        return std::move(unsealed->PrivateKey);
      }
      *note = kWrongNote;
    }
    // Checked before the note is shown, so "Try again" never appears when no try is left: with 3
    // tries, notes follow the first and second, and the third returns the error, whatever was
    // wrong with that entry.
    if (tried == kPassphraseTries) {
      return job::WrongPassphrase(path);
    }
    if (auto said = terminal.Say(**note); !said) {
      return said.error();
    }
  }
}

Result<primitives::SecureBuffer> AskNewPassphrase(platform::PassphrasePrompt& terminal, std::string_view path) {
  const std::string prompt = Prompt(kNewPassphraseFor, path);
  for (int attempt = 1;; ++attempt) {
    // Both buffers are new in each attempt, so after a mismatch the first entry has to be typed
    // again as well.
    primitives::SecureBuffer first;
    primitives::SecureBuffer again;
    auto note = AskOne(terminal, prompt, first);
    if (!note) {
      return note.error();
    }
    if (!*note) {
      auto second = AskOne(terminal, kSamePassphraseAgain, again);
      if (!second) {
        return second.error();
      }
      // An unusable second entry counts as a mismatch: its own note is dropped and the user is
      // told that the two differ. The comparison's time does not tell where they differ.
      if (!*second && primitives::ConstantTimeEqual(first.view(), again.view())) {
        return first;
      }
      *note = kDifferNote;
    }
    // This counts attempts, not prompts: 3 attempts can ask up to 6 times.
    if (attempt == kPassphraseTries) {
      return PassphrasesDidNotMatch(path);
    }
    if (auto said = terminal.Say(**note); !said) {
      return said.error();
    }
  }
}

Error NoTerminalFor(std::string_view option, std::string_view path) {
  return Error(std::string(option) + " " + QuotePath(path) + ": " + platform::ErrNoTerminal.text());
}

Error PassphrasesDidNotMatch(std::string_view path) {
  return Error("keyout " + QuotePath(path) + ": passphrases did not match");
}

}  // namespace parvelin::cli

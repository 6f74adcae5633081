// A small program that asks for passphrases as the tool will, for the
// tests of the prompt on a terminal: each argument is a prompt, asked in
// turn on one held terminal. Standard output gets a line per entry, "typed
// [HEX]", "too long", "invalid" or "ended"; with no terminal, the error, and
// exit status 1. "-say TEXT" writes TEXT on the terminal instead of asking.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/passphrase.h"

namespace {

int Run(int argc, char** argv) {
  using parvelin::platform::Entry;
  auto prompt = parvelin::platform::PassphrasePrompt::Open();
  if (!prompt) {
    std::printf("%s\n", prompt.error().text().c_str());
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "-say" && i + 1 < argc) {
      if (auto r = prompt->Say(argv[++i]); !r) {
        std::printf("%s\n", r.error().text().c_str());
        return 1;
      }
      continue;
    }
    unsigned char room[parvelin::platform::kPassphraseRoom];
    const auto typed = prompt->Ask(argv[i], room);
    if (!typed) {
      std::printf("%s\n", typed.error().text().c_str());
      return 1;
    }
    switch (typed->entry) {
      case Entry::kTyped: {
        std::string hex;
        for (std::size_t j = 0; j < typed->size; ++j) {
          char digits[3];
          std::snprintf(digits, sizeof digits, "%02x", room[j]);
          hex += digits;
        }
        std::printf("typed [%s]\n", hex.c_str());
        break;
      }
      case Entry::kTooLong:
        std::printf("too long\n");
        break;
      case Entry::kInvalid:
        std::printf("invalid\n");
        break;
      case Entry::kEnded:
        std::printf("ended\n");
        break;
    }
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** wargv) {
  // The prompts are ASCII in the tests.
  std::vector<std::string> args;
  std::vector<char*> argv;
  for (int i = 0; i < argc; ++i) {
    std::wstring_view w(wargv[i]);
    args.emplace_back(w.begin(), w.end());
  }
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  return Run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return Run(argc, argv); }
#endif

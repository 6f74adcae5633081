// The process's arguments on Windows: wmain's UTF-16 arguments as UTF-8,
// and hiding one from the command line that other processes read.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/text.h"

namespace parvelin::platform {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Splits a command line by the C runtime's rules and returns, for argument
// `index`, its characters and the position in `line` each comes from. The
// program name ends at the first blank, or is everything between a leading
// quote and the next; after it, 2n backslashes before a quote stand for n
// backslashes and the quote opens or closes a quoted part, 2n + 1 for n and
// a literal quote, other backslashes for themselves, and inside a quoted
// part two quotes stand for one. Returns false if there is no such
// argument.
bool FindArgument(const wchar_t* line, int index, std::wstring& text, std::vector<std::size_t>& at) {
  std::size_t i = 0;
  int arg = 0;
  const auto emit = [&](wchar_t c, std::size_t pos) {
    if (arg == index) {
      text.push_back(c);
      at.push_back(pos);
    }
  };
  // The program name.
  if (line[i] == L'"') {
    for (++i; line[i] != L'\0' && line[i] != L'"'; ++i) {
      emit(line[i], i);
    }
    if (line[i] == L'"') {
      ++i;
    }
  } else {
    for (; line[i] != L'\0' && !IsBlank(line[i]); ++i) {
      emit(line[i], i);
    }
  }
  if (arg == index) {
    return true;
  }
  for (;;) {
    while (IsBlank(line[i])) {
      ++i;
    }
    if (line[i] == L'\0') {
      return false;
    }
    ++arg;
    bool quoted = false;
    while (line[i] != L'\0' && (quoted || !IsBlank(line[i]))) {
      std::size_t slashes = 0;
      while (line[i + slashes] == L'\\') {
        ++slashes;
      }
      if (line[i + slashes] == L'"') {
        for (std::size_t k = 0; k < slashes / 2; ++k) {
          emit(L'\\', i + 2 * k);
        }
        i += slashes;
        if (slashes % 2 == 1) {
          emit(L'"', i);
          ++i;
        } else if (quoted && line[i + 1] == L'"') {
          emit(L'"', i + 1);
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (slashes > 0) {
        for (std::size_t k = 0; k < slashes; ++k) {
          emit(L'\\', i + k);
        }
        i += slashes;
      } else {
        emit(line[i], i);
        ++i;
      }
    }
    if (arg == index) {
      return true;
    }
  }
}

// Overwrites the last `value.size()` characters of argument `index` in the
// command line, if they are `value`. Should the line not split as the C
// runtime split it, every place where a value long enough to be a key
// stands in it is overwritten instead.
void HideInCommandLine(wchar_t* line, int index, std::wstring_view value) {
  constexpr std::size_t kShortestSearched = 16;
  if (line == nullptr || value.empty()) {
    return;
  }
  std::wstring text;
  std::vector<std::size_t> at;
  if (FindArgument(line, index, text, at) && text.size() >= value.size() &&
      std::wstring_view(text).substr(text.size() - value.size()) == value) {
    for (std::size_t k = text.size() - value.size(); k < text.size(); ++k) {
      line[at[k]] = L'x';
    }
    return;
  }
  if (value.size() < kShortestSearched) {
    return;
  }
  const std::size_t len = std::wcslen(line);
  for (std::size_t pos = 0; pos + value.size() <= len; ++pos) {
    if (std::wmemcmp(line + pos, value.data(), value.size()) == 0) {
      std::wmemset(line + pos, L'x', value.size());
    }
  }
}

}  // namespace

Utf8Arguments::Utf8Arguments(int argc, wchar_t** argv) {
  args_.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    args_.push_back(windows::Narrow(argv[i]));
  }
  for (std::string& a : args_) {
    pointers_.push_back(a.data());
  }
  pointers_.push_back(nullptr);
}

void HideArgument(char** argv, int index, std::size_t offset) {
  char* text = argv[index] + offset;
  const std::wstring value = windows::WidenLeniently(text);
  std::memset(text, 'x', std::strlen(text));

  // Other processes read the command line from the process's parameters,
  // the very string GetCommandLineW returns.
  HideInCommandLine(GetCommandLineW(), index, value);

  // The C runtime keeps the UTF-16 arguments it handed to wmain.
  if (__wargv != nullptr && index < __argc && __wargv[index] != nullptr) {
    wchar_t* wide = __wargv[index];
    const std::size_t len = std::wcslen(wide);
    if (len >= value.size() && std::wmemcmp(wide + len - value.size(), value.data(), value.size()) == 0) {
      std::wmemset(wide + len - value.size(), L'x', value.size());
    }
  }
}

}  // namespace parvelin::platform

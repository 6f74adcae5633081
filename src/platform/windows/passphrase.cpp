// Asking for a passphrase on Windows: on the console (CONIN$ and CONOUT$),
// with ENABLE_ECHO_INPUT off, read as UTF-16 (ReadConsoleW) and kept as
// UTF-8; the console's mode put back on every way out.
#include <windows.h>

#include <array>
#include <atomic>
#include <string>

#include "base/wipe.h"
#include "platform/passphrase.h"
#include "platform/windows/text.h"

namespace parvelin::platform {
namespace {

// What the handlers need: the console's input and its mode as found.
std::atomic<HANDLE> g_input{nullptr};
DWORD g_found_mode = 0;
std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_open{false};
LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;

void PutBack() {
  const HANDLE in = g_input.load();
  if (in != nullptr) {
    SetConsoleMode(in, g_found_mode);
  }
}

// Ctrl+C, Ctrl+Break, the console closing: the mode put back, and the
// process ended as the file layer's handler ends it, with the status of
// Ctrl+C (STATUS_CONTROL_C_EXIT; Wine's default handler would end it with
// 0). No output is being moved into place while a prompt is held, and
// every output not yet in place is marked for deletion, which the ending
// carries out.
BOOL WINAPI PutBackOnControl(DWORD) {
  g_interrupted = true;
  PutBack();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

LONG WINAPI PutBackOnCrash(EXCEPTION_POINTERS* info) {
  PutBack();
  return g_previous_filter != nullptr ? g_previous_filter(info) : EXCEPTION_CONTINUE_SEARCH;
}

bool WriteConsoleText(HANDLE out, std::string_view utf8) {
  const std::wstring text = windows::WidenLeniently(utf8);
  std::wstring_view rest = text;
  while (!rest.empty()) {
    DWORD written = 0;
    if (!WriteConsoleW(out, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) || written == 0) {
      return false;
    }
    rest.remove_prefix(written);
  }
  return true;
}

Error PromptError(const char* what) {
  return Error(std::string("passphrase prompt: ") + what + " failed (error " + std::to_string(GetLastError()) + ")");
}

// Appends the UTF-8 form of `code` to out[at…] as far as it fits; returns
// its length.
std::size_t PutUtf8(std::span<std::uint8_t> out, std::size_t at, std::uint32_t code) {
  std::uint8_t b[4];
  std::size_t n;
  if (code < 0x80) {
    b[0] = static_cast<std::uint8_t>(code);
    n = 1;
  } else if (code < 0x800) {
    b[0] = static_cast<std::uint8_t>(0xc0 | (code >> 6));
    b[1] = static_cast<std::uint8_t>(0x80 | (code & 0x3f));
    n = 2;
  } else if (code < 0x10000) {
    b[0] = static_cast<std::uint8_t>(0xe0 | (code >> 12));
    b[1] = static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3f));
    b[2] = static_cast<std::uint8_t>(0x80 | (code & 0x3f));
    n = 3;
  } else {
    b[0] = static_cast<std::uint8_t>(0xf0 | (code >> 18));
    b[1] = static_cast<std::uint8_t>(0x80 | ((code >> 12) & 0x3f));
    b[2] = static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3f));
    b[3] = static_cast<std::uint8_t>(0x80 | (code & 0x3f));
    n = 4;
  }
  for (std::size_t i = 0; i < n && at + i < out.size(); ++i) {
    out[at + i] = b[i];
  }
  Wipe(b, sizeof b);
  return n;
}

}  // namespace

struct PassphrasePrompt::State {
  HANDLE in = INVALID_HANDLE_VALUE;
  HANDLE out = INVALID_HANDLE_VALUE;
  DWORD found_mode = 0;
};

PassphrasePrompt::PassphrasePrompt(std::unique_ptr<State> state) : state_(std::move(state)) {}
PassphrasePrompt::PassphrasePrompt(PassphrasePrompt&&) noexcept = default;
PassphrasePrompt& PassphrasePrompt::operator=(PassphrasePrompt&&) noexcept = default;

Result<PassphrasePrompt> PassphrasePrompt::Open() {
  if (g_open.exchange(true)) {
    return Error("passphrase prompt: one is open already");
  }
  auto state = std::make_unique<State>();
  // The console itself, whatever the standard handles are.
  state->in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  state->out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  DWORD out_mode = 0;
  if (state->in == INVALID_HANDLE_VALUE || state->out == INVALID_HANDLE_VALUE ||
      !GetConsoleMode(state->in, &state->found_mode) || !GetConsoleMode(state->out, &out_mode)) {
    for (const HANDLE h : {state->in, state->out}) {
      if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
      }
    }
    g_open = false;
    return ErrNoTerminal;
  }
  g_found_mode = state->found_mode;
  g_interrupted = false;
  g_input = state->in;
  SetConsoleCtrlHandler(PutBackOnControl, TRUE);
  g_previous_filter = SetUnhandledExceptionFilter(PutBackOnCrash);
  // A line at a time, Ctrl+C as a control event, nothing echoed.
  const DWORD quiet = (state->found_mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~DWORD{ENABLE_ECHO_INPUT};
  if (!SetConsoleMode(state->in, quiet)) {
    const Error error = PromptError("SetConsoleMode");
    g_input = nullptr;
    SetConsoleCtrlHandler(PutBackOnControl, FALSE);
    SetUnhandledExceptionFilter(g_previous_filter);
    CloseHandle(state->in);
    CloseHandle(state->out);
    g_open = false;
    return error;
  }
  // What was typed before the prompt, while it still showed, is not taken
  // as the entry.
  FlushConsoleInputBuffer(state->in);
  return PassphrasePrompt(std::move(state));
}

PassphrasePrompt::~PassphrasePrompt() {
  if (state_ == nullptr) {
    return;
  }
  // Typed and not read: dropped, so that no shell reads it after.
  FlushConsoleInputBuffer(state_->in);
  SetConsoleMode(state_->in, state_->found_mode);
  g_input = nullptr;
  SetConsoleCtrlHandler(PutBackOnControl, FALSE);
  SetUnhandledExceptionFilter(g_previous_filter);
  CloseHandle(state_->in);
  CloseHandle(state_->out);
  g_open = false;
}

Result<void> PassphrasePrompt::Say(std::string_view text) {
  if (!WriteConsoleText(state_->out, text)) {
    return PromptError("WriteConsoleW");
  }
  return {};
}

Result<Typed> PassphrasePrompt::Ask(std::string_view prompt, std::span<std::uint8_t> out) {
  if (out.size() < kPassphraseRoom) {
    return Error("passphrase prompt: no room for an entry");
  }
  Wipe(out.data(), out.size());
  if (!WriteConsoleText(state_->out, prompt)) {
    return PromptError("WriteConsoleW");
  }
  std::array<wchar_t, 64> units;
  std::size_t total = 0;   // UTF-8 bytes of the line, its end included
  std::uint32_t high = 0;  // a high surrogate waiting for its low one
  bool invalid = false;
  bool ended = false;  // by an LF
  bool anything = false;
  while (!ended) {
    DWORD n = 0;
    if (!ReadConsoleW(state_->in, units.data(), static_cast<DWORD>(units.size()), &n, nullptr)) {
      if (GetLastError() == ERROR_OPERATION_ABORTED) {
        n = 0;
      } else {
        const Error error = PromptError("ReadConsoleW");
        Wipe(units.data(), sizeof units);
        Wipe(out.data(), out.size());
        return error;
      }
    }
    if (n == 0) {
      // Ctrl+C: the control handler runs on a thread of its own and ends
      // the process; nothing more is done here.
      for (int i = 0; i < 200 && !g_interrupted; ++i) {
        Sleep(10);
      }
      if (g_interrupted) {
        Sleep(INFINITE);
      }
      break;  // the end of input
    }
    anything = true;
    for (DWORD i = 0; i < n && !ended; ++i) {
      const std::uint32_t u = units[i];
      if (u == L'\n') {
        ended = true;
      }
      if (high != 0) {
        if (u >= 0xdc00 && u <= 0xdfff) {
          total += PutUtf8(out, total, 0x10000 + ((high - 0xd800) << 10) + (u - 0xdc00));
          high = 0;
          continue;
        }
        invalid = true;
        high = 0;
      }
      if (u >= 0xd800 && u <= 0xdbff) {
        high = u;
      } else if (u >= 0xdc00 && u <= 0xdfff) {
        invalid = true;
      } else {
        total += PutUtf8(out, total, u);
      }
    }
  }
  Wipe(units.data(), sizeof units);
  if (high != 0) {
    invalid = true;
  }
  (void)WriteConsoleText(state_->out, "\r\n");
  if (!anything) {
    return Typed{Entry::kEnded, 0};
  }
  std::size_t size = total;
  if (ended) {
    --size;
  }
  if (size > 0 && size <= out.size() && out[size - 1] == '\r') {
    --size;
  }
  if (invalid) {
    Wipe(out.data(), out.size());
    return Typed{Entry::kInvalid, 0};
  }
  if (size > kPassphraseMaxBytes) {
    Wipe(out.data(), out.size());
    return Typed{Entry::kTooLong, 0};
  }
  Wipe(out.data() + size, out.size() - size);
  return Typed{Entry::kTyped, size};
}

}  // namespace parvelin::platform

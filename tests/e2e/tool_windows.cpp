// Running the built binary for end-to-end tests (Windows): CreateProcessW
// with pipes on the three standard streams.
#include <windows.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "e2e/tool.h"
#include "platform/windows/text.h"

namespace parvelin::testing {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + ": error " + std::to_string(GetLastError()));
  }
}

std::wstring Wide(const std::string& s) {
  auto w = platform::windows::Widen(s);
  if (!w) {
    throw std::invalid_argument("not UTF-8: " + s);
  }
  return *w;
}

// One argument as the C runtime reads it back: quoted when it is empty or
// holds a blank or a quote; inside quotes, a quote and the backslashes
// before it are escaped, as are backslashes before the closing quote.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    return arg;
  }
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') {
      out.append(2 * slashes + 1, L'\\');
    } else {
      out.append(slashes, L'\\');
    }
    slashes = 0;
    out.push_back(c);
  }
  out.append(2 * slashes, L'\\');
  out.push_back(L'"');
  return out;
}

// The program name follows simpler rules: quotes delimit it and escape
// nothing, so it may hold no quote.
std::wstring CommandLine(const std::vector<std::string>& args) {
  const std::wstring name = Wide(args.at(0));
  if (name.find(L'"') != std::wstring::npos) {
    throw std::invalid_argument("a program name cannot hold a quote on Windows");
  }
  std::wstring line = name.empty() || name.find_first_of(L" \t") != std::wstring::npos ? L"\"" + name + L"\"" : name;
  for (std::size_t i = 1; i < args.size(); ++i) {
    line += L' ';
    line += QuoteArgument(Wide(args[i]));
  }
  return line;
}

// A pipe whose one end the child inherits.
struct Pipe {
  HANDLE ours = nullptr;
  HANDLE theirs = nullptr;
};

Pipe MakePipe(bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  Check(CreatePipe(&read_end, &write_end, &sa, 0) != 0, "CreatePipe");
  Pipe p;
  p.ours = child_reads ? write_end : read_end;
  p.theirs = child_reads ? read_end : write_end;
  Check(SetHandleInformation(p.ours, HANDLE_FLAG_INHERIT, 0) != 0, "SetHandleInformation");
  return p;
}

void CloseIf(void*& h) {
  if (h != nullptr) {
    CloseHandle(h);
    h = nullptr;
  }
}

// One of the child's standard streams: `theirs` goes to the child, `ours`
// (a pipe's other end) stays here; both null for an absent stream.
Pipe MakeStream(StdStream stream, bool child_reads) {
  switch (stream.kind) {
    case StdStream::kPipe:
      return MakePipe(child_reads);
    case StdStream::kAbsent:
      return {};
    case StdStream::kHandle:
      break;
  }
  // A copy the child inherits; the caller's own handle stays as it is.
  Pipe p;
  Check(DuplicateHandle(GetCurrentProcess(), stream.handle, GetCurrentProcess(), &p.theirs, 0, TRUE,
                        DUPLICATE_SAME_ACCESS) != 0,
        "DuplicateHandle");
  return p;
}

// Starts `application` (null: the command line's first word, looked up the
// system's way) with the command line made of `args`.
RunningTool Spawn(const std::wstring* application, const std::vector<std::string>& args,
                  const std::filesystem::path& cwd, const std::string& input, StdStream in_stream = kPipeStream,
                  StdStream out_stream = kPipeStream, StdStream err_stream = kPipeStream) {
  std::wstring line = CommandLine(args);
  const std::wstring dir = cwd.wstring();
  // Wine, when the machine is busy, now and then loses a new process before
  // its first instruction and reports ERROR_INTERNAL_ERROR: nothing has run,
  // so the start is tried again. Any other error is the test's answer.
  for (int attempt = 1;; ++attempt) {
    Pipe in = MakeStream(in_stream, true);
    Pipe out = MakeStream(out_stream, false);
    Pipe err = MakeStream(err_stream, false);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.theirs;
    si.hStdOutput = out.theirs;
    si.hStdError = err.theirs;
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(application != nullptr ? application->c_str() : nullptr, line.data(), nullptr,
                                   nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, nullptr, dir.c_str(), &si, &pi);
    const DWORD error = GetLastError();
    for (Pipe* p : {&in, &out, &err}) {
      CloseIf(p->theirs);
    }
    if (ok) {
      CloseHandle(pi.hThread);
      return RunningTool(pi.hProcess, static_cast<int>(pi.dwProcessId), in.ours, out.ours, err.ours, input);
    }
    for (Pipe* p : {&in, &out, &err}) {
      CloseIf(p->ours);
    }
    if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
      SetLastError(error);
      Check(false, "CreateProcessW");
    }
  }
}

void Drain(HANDLE h, std::string& sink) {
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
    sink.append(buf, n);
  }
}

}  // namespace

std::string ToolPath() { return PARVELIN_BINARY; }

RunningTool::RunningTool(void* process, int pid, void* in, void* out, void* err, std::string input)
    : pid_(pid), process_(process), in_(in), out_(out), err_(err), input_(std::move(input)) {}

RunningTool::RunningTool(RunningTool&& other) noexcept
    : pid_(other.pid_),
      process_(other.process_),
      in_(other.in_),
      out_(other.out_),
      err_(other.err_),
      input_(std::move(other.input_)) {
  other.pid_ = -1;
  other.process_ = other.in_ = other.out_ = other.err_ = nullptr;
}

RunningTool::~RunningTool() {
  if (process_ != nullptr) {
    TerminateProcess(process_, 1);
    (void)Wait();
  }
}

ToolResult RunningTool::Wait() {
  // Feed standard input and drain both outputs on threads of their own, so
  // that a full pipe on one side never stalls the other.
  ToolResult r;
  std::thread feeder([this] {
    std::string_view rest = input_;
    while (!rest.empty()) {
      DWORD n = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 20));
      if (!::WriteFile(in_, rest.data(), want, &n, nullptr)) {
        break;
      }
      rest.remove_prefix(n);
    }
    CloseIf(in_);
  });
  std::thread err_reader([this, &r] { Drain(err_, r.err); });
  Drain(out_, r.out);
  err_reader.join();
  feeder.join();
  CloseIf(out_);
  CloseIf(err_);
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  CloseIf(process_);
  pid_ = -1;
  r.status = static_cast<int>(code);
  return r;
}

RunningTool StartTool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      const std::string& input) {
  return Spawn(nullptr, args, cwd, input);
}

ToolResult RunProgram(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      const std::string& input) {
  return Spawn(nullptr, args, cwd, input).Wait();
}

ToolResult RunTool(const std::vector<std::string>& args, const std::filesystem::path& cwd, const std::string& input) {
  const std::wstring binary = Wide(ToolPath());
  return Spawn(&binary, args, cwd, input).Wait();
}

RunningTool StartToolWith(const std::vector<std::string>& args, const std::filesystem::path& cwd, StdStream in,
                          StdStream out, StdStream err, const std::string& input) {
  const std::wstring binary = Wide(ToolPath());
  return Spawn(&binary, args, cwd, input, in, out, err);
}

// Under Wine the binary always runs directly: no wrapper is supported.
bool Wrapped() { return false; }

TempDir::TempDir() {
  std::random_device rd;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "parvelin-test-" << std::hex << rd() << rd();
    const std::filesystem::path candidate = base / name.str();
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory under " + base.string());
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only files behind; make them removable.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string PathText(const std::filesystem::path& p) { return platform::windows::Narrow(p.wstring()); }

}  // namespace parvelin::testing

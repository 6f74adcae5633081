// Running the built binary in a directory of its own, for end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace parvelin::testing {

struct ToolResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status; 128 + signal number when killed (POSIX)
};

// A program started with pipes on its standard streams.
class RunningTool {
 public:
#if defined(_WIN32)
  // Handles: the process and our ends of its three pipes.
  RunningTool(void* process, int pid, void* in, void* out, void* err, std::string input);
#else
  RunningTool(int pid, int in, int out, int err, std::string input);
#endif
  RunningTool(RunningTool&& other) noexcept;
  ~RunningTool();

  int pid() const { return pid_; }
  // Feeds the input, collects both outputs until the program ends.
  ToolResult Wait();

 private:
  int pid_ = -1;
#if defined(_WIN32)
  void* process_ = nullptr;
  void* in_ = nullptr;
  void* out_ = nullptr;
  void* err_ = nullptr;
#else
  int in_ = -1, out_ = -1, err_ = -1;
#endif
  std::string input_;
};

// Starts args[0] (looked up in PATH when it has no slash) with `args` as its
// argument vector, in `cwd`, with `input` on its standard input. On Windows
// the arguments are joined into one command line that the C runtime's rules
// split back into `args`.
RunningTool StartTool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      const std::string& input = "");

// A standard stream for StartToolWith: a pipe of ours, as StartTool gives
// (kPipe); none at all (kAbsent); or a handle (a descriptor on POSIX
// systems) of the caller's, which the child inherits as it stands, sharing
// its file position (kHandle).
struct StdStream {
#if defined(_WIN32)
  using Handle = void*;
  static constexpr Handle kNone = nullptr;
#else
  using Handle = int;
  static constexpr Handle kNone = -1;
#endif
  enum Kind { kPipe, kAbsent, kHandle } kind = kPipe;
  Handle handle = kNone;
};
inline constexpr StdStream kPipeStream{StdStream::kPipe, StdStream::kNone};
inline constexpr StdStream kAbsentStream{StdStream::kAbsent, StdStream::kNone};
inline StdStream Inherited(StdStream::Handle handle) { return {StdStream::kHandle, handle}; }

// Starts the tool (args[0] is the name it receives) with the given standard
// streams: a kPipe input is fed `input`, kPipe outputs are collected by Wait.
RunningTool StartToolWith(const std::vector<std::string>& args, const std::filesystem::path& cwd, StdStream in,
                          StdStream out, StdStream err, const std::string& input = "");

// Runs a program to its end and collects everything it writes. Under a
// wrapper (see Wrapped), the wrapper's notes about itself are dropped from
// standard error: the program may be the wrapped tool, or run it.
ToolResult RunProgram(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      const std::string& input = "");

// Runs the tool: args[0] is what it receives as its name; the binary run is
// always the one under test.
ToolResult RunTool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                   const std::string& input = "");

// The binary's path as argv[0] receives it.
std::string ToolPath();

// Whether RunTool runs the tool under a wrapper (PARVELIN_TOOL_WRAPPER, such
// as "valgrind --error-exitcode=99"): the tool then sees its path as its
// name, and is too slow for the tests of large files.
bool Wrapped();

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `name` is UTF-8, as every path the tool sees.
  std::filesystem::path operator/(const std::string& name) const {
    return path_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
  }

  // Every entry of the directory, sorted by name, without its path.
  std::vector<std::string> List() const { return ListOf(path_); }
  static std::vector<std::string> ListOf(const std::filesystem::path& dir);

 private:
  std::filesystem::path path_;
};

std::string ReadTestFile(const std::filesystem::path& p);
// A path as UTF-8 text, as the tool takes it on its command line.
std::string PathText(const std::filesystem::path& p);
void WriteTestFile(const std::filesystem::path& p, const std::string& contents);

}  // namespace parvelin::testing

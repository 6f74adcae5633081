// Running the built binary for end-to-end tests (POSIX).
#include "e2e/tool.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string_view>

// Starts a child process with its standard streams set up, feeds it and collects its output, and
// turns its end into a ToolResult. Spawn does every start and hands the pid and our pipe ends to a
// RunningTool, whose Wait moves the data with poll and then reaps the child. The Start functions
// return that object still running, while the Run functions call Wait at once. RunTool and Wrapped
// read the same environment variable to decide whether the binary runs under another program. In
// RunningTool, -1 marks a pid or descriptor as no longer owned.
extern char** environ;

namespace parvelin::testing {
namespace {

// Reads errno, so nothing that could change it may run between the failing call and this one.
void Check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
  }
}

}  // namespace

std::string ToolPath() { return PARVELIN_BINARY; }

namespace {

// Starts `program` with standard streams as `streams` says (input, output,
// error); our ends of the pipes go to the RunningTool.
RunningTool Spawn(const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
                  const std::string& input,
                  const std::array<StdStream, 3>& streams = {kPipeStream, kPipeStream, kPipeStream}) {
  std::array<int, 3> ours{-1, -1, -1};    // the pipes' ends we keep
  std::array<int, 3> theirs{-1, -1, -1};  // what the child gets
  for (int i = 0; i < 3; ++i) {
    if (streams[i].kind == StdStream::kPipe) {
      int p[2];
      // Close-on-exec keeps our ends out of the child. If it held the write end of its own input,
      // it would never see end of file there. The copies made by dup2 stay open across the exec.
      Check(pipe2(p, O_CLOEXEC) == 0, "pipe");
      ours[i] = i == 0 ? p[1] : p[0];
      theirs[i] = i == 0 ? p[0] : p[1];
    } else if (streams[i].kind == StdStream::kHandle) {
      theirs[i] = streams[i].handle;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int i = 0; i < 3; ++i) {
    if (theirs[i] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, theirs[i], i);
    } else {
      // Without the explicit close, an absent stream would be inherited from the test process.
      posix_spawn_file_actions_addclose(&actions, i);
    }
  }
  // The directory changes in the child before the exec, so a relative program path containing a
  // slash is resolved against `cwd`.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  // The argument vector needs writable strings. `owned` must not change once pointers into it are
  // taken.
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  for (auto& a : owned) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  pid_t pid;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While we held a write end, reading that output would never reach end of file. A kHandle
  // descriptor stays open, as it belongs to the caller.
  for (int i = 0; i < 3; ++i) {
    if (streams[i].kind == StdStream::kPipe) {
      close(theirs[i]);
    }
  }
  if (rc != 0) {
    // posix_spawnp returns its error instead of setting errno, which Check reads.
    errno = rc;
    Check(false, "posix_spawn");
  }
  return RunningTool(pid, ours[0], ours[1], ours[2], input);
}

}  // namespace

RunningTool::RunningTool(int pid, int in, int out, int err, std::string input)
    : pid_(pid), in_(in), out_(out), err_(err), input_(std::move(input)) {}

RunningTool::RunningTool(RunningTool&& other) noexcept
    : pid_(other.pid_), in_(other.in_), out_(other.out_), err_(other.err_), input_(std::move(other.input_)) {
  other.pid_ = other.in_ = other.out_ = other.err_ = -1;
}

RunningTool::~RunningTool() {
  // The guard matters beyond moved-from objects: kill with pid -1 would signal every process we
  // may signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    (void)Wait();
  }
}

ToolResult RunningTool::Wait() {
  // Feed standard input and drain both outputs together, so that a full
  // pipe on one side never stalls the other.
  ToolResult r;
  std::size_t fed = 0;
  // With nothing to feed, closing now gives the child end of file immediately.
  if (input_.empty() && in_ >= 0) {
    close(in_);
    in_ = -1;
  }
  // poll ignores negative descriptors, so setting an entry to -1 retires that stream, and absent
  // streams need no special case.
  pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {in_, POLLOUT, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    Check(poll(fds, 3, -1) >= 0 || errno == EINTR, "poll");
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not only POLLIN: a hangup can arrive alone, and the read that returns 0
      // is what closes the stream.
      if (fds[i].fd >= 0 && fds[i].revents != 0) {
        char buf[65536];
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          close(fds[i].fd);
          fds[i].fd = -1;
        }
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = write(fds[2].fd, input_.data() + fed, input_.size() - fed);
      if (n > 0) {
        fed += static_cast<std::size_t>(n);
      }
      if (n < 0 || fed == input_.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  if (fds[2].fd >= 0) {
    close(fds[2].fd);
  }
  // The loop closed these through the copies in `fds`.
  in_ = out_ = err_ = -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    Check(errno == EINTR, "waitpid");
  }
  // A reaped pid may be reused, so the destructor must not signal it.
  pid_ = -1;
  // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

RunningTool StartTool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      const std::string& input) {
  // An empty `args` throws std::out_of_range here.
  return Spawn(args.at(0), args, cwd, input);
}

RunningTool StartToolWith(const std::vector<std::string>& args, const std::filesystem::path& cwd, StdStream in,
                          StdStream out, StdStream err, const std::string& input) {
  // Runs the binary directly, even when a wrapper is set.
  return Spawn(ToolPath(), args, cwd, input, {in, out, err});
}

namespace {

// Valgrind's notes about itself ("--PID-- WARNING: unhandled amd64-linux
// syscall" for calls newer than it, such as openat2, which the tool then
// finds missing as on an older kernel) are not the tool's output; its
// reports of errors ("==PID==") are, and stay.
std::string WithoutWrapperNotes(const std::string& err) {
  std::string kept;
  std::size_t begin = 0;
  while (begin < err.size()) {
    std::size_t end = err.find('\n', begin);
    // `end` lies past the newline, so kept lines retain it; a last line without one ends at the
    // text's end.
    end = end == std::string::npos ? err.size() : end + 1;
    const std::string_view line(err.data() + begin, end - begin);
    // In "--12-- x" the first non-digit from index 2 is at 4, and "-- " follows, so the line is
    // dropped. "--help" gives 2, meaning no digits, and is kept.
    const std::size_t digits = line.size() > 2 ? line.find_first_not_of("0123456789", 2) : std::string_view::npos;
    const bool note = line.starts_with("--") && digits != std::string_view::npos && digits > 2 &&
                      line.substr(digits).starts_with("-- ");
    if (!note) {
      kept.append(line);
    }
    begin = end;
  }
  return kept;
}

}  // namespace

ToolResult RunProgram(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      const std::string& input) {
  ToolResult r = Spawn(args.at(0), args, cwd, input).Wait();
  if (Wrapped()) {
    r.err = WithoutWrapperNotes(r.err);
  }
  return r;
}

ToolResult RunTool(const std::vector<std::string>& args, const std::filesystem::path& cwd, const std::string& input) {
  const char* wrapper = std::getenv("PARVELIN_TOOL_WRAPPER");
  if (wrapper == nullptr || *wrapper == '\0') {
    return Spawn(ToolPath(), args, cwd, input).Wait();
  }
  // The wrapper's words, then the binary and its arguments; the name the
  // tool receives is then its path.
  std::vector<std::string> argv;
  std::istringstream words(wrapper);
  // Splits at whitespace only; quotes have no special meaning.
  for (std::string w; words >> w;) {
    argv.push_back(w);
  }
  argv.push_back(ToolPath());
  // With the wrapper "valgrind -q", {"name", "a"} becomes valgrind, -q, the binary's path, a.
  // `args` must hold at least the name.
  argv.insert(argv.end(), args.begin() + 1, args.end());
  return RunProgram(argv, cwd, input);
}

bool Wrapped() {
  const char* wrapper = std::getenv("PARVELIN_TOOL_WRAPPER");
  return wrapper != nullptr && *wrapper != '\0';
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "parvelin-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, hence the writable string.
  Check(mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them removable.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Changing permissions follows symbolic links, so a link could alter a directory outside this
    // tree. Each directory is visited before the iterator descends into it, so access is granted
    // in time.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string PathText(const std::filesystem::path& p) { return p.string(); }

}  // namespace parvelin::testing

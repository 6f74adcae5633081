// End to end on Windows: pipes, the standard handles by their console names
// CONIN$ and CONOUT$, devices and named pipes as inputs and outputs; spools;
// files no one else can open while they are written; and nothing left
// behind when the process is ended at any point.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/craft.h"
#include "e2e/expect.h"
#include "e2e/tool.h"
#include "parvelin/crypto.h"
#include "platform/platform.h"
#include "support/data.h"
#include "support/named_pipe.h"

namespace parvelin::testing {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

void Check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + ": error " + std::to_string(GetLastError()));
  }
}

// A handle that closes itself.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ~Handle() { Close(); }
  HANDLE get() const { return h_; }
  void Close() {
    if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) {
      CloseHandle(h_);
    }
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

void WriteAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD n = 0;
    Check(
        ::WriteFile(h, data.data(), static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 20)), &n, nullptr) != 0,
        "WriteFile");
    data.remove_prefix(n);
  }
}

// Reads until the end, or until `limit` bytes when it is not 0.
std::string ReadAll(HANDLE h, std::size_t limit = 0) {
  std::string got;
  char buf[65536];
  while (limit == 0 || got.size() < limit) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(limit == 0 ? sizeof buf : std::min(sizeof buf, limit - got.size()));
    if (!::ReadFile(h, buf, want, &n, nullptr) || n == 0) {
      break;
    }
    got.append(buf, n);
  }
  return got;
}

// An anonymous pipe: `read` and `write` ends.
struct AnonymousPipe {
  AnonymousPipe() {
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    Check(CreatePipe(&r, &w, nullptr, 1 << 16) != 0, "CreatePipe");
    read = Handle(r);
    write = Handle(w);
  }
  Handle read;
  Handle write;
};

// The server end of a named pipe \\.\pipe\NAME that takes one client.
class PipeServer {
 public:
  PipeServer(const std::string& name, DWORD direction) : path_("\\\\.\\pipe\\" + name) {
    const std::wstring wide(path_.begin(), path_.end());
    pipe_ =
        Handle(CreateNamedPipeW(wide.c_str(), direction, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr));
    Check(pipe_.get() != INVALID_HANDLE_VALUE, "CreateNamedPipeW");
  }
  const std::string& path() const { return path_; }
  HANDLE get() const { return pipe_.get(); }
  // Waits for the client.
  void Accept() { Check(AcceptClient(pipe_.get()), "Connect"); }
  // Ends the stream once the client has read everything.
  void Finish() {
    FlushFileBuffers(pipe_.get());
    DisconnectNamedPipe(pipe_.get());
  }

 private:
  std::string path_;
  Handle pipe_;
};

std::string UniqueName(const char* what) {
  static int count = 0;
  return std::string("parvelin-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
}

// The files whose names start with ".parvelin-" in `dir`.
std::vector<std::string> OwnFilesIn(const fs::path& dir) {
  std::vector<std::string> found;
  for (const std::string& name : TempDir::ListOf(dir)) {
    if (name.starts_with(".parvelin-")) {
      found.push_back(name);
    }
  }
  return found;
}

// Whether any process can open `path` to read it, or to move or delete it.
bool AnyoneCanOpen(const fs::path& path) {
  for (const DWORD access : {DWORD{GENERIC_READ}, DWORD{DELETE}}) {
    Handle h(CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (h.get() != INVALID_HANDLE_VALUE) {
      return true;
    }
  }
  return false;
}

// Waits up to `seconds` for `ready`.
template <class Ready>
bool WaitFor(Ready ready, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    Sleep(1);
  }
  return true;
}

void Terminate(RunningTool& tool) {
  Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(tool.pid())));
  if (process.get() != nullptr) {
    TerminateProcess(process.get(), 9);
  }
}

// Sets the user's temporary folder (TMP and TEMP, which GetTempPathW reads,
// and which started tools inherit) for as long as it lives.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const fs::path& dir) {
    for (const wchar_t* name : {L"TMP", L"TEMP"}) {
      wchar_t buf[32768];
      const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
      saved_.emplace_back(name, n == 0 ? std::wstring() : std::wstring(buf, n));
      SetEnvironmentVariableW(name, dir.c_str());
    }
  }
  ~TemporaryFolder() {
    for (const auto& [name, value] : saved_) {
      SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
    }
  }

 private:
  std::vector<std::pair<std::wstring, std::wstring>> saved_;
};

class WindowsStreams : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(spool_.List().empty()) << "left in the temporary folder"; }

  void Encrypt(const std::string& name, const std::string& data, const std::string& out) {
    WriteTestFile(dir_ / name, data);
    const ToolResult r = RunTool({ToolPath(), "-enc", name, "-key", pub_, "-o", out}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.out;
    fs::remove(dir_ / name);
  }
  ToolResult Tool(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunTool(argv, dir_.path(), input);
  }

  TempDir dir_;
  TempDir spool_;
  // Spools go to a folder of the test's own, which must be empty after every
  // run, whatever happened.
  TemporaryFolder folder_{spool_.path()};
  const std::string pub_ = kPub;
};

void ExpectRun(const ToolResult& r, const std::string& out, const std::string& err, int status) {
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, status);
}

// The uses people depend on most, with standard input and output as pipes,
// a redirected standard output, and absent standard handles.
TEST_F(WindowsStreams, StandardHandlesByTheirConsoleNames) {
  Encrypt("note.txt", "secret note\n", "m");
  const std::string m = ReadTestFile(dir_ / "m");
  {
    SCOPED_TRACE("a pipe in, its record named after it");
    ExpectRun(Tool({"-enc", "CONIN$", "-key", pub_, "-o", "p.pv"}, "piped bytes"), "", "", 0);
    ExpectRun(Tool({"-dec", "p.pv", "-key", kPrv, "-o", "out"}), "", "", 0);
    EXPECT_EQ(ReadTestFile(dir_ / "out"), "piped bytes");
    // A device name to a receiver on Windows: -o names the output.
    ExpectRun(Tool({"-dec", "p.pv", "-key", kPrv}), ErrorLine("open", "CONIN$", ERROR_INVALID_NAME), "", 1);
  }
  {
    SCOPED_TRACE("a pipe in and out");
    ExpectRun(Tool({"-dec", "CONIN$", "-key", kPrv, "-o", "CONOUT$"}, m), "secret note\n", "", 0);
    ExpectRun(Tool({"-dec", "conin$", "-key", kPrv, "-o", "conout$"}, m), "secret note\n", "", 0);
  }
  {
    SCOPED_TRACE("a failure with the output on standard output");
    ExpectRun(Tool({"-dec", "m", "-key", kOtherPrv, "-o", "CONOUT$"}), "", "ecies: invalid message\n", 1);
  }
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "appended to a log" : "between two lines written to the same handle");
    // The handle's position is shared: what the tool writes lands where the
    // handle stands, and what follows it after.
    const fs::path log = dir_ / "log";
    Handle h(CreateFileW(log.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, 0,
                         nullptr));
    ASSERT_NE(h.get(), INVALID_HANDLE_VALUE);
    WriteAll(h.get(), "HEADER\n");
    const ToolResult r = StartToolWith({ToolPath(), "-dec", "m", "-key", kPrv, "-o", "CONOUT$"}, dir_.path(),
                                       kPipeStream, Inherited(h.get()), kPipeStream)
                             .Wait();
    ExpectRun(r, "", "", 0);
    WriteAll(h.get(), "FOOTER\n");
    h.Close();
    EXPECT_EQ(ReadTestFile(log), "HEADER\nsecret note\nFOOTER\n");
  }
  {
    SCOPED_TRACE("standard output absent");
    WriteTestFile(dir_ / "only.txt", "the only copy");
    const ToolResult r = StartToolWith({ToolPath(), "-enc", "only.txt", "-key", pub_, "-o", "CONOUT$"}, dir_.path(),
                                       kPipeStream, kAbsentStream, kPipeStream)
                             .Wait();
    ExpectRun(r, "", ErrorLine("open", "CONOUT$", ERROR_INVALID_HANDLE), 1);
    EXPECT_EQ(ReadTestFile(dir_ / "only.txt"), "the only copy");
  }
  {
    SCOPED_TRACE("standard input absent");
    const ToolResult r = StartToolWith({ToolPath(), "-dec", "CONIN$", "-key", kPrv}, dir_.path(), kAbsentStream,
                                       kPipeStream, kPipeStream)
                             .Wait();
    ExpectRun(r, ErrorLine("open", "CONIN$", ERROR_INVALID_HANDLE), "", 1);
  }
  EXPECT_EQ(ReadTestFile(dir_ / "m"), m);
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"log", "m", "only.txt", "out", "p.pv"}));
}

// Devices and named pipes, as inputs and outputs.
TEST_F(WindowsStreams, DevicesAndNamedPipes) {
  Encrypt("note.txt", "secret note\n", "m");
  ExpectRun(Tool({"-dec", "NUL", "-key", kPrv}), "ecies: invalid message\n", "", 1);
  ExpectRun(Tool({"-enc", "NUL", "-key", pub_, "-o", "e.pv"}), "", "", 0);
  ExpectRun(Tool({"-dec", "e.pv", "-key", kPrv, "-o", "empty"}), "", "", 0);
  EXPECT_EQ(ReadTestFile(dir_ / "empty"), "");
  ExpectRun(Tool({"-dec", "m", "-key", kPrv, "-o", "nul"}), "", "", 0);
  {
    SCOPED_TRACE("a named pipe as the output");
    PipeServer server(UniqueName("out"), PIPE_ACCESS_INBOUND);
    std::string got;
    std::thread reader([&] {
      server.Accept();
      got = ReadAll(server.get());
    });
    ExpectRun(Tool({"-dec", "m", "-key", kPrv, "-o", server.path()}), "", "", 0);
    reader.join();
    EXPECT_EQ(got, "secret note\n");
  }
  {
    SCOPED_TRACE("a named pipe as the input");
    const std::string data = PatternText(3 << 20, 1);
    PipeServer server(UniqueName("in"), PIPE_ACCESS_OUTBOUND);
    std::thread writer([&] {
      server.Accept();
      WriteAll(server.get(), data);
      server.Finish();
    });
    ExpectRun(Tool({"-enc", server.path(), "-key", pub_, "-o", "p.pv"}), "", "", 0);
    writer.join();
    ExpectRun(Tool({"-dec", "p.pv", "-key", kPrv, "-o", "back"}), "", "", 0);
    EXPECT_TRUE(ReadTestFile(dir_ / "back") == data);
  }
  {
    SCOPED_TRACE("a named pipe no one serves");
    const std::string none = "\\\\.\\pipe\\" + UniqueName("none");
    ExpectRun(Tool({"-dec", "m", "-key", kPrv, "-o", none}), ErrorLine("open", none, ERROR_FILE_NOT_FOUND), "", 1);
    ExpectRun(Tool({"-dec", none, "-key", kPrv}), ErrorLine("open", none, ERROR_FILE_NOT_FOUND), "", 1);
  }
  {
    SCOPED_TRACE("the console");
    // The tool shares this process's console, if it has one: CON is written
    // as a plain open of it goes.
    Handle con(CreateFileW(L"CON", GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    const DWORD err = GetLastError();
    const ToolResult r = Tool({"-dec", "m", "-key", kPrv, "-o", "CON"});
    if (con.get() != INVALID_HANDLE_VALUE) {
      ExpectRun(r, "", "", 0);
    } else {
      ExpectRun(r, ErrorLine("open", "CON", static_cast<int>(err)), "", 1);
    }
  }
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"back", "e.pv", "empty", "m", "p.pv"}));
}

// Decrypting to a pipe reads the input once: what reaches the reader is
// what was authenticated, even if the file changes after that.
TEST_F(WindowsStreams, AFileChangedAfterItsTagWasCheckedNeverReachesThePipe) {
  const std::string data = PatternText(8 << 20, 1);
  Encrypt("big.bin", data, "m");
  Encrypt("big.bin", PatternText(8 << 20, 2), "forged");  // another valid message of the same length
  const std::string forged = ReadTestFile(dir_ / "forged");
  AnonymousPipe out;
  RunningTool tool = StartToolWith({ToolPath(), "-dec", "m", "-key", kPrv, "-o", "CONOUT$"}, dir_.path(), kPipeStream,
                                   Inherited(out.write.get()), kPipeStream);
  out.write.Close();
  // The first bytes arrive once the tag has been checked; then the file is
  // overwritten where it stands with the forged message.
  std::string got = ReadAll(out.read.get(), 4096);
  ASSERT_EQ(got.size(), 4096u);
  {
    Handle m(CreateFileW((dir_ / "m").c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(m.get(), INVALID_HANDLE_VALUE);
    WriteAll(m.get(), forged);
  }
  got += ReadAll(out.read.get());
  const ToolResult r = tool.Wait();
  ExpectRun(r, "", "", 0);
  EXPECT_TRUE(got == data) << "the reader got bytes that were not authenticated";
}

// Nothing but the ciphertext's own bytes passes between two runs, and a
// large stream passes whole in both directions.
TEST_F(WindowsStreams, LargeStreamsBothWays) {
  const std::string data = PatternText(40 << 20, 3);
  AnonymousPipe between;
  RunningTool enc = StartToolWith({ToolPath(), "-enc", "CONIN$", "-key", pub_, "-o", "CONOUT$"}, dir_.path(),
                                  kPipeStream, Inherited(between.write.get()), kPipeStream, data);
  RunningTool dec = StartToolWith({ToolPath(), "-dec", "CONIN$", "-key", kPrv, "-o", "CONOUT$"}, dir_.path(),
                                  Inherited(between.read.get()), kPipeStream, kPipeStream);
  between.read.Close();
  between.write.Close();
  ToolResult enc_result;
  std::thread feeder([&] { enc_result = enc.Wait(); });
  const ToolResult dec_result = dec.Wait();
  feeder.join();
  ExpectRun(enc_result, "", "", 0);
  EXPECT_EQ(dec_result.err, "");
  EXPECT_EQ(dec_result.status, 0);
  EXPECT_TRUE(dec_result.out == data);
  EXPECT_TRUE(dir_.List().empty());
}

// A stream's plaintext waits in a spool beside the output, and a decrypted
// file in the output's own file: no other process can open either while
// they are written, and both go at the end.
TEST_F(WindowsStreams, NoOneElseOpensAnOutputOrASpoolWhileItIsWritten) {
  const std::string data = PatternText(20 << 20, 4);
  Encrypt("big.bin", data, "m");
  const std::string m = ReadTestFile(dir_ / "m");
  fs::create_directory(dir_ / "work");
  const fs::path work = dir_ / "work";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::size_t first;  // bytes fed before the look
  } cases[] = {
      {"a spool beside the output", {"-enc", "", "-key", pub_, "-o", "p.pv"}, data, 18 << 20},
      {"the output being decrypted", {"-dec", "", "-key", kPrv, "-o", "big.bin"}, m, 4 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipeServer server(UniqueName("feed"), PIPE_ACCESS_OUTBOUND);
    std::vector<std::string> args{ToolPath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args[2] = server.path();
    RunningTool tool = StartTool(args, work);
    server.Accept();
    WriteAll(server.get(), std::string_view(c.input).substr(0, c.first));
    std::vector<std::string> own;
    ASSERT_TRUE(WaitFor([&] { return !(own = OwnFilesIn(work)).empty(); }));
    for (const std::string& name : own) {
      EXPECT_FALSE(AnyoneCanOpen(work / name)) << name;
    }
    WriteAll(server.get(), std::string_view(c.input).substr(c.first));
    server.Finish();
    ExpectRun(tool.Wait(), "", "", 0);
    EXPECT_TRUE(OwnFilesIn(work).empty());
  }
  ExpectRun(RunTool({ToolPath(), "-dec", "p.pv", "-key", kPrv, "-o", "back"}, work), "", "", 0);
  EXPECT_TRUE(ReadTestFile(work / "back") == data);
  EXPECT_TRUE(ReadTestFile(work / "big.bin") == data);
  EXPECT_EQ(TempDir::ListOf(work), (std::vector<std::string>{"back", "big.bin", "p.pv"}));
}

// A stream larger than memory allows goes to a spool; ended while it is
// spooled, the tool leaves nothing there or beside the output.
TEST_F(WindowsStreams, EndedWhileSpoolingLeavesNothing) {
  for (const std::string output : {"out", "CONOUT$"}) {
    SCOPED_TRACE(output);
    PipeServer server(UniqueName("spool"), PIPE_ACCESS_OUTBOUND);
    RunningTool tool = StartTool({ToolPath(), "-enc", server.path(), "-key", pub_, "-o", output}, dir_.path());
    server.Accept();
    const std::string block = PatternText(1 << 20);
    for (int i = 0; i < 24; ++i) {  // past what memory holds
      WriteAll(server.get(), block);
    }
    // The tool now waits for more, with its spool on disk: beside a file
    // output, else in the temporary folder.
    const fs::path spool_dir = output == "out" ? dir_.path() : spool_.path();
    EXPECT_TRUE(WaitFor([&] { return OwnFilesIn(spool_dir).size() == 1; }));
    Terminate(tool);
    EXPECT_EQ(tool.Wait().status, 9);
    EXPECT_TRUE(WaitFor([&] { return TempDir::ListOf(spool_dir).empty(); })) << "left in " << PathText(spool_dir);
    EXPECT_TRUE(dir_.List().empty());
  }
}

// Ended at any point, a run leaves the old output or the whole new one, and
// nothing else: not in the output's folder, nor in the temporary folder.
TEST_F(WindowsStreams, EndedAtRandomPointsLeavesNothing) {
  const std::string data = PatternText(20 << 20, 5);
  WriteTestFile(dir_ / "big.bin", data);
  ExpectRun(Tool({"-enc", "big.bin", "-key", pub_, "-o", "m"}), "", "", 0);
  const std::string m = ReadTestFile(dir_ / "m");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::size_t size;  // of the whole output
  } cases[] = {
      {"encrypting a file over another", {"-enc", "big.bin", "-key", pub_, "-o", "out"}, "", m.size()},
      {"decrypting a file over another", {"-dec", "m", "-key", kPrv, "-o", "out"}, "", data.size()},
      // The record names it CONIN$, a byte shorter than big.bin.
      {"encrypting a stream over another", {"-enc", "CONIN$", "-key", pub_, "-o", "out"}, data, m.size() - 1},
      {"decrypting to a pipe", {"-dec", "m", "-key", kPrv, "-o", "CONOUT$"}, "", 0},
  };
  std::mt19937 random(12345);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{ToolPath()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // How long a whole run takes here, to end the others within it.
    WriteTestFile(dir_ / "out", "old output");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunTool(args, dir_.path(), c.input).status, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    int ended = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
      WriteTestFile(dir_ / "out", "old output");
      RunningTool tool = StartTool(args, dir_.path(), c.input);
      ToolResult r;
      // Wait() feeds the input; the run is ended from here meanwhile.
      std::thread feeder([&] { r = tool.Wait(); });
      Sleep(static_cast<DWORD>(random() % static_cast<unsigned>(whole.count() + 1)));
      Terminate(tool);
      feeder.join();
      ended += r.status == 9 ? 1 : 0;
      WaitFor([&] { return spool_.List().empty() && OwnFilesIn(dir_.path()).empty(); }, 5);
      EXPECT_TRUE(spool_.List().empty()) << "left behind after " << attempt;
      // Ended in the instant between taking the deletion mark back and the
      // move, a run leaves its whole output under its temporary name; never
      // a part of one.
      for (const std::string& name : OwnFilesIn(dir_.path())) {
        EXPECT_EQ(fs::file_size(dir_ / name), c.size) << "a part left behind after " << attempt;
        fs::remove(dir_ / name);
      }
      const std::string out = ReadTestFile(dir_ / "out");
      EXPECT_TRUE(out == "old output" || out.size() == c.size) << out.size();
      EXPECT_EQ(dir_.List(), (std::vector<std::string>{"big.bin", "m", "out"}));
    }
    EXPECT_GT(ended, 0) << "no run was ended before its end";
  }
}

// A spool that cannot be made is one line naming its folder, and nothing
// reaches the output.
TEST_F(WindowsStreams, ASpoolThatCannotBeMadeIsOneLineAndNoOutput) {
  const std::string data = PatternText(20 << 20, 6);
  WriteTestFile(dir_ / "big.bin", data);
  ExpectRun(Tool({"-enc", "big.bin", "-key", pub_, "-o", "m"}), "", "", 0);
  const fs::path missing = spool_ / "missing";
  TemporaryFolder nowhere(missing);
  const std::string folder = PathText(missing);
  ExpectRun(Tool({"-dec", "m", "-key", kPrv, "-o", "CONOUT$"}), "", ErrorLine("open", folder, ERROR_PATH_NOT_FOUND), 1);
  ExpectRun(Tool({"-enc", "CONIN$", "-key", pub_, "-o", "NUL"}, data), ErrorLine("open", folder, ERROR_PATH_NOT_FOUND),
            "", 1);
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"big.bin", "m"}));
}

// A received name must not lead through a link planted under it.
TEST_F(WindowsStreams, ReceivedNamesDoNotFollowLinks) {
  fs::create_directory(dir_ / "outside");
  WriteTestFile(dir_ / "outside" / "target", "keep");
  std::error_code ec;
  fs::create_symlink(dir_ / "outside" / "target", dir_ / "a.txt", ec);
  if (ec || !fs::is_symlink(dir_ / "a.txt")) {
    // Wine says it made a link and makes none.
    GTEST_SKIP() << "this system makes no symbolic links";
  }
  WriteTestFile(dir_ / "m", CraftMessage(pub_, RecordPlaintext("a.txt", "planted")));
  ExpectRun(Tool({"-dec", "m", "-key", kPrv}), ErrorLine("open", "a.txt", ERROR_CANT_RESOLVE_FILENAME), "", 1);
  EXPECT_EQ(ReadTestFile(dir_ / "outside" / "target"), "keep");
  EXPECT_TRUE(fs::is_symlink(dir_ / "a.txt"));
  // Named by the user, the link is followed.
  ExpectRun(Tool({"-dec", "m", "-key", kPrv, "-o", "a.txt"}), "", "", 0);
  EXPECT_EQ(ReadTestFile(dir_ / "outside" / "target"), "planted");
}

// A received name never replaces the key file, nor any file that holds a
// key; a received file is marked as coming from elsewhere.
TEST_F(WindowsStreams, ReceivedNamesSpareKeysAndAreMarked) {
  const std::string eq(36, '=');
  const std::string printout =
      "x\r\n" + eq + "\r\n" + kPrv + "\r\n" + eq + "\r\n\r\ny\r\n" + eq + "\r\n" + pub_ + "\r\n" + eq + "\r\n";
  WriteTestFile(dir_ / "bob.keys", printout);
  WriteTestFile(dir_ / "key.txt", kPrv + "\r\n");
  for (const char* name : {"bob.keys", "key.txt"}) {
    SCOPED_TRACE(name);
    WriteTestFile(dir_ / "m", CraftMessage(pub_, RecordPlaintext(name, "the sender's")));
    ExpectRun(Tool({"-dec", "m", "-keyfile", "bob.keys"}),
              std::string("open ") + name + ": in use by this run or holds a key; name the output with -o\n", "", 1);
  }
  EXPECT_EQ(ReadTestFile(dir_ / "bob.keys"), printout);
  EXPECT_EQ(ReadTestFile(dir_ / "key.txt"), kPrv + "\r\n");

  WriteTestFile(dir_ / "m", CraftMessage(pub_, RecordPlaintext("a.exe", "the sender's")));
  ExpectRun(Tool({"-dec", "m", "-keyfile", "bob.keys"}), "", "", 0);
  EXPECT_EQ(ReadTestFile(dir_ / "a.exe"), "the sender's");
  const Handle zone(CreateFileW((dir_.path() / L"a.exe:Zone.Identifier").c_str(), GENERIC_READ, kShareAll, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  if (zone.get() == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "this volume keeps no named streams (Wine's drives): no mark is written";
  }
  char buf[64];
  DWORD n = 0;
  ASSERT_TRUE(::ReadFile(zone.get(), buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "[ZoneTransfer]\r\nZoneId=3\r\n");
}

}  // namespace
}  // namespace parvelin::testing

// Streaming encryption and decryption agree with the whole-file path: the
// same bytes out, the same message for every bad input, nothing written on
// failure.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
// <windows.h> names its file-encryption calls EncryptFile and DecryptFile.
#undef EncryptFile
#undef DecryptFile

#include <stdexcept>
#include <thread>
#endif

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "cli/cli.h"
#include "cli/spool.h"
#include "cli/stream.h"
#include "e2e/craft.h"
#include "e2e/tool.h"
#include "job/job.h"
#include "parvelin/crypto.h"
#include "parvelin/payload.h"
#include "parvelin/rlp.h"
#include "support/data.h"
#include "support/files.h"
#include "support/named_pipe.h"
#include "support/os_errors.h"
#include "support/random.h"

namespace parvelin::cli {
namespace {

namespace fs = std::filesystem;
using parvelin::testing::CraftMessage;
using parvelin::testing::kErrNoFile;
using parvelin::testing::kErrNoPath;
using parvelin::testing::ReadTestFile;
using parvelin::testing::RecordPlaintext;
using parvelin::testing::ReplayRandom;
using parvelin::testing::TempDir;
using parvelin::testing::WriteTestFile;

using parvelin::testing::kOtherPrv;
using parvelin::testing::kPrv;
using parvelin::testing::kPub;
using parvelin::testing::PatternText;

// The ephemeral scalar's bytes, then the IV's.
Bytes Stream() {
  Bytes b(48, 0x5a);
  b[0] = 0x11;
  return b;
}

constexpr std::size_t kChunk = 64;

platform::OutputPath Out(std::string_view path) { return platform::OutputPath::Look(path); }

#if defined(_WIN32)
// The path of a directory as the system spells the files in it.
std::wstring FinalPathOf(const fs::path& dir) {
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE h = CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  wchar_t path[MAX_PATH];
  const DWORD n = h == INVALID_HANDLE_VALUE ? 0 : GetFinalPathNameByHandleW(h, path, MAX_PATH, FILE_NAME_NORMALIZED);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
  }
  return n == 0 || n >= MAX_PATH ? std::wstring() : std::wstring(path, n);
}
#endif

#if !defined(_WIN32)
// A pipe that a thread fills with `bytes` and then closes; the tool reads
// it by the descriptor name /proc/self/fd/N.
class FeedingPipe {
 public:
  explicit FeedingPipe(std::string bytes) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2 failed");
    }
    read_ = fds[0];
    writer_ = std::thread([fd = fds[1], bytes = std::move(bytes)] {
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) {
          break;  // the reader went away
        }
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  ~FeedingPipe() {
    ::close(read_);
    writer_.join();
  }
  std::string number() const { return std::to_string(read_); }
  std::string name() const { return "/proc/self/fd/" + number(); }

 private:
  int read_ = -1;
  std::thread writer_;
};
#else
using parvelin::testing::AcceptClient;

// A named pipe that a thread fills with `bytes` once a reader has opened
// it, and then closes; the tool reads it by its name \\.\pipe\NUMBER.
class FeedingPipe {
 public:
  explicit FeedingPipe(std::string bytes) {
    static int count = 0;
    number_ = "parvelin-feed-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
    const std::string path = name();
    const std::wstring wide(path.begin(), path.end());
    pipe_ = CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 0, 0, nullptr);
    if (pipe_ == INVALID_HANDLE_VALUE) {
      throw std::runtime_error("CreateNamedPipeW failed");
    }
    writer_ = std::thread([this, bytes = std::move(bytes)] {
      if (!AcceptClient(pipe_)) {
        return;
      }
      for (std::size_t at = 0; at < bytes.size();) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1 << 20));
        if (!::WriteFile(pipe_, bytes.data() + at, want, &n, nullptr)) {
          break;  // the reader went away
        }
        at += n;
      }
      // The reader sees the end once everything sent has been read.
      FlushFileBuffers(pipe_);
      DisconnectNamedPipe(pipe_);
    });
  }
  ~FeedingPipe() {
    // A reader that never came is stood in for, so that the writer ends.
    const std::string path = name();
    const std::wstring wide(path.begin(), path.end());
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      char buf[65536];
      DWORD n = 0;
      while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
      }
      CloseHandle(h);
    }
    writer_.join();
    CloseHandle(pipe_);
  }
  std::string number() const { return number_; }
  std::string name() const { return "\\\\.\\pipe\\" + number_; }

 private:
  std::string number_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::thread writer_;
};
#endif

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  TempDir dir_;
  fs::path old_cwd_;
  const std::string pub_ = kPub;
};

// Enc on paths: the record carries the input's last element; without an
// output the message goes to the input's path + "haha". Its errors come in
// their documented order, and none leaves a file behind.
TEST_F(StreamTest, EncOnPathsKeepsItsContract) {
  fs::create_directory("in");
  WriteTestFile("in/a.txt", "hello");
  ReplayRandom first(Stream());
  ASSERT_TRUE(Enc("in/a.txt", "", kPub, first));
  const std::string msg = ReadTestFile("in/a.txthaha");
  auto pt = job::ECIESdecrypt(kPrv, AsBytes(msg));
  ASSERT_TRUE(pt);
  EXPECT_EQ(std::string(pt->begin(), pt->end()), RecordPlaintext("a.txt", "hello"));
  ReplayRandom again(Stream());
  ASSERT_TRUE(Enc("in/a.txt", "a.bin", kPub, again));
  EXPECT_EQ(ReadTestFile("a.bin"), msg);
  fs::remove("in/a.txthaha");
  fs::remove("a.bin");

  const Error gone("entropy: gone");
  const struct {
    const char* what;
    std::string in, out, pub;
    bool random_works;
    std::string want;
  } cases[] = {
      {"no input before no key", "", "", "", false, job::FileNot1.text()},
      {"no key before a missing input", "in/none", "", "", false, job::NotKey1.text()},
      {"the input before the key", "in/none", "", "04ab", false, "open in/none: " + platform::ErrorText(kErrNoFile)},
      {"the key before the random source", "in/a.txt", "", "04ab", false, "invalid secp256k1 public key"},
      {"the random source before the output", "in/a.txt", "none/a.bin", kPub, false, gone.text()},
      {"the output", "in/a.txt", "none/a.bin", kPub, true, "open none/a.bin: " + platform::ErrorText(kErrNoPath)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReplayRandom works(Stream());
    testing::FailingRandom failing(gone);
    auto r = c.random_works ? Enc(c.in, c.out, c.pub, works) : Enc(c.in, c.out, c.pub, failing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"in"});
    EXPECT_EQ(TempDir::ListOf("in"), std::vector<std::string>{"a.txt"});
  }
}

// Dec on paths: without an output the file lands under the last element of
// its recorded name in the working directory. Its errors come in their
// documented order, and none leaves a file behind.
TEST_F(StreamTest, DecOnPathsKeepsItsContract) {
  const std::string good = CraftMessage(kPub, RecordPlaintext("docs/b.txt", "hello"));
  std::string bad = good;
  bad.back() = static_cast<char>(bad.back() ^ 1);
  WriteTestFile("m", good);
  WriteTestFile("bad", bad);
  ASSERT_TRUE(Dec("m", "", kPrv));
  EXPECT_EQ(ReadTestFile("b.txt"), "hello");
  ASSERT_TRUE(Dec("m", "out.txt", kPrv));
  EXPECT_EQ(ReadTestFile("out.txt"), "hello");
  fs::remove("b.txt");
  fs::remove("out.txt");

  const struct {
    const char* what;
    std::string in, out, prv;
    std::string want;
  } cases[] = {
      {"no input before no key", "", "", "", job::FileNot2.text()},
      {"no key before a missing input", "none", "", "", job::NotKey2.text()},
      {"the input before the key", "none", "", "zz", "open none: " + platform::ErrorText(kErrNoFile)},
      {"the key before the message", "bad", "", "zz", "invalid hex string"},
      {"the message before the output", "bad", "none/out.txt", kPrv, "ecies: invalid message"},
      {"the output", "m", "none/out.txt", kPrv, "open none/out.txt: " + platform::ErrorText(kErrNoPath)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Dec(c.in, c.out, c.prv);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
    EXPECT_EQ(dir_.List(), (std::vector<std::string>{"bad", "m"}));
  }
}

TEST_F(StreamTest, EncryptionMatchesTheWholeFilePath) {
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"a.txt", ""},
      {"a.txt", "A"},
      {"a.txt", "\x80"},
      {"a.txt", PatternText(kChunk - 1, 1)},
      {"a.txt", PatternText(kChunk, 2)},
      {"a.txt", PatternText(kChunk + 1, 3)},
      {"a.txt", PatternText(5 * kChunk + 7, 4)},
      {"a", PatternText(53, 5)},  // payload 55: a short list
      {"a", PatternText(54, 6)},  // payload 56: a long list
      {"a.txt", PatternText(55, 7)},
      {"a.txt", PatternText(56, 8)},
      {"a.txt", PatternText(255, 9)},
      {"a.txt", PatternText(256, 10)},
      {"a.txt", PatternText(65535, 11)},
      {"a.txt", PatternText(65536, 12)},
  };
  for (const bool threaded : {false, true}) {
    for (const auto& [name, data] : inputs) {
      SCOPED_TRACE(name + " of " + std::to_string(data.size()) + (threaded ? " threaded" : ""));
      WriteTestFile(name, data);
      auto in = platform::InputFile::Open(name);
      ASSERT_TRUE(in);
      ReplayRandom streamed(Stream());
      auto r = EncryptFile(*in, name, Out("out"), pub_, streamed, {kChunk, 3, threaded});
      ASSERT_TRUE(r) << r.error().text();

      const payload::Parvelin record{name, Bytes(data.begin(), data.end())};
      ReplayRandom whole(Stream());
      auto want = job::ECIESencrypt(pub_, *rlp::EncodeToBytes(record), whole);
      ASSERT_TRUE(want);
      EXPECT_EQ(crypto::EncodeHex(AsBytes(ReadTestFile("out"))), crypto::EncodeHex(*want));
      fs::remove(name);
      fs::remove("out");
    }
  }
}

// A stream is kept aside until it ends, in memory or, beyond the limit, in
// a file: either way the message is the one a regular file of the same
// last name gives, byte for byte.
TEST_F(StreamTest, AStreamGivesTheMessageAFileOfTheSameNameGives) {
  const std::size_t sizes[] = {0, 1, kChunk - 1, kChunk, kChunk + 1, 5 * kChunk + 7, 70000};
  for (const std::size_t memory : {std::size_t{16} << 20, std::size_t{100}}) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(memory) + " in memory");
      const std::string data = PatternText(size, 7);
      FeedingPipe pipe(data);
      auto in = platform::InputFile::Open(pipe.name());
      ASSERT_TRUE(in) << in.error().text();
      ASSERT_FALSE(in->regular());
      ReplayRandom streamed(Stream());
      auto r = EncryptFile(*in, pipe.name(), Out("out"), pub_, streamed, {kChunk, 3, true, memory});
      ASSERT_TRUE(r) << r.error().text();

      WriteTestFile(pipe.number(), data);
      auto file = platform::InputFile::Open(pipe.number());
      ASSERT_TRUE(file);
      ReplayRandom regular(Stream());
      ASSERT_TRUE(EncryptFile(*file, pipe.number(), Out("want"), pub_, regular, {kChunk, 3, true}));
      EXPECT_EQ(crypto::EncodeHex(AsBytes(ReadTestFile("out"))), crypto::EncodeHex(AsBytes(ReadTestFile("want"))));
      std::vector<std::string> files{pipe.number(), "out", "want"};
      std::sort(files.begin(), files.end());
      EXPECT_EQ(dir_.List(), files);
      fs::remove(pipe.number());
      fs::remove("out");
      fs::remove("want");
    }
  }
}

#if defined(__linux__)
// What the file behind a spool holds, read through /proc/self/fd: the one
// open file in `dir`.
std::string SpoolFileIn(const fs::path& dir) {
  std::string found;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.starts_with(dir.string() + "/")) {
      EXPECT_TRUE(found.empty()) << "two files in " << dir;
      found = ReadTestFile(e.path());
    }
  }
  return found;
}

// The file has no name.
void ExpectUnreachable(const TempDir& dir) { EXPECT_TRUE(dir.List().empty()); }
#elif defined(_WIN32)
// What the file behind a spool holds, read through the process's own handle
// on it (the one open file in `dir`), found among the handles this process
// has: no other handle can be opened on it.
std::string SpoolFileIn(const fs::path& dir) {
  const std::wstring prefix = FinalPathOf(dir) + L"\\";
  std::string found;
  for (std::uintptr_t value = 4; value < 8192; value += 4) {
    const HANDLE h = reinterpret_cast<HANDLE>(value);
    if (GetFileType(h) != FILE_TYPE_DISK) {
      continue;
    }
    wchar_t path[MAX_PATH];
    const DWORD n = GetFinalPathNameByHandleW(h, path, MAX_PATH, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= MAX_PATH || !std::wstring_view(path, n).starts_with(prefix)) {
      continue;
    }
    EXPECT_TRUE(found.empty()) << "two files in " << dir;
    found.clear();
    // Read at explicit offsets; the spool rewinds before it reads back.
    char buf[65536];
    for (OVERLAPPED at{};;) {
      DWORD got = 0;
      if (!::ReadFile(h, buf, sizeof buf, &got, &at) || got == 0) {
        break;
      }
      found.append(buf, got);
      at.Offset += got;
    }
  }
  return found;
}

// The file has a name, but no one can open it.
void ExpectUnreachable(const TempDir& dir) {
  const auto names = dir.List();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with(".parvelin-")) << names[0];
  const HANDLE h =
      CreateFileW((dir.path() / names[0]).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
  }
}
#endif

#if defined(__linux__) || defined(_WIN32)
// Bytes kept aside in a file are plaintext encrypted under a key of the
// spool's own, and come back as they went in; no one else reaches the file,
// and nothing of it stays.
TEST(Spool, KeepsNoPlaintextOnDisk) {
  TempDir dir;
  const std::string data = PatternText(3 * 65536 + 5, 9);
  for (const bool secret : {true, false}) {
    SCOPED_TRACE(secret ? "secret" : "ciphertext");
    Spool spool(dir.path().string(), secret, 1000);
    ASSERT_TRUE(spool.Write(AsBytes(std::string_view(data).substr(0, 500))));  // in memory
    ASSERT_TRUE(spool.Write(AsBytes(std::string_view(data).substr(500))));     // to the file, all of it
    ExpectUnreachable(dir);
    const std::string on_disk = SpoolFileIn(dir.path());
    ASSERT_EQ(on_disk.size(), data.size());
    if (secret) {
      // No run of 16 plaintext bytes is on disk.
      for (std::size_t at = 0; at + 16 <= data.size(); at += 997) {
        EXPECT_EQ(on_disk.find(data.substr(at, 16)), std::string::npos) << at;
      }
    } else {
      EXPECT_EQ(on_disk, data);
    }
    std::string back(data.size(), '\0');
    auto n = spool.ReadFull({reinterpret_cast<std::uint8_t*>(back.data()), back.size()});
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, data.size());
    EXPECT_EQ(back, data);
  }
  EXPECT_TRUE(dir.List().empty());
  // A spool that cannot make its file says where.
  Spool nowhere((dir / "missing").string(), true, 0);
  auto r = nowhere.Write(AsBytes("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "open " + (dir / "missing").string() + ": " + platform::ErrorText(kErrNoPath));
}
#endif

TEST_F(StreamTest, AFailingRandomSourceWritesNothing) {
  WriteTestFile("a.txt", "hi");
  WriteTestFile("out", "old");
  parvelin::testing::FailingRandom failing(Error("entropy: gone"));
  auto in = platform::InputFile::Open("a.txt");
  auto r = EncryptFile(*in, "a.txt", Out("out"), pub_, failing);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error() == failing.error());
  EXPECT_EQ(ReadTestFile("out"), "old");
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"a.txt", "out"}));
  auto whole = job::ECIESencrypt(pub_, AsBytes("hi"), failing);
  ASSERT_FALSE(whole);
  EXPECT_TRUE(whole.error() == failing.error());
}

TEST_F(StreamTest, AFileThatChangesSizeIsRefused) {
  const std::string name = "a.txt";
  WriteTestFile(name, PatternText(1000, 1));
  auto in = platform::InputFile::Open(name);
  ASSERT_TRUE(in);
  WriteTestFile(name, PatternText(10, 1));  // shrinks after its size was taken
  ReplayRandom r1(Stream());
  auto shrunk = EncryptFile(*in, name, Out("out"), pub_, r1, {kChunk, 3, false});
  ASSERT_FALSE(shrunk);
  EXPECT_EQ(shrunk.error().text(), "read a.txt: file changed size while being read");

  auto in2 = platform::InputFile::Open(name);
  WriteTestFile(name, PatternText(11, 1));  // grows
  ReplayRandom r2(Stream());
  auto grown = EncryptFile(*in2, name, Out("out"), pub_, r2, {kChunk, 3, false});
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().text(), "read a.txt: file changed size while being read");
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"a.txt"});
}

// What a decryption did: the text of its error, or the one file it wrote
// (name and contents). Nothing else may appear in the directory.
struct Outcome {
  std::string error;
  std::string name;
  std::string data;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{error " << ::testing::PrintToString(o.error) << ", file " << ::testing::PrintToString(o.name) << " of "
      << o.data.size() << " bytes " << crypto::EncodeHex(AsBytes(o.data.substr(0, 16))) << "}";
}

Outcome Collect(const TempDir& dir, const Result<void>& r) {
  auto files = dir.List();
  files.erase(std::find(files.begin(), files.end(), "in"));
  if (!r) {
    EXPECT_TRUE(files.empty()) << "written despite " << r.error().text();
    return {r.error().text(), "", ""};
  }
  if (files.size() != 1) {
    ADD_FAILURE() << "expected one output, found " << files.size();
    return {};
  }
  Outcome o{"", files[0], ReadTestFile(dir / files[0])};
  fs::remove(dir / files[0]);
  return o;
}

// Dec's whole-file path, which holds the message in memory.
Outcome WholePath(const TempDir& dir, const std::string& msg, const std::string& prv) {
  auto pt = job::ECIESdecrypt(prv, AsBytes(msg));
  if (!pt) {
    return Collect(dir, pt.error());
  }
  std::unique_ptr<payload::Parvelin> record;
  if (auto d = rlp::DecodeBytes(*pt, &record); !d) {
    return Collect(dir, d);
  }
  return Collect(dir, testing::WriteFile(std::string(platform::LastElement(record->Filename)), record->Data));
}

Outcome Streamed(const TempDir& dir, const std::string& msg, const std::string& prv, bool threaded) {
  WriteTestFile(dir / "in" / "m", msg);
  auto in = platform::InputFile::Open((dir / "in" / "m").string());
  if (!in) {
    ADD_FAILURE() << in.error().text();
    return {};
  }
  return Collect(dir, DecryptFile(*in, std::nullopt, prv, {kChunk, 2, threaded}));
}

Outcome Piped(const TempDir& dir, const std::string& msg, const std::string& prv, const StreamOptions& options) {
  FeedingPipe pipe(msg);
  auto in = platform::InputFile::Open(pipe.name());
  if (!in) {
    ADD_FAILURE() << in.error().text();
    return {};
  }
  EXPECT_FALSE(in->regular());
  return Collect(dir, DecryptFile(*in, std::nullopt, prv, options));
}

TEST_F(StreamTest, DecryptionGivesTheWholeFilePathsAnswerForEveryBadMessage) {
  fs::create_directory("in");
  const std::string good = CraftMessage(pub_, RecordPlaintext("a.txt", PatternText(3 * kChunk + 9, 3)));
  std::vector<std::pair<std::string, std::string>> cases;  // name, message
  cases.push_back({"good", good});
  for (std::size_t n = 0; n <= good.size() + 1; ++n) {
    cases.push_back({"first " + std::to_string(n) + " bytes", good.substr(0, n)});
  }
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ (i == 0 ? 0x01 : 0x80));
    cases.push_back({"byte " + std::to_string(i) + " flipped", bad});
  }
  cases.push_back({"one byte more", good + "x"});
  cases.push_back({"a chunk more", good + std::string(kChunk, 'x')});
  for (std::size_t em = 0; em <= 20; ++em) {  // symmetric parts around the IV's length
    std::string short_msg = good.substr(0, 65) + std::string(em + 32, '\0');
    cases.push_back({"symmetric part of " + std::to_string(em), short_msg});
  }
  const std::vector<std::string> plaintexts = {
      "",
      "\x05",
      std::string("\x83"
                  "abc",
                  4),
      "\x81\x05",
      "\xc0",
      "\xc1\x80",
      "\xc3\x80\x80\x80",
      "\xc3\x80\x80\xff",
      std::string("\xc2\x80\x80\x00", 4),
      "\xc5\x80\x80",
      "\xf8",
      std::string("\xf8\x05\x80\x80\x80\x80\x80", 7),
      std::string("\xf9\x00\x40", 3) + std::string(64, 'a'),
      "\xc3\x81\x41\x80",
      "\xc4\x80\xb8\x01\x41",
      "\xc2\xc0\x80",
      "\xc2\x80\xc0",
      "\xc2\x83\x61",
      "\xc2\x80\xb9",
      "\xc3\x78\x81\x80",
      RecordPlaintext("a.txt", "hi") + "x",
      RecordPlaintext("a.txt", PatternText(200, 1)) + PatternText(100, 2),
      RecordPlaintext("", "data"),
      RecordPlaintext(std::string("a\0b", 3), "data"),
      RecordPlaintext("dir/x.txt", PatternText(300, 5)),
      RecordPlaintext(std::string(300, 'n'), "long name"),
  };
  for (const auto& pt : plaintexts) {
    cases.push_back({"plaintext " + crypto::EncodeHex(AsBytes(pt.substr(0, 12))), CraftMessage(pub_, pt)});
  }
  for (const bool threaded : {false, true}) {
    for (const auto& [name, msg] : cases) {
      SCOPED_TRACE(name + (threaded ? " threaded" : ""));
      const Outcome whole = WholePath(dir_, msg, kPrv);
      EXPECT_EQ(Streamed(dir_, msg, kPrv, threaded), whole);
      // A pipe: the same bytes, the same answer, though the length is known
      // only at the end.
      EXPECT_EQ(Piped(dir_, msg, kPrv, {kChunk, 2, threaded}), whole);
    }
    SCOPED_TRACE("wrong key");
    EXPECT_EQ(Streamed(dir_, good, kOtherPrv, threaded), WholePath(dir_, good, kOtherPrv));
  }
}

#if defined(_WIN32)
// A named pipe that an output may name: a thread takes the one connection
// and collects everything written to it.
class PipeReader {
 public:
  PipeReader() {
    name_ = "\\\\.\\pipe\\parvelin-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count_);
    const std::wstring wide(name_.begin(), name_.end());
    pipe_ = CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 1 << 16, 0, nullptr);
    if (pipe_ == INVALID_HANDLE_VALUE) {
      throw std::runtime_error("CreateNamedPipeW failed");
    }
    reader_ = std::thread([this] {
      if (AcceptClient(pipe_)) {
        char buf[65536];
        DWORD n = 0;
        while (::ReadFile(pipe_, buf, sizeof buf, &n, nullptr) && n > 0) {
          got_.append(buf, n);
        }
      }
    });
  }
  ~PipeReader() { (void)Collect(); }

  const std::string& name() const { return name_; }

  // Waits for the writer to be done and returns what it wrote. A writer
  // that never came is stood in for by an empty one.
  std::string Collect() {
    if (reader_.joinable()) {
      const std::wstring wide(name_.begin(), name_.end());
      const HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
      }
      reader_.join();
      CloseHandle(pipe_);
    }
    return got_;
  }

 private:
  static inline int count_ = 0;
  std::string name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::thread reader_;
  std::string got_;
};

TEST_F(StreamTest, ADirectOutputIsWrittenOnlyAfterTheTag) {
  // A named pipe as the output: it gets nothing before the tag has been
  // checked, so a bad tag leaves the reader with nothing.
  const std::string data = PatternText(10 * kChunk, 1);
  const std::string good = CraftMessage(pub_, RecordPlaintext("a.txt", data));
  std::string bad = good;
  bad.back() = static_cast<char>(bad.back() ^ 1);
  WriteTestFile("m", bad);
  {
    PipeReader pipe;
    auto in = platform::InputFile::Open("m");
    ASSERT_TRUE(in);
    auto r = DecryptFile(*in, Out(pipe.name()), kPrv, {kChunk, 2, true});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "ecies: invalid message");
    EXPECT_EQ(pipe.Collect(), "");
  }
  WriteTestFile("m", good);
  PipeReader pipe;
  auto in = platform::InputFile::Open("m");
  ASSERT_TRUE(in);
  EXPECT_TRUE(DecryptFile(*in, Out(pipe.name()), kPrv, {kChunk, 2, true}));
  EXPECT_EQ(pipe.Collect(), data);
  auto in2 = platform::InputFile::Open("m");
  EXPECT_TRUE(DecryptFile(*in2, Out("NUL"), kPrv, {kChunk, 2, true}));
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"m"});
  // Windows has no device that refuses every write, as /dev/full does.
}
#else
TEST_F(StreamTest, ADirectOutputIsWrittenOnlyAfterTheTag) {
  // A device as the output: it gets nothing before the tag has been
  // checked, so a bad tag leaves it untouched.
  const std::string good = CraftMessage(pub_, RecordPlaintext("a.txt", PatternText(10 * kChunk, 1)));
  std::string bad = good;
  bad.back() = static_cast<char>(bad.back() ^ 1);
  WriteTestFile("m", bad);
  auto in = platform::InputFile::Open("m");
  ASSERT_TRUE(in);
  auto r = DecryptFile(*in, Out("/dev/full"), kPrv, {kChunk, 2, true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "ecies: invalid message");
  // /dev/full fails every write: a good message reaches it only once the
  // tag has passed, and the error is the write's.
  WriteTestFile("m", good);
  auto in2 = platform::InputFile::Open("m");
  auto full = DecryptFile(*in2, Out("/dev/full"), kPrv, {kChunk, 2, true});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(), "write /dev/full: " + platform::ErrorText(ENOSPC));
  auto in3 = platform::InputFile::Open("m");
  EXPECT_TRUE(DecryptFile(*in3, Out("/dev/null"), kPrv, {kChunk, 2, true}));
}
#endif

}  // namespace
}  // namespace parvelin::cli

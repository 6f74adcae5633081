// End to end: what a hostile sender, who needs only the recipient's public
// key, and another user of the machine can make a decryption do. A name
// the sender chose never replaces what the run rests on nor a key, never
// makes the sender's contents executable, and never walks into another
// user's trap; descriptors are the caller's only where the caller opened
// them.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/craft.h"
#include "e2e/expect.h"
#include "e2e/tool.h"
#include "platform/platform.h"
#include "support/data.h"
#include "support/text.h"

namespace parvelin::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;  // nobody, the other user

std::string InUse(const std::string& name) {
  return "open " + name + ": in use by this run or holds a key; name the output with -o\n";
}

std::string HiddenName(const std::string& name) {
  return "open " + name + ": name begins with \".\" or \"-\"; name the output with -o\n";
}

mode_t Mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Runs `script` with the tool's path in $T, in `dir`, under sh.
ToolResult Shell(const std::string& script, const fs::path& dir, const std::string& input = "") {
  return RunProgram({"sh", "-c", "T=\"$1\"; " + script, "sh", ToolPath()}, dir, input);
}

// The received names, one row each: what the directory holds under the
// record's name, what the sender sends, and what the recipient gets.
TEST(Senders, AReceivedNameNeverTurnsTheDecryptionAgainstTheRecipient) {
  const bool root = ::geteuid() == 0;
  const std::string data = "the sender's contents\n";
  const std::string printout = Printout(kPrv, kPub);
  const struct {
    const char* what;
    std::string name;                            // the record's name
    std::function<void(const fs::path&)> plant;  // what the directory holds
    std::vector<std::string> args;               // after the message
    std::string want_out;                        // the tool's line, if any
    std::function<void(const fs::path&)> check;  // what is there after
    bool needs_root;
  } rows[] = {
      {"the key file the run reads",
       "bob.keys",
       [&](const fs::path& d) { WriteTestFile(d / "bob.keys", printout); },
       {"-keyfile", "bob.keys"},
       InUse("bob.keys"),
       [&](const fs::path& d) { EXPECT_EQ(ReadTestFile(d / "bob.keys"), printout); },
       false},
      {"another key printout",
       "alice.keys",
       [&](const fs::path& d) { WriteTestFile(d / "alice.keys", Printout(kOtherPrv, kOtherPub)); },
       {"-key", kPrv},
       InUse("alice.keys"),
       [&](const fs::path& d) { EXPECT_EQ(ReadTestFile(d / "alice.keys"), Printout(kOtherPrv, kOtherPub)); },
       false},
      {"a private key on one line",
       "key.txt",
       [&](const fs::path& d) { WriteTestFile(d / "key.txt", kPrv + "\n"); },
       {"-key", kPrv},
       InUse("key.txt"),
       [&](const fs::path& d) { EXPECT_EQ(ReadTestFile(d / "key.txt"), kPrv + "\n"); },
       false},
      {"a public key, one line",
       "alice.pub",
       [&](const fs::path& d) { WriteTestFile(d / "alice.pub", kOtherPub + "\n"); },
       {"-key", kPrv},
       InUse("alice.pub"),
       [&](const fs::path& d) { EXPECT_EQ(ReadTestFile(d / "alice.pub"), kOtherPub + "\n"); },
       false},
      {"a public key with CRLF",
       "alice.pub",
       [&](const fs::path& d) { WriteTestFile(d / "alice.pub", kOtherPub + "\r\n"); },
       {"-key", kPrv},
       InUse("alice.pub"),
       [&](const fs::path& d) { EXPECT_EQ(ReadTestFile(d / "alice.pub"), kOtherPub + "\r\n"); },
       false},
      {"a public key in UTF-16LE, as PowerShell 5 saves it",
       "alice.pub",
       [&](const fs::path& d) { WriteTestFile(d / "alice.pub", Utf16Le(kOtherPub + "\r\n")); },
       {"-key", kPrv},
       InUse("alice.pub"),
       [&](const fs::path& d) { EXPECT_EQ(ReadTestFile(d / "alice.pub"), Utf16Le(kOtherPub + "\r\n")); },
       false},
      {"a start-up file",
       ".bashrc",
       [&](const fs::path& d) { WriteTestFile(d / ".bashrc", "alias ll='ls -l'\n"); },
       {"-key", kPrv},
       HiddenName(".bashrc"),
       [&](const fs::path& d) { EXPECT_EQ(ReadTestFile(d / ".bashrc"), "alias ll='ls -l'\n"); },
       false},
      {"a start-up file that does not exist yet",
       ".bash_profile",
       [&](const fs::path&) {},
       {"-key", kPrv},
       HiddenName(".bash_profile"),
       [&](const fs::path& d) { EXPECT_FALSE(fs::exists(fs::symlink_status(d / ".bash_profile"))); },
       false},
      {"a name a later rm * would take for an option",
       "-rf",
       [&](const fs::path&) {},
       {"-key", kPrv},
       HiddenName("-rf"),
       [&](const fs::path& d) { EXPECT_FALSE(fs::exists(fs::symlink_status(d / "-rf"))); },
       false},
      {"a protected key file, whatever its version and the rest",
       "bob.pkey",
       [&](const fs::path& d) { WriteTestFile(d / "bob.pkey", "# mine\nparvelin-protected-key: 7\n\nanything\n"); },
       {"-key", kPrv},
       InUse("bob.pkey"),
       [&](const fs::path& d) {
         EXPECT_EQ(ReadTestFile(d / "bob.pkey"), "# mine\nparvelin-protected-key: 7\n\nanything\n");
       },
       false},
      {"a line of 64 characters that is no key",
       "note.txt",
       [&](const fs::path& d) { WriteTestFile(d / "note.txt", std::string(64, 'z') + "\n"); },
       {"-key", kPrv},
       "",
       [&](const fs::path& d) { EXPECT_EQ(ReadTestFile(d / "note.txt"), data); },
       false},
      {"an executable of the recipient's",
       "backup.sh",
       [&](const fs::path& d) {
         WriteTestFile(d / "backup.sh", "#!/bin/sh\necho backed up\n");
         fs::permissions(d / "backup.sh", fs::perms(0755));
       },
       {"-key", kPrv},
       "",
       [&](const fs::path& d) {
         EXPECT_EQ(ReadTestFile(d / "backup.sh"), data);
         EXPECT_EQ(Mode(d / "backup.sh"), 0644u);
       },
       false},
      {"a set-user-ID program, sticky",
       "helper",
       [&](const fs::path& d) {
         WriteTestFile(d / "helper", "old");
         fs::permissions(d / "helper", fs::perms(07751));
       },
       {"-key", kPrv},
       "",
       [&](const fs::path& d) { EXPECT_EQ(Mode(d / "helper"), 0640u); },
       false},
      {"a file of the recipient's own",
       "plain.txt",
       [&](const fs::path& d) {
         WriteTestFile(d / "plain.txt", "old");
         fs::permissions(d / "plain.txt", fs::perms(0640));
       },
       {"-key", kPrv},
       "",
       [&](const fs::path& d) {
         EXPECT_EQ(ReadTestFile(d / "plain.txt"), data);
         EXPECT_EQ(Mode(d / "plain.txt"), 0640u);
       },
       false},
      {"a FIFO of the recipient's own",
       "fifo",
       [&](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0); },
       {"-key", kPrv},
       ErrorLine("open", "fifo", EACCES),
       [&](const fs::path& d) { EXPECT_TRUE(fs::is_fifo(d / "fifo")); },
       false},
      {"another user's FIFO in a shared directory",
       "trap",
       [&](const fs::path& d) {
         ASSERT_EQ(::mkfifo((d / "trap").c_str(), 0666), 0);
         ASSERT_EQ(::chown((d / "trap").c_str(), kOther, kOther), 0);
       },
       {"-key", kPrv},
       ErrorLine("open", "trap", EACCES),
       [&](const fs::path& d) { EXPECT_TRUE(fs::is_fifo(d / "trap")); },
       true},
      {"another user's file in a shared directory",
       "theirs.txt",
       [&](const fs::path& d) {
         WriteTestFile(d / "theirs.txt", "theirs");
         fs::permissions(d / "theirs.txt", fs::perms(0666));
         ASSERT_EQ(::chown((d / "theirs.txt").c_str(), kOther, kOther), 0);
       },
       {"-key", kPrv},
       ErrorLine("open", "theirs.txt", EACCES),
       [&](const fs::path& d) { EXPECT_EQ(ReadTestFile(d / "theirs.txt"), "theirs"); },
       true},
      {"a device",
       "null",
       [&](const fs::path& d) { ASSERT_EQ(::mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); },
       {"-key", kPrv},
       ErrorLine("open", "null", EACCES),
       [&](const fs::path& d) { EXPECT_TRUE(fs::is_character_file(d / "null")); },
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.needs_root && !root) {
      std::cout << "[ SKIPPED  ] " << row.what << ": needs root, for another user's files\n";
      continue;
    }
    TempDir dir;
    // A shared directory, as /tmp is: sticky and open to all.
    fs::permissions(dir.path(), fs::perms(01777));
    WriteTestFile(dir / "m", CraftMessage(kPub, RecordPlaintext(row.name, data)));
    row.plant(dir.path());
    std::vector<std::string> args{"-dec", "m"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ToolResult r = Tool(args, dir.path());
    if (row.want_out.empty()) {
      ExpectOk(r);
    } else {
      ExpectFails(r, row.want_out);
    }
    row.check(dir.path());
    EXPECT_FALSE(HasTemporary(dir.path()));
    // With -o, the user chose the path, and it is written as asked.
    args.insert(args.end(), {"-o", "chosen"});
    ExpectOk(Tool(args, dir.path()));
    EXPECT_EQ(ReadTestFile(dir / "chosen"), data);
  }
}

// The name is judged only once the message has been: a tampered message
// under a refused name still gets the envelope's answer first.
TEST(Senders, ATamperedMessageIsAnsweredFirst) {
  TempDir dir;
  WriteTestFile(dir / "bob.keys", Printout(kPrv, kPub));
  std::string msg = CraftMessage(kPub, RecordPlaintext("bob.keys", "sender's"));
  msg.back() = static_cast<char>(msg.back() ^ 1);
  WriteTestFile(dir / "m", msg);
  ExpectFails(Tool({"-dec", "m", "-keyfile", "bob.keys"}, dir.path()), "ecies: invalid message\n");
  EXPECT_EQ(ReadTestFile(dir / "bob.keys"), Printout(kPrv, kPub));
}

// A refused FIFO is never opened: its reader gets no byte, and no one
// opens it at all.
TEST(Senders, ARefusedFifoIsNeverOpened) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  WriteTestFile(dir / "m", CraftMessage(kPub, RecordPlaintext("fifo", "secret")));
  const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (dir / "fifo").c_str(), IN_OPEN), 0);
  ExpectFails(Tool({"-dec", "m", "-key", kPrv}, dir.path()), ErrorLine("open", "fifo", EACCES));
  char buf[256];
  EXPECT_LE(::read(reader, buf, sizeof buf), 0);
  errno = 0;
  EXPECT_EQ(::read(watch, buf, sizeof buf), -1) << "the FIFO was opened";
  EXPECT_EQ(errno, EAGAIN);
  ::close(watch);
  ::close(reader);
}

// The program itself, and a file open on a standard stream when the run
// started, are what the run rests on.
TEST(Senders, TheProgramAndItsStandardStreamsAreNeverReplaced) {
  TempDir dir;
  fs::copy_file(ToolPath(), dir / "tool");
  fs::permissions(dir / "tool", fs::perms(0755));
  const std::string program = ReadTestFile(dir / "tool");
  WriteTestFile(dir / "m", CraftMessage(kPub, RecordPlaintext("tool", "not a program")));
  const ToolResult self = RunProgram({(dir / "tool").string(), "-dec", "m", "-key", kPrv}, dir.path());
  ExpectFails(self, InUse("tool"));
  EXPECT_EQ(ReadTestFile(dir / "tool"), program);

  WriteTestFile(dir / "in.txt", "input of the run");
  WriteTestFile(dir / "m2", CraftMessage(kPub, RecordPlaintext("in.txt", "replaced")));
  const ToolResult stdin_file = Shell("exec \"$T\" -dec m2 -key " + kPrv + " < in.txt", dir.path());
  ExpectFails(stdin_file, InUse("in.txt"));
  EXPECT_EQ(ReadTestFile(dir / "in.txt"), "input of the run");
  // A pipe on standard input is no file the run rests on.
  ExpectOk(Shell("echo x | \"$T\" -dec m2 -key " + kPrv, dir.path()));
  EXPECT_EQ(ReadTestFile(dir / "in.txt"), "replaced");
}

// Written in place (a directory the user may not add to), the file loses
// its execute bits first; another user's file is never written.
TEST(Senders, InPlaceTheExecuteBitsGoFirst) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to run the tool as another user";
  }
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));  // root's: no one else adds files
  const std::string msg = CraftMessage(kPub, RecordPlaintext("mine.sh", "echo sender\n"));
  WriteTestFile(dir / "m", msg);
  WriteTestFile(dir / "mine.sh", "echo mine\n");
  ASSERT_EQ(::chown((dir / "mine.sh").c_str(), kOther, kOther), 0);
  fs::permissions(dir / "mine.sh", fs::perms(0755));
  const std::vector<std::string> as_other{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  auto run = [&](const std::string& name) {
    std::vector<std::string> args = as_other;
    args.insert(args.end(), {ToolPath(), "-dec", name, "-key", kPrv});
    return RunProgram(args, dir.path());
  };
  ExpectOk(run("m"));
  EXPECT_EQ(ReadTestFile(dir / "mine.sh"), "echo sender\n");
  EXPECT_EQ(Mode(dir / "mine.sh"), 0644u);

  // Root's file that the other user may write: the plaintext never goes to
  // a file another user owns.
  WriteTestFile(dir / "m2", CraftMessage(kPub, RecordPlaintext("roots.sh", "echo sender\n")));
  WriteTestFile(dir / "roots.sh", "echo root\n");
  fs::permissions(dir / "roots.sh", fs::perms(0777));
  ExpectFails(run("m2"), ErrorLine("open", "roots.sh", EACCES));
  EXPECT_EQ(ReadTestFile(dir / "roots.sh"), "echo root\n");
  EXPECT_EQ(Mode(dir / "roots.sh"), 0777u);
}

// Under a path the user named, another user's FIFO or file in a shared
// directory is refused whatever the kernel is set to do.
TEST(Senders, AnotherUsersTrapUnderTheUsersOwnPath) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, for another user's files";
  }
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(01777));
  WriteTestFile(dir / "m", CraftMessage(kPub, RecordPlaintext("a.txt", "secret")));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
  ASSERT_EQ(::chown((dir / "fifo").c_str(), kOther, kOther), 0);
  WriteTestFile(dir / "file", "theirs");
  fs::permissions(dir / "file", fs::perms(0666));
  ASSERT_EQ(::chown((dir / "file").c_str(), kOther, kOther), 0);
  for (const char* target : {"fifo", "file"}) {
    SCOPED_TRACE(target);
    ExpectFails(Tool({"-dec", "m", "-key", kPrv, "-o", target}, dir.path()), ErrorLine("open", target, EACCES));
  }
  EXPECT_EQ(ReadTestFile(dir / "file"), "theirs");
}

// Descriptors: the input's own file through a descriptor is staged whole;
// a descriptor that was not open when the command line named it is never
// one the tool opened meanwhile; every spelling of standard output appends;
// any other magic link is refused.
TEST(Senders, Descriptors) {
  const std::string doc = PatternText(5000, 3);
  const std::string data = "appended line\n";
  const struct {
    const char* what;
    std::string script;
    std::string input;
    std::string want_out;
    std::string want_err;
    int want_status;
    std::function<void(const fs::path&)> check;
  } rows[] = {
      {"encrypted onto its input through 1<>", "exec \"$T\" -enc doc.txt -key " + kPub + " -o /dev/stdout 1<>doc.txt",
       "", "", "", 0,
       [&](const fs::path& d) {
         ExpectOk(Tool({"-dec", "doc.txt", "-key", kPrv, "-o", "back"}, d));
         EXPECT_EQ(ReadTestFile(d / "back"), doc);
       }},
      {"encrypted onto its input through 3<>", "exec \"$T\" -enc doc.txt -key " + kPub + " -o /dev/fd/3 3<>doc.txt", "",
       "", "", 0,
       [&](const fs::path& d) {
         ExpectOk(Tool({"-dec", "doc.txt", "-key", kPrv, "-o", "back"}, d));
         EXPECT_EQ(ReadTestFile(d / "back"), doc);
       }},
      {"descriptor 3 closed, a file as input", "exec 3>&-; exec \"$T\" -enc doc.txt -key " + kPub + " -o /dev/fd/3", "",
       ErrorLine("open", "/dev/fd/3", EBADF), "", 1,
       [&](const fs::path& d) { EXPECT_EQ(ReadTestFile(d / "doc.txt"), doc); }},
      {"descriptor 4 closed, a pipe as input",
       "exec 4>&-; cat doc.txt | \"$T\" -enc /dev/stdin -key " + kPub + " -o /dev/fd/4", "",
       ErrorLine("open", "/dev/fd/4", EBADF), "", 1, [&](const fs::path&) {}},
      {"the key file by a closed descriptor", "exec 5<&-; exec \"$T\" -dec m -keyfile /dev/fd/5", "",
       ErrorLine("open", "/dev/fd/5", EBADF), "", 1, [&](const fs::path&) {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    WriteTestFile(dir / "doc.txt", doc);
    WriteTestFile(dir / "m", CraftMessage(kPub, RecordPlaintext("a.txt", data)));
    const ToolResult r = Shell(row.script, dir.path(), row.input);
    EXPECT_EQ(r.out, row.want_out);
    EXPECT_EQ(r.err, row.want_err);
    EXPECT_EQ(r.status, row.want_status);
    row.check(dir.path());
  }

  // Every spelling of standard output, with >> log: the log keeps its lines.
  for (const std::string spelling :
       {"/dev//stdout", "/dev/./stdout", "//dev/stdout", "/proc/thread-self/fd/1", "/proc/self/./fd//1"}) {
    SCOPED_TRACE(spelling);
    TempDir dir;
    WriteTestFile(dir / "log", "old line\n");
    WriteTestFile(dir / "m", CraftMessage(kPub, RecordPlaintext("a.txt", data)));
    const ToolResult r = Shell("exec \"$T\" -dec m -key " + kPrv + " -o '" + spelling + "' >> log", dir.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadTestFile(dir / "log"), "old line\n" + data);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"log", "m"}));
  }

  // A magic link by any other way: through a link of one's own, or another
  // process's descriptor.
  TempDir dir;
  WriteTestFile(dir / "log", "old line\n");
  WriteTestFile(dir / "m", CraftMessage(kPub, RecordPlaintext("a.txt", data)));
  fs::create_symlink("/proc/self/fd/1", dir / "link");
  const std::string other = "/proc/" + std::to_string(::getpid()) + "/fd/1";
  std::string log = "old line\n";
  for (const std::string& target : {std::string("link"), other}) {
    SCOPED_TRACE(target);
    // The failure's line goes where the job's lines go, standard output:
    // appended to the log, which keeps its lines.
    const ToolResult r = Shell("exec \"$T\" -dec m -key " + kPrv + " -o '" + target + "' >> log", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    log += ErrorLine("open", target, ELOOP);
    EXPECT_EQ(ReadTestFile(dir / "log"), log);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
  }
}

// Every regular file the process holds open when it starts is what the run
// rests on: a log a wrapper keeps on descriptor 3 is never replaced.
TEST(Senders, AFileOpenOnAnyDescriptorIsInUse) {
  for (const char* open : {"exec 3>>audit.log", "exec 9<audit.log"}) {
    SCOPED_TRACE(open);
    TempDir dir;
    WriteTestFile(dir / "audit.log", "line 1\n");
    WriteTestFile(dir / "m", CraftMessage(kPub, RecordPlaintext("audit.log", "the sender's\n")));
    const ToolResult r = Shell(std::string(open) + "; exec \"$T\" -dec m -key " + kPrv, dir.path());
    EXPECT_EQ(r.out, InUse("audit.log"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ReadTestFile(dir / "audit.log"), "line 1\n");
  }
}

// Without /proc, which lists the open descriptors, the standard streams are
// still looked at, and a decryption still works.
TEST(Senders, WithoutProcTheStandardStreamsAreStillInUse) {
#if defined(PARVELIN_SANITIZE)
  GTEST_SKIP() << "the sanitizers' runtime needs /proc itself";
#endif
  if (::geteuid() != 0 || RunProgram({"sh", "-c", "command -v unshare"}, fs::current_path()).status != 0) {
    GTEST_SKIP() << "needs root and unshare, for a mount namespace without /proc";
  }
  TempDir dir;
  WriteTestFile(dir / "input.log", "line 1\n");
  WriteTestFile(dir / "m", CraftMessage(kPub, RecordPlaintext("input.log", "the sender's\n")));
  WriteTestFile(dir / "n", CraftMessage(kPub, RecordPlaintext("note.txt", "a note\n")));
  const std::string no_proc = "exec unshare -m sh -c 'umount /proc && test ! -e /proc/self && ";
  ToolResult r = Shell(no_proc + "exec \"$0\" -dec m -key " + kPrv + " < input.log' \"$T\"", dir.path());
  EXPECT_EQ(r.out, InUse("input.log"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadTestFile(dir / "input.log"), "line 1\n");
  r = Shell(no_proc + "exec \"$0\" -dec n -key " + kPrv + "' \"$T\"", dir.path());
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadTestFile(dir / "note.txt"), "a note\n");
  EXPECT_FALSE(HasTemporary(dir.path()));
}

constexpr uid_t kRunner = 65533;  // the user who runs the tool, unprivileged
constexpr gid_t kTeam = 65530;    // a group the runner shares with others

// The tool run in `dir` as kRunner, in kTeam too.
ToolResult AsRunner(const std::vector<std::string>& args, const fs::path& dir) {
  std::vector<std::string> all{"setpriv", "--reuid=" + std::to_string(kRunner), "--regid=" + std::to_string(kRunner),
                               "--groups=" + std::to_string(kTeam), ToolPath()};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram(all, dir);
}

// Sets a sysctl for as long as it lives, then puts the old value back.
class Sysctl {
 public:
  Sysctl(std::string path, const std::string& value) : path_(std::move(path)), old_(ReadTestFile(path_)) {
    WriteTestFile(path_, value);
  }
  ~Sysctl() { WriteTestFile(path_, old_); }
  Sysctl(const Sysctl&) = delete;
  Sysctl& operator=(const Sysctl&) = delete;

 private:
  std::string path_;
  std::string old_;
};

// A path the user chose is not followed through another user's link in a
// shared sticky directory, whatever the kernel's protected_symlinks says:
// to a file (which would take the plaintext, and lend it its mode) or to a
// FIFO (which would deliver it). The user's own link there is followed.
TEST(Senders, ANeighboursLinkInASharedDirectoryIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, for two other users";
  }
  const Sysctl unprotected("/proc/sys/fs/protected_symlinks", "0");
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  WriteTestFile(dir / "m", CraftMessage(kPub, RecordPlaintext("plain.txt", "secret\n")));
  fs::create_directory(dir / "x");
  fs::permissions(dir / "x", fs::perms(01777));  // as /tmp
  fs::create_directory(dir / "theirs");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), kOther, kOther), 0);
  WriteTestFile(dir / "theirs" / "decoy", "decoy");
  fs::permissions(dir / "theirs" / "decoy", fs::perms(0666));
  ASSERT_EQ(::chown((dir / "theirs" / "decoy").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::mkfifo((dir / "theirs" / "pipe").c_str(), 0666), 0);
  ASSERT_EQ(::chown((dir / "theirs" / "pipe").c_str(), kOther, kOther), 0);
  for (const char* link : {"decoy", "pipe"}) {
    fs::create_symlink(dir / "theirs" / link, dir / "x" / (std::string(link) + ".txt"));
    ASSERT_EQ(::lchown((dir / "x" / (std::string(link) + ".txt")).c_str(), kOther, kOther), 0);
  }
  // A reader on the FIFO, so that a writer would not wait for one.
  const int reader = ::open((dir / "theirs" / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const char* target : {"x/decoy.txt", "x/pipe.txt"}) {
    SCOPED_TRACE(target);
    ExpectFails(AsRunner({"-dec", "m", "-key", kPrv, "-o", target}, dir.path()), ErrorLine("open", target, EACCES));
  }
  char buf[64];
  EXPECT_LE(::read(reader, buf, sizeof buf), 0);
  ::close(reader);
  EXPECT_EQ(ReadTestFile(dir / "theirs" / "decoy"), "decoy");

  fs::create_directory(dir / "mine");
  ASSERT_EQ(::chown((dir / "mine").c_str(), kRunner, kRunner), 0);
  fs::create_symlink(dir / "mine" / "out.txt", dir / "x" / "mine.txt");
  ASSERT_EQ(::lchown((dir / "x" / "mine.txt").c_str(), kRunner, kRunner), 0);
  ExpectOk(AsRunner({"-dec", "m", "-key", kPrv, "-o", "x/mine.txt"}, dir.path()));
  EXPECT_EQ(ReadTestFile(dir / "mine" / "out.txt"), "secret\n");
}

// In a folder a group shares that is not sticky, a received name never
// hands the plaintext to a file another user owns, which a replacement
// would leave readable to that user. The user's own file there is replaced
// as ever, keeping its mode.
TEST(Senders, ANeighboursFileInASharedFolderNeverGetsThePlaintext) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, for two other users";
  }
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path team = dir / "team";
  fs::create_directory(team);
  ASSERT_EQ(::chown(team.c_str(), 0, kTeam), 0);
  fs::permissions(team, fs::perms(02770));
  WriteTestFile(team / "report.txt", "theirs");
  ASSERT_EQ(::chown((team / "report.txt").c_str(), kOther, kTeam), 0);
  fs::permissions(team / "report.txt", fs::perms(0666));
  WriteTestFile(team / "own.txt", "old");
  ASSERT_EQ(::chown((team / "own.txt").c_str(), kRunner, kTeam), 0);
  fs::permissions(team / "own.txt", fs::perms(0640));
  WriteTestFile(team / "m", CraftMessage(kPub, RecordPlaintext("report.txt", "secret\n")));
  WriteTestFile(team / "n", CraftMessage(kPub, RecordPlaintext("own.txt", "mine\n")));

  ExpectFails(AsRunner({"-dec", "m", "-key", kPrv}, team), ErrorLine("open", "report.txt", EACCES));
  EXPECT_EQ(ReadTestFile(team / "report.txt"), "theirs");
  ExpectOk(AsRunner({"-dec", "n", "-key", kPrv}, team));
  EXPECT_EQ(ReadTestFile(team / "own.txt"), "mine\n");
  EXPECT_EQ(Mode(team / "own.txt"), 0640u);
  // With -o the user chose the file, and it is written as asked.
  ExpectOk(AsRunner({"-dec", "m", "-key", kPrv, "-o", "report.txt"}, team));
  EXPECT_EQ(ReadTestFile(team / "report.txt"), "secret\n");
}

// Written in place under a path the user chose, as root, a set-ID program
// loses those bits before it takes contents someone else chose.
TEST(Senders, InPlaceTheSetIdBitsGoFirstUnderAnyName) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, for an immutable folder";
  }
  TempDir dir;
  WriteTestFile(dir / "m", CraftMessage(kPub, RecordPlaintext("a.txt", "the sender's\n")));
  WriteTestFile(dir / "tool", "old");
  fs::permissions(dir / "tool", fs::perms(06755));
  if (RunProgram({"chattr", "+i", PathText(dir.path())}, dir.path()).status != 0) {
    GTEST_SKIP() << "this filesystem makes no folder immutable";
  }
  const ToolResult r = Tool({"-dec", "m", "-key", kPrv, "-o", "tool"}, dir.path());
  RunProgram({"chattr", "-i", PathText(dir.path())}, dir.path());
  ExpectOk(r);
  EXPECT_EQ(ReadTestFile(dir / "tool"), "the sender's\n");
  EXPECT_EQ(Mode(dir / "tool"), 0755u);
}

// On a filesystem that folds case and gives each spelling an inode number
// of its own (vfat through FUSE), another spelling of a file the run rests
// on is that file.
TEST(Senders, ACaseVariantOfAFileInUseIsThatFile) {
  if (::geteuid() != 0 || !fs::exists("/dev/fuse") ||
      RunProgram({"sh", "-c", "command -v fusefat && command -v mkfs.vfat"}, fs::current_path()).status != 0) {
    GTEST_SKIP() << "needs root, /dev/fuse, fusefat and mkfs.vfat, for a case-folding filesystem";
  }
  TempDir dir;
  const fs::path image = dir / "vfat.img";
  const fs::path mnt = dir / "mnt";
  fs::create_directory(mnt);
  ASSERT_EQ(RunProgram({"sh", "-c", "truncate -s 8M \"$0\" && mkfs.vfat \"$0\" && fusefat -o rw+ \"$0\" \"$1\"",
                        PathText(image), PathText(mnt)},
                       dir.path())
                .status,
            0);
  struct Unmount {
    fs::path mnt;
    ~Unmount() { RunProgram({"fusermount", "-u", PathText(mnt)}, fs::current_path()); }
  } unmount{mnt};
  WriteTestFile(mnt / "input.log", "line 1\n");
  WriteTestFile(mnt / "m", CraftMessage(kPub, RecordPlaintext("INPUT.LOG", "the sender's\n")));
  WriteTestFile(mnt / "n", CraftMessage(kPub, RecordPlaintext("NOTE.TXT", "a note\n")));
  ToolResult r = Shell("exec \"$T\" -dec m -key " + kPrv + " < input.log", mnt);
  EXPECT_EQ(r.out, InUse("INPUT.LOG"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadTestFile(mnt / "input.log"), "line 1\n");
  r = Shell("exec \"$T\" -dec n -key " + kPrv + " < input.log", mnt);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(ReadTestFile(mnt / "note.txt"), "a note\n");
}

}  // namespace
}  // namespace parvelin::testing
#endif

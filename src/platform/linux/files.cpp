// Files on Linux: inputs, outputs that take their path whole and
// durably, outputs written in place, and files with no name for bytes kept
// aside.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fold.h"
#include "parvelin/random.h"
#include "platform/linux/signals.h"
#include "platform/native.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace parvelin::platform {
namespace {

// Paths go to the system as C strings; one with a NUL byte would be cut
// there and name another file, so it is refused as the system refuses an
// invalid argument.
bool HasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

template <class Open>
int Retrying(Open open) {
  int fd;
  do {
    fd = open();
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string DirName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// --- Names that must not outlive the process ------------------------------
//
// A file has a name of ours only for an instant (where the filesystem has
// no unnamed files, for the whole run). Such names are kept in fixed slots
// that a signal handler can read without allocating; the signals are
// blocked while a slot is set or cleared, so the handler never sees half a
// name.

sigset_t FatalSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  ForEachFatalSignal([&](int sig) { sigaddset(&set, sig); });
  return set;
}

struct PendingName {
  volatile std::sig_atomic_t used = 0;
  int dir = -1;
  std::array<char, 64> name{};
};
std::array<PendingName, 4> g_pending;

extern "C" void RemovePendingAndDie(int sig) {
  for (const PendingName& p : g_pending) {
    if (p.used != 0) {
      ::unlinkat(p.dir, p.name.data(), 0);
    }
  }
  EraseStatusLine();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallHandlersOnce() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) {
    return;
  }
  const sigset_t all = FatalSignalSet();
  ForEachFatalSignal([&](int sig) {
    struct sigaction old {};
    // A signal the caller chose to ignore stays ignored, and one that
    // already has a handler (a sanitizer's) keeps it.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction sa {};
      sa.sa_handler = RemovePendingAndDie;
      sa.sa_mask = all;
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

class SignalsBlocked {
 public:
  SignalsBlocked() {
    const sigset_t set = FatalSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// Runs `make` (which creates a file named `name` in `dir`, or fails with
// errno set) with the name already registered for removal, under a fresh
// name each time one is taken. On success `name` holds the name and the
// slot stays set; returns make's result.
template <class Make>
int WithPendingName(int dir, std::string& name, Make make) {
  InstallHandlersOnce();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = TempName(attempt);
    SignalsBlocked blocked;
    PendingName* slot = nullptr;
    for (PendingName& p : g_pending) {
      if (p.used == 0) {
        slot = &p;
        break;
      }
    }
    if (slot == nullptr) {
      errno = EMFILE;
      return -1;
    }
    std::memcpy(slot->name.data(), candidate.c_str(), candidate.size() + 1);
    slot->dir = dir;
    slot->used = 1;
    const int r = make(candidate);
    if (r >= 0) {
      name = candidate;
      return r;
    }
    slot->used = 0;
    if (errno != EEXIST) {
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

void ForgetPendingName(int dir, const std::string& name) {
  SignalsBlocked blocked;
  for (PendingName& p : g_pending) {
    if (p.used != 0 && p.dir == dir && name == p.name.data()) {
      p.used = 0;
    }
  }
}

// Whether an O_TMPFILE open failed because the filesystem (or kernel) has
// no unnamed files, rather than for a reason a named file would share.
bool NoUnnamedFiles(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// The name through which an unnamed file can be linked into a directory by
// any process: its entry in /proc/self/fd.
std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool CanLinkUnnamed(int fd) {
  struct stat st {};
  return ::lstat(ProcFdPath(fd).c_str(), &st) == 0;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// The extended attributes that pass from a replaced file to its successor:
// the user's own, the access ACL and the security label. Never
// security.capability, which, like the set-user-ID bit, would grant rights
// to contents someone else chose.
bool PassesOn(std::string_view name) {
  return name.starts_with("user.") || name == "system.posix_acl_access" || name == "security.selinux" ||
         name == "security.SMACK64";
}

// An access ACL's value (the system.posix_acl_access attribute: a 4-byte
// version, then 8-byte entries of tag, permissions and id, little-endian)
// without the execute permission in any entry.
void DropExecute(std::span<char> acl) {
  constexpr std::size_t kHeader = 4;
  constexpr std::size_t kEntry = 8;
  constexpr std::size_t kPermAt = 2;  // the permissions' low byte, in the entry
  constexpr char kExecute = 0x01;
  for (std::size_t at = kHeader; at + kEntry <= acl.size(); at += kEntry) {
    acl[at + kPermAt] = static_cast<char>(acl[at + kPermAt] & ~kExecute);
  }
}

// Gives `to` what the replaced file `from` passes on: owner (where the
// process may set it), then permission bits less `take_off`, then extended
// attributes (with no execute permission in the access ACL when `take_off`
// has an execute bit), so that no later mode change rewrites an ACL's mask.
// What the process may not set is left quietly.
void PassOn(int from, int to, std::uint32_t take_off) {
  struct stat st {};
  if (::fstat(from, &st) != 0) {
    return;
  }
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
    if (::fchown(to, st.st_uid, st.st_gid) != 0 && ::fchown(to, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Only a privileged process may give a file away; the new file stays
      // the process's own, which is no error.
    }
  }
  (void)::fchmod(to, st.st_mode & 07777 & ~take_off);

  std::vector<char> names(1024);
  ssize_t len;
  while ((len = ::flistxattr(from, names.data(), names.size())) < 0 && errno == ERANGE) {
    names.resize(names.size() * 4);
  }
  if (len <= 0) {
    return;
  }
  std::vector<char> value(256);
  for (std::size_t at = 0; at < static_cast<std::size_t>(len);) {
    const std::string name(names.data() + at);
    at += name.size() + 1;
    if (!PassesOn(name)) {
      continue;
    }
    ssize_t n;
    while ((n = ::fgetxattr(from, name.c_str(), value.data(), value.size())) < 0 && errno == ERANGE) {
      value.resize(value.size() * 4);
    }
    if (n < 0) {
      continue;
    }
    if ((take_off & 0111) != 0 && name == "system.posix_acl_access") {
      DropExecute(std::span(value.data(), static_cast<std::size_t>(n)));
    }
    (void)::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(n), 0);
  }
}

FileId IdOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A pipe's writer and reader take turns a buffer at a time: a larger
// buffer (up to what the system allows anyone) means fewer turns. Other
// files are left as they are.
void WidenPipe(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  }
}

}  // namespace

// --- Primitives -------------------------------------------------------------

namespace native {

int WriteAll(NativeFile f, ByteView data, std::uint64_t& done) {
  while (!data.empty()) {
    const ssize_t n = ::write(f, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    done += static_cast<std::uint64_t>(n);
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

Result<std::size_t> Read(NativeFile f, std::span<std::uint8_t> out, std::string_view name) {
  for (;;) {
    const ssize_t n = ::read(f, out.data(), out.size());
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return FileError("read", name, errno);
    }
  }
}

int Close(NativeFile f) {
  // After EINTR the descriptor is gone on Linux; do not retry.
  return ::close(f) == 0 || errno == EINTR ? 0 : errno;
}

int SetLength(NativeFile f, std::uint64_t size) { return ::ftruncate(f, static_cast<off_t>(size)) == 0 ? 0 : errno; }

int Flush(NativeFile f) { return ::fsync(f) == 0 || errno == EINVAL ? 0 : errno; }

int Rewind(NativeFile f) { return ::lseek(f, 0, SEEK_SET) == 0 ? 0 : errno; }

void StartWriteback(NativeFile f, std::uint64_t from, std::uint64_t to) {
  ::sync_file_range(f, static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
}

Result<NativeFile> Duplicate(int n, std::string_view path) {
  if (NamedButClosed(n)) {
    return FileError("open", path, ClosedStreamError());
  }
  const int fd = ::fcntl(n, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    return FileError("open", path, errno);
  }
  WidenPipe(fd);
  return fd;
}

bool MayNotCreate(int err) { return err == EACCES || err == EPERM; }

FileId IdOf(NativeFile f) {
  struct stat st {};
  return ::fstat(f, &st) == 0 ? platform::IdOf(st) : FileId{};
}

}  // namespace native

// --- Input ------------------------------------------------------------------

Result<InputFile> InputFile::Open(std::string_view path) {
  if (HasNul(path)) {
    return FileError("open", path, EINVAL);
  }
  const std::string p(path);
  int fd;
  if (const auto n = DescriptorName(path)) {
    auto dup = native::Duplicate(*n, path);
    if (!dup) {
      return dup.error();
    }
    fd = *dup;
  } else {
    fd = Retrying([&] { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) {
      return FileError("open", path, errno);
    }
  }
  struct stat st {};
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  WidenPipe(fd);
  std::uint64_t size = 0;
  if (regular) {
    // From where reading starts: a descriptor may stand anywhere in it.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    regular = at >= 0 && at <= st.st_size;
    if (regular) {
      size = static_cast<std::uint64_t>(st.st_size - at);
      ::posix_fadvise(fd, at, 0, POSIX_FADV_SEQUENTIAL);
    }
  }
  return InputFile(p, fd, regular, size, IdOf(st));
}

// --- Output -----------------------------------------------------------------

namespace {

// Opens the directory a file goes in: for reading where we may, so that it
// can be flushed; else only as a place to work in.
int OpenDirectory(const std::string& dir) {
  int fd = Retrying([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0 && errno == EACCES) {
    fd = Retrying([&] { return ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  }
  return fd;
}

// Whether resolving `path` passes through a /proc magic link (an open
// file's entry in /proc/PID/fd, a process's cwd, root or exe): resolved
// without them (openat2 with RESOLVE_NO_MAGICLINKS) it fails with ELOOP,
// resolved as a plain open resolves it, it does not. A path that does not
// exist yet is judged by its directory. False where the kernel has no
// openat2 (before Linux 5.6).
bool ThroughMagicLink(const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_PATH | O_CLOEXEC);
  how.resolve = RESOLVE_NO_MAGICLINKS;
  const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
  if (fd >= 0) {
    native::Close(fd);
    return false;
  }
  if (errno == ENOENT && !(flags & O_DIRECTORY)) {
    return ThroughMagicLink(DirName(path), O_DIRECTORY);
  }
  if (errno != ELOOP) {
    return false;
  }
  const int plain = ::open(path.c_str(), flags | O_PATH | O_CLOEXEC);
  if (plain < 0) {
    return false;  // too many links of the ordinary kind: the open says so
  }
  native::Close(plain);
  return true;
}

// A new file in `dir` for the output: unnamed where the filesystem allows,
// with the mode a plain create gives (0644 less the umask, the directory's
// default ACL); elsewhere under a fresh private name (`temp`), mode 0600,
// registered for removal. Returns the descriptor, or -1 with errno set.
int CreateOutputFile(int dir, std::string& temp, bool& anonymous) {
  const int fd = Retrying([&] { return ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644); });
  if (fd >= 0) {
    if (CanLinkUnnamed(fd)) {
      anonymous = true;
      return fd;
    }
    native::Close(fd);  // no /proc to name it through at the end
  } else if (!NoUnnamedFiles(errno)) {
    return -1;
  }
  anonymous = false;
  return WithPendingName(dir, temp, [&](const std::string& name) {
    return Retrying(
        [&] { return ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
  });
}

// Whether a directory of `dir_st` is sticky and group or others may write
// in it: a shared directory such as /tmp, where anyone may plant a file.
bool StickyShared(const struct stat& dir_st) {
  return (dir_st.st_mode & S_ISVTX) != 0 && (dir_st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether the link of `link_st`, in the directory of `dir_st`, is another
// user's trap: the kernel's protected_symlinks rule, whatever it is set to.
bool ForeignLink(const struct stat& link_st, const struct stat& dir_st) {
  return StickyShared(dir_st) && link_st.st_uid != ::geteuid() && link_st.st_uid != dir_st.st_uid;
}

// `path` resolved as an open with O_CREAT would resolve it, one element at
// a time: every symbolic link on the way followed, and one at the end that
// leads nowhere followed to the name a create through it would make.
struct Followed {
  std::string path;
  bool foreign_link = false;  // a link met on the way is another user's trap (ForeignLink)
};

Followed FollowPath(const std::string& path) {
  Followed out;
  std::string done = path.starts_with('/') ? "/" : "";  // resolved so far; "" is the working directory
  std::vector<std::string> todo;                        // elements still to go, the next last
  const auto push = [&todo](std::string_view p) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= p.size();) {
      const std::size_t slash = std::min(p.find('/', at), p.size());
      if (slash > at) {
        parts.emplace_back(p.substr(at, slash - at));
      }
      at = slash + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  const auto join = [](const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir.back() == '/' ? dir + name : dir + "/" + name;
  };
  push(path);
  for (int links = 0; !todo.empty();) {
    std::string part = std::move(todo.back());
    todo.pop_back();
    const std::string next = join(done, part);
    struct stat st {};
    if (part == "." || part == ".." || ::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      done = next;
      if (!todo.empty() && (part == "." || part == ".." || S_ISDIR(st.st_mode))) {
        continue;
      }
      // Missing, or not a directory: what is left cannot be resolved; the
      // open says why.
      while (!todo.empty()) {
        done = join(done, todo.back());
        todo.pop_back();
      }
      break;
    }
    struct stat dir_st {};
    if (::stat(done.empty() ? "." : done.c_str(), &dir_st) == 0 && ForeignLink(st, dir_st)) {
      out.foreign_link = true;
    }
    std::array<char, 4096> buf{};
    const ssize_t n = ::readlink(next.c_str(), buf.data(), buf.size() - 1);
    if (n <= 0 || ++links > 40) {
      // Too many links, or one that cannot be read: the open says why.
      done = next;
      while (!todo.empty()) {
        done = join(done, todo.back());
        todo.pop_back();
      }
      break;
    }
    const std::string_view link(buf.data(), static_cast<std::size_t>(n));
    if (link.starts_with('/')) {
      done = "/";
    }
    push(link);
  }
  out.path = done.empty() ? "." : done;
  return out;
}

// The file a path the user named really is, in its canonical form when it
// exists (as a spool beside it is then named).
std::string Canonical(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return path;
  }
  char* real = ::realpath(path.c_str(), nullptr);
  std::string target = path;
  struct stat real_st {};
  if (real != nullptr && ::stat(real, &real_st) == 0 && real_st.st_dev == st.st_dev && real_st.st_ino == st.st_ino) {
    target = real;
  }
  std::free(real);
  return target;
}

// What a file of mode `mode` is, for an output.
Leads KindOf(mode_t mode) {
  if (S_ISREG(mode)) {
    return Leads::kRegular;
  }
  if (S_ISDIR(mode)) {
    return Leads::kDirectory;
  }
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) {
    return Leads::kFifo;
  }
  if (S_ISLNK(mode)) {
    return Leads::kLink;
  }
  return Leads::kDevice;
}

// The facts of an existing file of `st`, in the directory of `dir_st`.
void NoteFile(const struct stat& st, const struct stat* dir_st, Facts& facts) {
  facts.leads = KindOf(st.st_mode);
  facts.id = IdOf(st);
  facts.mode = st.st_mode & 07777;
  facts.owned = st.st_uid == ::geteuid();
  facts.may_chmod = facts.owned || ::geteuid() == 0;
  facts.dir_owner = dir_st != nullptr && st.st_uid == dir_st->st_uid;
}

// The first `max` bytes of the regular file `name` in `dir`, if it can be
// read and is still the file `id`.
std::optional<Bytes> ReadHead(int dir, const char* name, const FileId& id, std::size_t max) {
  const int fd = Retrying([&] { return ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat st {};
  std::optional<Bytes> head;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && IdOf(st) == id) {
    head = native::ReadHead(fd, max);
  }
  native::Close(fd);
  return head;
}

bool HoldsKey(int dir, const char* name, const FileId& id, const Guard* guard) {
  if (guard == nullptr || guard->holds_key == nullptr) {
    return false;
  }
  const std::optional<Bytes> head = ReadHead(dir, name, id, guard->head);
  return head && guard->holds_key(*head);
}

}  // namespace

void native::LookAt(std::string_view path, Facts& facts, OutputPlace& place) {
  const std::string p(path);
  const bool user = facts.by == ChosenBy::kUser;
  if (HasNul(p)) {
    facts.leads = Leads::kUnreachable;
    facts.error = EINVAL;
    return;
  }
  if (p.empty() || p.back() == '/') {
    // No regular file can be made under such a name; let open say why.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    facts.leads = Leads::kUnreachable;
    facts.error = fd >= 0 ? EISDIR : errno;
    if (fd >= 0) {
      Close(fd);
    }
    return;
  }
  if (user && ThroughMagicLink(p, 0)) {
    facts.leads = Leads::kMagicLink;
    return;
  }
  // A path the user named is followed through links to the file they
  // reach, or to the name a create through them would make.
  std::string target = p;
  if (user) {
    Followed followed = FollowPath(p);
    facts.foreign_link = followed.foreign_link;
    target = Canonical(followed.path);
  }
  place.dir_path = DirName(target);
  place.name = BaseName(target);
  if (user && ThroughMagicLink(place.dir_path, O_DIRECTORY)) {
    facts.leads = Leads::kMagicLink;
    return;
  }
  place.dir = OpenDirectory(place.dir_path);
  if (place.dir < 0) {
    facts.leads = Leads::kUnreachable;
    facts.error = errno;
    return;
  }
  place.held = true;
  GatherFacts(place, user ? Follow::kFollow : Follow::kEntry, facts);
}

void native::GatherFacts(const OutputPlace& place, Follow follow, Facts& facts) {
  struct stat dir_st {};
  const bool dir_known = ::fstat(place.dir, &dir_st) == 0;
  facts.sticky_shared = dir_known && StickyShared(dir_st);
  struct stat st {};
  if (::fstatat(place.dir, place.name.c_str(), &st, follow == Follow::kFollow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    facts.leads = errno == ENOENT ? Leads::kNothing : Leads::kUnreachable;
    facts.error = errno == ENOENT ? 0 : errno;
    facts.id = {};
    return;
  }
  NoteFile(st, dir_known ? &dir_st : nullptr, facts);
}

void native::GatherCloser(const OutputPlace& place, const Guard* guard, Facts& facts) {
  Facts::Closer closer;
  if (facts.leads == Leads::kRegular) {
    closer.holds_key = HoldsKey(place.dir, place.name.c_str(), facts.id, guard);
  }
  // Another spelling of the name, on a filesystem that folds case, may be
  // the same file, or hold a key of its own.
  const int dup = ::openat(place.dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = dup >= 0 ? ::fdopendir(dup) : nullptr;
  if (dir == nullptr && dup >= 0) {
    Close(dup);
  }
  const std::string folded = FoldCase(place.name);
  while (dir != nullptr) {
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      break;
    }
    if (place.name == e->d_name || FoldCase(e->d_name) != folded) {
      continue;
    }
    struct stat st {};
    if (::fstatat(place.dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    const FileId id = platform::IdOf(st);
    closer.variant_in_use = closer.variant_in_use || Guarded(guard, id) || InUseAtStart(id);
    closer.variant_holds_key = closer.variant_holds_key || HoldsKey(place.dir, e->d_name, id, guard);
  }
  if (dir != nullptr) {
    ::closedir(dir);
  }
  facts.closer = closer;
}

bool OutputPath::IsStandardOutput() const {
  if (!descriptor_) {
    return false;
  }
  if (*descriptor_ == STDOUT_FILENO) {
    return true;
  }
  struct stat a {};
  struct stat b {};
  return !NamedButClosed(STDOUT_FILENO) && !NamedButClosed(*descriptor_) && ::fstat(*descriptor_, &a) == 0 &&
         ::fstat(STDOUT_FILENO, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string OutputPath::ScratchDirectory() const {
  if (place_.held && (facts_.leads == Leads::kNothing || facts_.leads == Leads::kRegular) &&
      ::faccessat(place_.dir, ".", W_OK | X_OK, AT_EACCESS) == 0) {
    return place_.dir_path;
  }
  return SpoolDirectory();
}

int OutputFile::OpenExisting(Facts& facts) {
  // As a plain open for writing would, without truncating: with O_CREAT
  // where the user named the path, so that the kernel's protection of
  // FIFOs and files in sticky directories applies; under a received name,
  // never through a link and never waiting on a FIFO that took its place.
  const int flags =
      facts.by == ChosenBy::kUser ? O_WRONLY | O_CREAT | O_CLOEXEC : O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const int fd = Retrying([&] { return ::openat(place_.dir, place_.name.c_str(), flags, 0644); });
  if (fd < 0) {
    return errno;
  }
  struct stat st {};
  struct stat dir_st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    native::Close(fd);
    return err;
  }
  const bool dir_known = ::fstat(place_.dir, &dir_st) == 0;
  NoteFile(st, dir_known ? &dir_st : nullptr, facts);
  facts.key_file = native::Guarded(guard_, facts.id);
  facts.in_use = InUseAtStart(facts.id);
  if (facts.leads == Leads::kRegular) {
    old_ = fd;  // replaced where it really lives
  } else {
    fd_ = fd;
    WidenPipe(fd);
  }
  return 0;
}

int OutputFile::TakeOff(std::uint32_t bits) {
  if (bits == 0) {
    return 0;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    return errno;
  }
  return ::fchmod(fd_, st.st_mode & 07777 & ~bits) == 0 ? 0 : errno;
}

int OutputFile::CreateReplacement() {
  fd_ = CreateOutputFile(place_.dir, temp_, anonymous_);
  return fd_ < 0 ? errno : 0;
}

Result<void> OutputFile::Reserve(std::uint64_t size) {
  if (!InPlace()) {
    return {};
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
    return FileError("write", path_, EFBIG);
  }
  if (size > 0 && ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
      (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
    return FileError("write", path_, errno);
  }
  return {};
}

Result<void> OutputFile::CommitReplacement() {
  auto fail = [&](int err) -> Result<void> {
    Discard();
    return FileError("open", path_, err);
  };
  const int dir = place_.dir;
  const char* name = place_.name.c_str();
  if (anonymous_ && !replaced_.known()) {
    // A new file is linked to its name, which never replaces anything.
    const std::string proc = ProcFdPath(fd_);
    if (::linkat(AT_FDCWD, proc.c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0) {
      return Published(Took::kLinked);
    }
    if (errno != EEXIST) {
      return fail(errno);
    }
  }
  // The name is taken: the file takes its place by a rename, after another
  // look at what it replaces.
  if (auto refused = Recheck()) {
    Discard();
    return *refused;
  }
  if (old_ >= 0 && native::IdOf(old_) != replaced_) {
    native::Close(std::exchange(old_, -1));
  }
  if (old_ < 0 && replaced_.known()) {
    // Another file came there meanwhile: its attributes pass on, if it is
    // a regular file (never opened otherwise).
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      const int fd = Retrying([&] { return ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
      if (fd >= 0 && (::fstat(fd, &st) != 0 || IdOf(st) != replaced_)) {
        native::Close(fd);
      } else {
        old_ = fd;
      }
    }
  }
  // Until it is renamed, the file shows to its owner only, under a private
  // name that a SIGKILL in this instant would leave behind.
  (void)::fchmod(fd_, 0600);
  if (anonymous_) {
    const std::string proc = ProcFdPath(fd_);
    const int r = WithPendingName(dir, temp_, [&](const std::string& candidate) {
      return ::linkat(AT_FDCWD, proc.c_str(), dir, candidate.c_str(), AT_SYMLINK_FOLLOW);
    });
    if (r != 0) {
      return fail(errno);
    }
  }
  if (::renameat(dir, temp_.c_str(), dir, name) != 0) {
    return fail(errno);
  }
  ForgetPendingName(dir, temp_);
  temp_.clear();
  return Published(Took::kRenamed);
}

// The file has its name: it takes the attributes it is due, and the name
// and they reach the disk.
Result<void> OutputFile::Published(Took took) {
  if (took == Took::kRenamed) {
    if (old_ >= 0) {
      PassOn(old_, fd_, take_off_);
    } else {
      (void)::fchmod(fd_, 0644 & ~CurrentUmask());
    }
  }
  int err = took == Took::kRenamed ? native::Flush(fd_) : 0;
  if (err == 0) {
    err = native::Flush(place_.dir);
    if (err == EBADF) {
      err = 0;  // a directory we may not read cannot be flushed by us
    }
  }
  const int fd = std::exchange(fd_, -1);
  Discard();
  if (err != 0) {
    native::Close(fd);
    return FileError("write", path_, err);
  }
  if (const int closed = native::Close(fd); closed != 0) {
    return FileError("close", path_, closed);
  }
  return {};
}

void OutputFile::Discard() {
  if (fd_ >= 0) {
    native::Close(std::exchange(fd_, -1));
  }
  if (!temp_.empty()) {
    ::unlinkat(place_.dir, temp_.c_str(), 0);
    ForgetPendingName(place_.dir, temp_);
    temp_.clear();
  }
  if (old_ >= 0) {
    native::Close(std::exchange(old_, -1));
  }
  if (place_.dir >= 0) {
    native::Close(std::exchange(place_.dir, -1));
  }
}

// --- Files with no name -----------------------------------------------------

Result<AnonymousFile> AnonymousFile::Create(std::string_view dir) {
  if (HasNul(dir)) {
    return FileError("open", dir, EINVAL);
  }
  const std::string d(dir);
  int fd = Retrying([&] { return ::open(d.c_str(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600); });
  if (fd < 0 && NoUnnamedFiles(errno)) {
    // Created and unlinked at once, its name registered for removal in
    // between.
    const int dirfd = OpenDirectory(d);
    if (dirfd < 0) {
      return FileError("open", dir, errno);
    }
    std::string name;
    fd = WithPendingName(dirfd, name, [&](const std::string& candidate) {
      return Retrying(
          [&] { return ::openat(dirfd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    });
    const int err = errno;
    if (fd >= 0) {
      ::unlinkat(dirfd, name.c_str(), 0);
      ForgetPendingName(dirfd, name);
    }
    native::Close(dirfd);
    errno = err;
  }
  if (fd < 0) {
    return FileError("open", dir, errno);
  }
  return AnonymousFile(d, fd);
}

std::string SpoolDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/var/tmp";
}

}  // namespace parvelin::platform

// Opening a protected key file as the tool will, at the settings every new
// file gets (Argon2id, m = 65536 KiB, t = 3, p = 1): the wall time of the
// derivation and unsealing, and the peak resident memory of the process,
// each run in a new process, so that its peak is its own. Beside it, the
// same with the smallest settings (m = 8 KiB, t = 1), the process's memory
// without the derivation's. Prints every run, the medians and the load
// average before and after.
//
//   protect_bench [RUNS]     (default 7; make bench runs it)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "job/protected.h"

namespace parvelin::job {
namespace {

constexpr const char* kPrivateKey = "2f0cd9d6a2d7e6e75e4ad6bba8f0bf5bd2a5b0f0e9f1c3a5d7b9e1f3a5c7e9f1";
constexpr std::string_view kPassphrase = "correct horse battery staple";

struct Run {
  double seconds;
  double peak_mib;
};

std::string LoadAverage() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) {
    return "unknown";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

// One opening of `file` in a child process: its time (measured there) and
// its peak resident memory (wait4).
Run OpenInAChild(const std::string& file) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    std::abort();
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const auto start = std::chrono::steady_clock::now();
    const auto read = ReadProtectedKeyFile("k.keys", AsBytes(file));
    const auto opened = read ? UnsealProtectedKey("k.keys", *read, AsBytes(kPassphrase)) : read.error();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!opened || opened->wrong_passphrase || opened->PrivateKey.text() != kPrivateKey) {
      ::_exit(1);
    }
    if (::write(pipe_fds[1], &seconds, sizeof seconds) != sizeof seconds) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  double seconds = -1;
  if (::read(pipe_fds[0], &seconds, sizeof seconds) != sizeof seconds) {
    seconds = -1;
  }
  ::close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || seconds < 0) {
    std::fprintf(stderr, "protect_bench: a run failed\n");
    std::exit(1);
  }
  return {seconds, static_cast<double>(usage.ru_maxrss) / 1024};  // ru_maxrss is in KiB
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int Main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  if (runs < 1) {
    std::fprintf(stderr, "usage: protect_bench [RUNS]\n");
    return 2;
  }
  const auto protect = [](KdfSettings kdf) {
    auto text = ProtectKey(kPrivateKey, AsBytes(kPassphrase), SystemRandom(), kdf);
    if (!text) {
      std::fprintf(stderr, "protect_bench: %s\n", text.error().text().c_str());
      std::exit(1);
    }
    return *text;
  };
  const std::string defaults = protect(KdfSettings{});
  const std::string smallest = protect(KdfSettings{8, 1});
  std::printf("Opening a protected key file (Argon2id v=19 p=1, then ChaCha20-Poly1305), a new process each run\n");
  std::printf("load average before: %s\n", LoadAverage().c_str());
  std::vector<double> seconds;
  std::vector<double> peaks;
  std::vector<double> small_peaks;
  for (int i = 0; i < runs; ++i) {
    // Interleaved, so that a change in the machine's load touches both.
    const Run run = OpenInAChild(defaults);
    const Run small = OpenInAChild(smallest);
    std::printf("run %d: m=65536 t=3: %.3f s, peak RSS %.1f MiB; m=8 t=1: %.4f s, peak RSS %.1f MiB\n", i + 1,
                run.seconds, run.peak_mib, small.seconds, small.peak_mib);
    seconds.push_back(run.seconds);
    peaks.push_back(run.peak_mib);
    small_peaks.push_back(small.peak_mib);
  }
  std::printf("median of %d: m=65536 t=3 takes %.3f s, peak RSS %.1f MiB (%.1f MiB with m=8 t=1)\n", runs,
              Median(seconds), Median(peaks), Median(small_peaks));
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}

}  // namespace
}  // namespace parvelin::job

int main(int argc, char** argv) { return parvelin::job::Main(argc, argv); }

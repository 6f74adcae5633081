// A long job's progress, on a terminal, when asked for (-progress): one
// line on standard error, rewritten in place a few times a second, such as
// "1.2 GiB / 18.6 GiB  6 %  812 MB/s  0:21 left". It names no file, so
// nothing in it needs escaping.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace parvelin::cli {

class Progress {
 public:
  // What the bytes counted are doing.
  enum class Phase {
    kReading,         // a stream read to its end into a spool: no total yet
    kEncrypting,      // the input encrypted into the output
    kAuthenticating,  // the message read and authenticated; nothing delivered yet
    kWriting,         // what was kept aside delivered to the output
    kFlushing,        // the output flushed to disk: the line stays, so marked
  };

  // Whether a job reading `input` and writing `output` (paths as the user
  // gave them; `output` empty when the job names it) may show progress:
  // standard error is a terminal, and neither path is one.
  static bool Wanted(std::string_view input, std::string_view output);

  // Whether the job's output is standard output, which another program may
  // show on the same terminal.
  static constexpr bool kOutputIsStdout = true;
  static constexpr bool kOutputElsewhere = false;

  // Starts the clock and the thread that draws; nothing shows for the
  // first second, and never while the process is not in the terminal's
  // foreground group. When the output is standard output, the line is
  // erased for good as soon as a phase that writes to it begins.
  explicit Progress(bool output_is_stdout);
  // Stops drawing and erases the line.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A new phase, of `total` bytes when known; the count starts again at 0.
  // Flushing keeps the last phase's figures.
  void Begin(Phase phase, std::optional<std::uint64_t> total);
  // `bytes` more of the phase are done. Cheap: called once per chunk.
  void Add(std::uint64_t bytes) { done_.fetch_add(bytes, std::memory_order_relaxed); }

  // The line for `done` of `total` bytes after `seconds` in `phase`.
  static std::string Line(Phase phase, std::uint64_t done, std::optional<std::uint64_t> total, double seconds);

 private:
  using Clock = std::chrono::steady_clock;

  void Draw();
  // Stops the thread, if it runs, and erases the line.
  void Stop();

  const bool output_is_stdout_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  Phase phase_ = Phase::kReading;
  std::optional<std::uint64_t> total_;
  Clock::time_point phase_start_;
  std::atomic<std::uint64_t> done_{0};
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace parvelin::cli

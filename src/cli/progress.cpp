// The progress line and the thread that draws it.
#include "cli/progress.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "platform/terminal.h"

namespace parvelin::cli {
namespace {

// Nothing shows before the job has run this long, and the line is drawn
// again this often.
constexpr auto kQuiet = std::chrono::seconds(1);
constexpr auto kRedraw = std::chrono::milliseconds(250);

// A number of units: one decimal below 100, none above.
std::string Amount(double value, std::string_view unit) {
  char buf[32];
  std::snprintf(buf, sizeof buf, value < 100 ? "%.1f " : "%.0f ", value);
  return buf + std::string(unit);
}

// A size in binary units: "812 B", "1.2 GiB".
std::string Size(std::uint64_t bytes) {
  static constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) {
    return std::to_string(bytes) + " B";
  }
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return Amount(value, kUnits[unit]);
}

// A rate in decimal units: "812 MB/s", "1.2 GB/s".
std::string Rate(double bytes_per_second) {
  static constexpr std::string_view kUnits[] = {"kB/s", "MB/s", "GB/s", "TB/s"};
  if (bytes_per_second < 1000) {
    return std::to_string(static_cast<std::uint64_t>(bytes_per_second)) + " B/s";
  }
  double value = bytes_per_second / 1000;
  std::size_t unit = 0;
  while (value >= 1000 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  return Amount(value, kUnits[unit]);
}

// "0:21", "12:05", "1:02:03".
std::string Duration(double seconds) {
  const auto s = static_cast<std::uint64_t>(std::ceil(seconds));
  char buf[48];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%" PRIu64 ":%02" PRIu64, s / 60, s % 60);
  }
  return buf;
}

std::string_view Label(Progress::Phase phase) {
  switch (phase) {
    case Progress::Phase::kAuthenticating:
      return "authenticating  ";
    case Progress::Phase::kWriting:
      return "writing  ";
    case Progress::Phase::kReading:
    case Progress::Phase::kEncrypting:
    case Progress::Phase::kFlushing:
      break;
  }
  return "";
}

}  // namespace

bool Progress::Wanted(std::string_view input, std::string_view output) {
  return platform::StderrIsTerminal() && !platform::IsTerminal(input) &&
         (output.empty() || !platform::IsTerminal(output));
}

std::string Progress::Line(Phase phase, std::uint64_t done, std::optional<std::uint64_t> total, double seconds) {
  std::string line(Label(phase));
  line += Size(done);
  if (total) {
    line += " / " + Size(*total);
    const std::uint64_t percent = *total == 0 ? 100 : static_cast<std::uint64_t>(100.0L * done / *total);
    line += "  " + std::to_string(percent) + " %";
  }
  if (phase == Phase::kFlushing) {
    return line + "  flushing";
  }
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  line += "  " + Rate(rate);
  if (total && rate > 0 && done <= *total) {
    line += "  " + Duration(static_cast<double>(*total - done) / rate) + " left";
  }
  return line;
}

Progress::Progress(bool output_is_stdout) : output_is_stdout_(output_is_stdout), phase_start_(Clock::now()) {
  thread_ = std::thread([this] { Draw(); });
}

Progress::~Progress() { Stop(); }

void Progress::Stop() {
  if (!thread_.joinable()) {
    return;
  }
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
  platform::EraseStatusLine();
}

void Progress::Begin(Phase phase, std::optional<std::uint64_t> total) {
  // Nothing may be drawn once bytes go out to standard output, where a
  // pager, say, shows them on this very terminal.
  if (output_is_stdout_ && phase != Phase::kReading && phase != Phase::kAuthenticating) {
    Stop();
    return;
  }
  std::lock_guard lock(mu_);
  if (phase == Phase::kFlushing) {
    phase_ = phase;
    return;
  }
  phase_ = phase;
  total_ = total;
  phase_start_ = Clock::now();
  done_.store(0, std::memory_order_relaxed);
}

void Progress::Draw() {
  std::unique_lock lock(mu_);
  if (cv_.wait_for(lock, kQuiet, [this] { return stop_; })) {
    return;
  }
  do {
    const double seconds = std::chrono::duration<double>(Clock::now() - phase_start_).count();
    const std::string line = Line(phase_, done_.load(std::memory_order_relaxed), total_, seconds);
    // A terminal may hold a write back (^S): the job must not wait for it.
    lock.unlock();
    if (platform::InForeground()) {
      platform::ShowStatusLine(line);
    }
    lock.lock();
  } while (!cv_.wait_for(lock, kRedraw, [this] { return stop_; }));
}

}  // namespace parvelin::cli

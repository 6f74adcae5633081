// The MAC worker thread.
#include "cli/pipeline.h"

#include <algorithm>
#include <system_error>

namespace parvelin::cli {

ChunkWorker::ChunkWorker(std::function<void(ByteView)> fn, bool threaded) : fn_(std::move(fn)) {
  if (threaded) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread to be had: Submit does the work on the caller's thread.
    }
  }
}

ChunkWorker::~ChunkWorker() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
}

std::uint64_t ChunkWorker::Submit(ByteView chunk) {
  if (!thread_.joinable()) {
    fn_(chunk);
    ++done_;
    return submitted_++;
  }
  std::uint64_t n;
  {
    std::lock_guard lock(mu_);
    RethrowFailure();
    queue_.push_back(chunk);
    n = submitted_++;
  }
  cv_.notify_all();
  return n;
}

void ChunkWorker::Wait(std::uint64_t n) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_ > n || failure_; });
  RethrowFailure();
}

void ChunkWorker::WaitAll() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_ == submitted_ || failure_; });
  RethrowFailure();
}

void ChunkWorker::RethrowFailure() {
  if (failure_) {
    std::rethrow_exception(failure_);
  }
}

void ChunkWorker::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) {
      return;  // stopping, and nothing left to do
    }
    const ByteView chunk = queue_.front();
    queue_.pop_front();
    if (failure_) {
      continue;  // the caller gives up at its next call
    }
    lock.unlock();
    // An exception must not leave this thread, which would end the process:
    // the caller gets it instead.
    try {
      fn_(chunk);
    } catch (...) {
      lock.lock();
      failure_ = std::current_exception();
      cv_.notify_all();
      continue;
    }
    lock.lock();
    ++done_;
    cv_.notify_all();
  }
}

ChunkRing::ChunkRing(const StreamOptions& options, std::optional<std::uint64_t> total, std::size_t extra,
                     std::function<void(ByteView)> mac)
    : chunk_(static_cast<std::size_t>(
          std::clamp<std::uint64_t>(total.value_or(options.chunk), 1, std::max<std::size_t>(options.chunk, 64)))) {
  const std::uint64_t chunks = total ? (*total + chunk_ - 1) / chunk_ : options.depth;
  const std::size_t count =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(chunks, 1, std::max<std::size_t>(options.depth, 1)));
  // The bytes read into a buffer (after its `extra` lead-in) start on a
  // page. Where the heap would put them is chance, and a copy out of the
  // page cache whose destination lies a little past its source, modulo
  // 4096, runs far slower on x86: each load seems to depend on a store
  // just made (4K aliasing). Measured: reads of a decryption 60 % slower.
  constexpr std::size_t kPage = 4096;
  for (std::size_t i = 0; i < count; ++i) {
    bufs_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(chunk_ + extra + kPage));
    const auto at = reinterpret_cast<std::uintptr_t>(bufs_.back().get()) + extra;
    starts_.push_back(bufs_.back().get() + ((kPage - at % kPage) % kPage));
  }
  in_use_.resize(count);
  worker_.emplace(std::move(mac), options.threaded && (!total || *total > chunk_));
}

std::span<std::uint8_t> ChunkRing::Next(std::size_t n) {
  current_ = next_;
  next_ = (next_ + 1) % bufs_.size();
  if (in_use_[*current_]) {
    worker_->Wait(*in_use_[*current_]);
  }
  return {starts_[*current_], n};
}

void ChunkRing::Authenticate(ByteView bytes) {
  const std::uint64_t ticket = worker_->Submit(bytes);
  if (current_) {
    in_use_[*current_] = ticket;
    current_.reset();
  }
}

}  // namespace parvelin::cli

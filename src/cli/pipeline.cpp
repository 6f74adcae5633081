// The MAC worker thread.
#include "cli/pipeline.h"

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

}  // namespace parvelin::cli

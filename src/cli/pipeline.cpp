// The MAC worker thread.
#include "cli/pipeline.h"

namespace parvelin::cli {

ChunkWorker::ChunkWorker(std::function<void(ByteView)> fn, bool threaded) : fn_(std::move(fn)) {
  if (threaded) {
    thread_ = std::thread([this] { Run(); });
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
    queue_.push_back(chunk);
    n = submitted_++;
  }
  cv_.notify_all();
  return n;
}

void ChunkWorker::Wait(std::uint64_t n) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_ > n; });
}

void ChunkWorker::WaitAll() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_ == submitted_; });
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
    lock.unlock();
    fn_(chunk);
    lock.lock();
    ++done_;
    cv_.notify_all();
  }
}

}  // namespace parvelin::cli

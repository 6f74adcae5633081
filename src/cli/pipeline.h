// A second thread for the MAC half of a streamed message.
//
// Encrypting or decrypting a file makes two passes over every byte: the
// AES-CTR keystream and the HMAC. HMAC-SHA-256 is the slower by far, so it
// gets a core of its own: the caller reads, ciphers and writes chunk i while
// the worker authenticates chunk i − 1.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "parvelin/bytes.h"

namespace parvelin::cli {

class ChunkWorker {
 public:
  // Runs `fn` on every submitted chunk, in order, on a thread of its own,
  // or on the caller's thread when `threaded` is false or when the system
  // cannot start another thread (a process limit, or no memory for its
  // stack): the work is the same either way, only slower.
  ChunkWorker(std::function<void(ByteView)> fn, bool threaded);
  ~ChunkWorker();  // waits for the chunks already submitted
  ChunkWorker(const ChunkWorker&) = delete;
  ChunkWorker& operator=(const ChunkWorker&) = delete;

  // Queues a chunk and returns its number (0, 1, …). Its bytes must stay
  // in place and unchanged until Wait has seen it done.
  std::uint64_t Submit(ByteView chunk);
  // Returns once chunks 0 to n have been processed.
  void Wait(std::uint64_t n);
  // Returns once every submitted chunk has been processed.
  void WaitAll();
  // An exception thrown by `fn` on the worker's thread (std::bad_alloc)
  // comes out of the next Submit, Wait or WaitAll on the caller's; the
  // worker skips the chunks after it.

 private:
  void Run();
  void RethrowFailure();  // with mu_ held

  std::function<void(ByteView)> fn_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ByteView> queue_;
  std::uint64_t submitted_ = 0;
  std::uint64_t done_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace parvelin::cli

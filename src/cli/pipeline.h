// A second thread for the MAC half of a streamed message.
//
// Encrypting or decrypting a file makes two passes over every byte: the
// AES-CTR keystream and the HMAC. HMAC-SHA-256 is the slower by far, so it
// gets a core of its own: the caller reads, ciphers and writes chunk i while
// the worker authenticates chunk i − 1.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "parvelin/bytes.h"

namespace parvelin::cli {

class Progress;

struct StreamOptions {
  std::size_t chunk = std::size_t{1} << 20;          // bytes read, ciphered and written at a time; at least 64
  std::size_t depth = 4;                             // chunks in flight between the two threads
  bool threaded = true;                              // run the MAC on a second thread
  std::size_t spool_memory = std::size_t{16} << 20;  // bytes kept aside in memory before a file is made
  Progress* progress = nullptr;                      // told of every chunk, when progress is shown
};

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

// The chunks in flight between the caller, who reads, ciphers and writes
// them, and the MAC worker: a ring of buffers, each reused only once the
// worker is done with its last contents. Buffers are no larger than the
// data needs and left uninitialised, since reads fill them: a small file
// costs no more than its size.
class ChunkRing {
 public:
  // `total` bytes will pass, or an unknown number (nullopt); each buffer
  // holds a chunk and `extra` bytes more.
  ChunkRing(const StreamOptions& options, std::optional<std::uint64_t> total, std::size_t extra,
            std::function<void(ByteView)> mac);

  std::size_t chunk() const { return chunk_; }

  // The next buffer, cut to n ≤ chunk() + extra bytes.
  std::span<std::uint8_t> Next(std::size_t n);
  // Hands bytes to the MAC: bytes of the buffer Next gave last, or bytes of
  // the caller's own that stay in place until Finish.
  void Authenticate(ByteView bytes);
  // Returns once the MAC has seen everything.
  void Finish() { worker_->WaitAll(); }

 private:
  std::size_t chunk_;
  std::vector<std::unique_ptr<std::uint8_t[]>> bufs_;
  std::vector<std::uint8_t*> starts_;                 // where each buffer's bytes begin
  std::vector<std::optional<std::uint64_t>> in_use_;  // each buffer's last chunk for the MAC
  std::size_t next_ = 0;
  std::optional<std::size_t> current_;
  std::optional<ChunkWorker> worker_;  // last: stops before the buffers go
};

}  // namespace parvelin::cli

// A small pool of idle objects that threads take and return.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace parvelin::rlp {

// Hands out idle objects, or new ones when none is idle. Safe for concurrent
// use; an object is used by whoever took it until it is put back. At most
// maxIdle objects wait in the pool; the rest are dropped when returned.
template <class T>
class pool {
 public:
  explicit pool(std::size_t maxIdle) : maxIdle_(maxIdle) {}

  std::unique_ptr<T> Get() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        std::unique_ptr<T> p = std::move(idle_.back());
        idle_.pop_back();
        return p;
      }
    }
    return std::make_unique<T>();
  }

  void Put(std::unique_ptr<T> p) {
    std::lock_guard lock(mu_);
    if (idle_.size() < maxIdle_) {
      idle_.push_back(std::move(p));
    }
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<T>> idle_;
  std::size_t maxIdle_;
};

}  // namespace parvelin::rlp

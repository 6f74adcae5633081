// A reader/writer lock that holds on every system: std::shared_mutex, but
// on Windows the system's own slim lock. The MinGW-w64 runtime's
// std::shared_mutex (over winpthreads) was seen letting readers in while a
// writer held it.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <shared_mutex>
#endif

namespace parvelin {

#if defined(_WIN32)
// Meets the standard's SharedMutex requirements, for std::shared_lock and
// std::unique_lock.
class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() { AcquireSRWLockExclusive(&lock_); }
  bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != 0; }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  void lock_shared() { AcquireSRWLockShared(&lock_); }
  bool try_lock_shared() { return TryAcquireSRWLockShared(&lock_) != 0; }
  void unlock_shared() { ReleaseSRWLockShared(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};
#else
using SharedMutex = std::shared_mutex;
#endif

}  // namespace parvelin

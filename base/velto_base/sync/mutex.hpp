#pragma once
// A mutex the lock analysis knows: libstdc++'s std::mutex carries no annotations, so members
// guarded by one cannot be checked. Mutex, LockGuard and UniqueLock are thin wrappers over
// std::mutex and std::unique_lock; UniqueLock hands its std::unique_lock to a
// std::condition_variable.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "velto_base/sync/thread_safety.hpp"

namespace velto_base::sync {

class VELTO_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() VELTO_ACQUIRE() { m_.lock(); }
  void unlock() VELTO_RELEASE() { m_.unlock(); }
  bool try_lock() VELTO_TRY_ACQUIRE(true) { return m_.try_lock(); }

  std::mutex& native() { return m_; }

 private:
  std::mutex m_;
};

// Tells a guard to take over a mutex its caller already locked (after a successful try_lock).
struct AdoptLock {};
inline constexpr AdoptLock adopt_lock{};

// Holds the mutex for its scope.
class VELTO_SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(Mutex& m) VELTO_ACQUIRE(m) : m_(m) { m_.lock(); }
  LockGuard(Mutex& m, AdoptLock) VELTO_REQUIRES(m) : m_(m) {}
  ~LockGuard() VELTO_RELEASE() { m_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Mutex& m_;
};

// A lock that can be let go early and taken again, and waited on with a condition variable.
// The analysis takes the lock as held across a wait: the wait gives it back before returning.
class VELTO_SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& m) VELTO_ACQUIRE(m) : lock_(m.native()) {}
  ~UniqueLock() VELTO_RELEASE() = default;
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() VELTO_ACQUIRE() { lock_.lock(); }
  void unlock() VELTO_RELEASE() { lock_.unlock(); }
  bool owns_lock() const { return lock_.owns_lock(); }

  void wait(std::condition_variable& cv) { cv.wait(lock_); }
  template <class Clock, class Duration>
  std::cv_status wait_until(std::condition_variable& cv,
                            const std::chrono::time_point<Clock, Duration>& deadline) {
    return cv.wait_until(lock_, deadline);
  }
  template <class Rep, class Period>
  std::cv_status wait_for(std::condition_variable& cv,
                          const std::chrono::duration<Rep, Period>& timeout) {
    return cv.wait_for(lock_, timeout);
  }

  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace velto_base::sync

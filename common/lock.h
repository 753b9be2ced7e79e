// common/lock.h - a std::mutex that remembers its owning thread.
//
// Routines that must run with a lock held say so with
// VIREO_CHECK(lock.HeldByMe(), "...") (common/check.h); the check costs
// one atomic load and stays on in every build, release included.
// Use it with std::lock_guard / std::unique_lock like a std::mutex.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

class CheckedMutex {
 public:
  void lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // True when the calling thread holds the lock.
  bool HeldByMe() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
};

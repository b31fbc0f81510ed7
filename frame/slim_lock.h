// SlimLock: the run-time's lock for state that is rarely touched (the class objects, the cached type
// library, the registry of the threads' pools). A slim reader/writer lock, used exclusively: no
// kernel object, so a module that is loaded and unloaded again and again has nothing to give back;
// a waiter sleeps rather than spins. No hot path takes a lock.
#pragma once

#include <windows.h>

namespace frame {

class SlimLock {
 public:
  /// Holds the lock for its own lifetime.
  class Held {
   public:
    explicit Held(SlimLock& lock) noexcept : lock_(lock) { AcquireSRWLockExclusive(&lock_.srw_); }
    ~Held() { ReleaseSRWLockExclusive(&lock_.srw_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    SlimLock& lock_;
  };

 private:
  SRWLOCK srw_ = SRWLOCK_INIT;
};

}  // namespace frame

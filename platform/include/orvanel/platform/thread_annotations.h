#pragma once

// Which lock guards which data, written where the data is declared and
// checked by clang's -Wthread-safety: a field marked ORVANEL_GUARDED_BY(m)
// may be touched only with m held, a function marked ORVANEL_REQUIRES(m)
// only called with m held. Other compilers see nothing.
//
// The standard library's mutexes carry no such attributes, so the analysis
// needs ones of its own: Mutex and MutexLock below, thin wrappers of
// std::mutex and std::lock_guard.

#include <mutex>

#if defined(__clang__)
#define ORVANEL_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ORVANEL_THREAD_ATTRIBUTE(x)
#endif

#define ORVANEL_CAPABILITY(name) ORVANEL_THREAD_ATTRIBUTE(capability(name))
#define ORVANEL_SCOPED_CAPABILITY ORVANEL_THREAD_ATTRIBUTE(scoped_lockable)
#define ORVANEL_GUARDED_BY(lock) ORVANEL_THREAD_ATTRIBUTE(guarded_by(lock))
#define ORVANEL_PT_GUARDED_BY(lock) ORVANEL_THREAD_ATTRIBUTE(pt_guarded_by(lock))
#define ORVANEL_REQUIRES(...) ORVANEL_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ORVANEL_ACQUIRE(...) ORVANEL_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ORVANEL_RELEASE(...) ORVANEL_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define ORVANEL_EXCLUDES(...) ORVANEL_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ORVANEL_RETURN_CAPABILITY(lock) ORVANEL_THREAD_ATTRIBUTE(lock_returned(lock))

namespace orvanel::platform {

class ORVANEL_CAPABILITY("mutex") Mutex {
 public:
  void lock() ORVANEL_ACQUIRE() { mutex_.lock(); }
  void unlock() ORVANEL_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope.
class ORVANEL_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ORVANEL_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() ORVANEL_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace orvanel::platform

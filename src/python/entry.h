// The door between the interpreter and native code. Every call from Python
// (functions, methods, constructors, attribute access, destruction) runs its
// body through `guarded`, which keeps the thread's nesting count, applies
// the deferred reference releases, and turns a C++ exception escaping the
// body (exhausted memory, an internal defect) into the module's fatal
// exception type, derived from BaseException.
#pragma once

#include "python/python_api.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace velmora::py {

// How deep this thread is inside Python-facing calls; 0 while the thread
// runs without the interpreter lock.
int& nesting_count();

// Releases references queued by threads that did not hold the lock. Needs
// the lock.
void drain_deferred_releases();
// Drops a reference: at once when this thread is inside a call (it holds the
// lock), otherwise queued for the next thread that enters with the lock.
void release_later(PyObject* obj);

// Sets the fatal exception with `message` as the current error.
void raise_fatal(const char* message);

[[noreturn]] inline void abort_at_boundary() {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::abort();
}

namespace detail {
inline void report_exception() noexcept {
  try {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      raise_fatal("out of memory");
    } catch (const std::exception& e) {
      raise_fatal(e.what());
    } catch (...) {
      raise_fatal("internal failure");
    }
  } catch (...) {
    abort_at_boundary();
  }
}
}  // namespace detail

// Runs `body` as one Python-facing call. `error` is the value that signals a
// raised exception to the interpreter (nullptr or -1).
template <typename R, typename F>
R guarded(R error, F&& body) noexcept {
  int& nesting = nesting_count();
  ++nesting;
  drain_deferred_releases();
  R result = error;
  try {
    result = body();
  } catch (...) {
    detail::report_exception();
    result = error;
  }
  --nesting;
  return result;
}

// Destruction: a failure goes to the unraisable-exception hook.
template <typename F>
void guarded_dealloc(PyObject* self, F&& body) noexcept {
  int& nesting = nesting_count();
  ++nesting;
  drain_deferred_releases();
  try {
    body();
  } catch (...) {
    detail::report_exception();
    PyErr_WriteUnraisable(self);
  }
  --nesting;
}

// Releases the interpreter lock for a native stretch: saves and zeroes the
// nesting count, and on the way back restores it and applies the releases
// queued meanwhile. Arguments are converted and borrows taken before; no
// Python object may be touched while the lock is released.
class GilRelease {
 public:
  GilRelease() : saved_(nesting_count()) {
    nesting_count() = 0;
    state_ = PyEval_SaveThread();
  }
  ~GilRelease() {
    PyEval_RestoreThread(state_);
    nesting_count() = saved_;
    drain_deferred_releases();
  }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  int saved_;
  PyThreadState* state_;
};

}  // namespace velmora::py

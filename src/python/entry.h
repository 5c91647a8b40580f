// The door between the interpreter and native code. Every call from Python
// (functions, methods, constructors, attribute access, destruction) runs its
// body through `guarded`, which turns a C++ exception escaping the body
// (exhausted memory, an internal defect) into the module's fatal exception
// type, derived from BaseException.
#pragma once

#include "python/python_api.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace velmora::py {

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
  R result = error;
  try {
    result = body();
  } catch (...) {
    detail::report_exception();
    result = error;
  }
  return result;
}

// Destruction: a failure goes to the unraisable-exception hook.
template <typename F>
void guarded_dealloc(PyObject* self, F&& body) noexcept {
  try {
    body();
  } catch (...) {
    detail::report_exception();
    PyErr_WriteUnraisable(self);
  }
}

// Releases the interpreter lock for a native stretch and takes it back on
// the way out. Arguments are converted and borrows taken before; no Python
// object may be touched while the lock is released, and none is dropped
// then either (results are built after the lock is back).
class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  ~GilRelease() { PyEval_RestoreThread(state_); }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

  // Holds the lock again for a while within the released span (on the
  // thread that released it).
  class Reacquire {
   public:
    explicit Reacquire(GilRelease& r) : r_(r) { PyEval_RestoreThread(r_.state_); }
    ~Reacquire() { r_.state_ = PyEval_SaveThread(); }
    Reacquire(const Reacquire&) = delete;
    Reacquire& operator=(const Reacquire&) = delete;

   private:
    GilRelease& r_;
  };

 private:
  PyThreadState* state_;
};

}  // namespace velmora::py

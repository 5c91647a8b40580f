// The door between C callers and the library. Every exported function runs
// its body through `c_door`: a C++ exception (exhausted memory, a defect)
// must never unwind into a C caller's frames, and there is no status code
// for it, so the process ends with a one-line report.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace velmora::c_abi {

[[noreturn]] inline void die_at_door() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    std::fputs("velmora: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora: internal error: %s\n", e.what());
  } catch (...) {
    std::fputs("velmora: internal error\n", stderr);
  }
  std::abort();
}

template <typename F>
auto c_door(F&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    die_at_door();
  }
}

// malloc'd memory for blocks handed to C callers (freed with free()).
inline void* checked_malloc(size_t bytes) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

inline void* checked_realloc(void* p, size_t bytes) {
  void* q = std::realloc(p, bytes == 0 ? 1 : bytes);
  if (q == nullptr) throw std::bad_alloc();
  return q;
}

}  // namespace velmora::c_abi

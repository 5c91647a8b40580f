// Process-wide objects built on first use and kept until the process ends
// (never freed: pool threads may still use them while the process exits).
//
//   const Pattern& pattern() {
//     static std::atomic<const Pattern*> slot{nullptr};
//     return lazy_instance(slot, [] { return new Pattern(...); });
//   }
//
// Why not std::call_once or a function-local static: if one thread forks
// while another is inside such an initialisation, the child inherits it
// "running" with no thread left to finish it, and the child's first use
// waits for ever. Every lazy build here runs under one process-wide lock
// instead, which fork() takes beforehand (so a fork waits for a build in
// progress) and which the child gets back free.
#pragma once

#include <atomic>
#include <mutex>

namespace velmora {

std::recursive_mutex& lazy_init_mutex();

template <typename T, typename Make>
T& lazy_instance(std::atomic<T*>& slot, Make&& make) {
  if (T* p = slot.load(std::memory_order_acquire)) return *p;
  std::lock_guard<std::recursive_mutex> lock(lazy_init_mutex());
  if (T* p = slot.load(std::memory_order_acquire)) return *p;
  T* p = make();
  slot.store(p, std::memory_order_release);
  return *p;
}

}  // namespace velmora

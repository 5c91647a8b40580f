// The borrow counter of a class instance: 0 free, n > 0 shared borrows,
// -1 the one exclusive borrow. Borrows are held across regions without the
// interpreter lock, so the counter is atomic; nothing ever waits on it.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmora::py {

class BorrowCounter {
 public:
  // Fails when an exclusive borrow is held.
  bool try_shared() {
    int64_t v = n_.load(std::memory_order_relaxed);
    do {
      if (v < 0) return false;
    } while (!n_.compare_exchange_weak(v, v + 1, std::memory_order_acquire,
                                       std::memory_order_relaxed));
    return true;
  }
  void release_shared() { n_.fetch_sub(1, std::memory_order_release); }

  // Fails when any other borrow is held.
  bool try_exclusive() {
    int64_t expected = 0;
    return n_.compare_exchange_strong(expected, -1, std::memory_order_acquire,
                                      std::memory_order_relaxed);
  }
  void release_exclusive() { n_.fetch_add(1, std::memory_order_release); }

  int64_t value() const { return n_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> n_{0};
};

}  // namespace velmora::py

// A vector of trivially copyable values whose first N live inside the
// object (on the stack for a local), so that the short arrays of most
// calls cost no allocation; longer ones move to the heap.
//
//   InlineVector<Cell, 128> cells(n + 1);          // value-initialized
//   InlineVector<Cell, 128> cells(n + 1, Cell{});   // filled
//   starts.reserve(k); starts.push_back(x); starts.data();
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace velmora {

template <typename T, size_t N>
class InlineVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "InlineVector holds plain values only");
  static_assert(alignof(T) <= alignof(std::max_align_t), "heap blocks come from malloc");

 public:
  InlineVector() = default;
  explicit InlineVector(size_t n) {
    reserve(n);
    for (size_t i = 0; i < n; ++i) new (data_ + i) T();
    size_ = n;
  }
  InlineVector(size_t n, const T& value) {
    reserve(n);
    std::uninitialized_fill_n(data_, n, value);
    size_ = n;
  }
  InlineVector(const InlineVector&) = delete;
  InlineVector& operator=(const InlineVector&) = delete;

  size_t size() const { return size_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

  void reserve(size_t n) {
    if (n <= capacity_) return;
    // Plain storage: the values that matter are copied or constructed in
    // place (T is trivially copyable, so its objects begin with the copy).
    void* grown = std::malloc(n * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(grown, data_, size_ * sizeof(T));
    heap_.reset(grown);
    data_ = static_cast<T*>(grown);
    capacity_ = n;
  }
  void push_back(const T& value) {
    if (size_ == capacity_) reserve(capacity_ * 2);
    data_[size_++] = value;
  }

 private:
  alignas(T) unsigned char inline_[N * sizeof(T)];
  T* data_ = reinterpret_cast<T*>(inline_);
  size_t size_ = 0;
  size_t capacity_ = N;
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  std::unique_ptr<void, Free> heap_;
};

}  // namespace velmora

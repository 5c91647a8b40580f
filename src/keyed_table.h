// Hash sets and maps with open addressing: one control byte per slot (empty,
// or seven bits of the entry's hash) beside the slots, linear probing, at
// most 7/8 full, never shrinking, no erase. Lookups may use any type that
// the hash and equality functors take (a std::string_view for std::string
// keys), and a map's key is built from it only when an entry is inserted.
//
//   KeyedMap<std::string, uint64_t, BytesHash, BytesEq> counts;
//   counts.try_emplace(std::string_view("ab"), 0).first->second += 1;
//   KeyedSet<uint32_t, IndexHash, IndexEq> index(0, IndexHash{...}, IndexEq{...});
//
// Iteration visits the entries in slot order, which depends on the hash;
// with the keyed hashes of keyed_hash.h it differs between processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <type_traits>
#include <string_view>
#include <utility>
#include <vector>

#include "keyed_hash.h"

namespace velmora {

// The hash and equality of byte strings (std::string, std::string_view).
struct BytesHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return hash_bytes(s); }
};
struct BytesEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};
// The same for integers.
struct IntHash {
  size_t operator()(uint64_t v) const { return hash_u64(v); }
};
struct IntEq {
  bool operator()(uint64_t a, uint64_t b) const { return a == b; }
};

namespace keyed_table_internal {

// Entries are `Key` (a set) or std::pair<Key, Value> (a map).
template <typename Key>
const Key& key_of(const Key& k) {
  return k;
}
template <typename Key, typename Value>
const Key& key_of(const std::pair<Key, Value>& e) {
  return e.first;
}

template <typename Entry, typename Hash, typename Eq>
class Table {
 public:
  explicit Table(size_t n = 0, Hash hash = Hash(), Eq eq = Eq()) : hash_(hash), eq_(eq) { reserve(n); }

  template <typename E>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::remove_const_t<E>;
    using difference_type = std::ptrdiff_t;
    using pointer = E*;
    using reference = E&;

    Iter(E* slots, const uint8_t* ctrl, size_t i, size_t end) : slots_(slots), ctrl_(ctrl), i_(i), end_(end) {
      skip();
    }
    E& operator*() const { return slots_[i_]; }
    E* operator->() const { return &slots_[i_]; }
    Iter& operator++() {
      ++i_;
      skip();
      return *this;
    }
    bool operator==(const Iter& o) const { return i_ == o.i_; }
    bool operator!=(const Iter& o) const { return i_ != o.i_; }

   private:
    void skip() {
      while (i_ < end_ && ctrl_[i_] == kEmpty) ++i_;
    }
    E* slots_;
    const uint8_t* ctrl_;
    size_t i_, end_;
  };
  using iterator = Iter<Entry>;
  using const_iterator = Iter<const Entry>;

  iterator begin() { return {slots_.data(), ctrl_.data(), 0, ctrl_.size()}; }
  iterator end() { return {slots_.data(), ctrl_.data(), ctrl_.size(), ctrl_.size()}; }
  const_iterator begin() const { return {slots_.data(), ctrl_.data(), 0, ctrl_.size()}; }
  const_iterator end() const { return {slots_.data(), ctrl_.data(), ctrl_.size(), ctrl_.size()}; }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Slots in all (memory: capacity() * (sizeof(Entry) + 1) bytes).
  size_t capacity() const { return ctrl_.size(); }

  // Room for `n` entries without growing.
  void reserve(size_t n) {
    if (n <= max_size_for(ctrl_.size())) return;
    size_t cap = 16;
    while (max_size_for(cap) < n) cap *= 2;
    rehash(cap);
  }

  template <typename K>
  iterator find(const K& key) {
    const size_t i = slot_of(key);
    return i == kNone ? end() : iterator(slots_.data(), ctrl_.data(), i, ctrl_.size());
  }
  template <typename K>
  const_iterator find(const K& key) const {
    const size_t i = slot_of(key);
    return i == kNone ? end() : const_iterator(slots_.data(), ctrl_.data(), i, ctrl_.size());
  }
  template <typename K>
  bool contains(const K& key) const {
    return slot_of(key) != kNone;
  }

 protected:
  static constexpr uint8_t kEmpty = 0;
  static constexpr size_t kNone = SIZE_MAX;

  static size_t max_size_for(size_t cap) { return cap - cap / 8; }
  static uint8_t tag_of(uint64_t h) { return static_cast<uint8_t>(0x80 | (h >> 57)); }

  template <typename K>
  size_t slot_of(const K& key) const {
    if (size_ == 0) return kNone;
    const uint64_t h = hash_(key);
    const uint8_t tag = tag_of(h);
    const size_t mask = ctrl_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      if (ctrl_[i] == kEmpty) return kNone;
      if (ctrl_[i] == tag && eq_(keyed_table_internal::key_of(slots_[i]), key)) return i;
    }
  }

  // Where `key` is, or the empty slot where it goes (after making room for
  // one more entry); the caller fills an empty one, then occupies it.
  struct Probe {
    size_t slot;
    uint8_t tag;
    bool found;
  };
  template <typename K>
  Probe probe_for_insert(const K& key) {
    if (size_ + 1 > max_size_for(ctrl_.size())) reserve(size_ + 1);
    const uint64_t h = hash_(key);
    const uint8_t tag = tag_of(h);
    const size_t mask = ctrl_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      if (ctrl_[i] == kEmpty) return {i, tag, false};
      if (ctrl_[i] == tag && eq_(keyed_table_internal::key_of(slots_[i]), key)) return {i, tag, true};
    }
  }
  void occupy(const Probe& p) {
    ctrl_[p.slot] = p.tag;
    ++size_;
  }

  void rehash(size_t cap) {
    std::vector<uint8_t> ctrl(cap, kEmpty);
    std::vector<Entry> slots(cap);
    const size_t mask = cap - 1;
    for (size_t j = 0; j < ctrl_.size(); ++j) {
      if (ctrl_[j] == kEmpty) continue;
      const uint64_t h = hash_(keyed_table_internal::key_of(slots_[j]));
      size_t i = h & mask;
      while (ctrl[i] != kEmpty) i = (i + 1) & mask;
      ctrl[i] = tag_of(h);
      slots[i] = std::move(slots_[j]);
    }
    ctrl_.swap(ctrl);
    slots_.swap(slots);
  }

  Hash hash_;
  Eq eq_;
  std::vector<uint8_t> ctrl_;
  std::vector<Entry> slots_;
  size_t size_ = 0;
};

}  // namespace keyed_table_internal

template <typename Key, typename Hash, typename Eq>
class KeyedSet : public keyed_table_internal::Table<Key, Hash, Eq> {
  using Base = keyed_table_internal::Table<Key, Hash, Eq>;

 public:
  using Base::Base;
  // Inserts `key` unless an equal one is there; true when inserted.
  template <typename K>
  bool insert(const K& key) {
    const auto p = this->probe_for_insert(key);
    if (p.found) return false;
    this->slots_[p.slot] = Key(key);  // may throw: the slot stays empty
    this->occupy(p);
    return true;
  }
};

template <typename Key, typename Value, typename Hash, typename Eq>
class KeyedMap : public keyed_table_internal::Table<std::pair<Key, Value>, Hash, Eq> {
  using Base = keyed_table_internal::Table<std::pair<Key, Value>, Hash, Eq>;

 public:
  using Base::Base;
  using typename Base::iterator;
  // The entry of `key`, inserted with `value` (and its key built from
  // `key`) when there is none; true when inserted.
  template <typename K>
  std::pair<iterator, bool> try_emplace(const K& key, Value value) {
    const auto p = this->probe_for_insert(key);
    if (!p.found) {
      this->slots_[p.slot] = {Key(key), std::move(value)};  // may throw: the slot stays empty
      this->occupy(p);
    }
    return {iterator(this->slots_.data(), this->ctrl_.data(), p.slot, this->ctrl_.size()), !p.found};
  }
  template <typename K>
  void insert_or_assign(const K& key, Value value) {
    auto [it, inserted] = try_emplace(key, value);
    if (!inserted) it->second = std::move(value);
  }
};

}  // namespace velmora

// The word segmentation memo of a trie, and `segment_word`, its one entry
// point.
//
//   Result<SpanList> r = segment_word(trie, "\u2581hello", /*byte_fallback=*/true);
//   // the spans of viterbi_decode(trie, word, byte_fallback), memoized
//
// Keys are (byte_fallback, word bytes). Values are immutable span lists
// (SpanList: one block with the key, ids, offsets and token texts) shared
// by atomic reference count: a caller's list stays valid after the memo
// drops it. Words of more than 1024 bytes and empty words are never
// looked up or stored; failed decodes are never stored. Inserting a new key
// when the memo holds 100,000 entries first removes all of them. Neither
// the trie's contents nor its max_subword_len are part of the key: after an
// insert the memo keeps answering with what it computed before until it is
// cleared.
//
// Thread safety: every member may be called from any number of threads.
// One mutex guards the map and is held only for a single probe or store,
// never while decoding. If an exception (exhausted memory) escapes while
// the mutex is held, the memo is marked poisoned and is bypassed for good:
// lookups miss, stores are dropped, size() is 0 and clear() does nothing.
//
// fork(): while a process forks, the forking thread holds every memo's
// mutex, so the child never inherits a mutex held by a thread that does not
// exist there, nor a half-updated map.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "result.h"
#include "trie/prefix_trie.h"
#include "viterbi/span_list.h"
#include "viterbi/viterbi.h"

namespace velmora {

class SegmentationCache {
 public:
  static constexpr size_t kMaxWordBytes = 1024;
  static constexpr size_t kMaxEntries = 100000;
  // Room that the tries of the Python classes start with (16,384 slots).
  static constexpr size_t kPresizedEntries = 14336;

  // `initial_entries`: how many words fit before the table first grows.
  explicit SegmentationCache(size_t initial_entries = 0);
  ~SegmentationCache();
  SegmentationCache(const SegmentationCache&) = delete;
  SegmentationCache& operator=(const SegmentationCache&) = delete;

  // The hash of a key (keyed per process at random).
  static uint64_t hash(bool byte_fallback, std::string_view word);

  // The stored list, or a null list on a miss or when poisoned. `hash` is
  // hash(byte_fallback, word), computed by the caller outside the lock.
  // On a hit, `*epoch` (when given) receives the epoch in which the list
  // was found.
  SpanList find(uint64_t hash, bool byte_fallback, std::string_view word,
                uint64_t* epoch = nullptr);
  SpanList find(bool byte_fallback, std::string_view word) {
    return find(hash(byte_fallback, word), byte_fallback, word);
  }
  // Stores `list` under the key it was built for (replacing an existing
  // entry; first removing all entries when the memo is full) and returns
  // it. When poisoned, only returns it. `*epoch` (when given) receives the
  // epoch in which the list was stored, or 0 when it was not stored.
  SpanList store(SpanList list, uint64_t* epoch = nullptr);
  // The same for spans given as records (tests).
  SpanList store(bool byte_fallback, std::string_view word, const std::vector<ViterbiSpan>& spans) {
    return store(SpanList::from_spans(spans, byte_fallback, hash(byte_fallback, word), word));
  }
  // Number of entries (0 when poisoned).
  size_t size();
  // Removes all entries; the table keeps its allocated size.
  void clear();
  bool poisoned();
  // Slots of the table, 0 when poisoned (for tests of the sizing rules).
  size_t capacity();

  // Epochs. Every change that takes a list out of the table (clearing,
  // eviction, replacement, poisoning) moves the memo to a new epoch; epoch
  // numbers are unique in the process, across all memos, and never 0. So
  // a list that was in the table at epoch e is still there, unchanged, as
  // long as epoch() == e: that is what lets a thread keep a private copy
  // of a handle and use it without the lock (see segment_word_lent).
  uint64_t epoch() const { return epoch_.load(std::memory_order_acquire); }

 private:
  // The table holds the lists themselves (one pointer each); a list's
  // block carries its key and hash, so probing never rehashes a word.
  struct KeyView {
    uint64_t hash;
    bool byte_fallback;
    std::string_view word;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(const KeyView& k) const { return k.hash; }
    size_t operator()(const SpanList& l) const { return l.hash(); }
  };
  struct Eq {
    using is_transparent = void;
    bool operator()(const SpanList& a, const SpanList& b) const {
      return b.same_key(a.hash(), a.byte_fallback(), a.word());
    }
    bool operator()(const SpanList& a, const KeyView& k) const {
      return a.same_key(k.hash, k.byte_fallback, k.word);
    }
    bool operator()(const KeyView& k, const SpanList& a) const { return (*this)(a, k); }
  };
  using Table = absl::flat_hash_set<SpanList, Hash, Eq>;

  // A table whose destructor can be skipped. The hash table is not left
  // consistent when an allocation fails while it grows (its size fields
  // already describe the new array), so destroying it then would free
  // memory it does not own; such a table is abandoned instead.
  class TableHolder {
   public:
    TableHolder() { new (&table_) Table(); }
    ~TableHolder() {
      if (!abandoned_) table_.~Table();
    }
    TableHolder(const TableHolder&) = delete;
    TableHolder& operator=(const TableHolder&) = delete;
    Table& operator*() { return table_; }
    Table* operator->() { return &table_; }
    void abandon() { abandoned_ = true; }

   private:
    union {
      Table table_;
    };
    bool abandoned_ = false;
  };

  // Swaps the table for an empty one of the same size and returns the old
  // entries, for the caller to release after unlocking. Needs `mu_`.
  Table take_all();

  // A fresh epoch. Needs `mu_`.
  void next_epoch();

  // The memo's lock. Holders only probe or store (a few cache misses; the
  // eviction's table swap is the longest), so a waiter spins briefly
  // before it yields: a sleeping mutex would put every contended probe
  // through the kernel twice (measured: a third of a two-thread batch's
  // time went to futex wake-ups and task switches).
  class SpinMutex {
   public:
    void lock() noexcept {
      for (;;) {
        if (!locked_.exchange(true, std::memory_order_acquire)) return;
        for (int spins = 0; locked_.load(std::memory_order_relaxed); ++spins) {
          if (spins < 128) {
            relax();
          } else {
            std::this_thread::yield();
          }
        }
      }
    }
    void unlock() noexcept { locked_.store(false, std::memory_order_release); }

   private:
    static void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#elif defined(__aarch64__)
      asm volatile("yield");
#endif
    }
    std::atomic<bool> locked_{false};
  };

  friend struct ForkGuard;
  // Read without the lock on every lookup, written rarely: a cache line of
  // its own, apart from the mutex that every probe writes.
  alignas(64) std::atomic<uint64_t> epoch_;
  alignas(64) SpinMutex mu_;
  bool poisoned_ = false;  // guarded by mu_
  TableHolder table_;      // guarded by mu_
  // The registry of live memos that fork() locks (intrusive list).
  SegmentationCache* prev_ = nullptr;
  SegmentationCache* next_ = nullptr;
};

// The memoized segmentation of `word` (valid UTF-8) without edge limit: a
// hit returns the stored list; a miss decodes (single-byte path for ASCII,
// else code points), stores the result and returns it. Decode failures
// pass through with their message unchanged. Spans count code points of
// `word`.
Result<SpanList> segment_word(const PrefixTrie& trie, std::string_view word, bool byte_fallback);

// The same answer, lent instead of shared: the list stays valid until this
// thread's next call of segment_word_lent or segment_word. Each thread
// keeps handles to the lists it used most recently, tagged with the memo's
// epoch; a lookup whose handle is still current is answered from there,
// without the memo's lock and without touching any reference count (the
// memo itself would have answered with the same list, and a hit changes
// nothing in it).
Result<const SpanList*> segment_word_lent(const PrefixTrie& trie, std::string_view word,
                                          bool byte_fallback);

}  // namespace velmora

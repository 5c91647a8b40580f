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
// The table is split into shards by hash, each with its own lock, so that
// threads probing different words do not wait for each other; a lock is
// held only for a single probe or store, never while decoding. One count
// of entries over all shards enforces the entry limit exactly: a new key
// is admitted only by raising the count from below the limit, and the
// store that finds the memo full takes every shard's lock to remove all
// entries at once, so the memo behaves as one table under one lock. If an
// exception (exhausted memory) escapes while a lock is held, the memo is
// marked poisoned and is bypassed for good: lookups miss, stores are
// dropped, size() is 0 and clear() does nothing.
//
// fork(): while a process forks, the forking thread holds every lock of
// every memo, so the child never inherits a lock held by a thread that
// does not exist there, nor a half-updated shard.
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
#include "memo/span_list.h"
#include "viterbi/viterbi.h"

namespace velmora {

class SegmentationCache : public PrefixTrie::Attachment {
 public:
  static constexpr size_t kMaxWordBytes = 1024;
  static constexpr size_t kMaxEntries = 100000;
  // Words that the tries of the Python classes hold before any shard grows.
  static constexpr size_t kPresizedEntries = 14336;
  static constexpr size_t kShards = 16;

  // `initial_entries`: how many words fit before the table first grows.
  explicit SegmentationCache(size_t initial_entries = 0);
  ~SegmentationCache() override;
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
  // Starts fetching the table memory that find(hash, ...) will read.
  void prefetch(uint64_t hash);

  // Number of entries (0 when poisoned).
  size_t size() const;
  // Removes all entries; the table keeps its allocated size.
  void clear();
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  // Slots of all shards, 0 when poisoned (for tests of the sizing rules).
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

  // A shard's lock. Holders only probe or store (a few cache misses; the
  // eviction's table swaps are the longest), so a waiter spins briefly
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

  // One part of the table with its lock, on cache lines of its own.
  struct alignas(64) Shard {
    SpinMutex mu;
    TableHolder table;  // guarded by mu
  };
  Shard& shard_of(uint64_t hash) { return shards_[hash >> 60]; }
  static_assert(kShards == 16, "shard_of takes the top four bits of the hash");

  // Every shard's lock, taken in index order.
  void lock_all();
  void unlock_all();
  // Holds every shard's lock while it lives.
  class AllLocks {
   public:
    explicit AllLocks(SegmentationCache& c) : c_(c) { c_.lock_all(); }
    ~AllLocks() { c_.unlock_all(); }
    AllLocks(const AllLocks&) = delete;
    AllLocks& operator=(const AllLocks&) = delete;

   private:
    SegmentationCache& c_;
  };
  // Empties every shard (each keeps its size) into `out`, for the caller
  // to release after unlocking. Needs every lock.
  void take_all(std::vector<Table>& out);
  // Marks the memo poisoned. Needs a lock.
  void poison();
  // A fresh epoch. Needs a lock.
  void next_epoch();
  // The slow store: with every lock held (the memo may be full). What it
  // takes out goes to `replaced` and `evicted`, for the caller to release
  // after unlocking.
  void store_locked_all(SpanList list, uint64_t* epoch, SpanList& replaced,
                        std::vector<Table>& evicted);

  friend struct ForkGuard;
  // Read without a lock on every lookup, written rarely: a cache line of
  // their own, apart from the locks that every probe writes and the count
  // that every new word writes.
  alignas(64) std::atomic<uint64_t> epoch_;
  std::atomic<bool> poisoned_{false};
  // Entries in all shards; raised only under the lock of the shard that
  // takes the new key, and only from below kMaxEntries.
  alignas(64) std::atomic<size_t> count_{0};
  Shard shards_[kShards];
  // The registry of live memos that fork() locks (intrusive list).
  SegmentationCache* prev_ = nullptr;
  SegmentationCache* next_ = nullptr;
};

// The memo of `trie`, shared by everyone decoding with it: the one attached
// to the trie, created unsized on first use.
SegmentationCache& memo_of(const PrefixTrie& trie);
// Gives `trie` (not yet shared) a memo presized for kPresizedEntries words,
// as the tries of the Python classes have; the C face's starts unsized.
void presize_memo(const PrefixTrie& trie);

// The memoized segmentation of `word` (valid UTF-8) without edge limit: a
// hit returns the stored list; a miss decodes (single-byte path for ASCII,
// else code points), stores the result and returns it. Decode failures
// pass through with their message unchanged. Spans count code points of
// `word`.
Result<SpanList> segment_word(const PrefixTrie& trie, std::string_view word, bool byte_fallback);

// The same answer, lent instead of shared: the list stays valid until this
// thread's next call of segment_word_lent, segment_word or segment_words.
// Each thread keeps handles to the lists it used most recently, tagged
// with the memo's epoch; a lookup whose handle is still current is
// answered from there, without the memo's lock and without touching any
// reference count (the memo itself would have answered with the same list,
// and a hit changes nothing in it).
Result<const SpanList*> segment_word_lent(const PrefixTrie& trie, std::string_view word,
                                          bool byte_fallback);

// segment_word_lent for the words word_at(0) .. word_at(n - 1) in order,
// calling `sink(list)` for each and stopping at the first failure (of a
// decode or of the sink). Looking ahead in the run, it fetches the
// per-thread handles of the next words into the cache while the current
// one is served, so that the lookups of a text wait for memory in
// parallel instead of one after another.
template <typename WordAt, typename Sink>
Status segment_words(const PrefixTrie& trie, size_t n, WordAt&& word_at, bool byte_fallback,
                     Sink&& sink);

// ---------------------------------------------------------------------------

namespace memo_internal {

// A thread's handles to the lists it used last, by hash (direct mapped),
// each with the memo epoch in which its list was in the memo's table.
// Epochs are unique across memos, so a handle can only ever match the memo
// it came from. The handles keep their lists alive; at most kSlots lists
// per thread outlive their memo entries (until replaced, or the thread
// ends).
struct RecentLists {
  static constexpr size_t kSlots = 4096;
  struct Slot {
    uint64_t epoch = 0;  // 0: empty
    uint64_t hash = 0;
    SpanList list;
  };
  Slot slots[kSlots];
  SpanList spare;  // a list lent that no slot holds

  Slot& slot(uint64_t hash) { return slots[hash & (kSlots - 1)]; }
};

RecentLists& recent_lists();

// Whether `word` goes through the memo (else it is decoded directly).
inline bool memoized(const SegmentationCache* cache, std::string_view word) {
  return cache != nullptr && !word.empty() && word.size() <= SegmentationCache::kMaxWordBytes;
}

// segment_word_lent with the thread's handles and the word's hash (when
// memoized(cache, word)) given.
Result<const SpanList*> lend(RecentLists& recent, const PrefixTrie& trie, SegmentationCache* cache,
                             std::string_view word, uint64_t hash, bool byte_fallback);

}  // namespace memo_internal

template <typename WordAt, typename Sink>
Status segment_words(const PrefixTrie& trie, size_t n, WordAt&& word_at, bool byte_fallback,
                     Sink&& sink) {
  using memo_internal::RecentLists;
  RecentLists& recent = memo_internal::recent_lists();
  SegmentationCache* cache = &memo_of(trie);
  // The hash and the handle of the word kSlotAhead ahead; the list (and,
  // when the handle will not answer, the memo's slots) of the word
  // kListAhead ahead, whose handle has arrived by then.
  constexpr size_t kSlotAhead = 4, kListAhead = 2, kRing = 8;
  uint64_t hashes[kRing];
  auto hash_of = [&](size_t i) -> uint64_t {
    std::string_view w = word_at(i);
    return memo_internal::memoized(cache, w) ? SegmentationCache::hash(byte_fallback, w) : 0;
  };
  auto fetch_slot = [&](size_t i) {
    hashes[i % kRing] = hash_of(i);
    __builtin_prefetch(&recent.slot(hashes[i % kRing]));
  };
  auto fetch_list = [&](size_t i) {
    const uint64_t h = hashes[i % kRing];
    const RecentLists::Slot& slot = recent.slot(h);
    if (slot.list) __builtin_prefetch(slot.list.get(), 1);  // read, or written when released
    if (h != 0 && (slot.hash != h || slot.epoch != cache->epoch())) cache->prefetch(h);
  };
  for (size_t i = 0; i < n && i < kSlotAhead; ++i) fetch_slot(i);
  for (size_t i = 0; i < n && i < kListAhead; ++i) fetch_list(i);
  for (size_t i = 0; i < n; ++i) {
    if (i + kSlotAhead < n) fetch_slot(i + kSlotAhead);
    if (i + kListAhead < n) fetch_list(i + kListAhead);
    ASSIGN_OR_RETURN(const SpanList* spans, memo_internal::lend(recent, trie, cache, word_at(i),
                                                                hashes[i % kRing], byte_fallback));
    RETURN_IF_FAILED(sink(*spans));
  }
  return Ok{};
}

}  // namespace velmora

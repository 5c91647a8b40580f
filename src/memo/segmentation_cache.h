// The word segmentation memo of a trie, and `segment_words`, the road's
// entry point to it.
//
//   Status st = segment_words(trie, n, word_at, /*byte_fallback=*/true,
//                             [&](const WordSpans& spans) { ...; return Status(Ok{}); });
//   Result<SpanList> r = segment_word(trie, "\u2581hello", true);  // a list of one's own
//
// Keys are (byte_fallback, word bytes). Values are span lists (memo/
// span_list.h). Words of more than 1024 bytes and empty words are never
// looked up or stored; failed decodes are never stored. Storing a new key
// when the memo holds 100,000 entries first removes all of them. Neither
// the trie's contents nor its max_subword_len are part of the key: after
// an insert the memo keeps answering with what it computed before until
// it is cleared.
//
// Thread safety: every member may be called from any number of threads.
// Lookups take no lock and write only the thread's own record (once per
// read section): the table is split into 16 shards by hash, each an
// open-addressed array of tagged pointers to immutable entries, which
// writers publish with sequentially consistent stores and readers load
// inside a read section (memo/reclaim.h). Stores
// lock their shard; one count of entries over all shards enforces the limit
// exactly: a new key is admitted only by raising the count from below the
// limit, and the store that finds the memo full takes every shard's lock to
// remove all entries at once, so the memo behaves as one table under one
// lock. What a store or a clear takes out of reach (the arrays and the
// shards' arenas, where entries live) is retired and freed once no read
// section can hold it. If an allocation fails while a lock is held, the
// memo is marked poisoned and is bypassed for good: lookups miss, stores
// are dropped, size() is 0 and clear() does nothing.
//
// fork(): while a process forks, the forking thread holds every lock of
// every memo and the retirement list's, so the child never inherits a lock
// held by a thread that does not exist there, nor a half-updated shard.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

#include "memo/reclaim.h"
#include "memo/span_list.h"
#include "memo/word_hash.h"
#include "result.h"
#include "trie/prefix_trie.h"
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
  static uint64_t hash(bool byte_fallback, std::string_view word) {
    return word_hash(byte_fallback, word);
  }

  // Inside a read section: the stored list (valid until the section ends
  // or is refreshed), or a null list on a miss or when poisoned. `hash` is
  // hash(byte_fallback, word).
  inline WordSpans find(uint64_t hash, bool byte_fallback, std::string_view word) const;
  // Starts fetching the slot that find(hash, ...) reads first (inside a
  // read section).
  inline void prefetch_slot(uint64_t hash) const;
  // Starts fetching the entry that slot holds, if its tag matches (the
  // slot should have arrived: this loads it).
  inline void prefetch_entry(uint64_t hash) const;
  // Stores a copy of `list` under the key it was built for (replacing an
  // entry with different pieces; first removing all entries when the memo
  // is full). Inside a read section: returns the stored copy, or a null
  // list when poisoned.
  WordSpans store(const WordSpans& list);

  // Copies of one's own, outside read sections (tests, callers that keep
  // a list).
  SpanList find(bool byte_fallback, std::string_view word) const;
  SpanList store_copy(const WordSpans& list);

  // Number of entries (0 when poisoned).
  size_t size() const;
  // Removes all entries; the table keeps its allocated size.
  void clear();
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  // Slots of all shards, 0 when poisoned (for tests of the sizing rules).
  size_t capacity();

 private:
  // A shard's array: a power-of-two number of slots, each 0 (empty) or an
  // entry's address with 16 bits of its hash above it, so that a probe
  // passes over other words' slots without reading their entries. Slots
  // are never emptied one by one (only whole arrays are replaced), so
  // linear probing needs no tombstones.
  struct Slots {
    size_t mask;
    std::atomic<uint64_t> slot[1];  // mask + 1 of them

    static Slots* make(size_t n);
    static void destroy(void* p) { ::operator delete(p); }
    size_t capacity() const { return mask + 1; }
  };
  static constexpr unsigned kTagShift = 48;
  static constexpr uint64_t kAddressMask = (uint64_t{1} << kTagShift) - 1;
  static uint64_t tag_of(uint64_t hash) { return (hash >> 32) & 0xFFFF; }
  static const SpanBlock* entry_of(uint64_t slot) {
    return reinterpret_cast<const SpanBlock*>(static_cast<uintptr_t>(slot & kAddressMask));
  }

  struct Chunk;   // a piece of a shard's arena
  struct Garbage;  // what a store or a clear took out of reach

  // A shard's lock. Holders only store (a few cache misses; the eviction's
  // swaps are the longest), so a waiter spins briefly before it yields.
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

  // One part of the table, on cache lines of its own. Readers load only
  // `slots`; the rest is the writers', under `mu`.
  struct alignas(64) Shard {
    std::atomic<Slots*> slots{nullptr};  // null: no array yet
    alignas(64) SpinMutex mu;  // the writers' half: stores do not evict `slots`
    size_t used = 0;        // entries in the array
    Chunk* chunks = nullptr;  // the arena, newest first
    char* free_at = nullptr;  // the unused rest of the newest chunk
    size_t free_bytes = 0;
  };
  Shard& shard_of(uint64_t hash) { return shards_[hash >> 60]; }
  const Shard& shard_of(uint64_t hash) const { return shards_[hash >> 60]; }
  static_assert(kShards == 16, "shard_of takes the top four bits of the hash");

  void lock_all();
  void unlock_all();
  class AllLocks {
   public:
    explicit AllLocks(SegmentationCache& c) : c_(c) { c_.lock_all(); }
    ~AllLocks() { c_.unlock_all(); }
    AllLocks(const AllLocks&) = delete;
    AllLocks& operator=(const AllLocks&) = delete;

   private:
    SegmentationCache& c_;
  };

  // Under the shard's lock: the slot holding `list`'s key, or the empty
  // slot where it would go.
  static std::atomic<uint64_t>* probe(Slots* t, const WordSpans& list, bool* found);
  // Under the shard's lock: a copy of `list` in the shard's arena.
  const SpanBlock* copy_in(Shard& sh, const WordSpans& list);
  // Under the shard's lock, the key absent and admitted: puts `list` in.
  const SpanBlock* insert_new(Shard& sh, const WordSpans& list, Garbage& g);
  // Under the shard's lock, the key present at `slot`.
  const SpanBlock* replace(Shard& sh, std::atomic<uint64_t>* slot, const WordSpans& list);
  // Under every lock: empties every shard (each keeps its array size).
  void take_all(Garbage& g);
  // The slow store: with every lock held (the memo may be full).
  const SpanBlock* store_locked_all(const WordSpans& list, Garbage& g);
  void poison() { poisoned_.store(true, std::memory_order_release); }

  friend struct ForkGuard;
  // Read on every lookup, written once.
  alignas(64) std::atomic<bool> poisoned_{false};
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

// The memoized segmentation of `word` (valid UTF-8) without edge limit, as
// a list of the caller's own: a hit copies the stored list; a miss decodes
// (single-byte path for ASCII, else code points), stores the result and
// returns it. Decode failures pass through with their message unchanged.
// Spans count code points of `word`.
Result<SpanList> segment_word(const PrefixTrie& trie, std::string_view word, bool byte_fallback);

// The same for the words word_at(0) .. word_at(n - 1) in order, calling
// `sink(spans)` for each and stopping at the first failure (of a decode or
// of the sink). `spans` is valid during the call only. Looking ahead in the
// run, it fetches the memo slots of the next words and then their entries
// while the current one is served, so that the lookups of a text wait for
// memory in parallel instead of one after another.
template <typename WordAt, typename Sink>
Status segment_words(const PrefixTrie& trie, size_t n, WordAt&& word_at, bool byte_fallback,
                     Sink&& sink);

// ---------------------------------------------------------------------------

namespace memo_internal {

// Whether `word` goes through the memo (else it is decoded directly).
inline bool memoized(std::string_view word) {
  return !word.empty() && word.size() <= SegmentationCache::kMaxWordBytes;
}

// A miss (or a word the memo does not take): decodes `word`, stores the
// list when `memoized(word)`, and returns it: the stored copy, or a block
// in `own` (a list of the thread's, or, nested, of the caller's own).
Result<WordSpans> decode_and_store(const PrefixTrie& trie, SegmentationCache& memo,
                                   std::string_view word, uint64_t hash, bool byte_fallback,
                                   SpanList& own);

}  // namespace memo_internal

// The lookups are inline: the road makes one per word.

inline WordSpans SegmentationCache::find(uint64_t hash, bool byte_fallback,
                                         std::string_view word) const {
  if (poisoned_.load(std::memory_order_relaxed)) return WordSpans();
  const Slots* t = shard_of(hash).slots.load(std::memory_order_seq_cst);
  if (t == nullptr) return WordSpans();
  const uint64_t tag = tag_of(hash);
  for (size_t i = hash & t->mask;; i = (i + 1) & t->mask) {
    const uint64_t s = t->slot[i].load(std::memory_order_seq_cst);
    if (s == 0) return WordSpans();
    if ((s >> kTagShift) == tag) {
      WordSpans e(entry_of(s));
      if (e.same_key(hash, byte_fallback, word)) return e;
    }
  }
}

inline void SegmentationCache::prefetch_slot(uint64_t hash) const {
  const Slots* t = shard_of(hash).slots.load(std::memory_order_acquire);
  if (t != nullptr) __builtin_prefetch(&t->slot[hash & t->mask]);
}

inline void SegmentationCache::prefetch_entry(uint64_t hash) const {
  const Slots* t = shard_of(hash).slots.load(std::memory_order_seq_cst);
  if (t == nullptr) return;
  const uint64_t s = t->slot[hash & t->mask].load(std::memory_order_seq_cst);
  if (s != 0 && (s >> kTagShift) == tag_of(hash)) {
    // A hit reads the header, the word and the ids: about the first 50
    // bytes of an entry for most words, which cross into a second cache
    // line at most places an entry can take in the arena.
    const char* e = reinterpret_cast<const char*>(entry_of(s));
    __builtin_prefetch(e);
    __builtin_prefetch(e + 48);
  }
}

template <typename WordAt, typename Sink>
Status segment_words(const PrefixTrie& trie, size_t n, WordAt&& word_at, bool byte_fallback,
                     Sink&& sink) {
  SegmentationCache& memo = memo_of(trie);
  reclaim::ReadSection section;
  const word_hash_internal::Key& key = word_hash_internal::key();
  // The hash and the slot of the word kSlotAhead ahead; the entry of the
  // word kEntryAhead ahead, whose slot has arrived by then. (Measured: 8
  // and 4 beat 4 and 2 by a few percent on the corpus; deeper gained
  // nothing more.)
  constexpr size_t kSlotAhead = 8, kEntryAhead = 4, kRing = 16;
  uint64_t hashes[kRing];
  // (A hash of 0 marks a word the memo does not take; a word that hashes
  // to 0 is only not prefetched.)
  auto fetch_slot = [&](size_t i) {
    std::string_view w = word_at(i);
    const uint64_t h = memo_internal::memoized(w) ? word_hash(key, byte_fallback, w) : 0;
    hashes[i % kRing] = h;
    if (h != 0) memo.prefetch_slot(h);
  };
  for (size_t i = 0; i < n && i < kSlotAhead; ++i) fetch_slot(i);
  for (size_t i = 0; i < n && i < kEntryAhead; ++i) {
    if (hashes[i % kRing] != 0) memo.prefetch_entry(hashes[i % kRing]);
  }
  SpanList own;
  for (size_t i = 0; i < n; ++i) {
    if (i + kSlotAhead < n) fetch_slot(i + kSlotAhead);
    if (i + kEntryAhead < n && hashes[(i + kEntryAhead) % kRing] != 0) {
      memo.prefetch_entry(hashes[(i + kEntryAhead) % kRing]);
    }
    const std::string_view word = word_at(i);
    const uint64_t h = hashes[i % kRing];
    WordSpans spans = memo_internal::memoized(word) ? memo.find(h, byte_fallback, word) : WordSpans();
    if (!spans) {
      ASSIGN_OR_RETURN(spans,
                       memo_internal::decode_and_store(trie, memo, word, h, byte_fallback, own));
    }
    RETURN_IF_FAILED(sink(static_cast<const WordSpans&>(spans)));
    section.refresh();  // nothing of this word is held any more
  }
  return Ok{};
}

}  // namespace velmora

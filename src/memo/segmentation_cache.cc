#include "memo/segmentation_cache.h"

#include <pthread.h>

#include <tuple>
#include <utility>

#include "absl/hash/hash.h"
#include "absl/strings/string_view.h"

namespace velmora {

// Fork safety. A thread that holds a memo's mutex at the moment another
// thread forks does not exist in the child, so the child's copy of that
// lock would stay locked forever and a shard could be caught mid-update.
// The prepare handler therefore takes every lock of every live memo
// (waiting at most for one probe or store each, since no lock is held
// while decoding), and both sides release them after the fork. The hit
// path pays nothing for this. Lock order: the registry mutex, then each
// memo's shard locks in index order; a memo's own operations never take
// the registry mutex.
struct ForkGuard {
  std::mutex mu;
  SegmentationCache* head = nullptr;

  static ForkGuard& get() {
    // Never destroyed: memos may outlive static destruction order.
    static ForkGuard* guard = [] {
      auto* g = new ForkGuard;
      pthread_atfork(&ForkGuard::prepare, &ForkGuard::release, &ForkGuard::release);
      return g;
    }();
    return *guard;
  }

  static void prepare() {
    ForkGuard& g = get();
    g.mu.lock();
    for (SegmentationCache* c = g.head; c != nullptr; c = c->next_) c->lock_all();
  }

  static void release() {
    ForkGuard& g = get();
    for (SegmentationCache* c = g.head; c != nullptr; c = c->next_) c->unlock_all();
    g.mu.unlock();
  }

  void add(SegmentationCache* c) {
    std::lock_guard<std::mutex> lock(mu);
    c->next_ = head;
    if (head != nullptr) head->prev_ = c;
    head = c;
  }

  void remove(SegmentationCache* c) {
    std::lock_guard<std::mutex> lock(mu);
    if (c->prev_ != nullptr) {
      c->prev_->next_ = c->next_;
    } else {
      head = c->next_;
    }
    if (c->next_ != nullptr) c->next_->prev_ = c->prev_;
  }
};

uint64_t SegmentationCache::hash(bool byte_fallback, std::string_view word) {
  // absl's own hash, keyed per process at random (for absl::string_view;
  // a std::string_view would fall back to the unkeyed std::hash).
  return absl::Hash<std::tuple<bool, absl::string_view>>{}(
      std::make_tuple(byte_fallback, absl::string_view(word.data(), word.size())));
}

namespace {

// Epoch numbers for all memos of the process; 0 is never handed out.
std::atomic<uint64_t> g_epochs{1};

uint64_t new_epoch() { return g_epochs.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

void SegmentationCache::next_epoch() { epoch_.store(new_epoch(), std::memory_order_release); }

SegmentationCache::SegmentationCache(size_t initial_entries) : epoch_(new_epoch()) {
  if (initial_entries > 0) {
    // Hashes spread words evenly over the shards; room for twice the fair
    // share keeps any shard from growing before `initial_entries` words
    // (the fullest of 16 shards stays far below that).
    const size_t per_shard = 2 * ((initial_entries + kShards - 1) / kShards);
    for (Shard& sh : shards_) sh.table->reserve(per_shard);
  }
  ForkGuard::get().add(this);
}

SegmentationCache::~SegmentationCache() { ForkGuard::get().remove(this); }

void SegmentationCache::lock_all() {
  for (Shard& sh : shards_) sh.mu.lock();
}

void SegmentationCache::unlock_all() {
  for (size_t i = kShards; i-- > 0;) shards_[i].mu.unlock();
}

void SegmentationCache::poison() {
  poisoned_.store(true, std::memory_order_release);
  next_epoch();
}

void SegmentationCache::take_all(std::vector<Table>& out) {
  // Fresh tables with as many slots as the current ones: the memo keeps its
  // size, and the old entries are released by the caller outside the locks.
  out.reserve(kShards);
  for (Shard& sh : shards_) {
    const size_t slots = sh.table->capacity();
    TableHolder fresh;
    if (slots > 0) {
      try {
        fresh->reserve(slots - slots / 8);
      } catch (...) {
        fresh.abandon();
        throw;
      }
    }
    fresh->swap(*sh.table);
    out.push_back(Table(std::move(*fresh)));
  }
  count_.store(0, std::memory_order_relaxed);
  next_epoch();
}

SpanList SegmentationCache::find(uint64_t hash, bool byte_fallback, std::string_view word,
                                uint64_t* epoch) {
  Shard& sh = shard_of(hash);
  std::lock_guard<SpinMutex> lock(sh.mu);
  if (poisoned() || sh.table->empty()) return nullptr;
  auto it = sh.table->find(KeyView{hash, byte_fallback, word});
  if (it == sh.table->end()) return nullptr;
  if (epoch != nullptr) *epoch = epoch_.load(std::memory_order_relaxed);
  return *it;
}

void SegmentationCache::prefetch(uint64_t hash) {
  Shard& sh = shard_of(hash);
  std::lock_guard<SpinMutex> lock(sh.mu);
  if (!poisoned()) sh.table->prefetch(KeyView{hash, false, {}});
}

SpanList SegmentationCache::store(SpanList list, uint64_t* epoch) {
  if (epoch != nullptr) *epoch = 0;
  // The caller's reference is taken before locking; a replaced entry is
  // released after unlocking.
  SpanList out = list;
  SpanList replaced;
  Shard& sh = shard_of(list.hash());
  {
    std::lock_guard<SpinMutex> lock(sh.mu);
    if (poisoned()) return out;
    Table& table = *sh.table;
    auto it = table.find(KeyView{list.hash(), list.byte_fallback(), list.word()});
    bool admitted = false;
    if (it != table.end()) {
      // Another thread stored the word meanwhile: the newer list wins.
      replaced = *it;
      table.erase(it);
      next_epoch();
      admitted = true;
    } else {
      // A new key: admitted while the memo holds fewer than the limit.
      size_t n = count_.load(std::memory_order_relaxed);
      while (n < kMaxEntries &&
             !count_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) {
      }
      admitted = n < kMaxEntries;
    }
    if (admitted) {
      try {
        table.insert(std::move(list));
      } catch (...) {
        // The shard may be half-updated: never use it again, nor free it.
        poison();
        sh.table.abandon();
        throw;
      }
      if (epoch != nullptr) *epoch = epoch_.load(std::memory_order_relaxed);
      return out;
    }
  }
  // Full: evict under every lock (the memo may have changed meanwhile).
  std::vector<Table> evicted;
  AllLocks locks(*this);
  store_locked_all(std::move(list), epoch, replaced, evicted);
  return out;
}

void SegmentationCache::store_locked_all(SpanList list, uint64_t* epoch, SpanList& replaced,
                                         std::vector<Table>& evicted) {
  if (poisoned()) return;
  Shard& sh = shard_of(list.hash());
  auto it = sh.table->find(KeyView{list.hash(), list.byte_fallback(), list.word()});
  if (it != sh.table->end()) {
    replaced = *it;  // released by the caller after unlocking
    sh.table->erase(it);
    next_epoch();
    count_.fetch_sub(1, std::memory_order_relaxed);
  } else if (count_.load(std::memory_order_relaxed) >= kMaxEntries) {
    try {
      take_all(evicted);
    } catch (...) {
      poison();  // the shards themselves are intact
      throw;
    }
  }
  try {
    sh.table->insert(std::move(list));
  } catch (...) {
    poison();
    sh.table.abandon();
    throw;
  }
  count_.fetch_add(1, std::memory_order_relaxed);
  if (epoch != nullptr) *epoch = epoch_.load(std::memory_order_relaxed);
}

size_t SegmentationCache::size() const {
  return poisoned() ? 0 : count_.load(std::memory_order_relaxed);
}

void SegmentationCache::clear() {
  std::vector<Table> old;
  AllLocks locks(*this);
  if (poisoned()) return;
  try {
    take_all(old);
  } catch (...) {
    poison();
    throw;
  }
}

size_t SegmentationCache::capacity() {
  size_t slots = 0;
  AllLocks locks(*this);
  if (!poisoned()) {
    for (Shard& sh : shards_) slots += sh.table->capacity();
  }
  return slots;
}

SegmentationCache& memo_of(const PrefixTrie& trie) {
  PrefixTrie::Attachment* a = trie.attachment();
  if (a == nullptr) a = trie.attach(std::make_unique<SegmentationCache>());
  return static_cast<SegmentationCache&>(*a);  // the memo layer is the slot's only user
}

void presize_memo(const PrefixTrie& trie) {
  trie.attach(std::make_unique<SegmentationCache>(SegmentationCache::kPresizedEntries));
}

namespace memo_internal {

RecentLists& recent_lists() {
  thread_local std::unique_ptr<RecentLists> r;
  if (!r) r = std::make_unique<RecentLists>();
  return *r;
}

}  // namespace memo_internal

namespace {

// Decodes `word`: the path, then the list (with its key when it is to be
// stored).
Result<SpanList> decode_list(const PrefixTrie& trie, std::string_view word, bool byte_fallback,
                             uint64_t hash, bool keyed) {
  // The path of a miss, in a buffer kept per thread.
  thread_local std::vector<PathStep> steps;
  Status decoded = viterbi_decode_path(trie, word, byte_fallback, steps);
  if (!decoded.ok()) return std::move(decoded).failure();
  SpanList list = SpanList::build(trie, steps.data(), steps.size(), byte_fallback, hash, word,
                                  keyed);
  if (steps.capacity() > 4096) std::vector<PathStep>().swap(steps);
  return list;
}

}  // namespace

namespace memo_internal {

Result<const SpanList*> lend(RecentLists& recent, const PrefixTrie& trie, SegmentationCache* cache,
                             std::string_view word, uint64_t hash, bool byte_fallback) {
  if (word.empty()) {
    recent.spare = SpanList::empty_list();
    return &recent.spare;
  }
  if (!memoized(cache, word)) {
    ASSIGN_OR_RETURN(recent.spare, decode_list(trie, word, byte_fallback, 0, false));
    return &recent.spare;
  }
  RecentLists::Slot& slot = recent.slot(hash);
  if (slot.epoch == cache->epoch() && slot.hash == hash &&
      slot.list.same_key(hash, byte_fallback, word)) {
    return &slot.list;
  }
  uint64_t epoch = 0;
  if (SpanList hit = cache->find(hash, byte_fallback, word, &epoch)) {
    slot.epoch = epoch;
    slot.hash = hash;
    slot.list = std::move(hit);
    return &slot.list;
  }
  ASSIGN_OR_RETURN(SpanList list, decode_list(trie, word, byte_fallback, hash, true));
  list = cache->store(std::move(list), &epoch);
  if (epoch == 0) {  // not stored (poisoned memo)
    recent.spare = std::move(list);
    return &recent.spare;
  }
  slot.epoch = epoch;
  slot.hash = hash;
  slot.list = std::move(list);
  return &slot.list;
}

}  // namespace memo_internal

Result<const SpanList*> segment_word_lent(const PrefixTrie& trie, std::string_view word,
                                          bool byte_fallback) {
  SegmentationCache* cache = &memo_of(trie);
  const uint64_t hash =
      memo_internal::memoized(cache, word) ? SegmentationCache::hash(byte_fallback, word) : 0;
  return memo_internal::lend(memo_internal::recent_lists(), trie, cache, word, hash,
                             byte_fallback);
}

Result<SpanList> segment_word(const PrefixTrie& trie, std::string_view word, bool byte_fallback) {
  ASSIGN_OR_RETURN(const SpanList* lent, segment_word_lent(trie, word, byte_fallback));
  return *lent;
}

}  // namespace velmora

#include "trie/segmentation_cache.h"

#include <pthread.h>

#include <tuple>
#include <utility>

#include "absl/hash/hash.h"
#include "absl/strings/string_view.h"

namespace velmora {

// Fork safety. A thread that holds a memo's mutex at the moment another
// thread forks does not exist in the child, so the child's copy of that
// mutex would stay locked forever and the map could be caught mid-update.
// The prepare handler therefore takes every live memo's mutex (waiting at
// most for one probe or store each, since the mutex is never held while
// decoding), and both sides release them after the fork. The hit path pays
// nothing for this. Lock order: the registry mutex, then memo mutexes; a
// memo's own operations never take the registry mutex.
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
    for (SegmentationCache* c = g.head; c != nullptr; c = c->next_) c->mu_.lock();
  }

  static void release() {
    ForkGuard& g = get();
    for (SegmentationCache* c = g.head; c != nullptr; c = c->next_) c->mu_.unlock();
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
  if (initial_entries > 0) table_->reserve(initial_entries);
  ForkGuard::get().add(this);
}

SegmentationCache::~SegmentationCache() { ForkGuard::get().remove(this); }

SegmentationCache::Table SegmentationCache::take_all() {
  // A fresh table with as many slots as the current one: the memo keeps its
  // size, and the old entries are released by the caller outside the lock.
  const size_t slots = table_->capacity();
  TableHolder fresh;
  if (slots > 0) {
    try {
      fresh->reserve(slots - slots / 8);
    } catch (...) {
      fresh.abandon();
      throw;
    }
  }
  fresh->swap(*table_);
  next_epoch();
  return Table(std::move(*fresh));
}

SpanList SegmentationCache::find(uint64_t hash, bool byte_fallback, std::string_view word,
                                uint64_t* epoch) {
  std::lock_guard<SpinMutex> lock(mu_);
  if (poisoned_ || table_->empty()) return nullptr;
  auto it = table_->find(KeyView{hash, byte_fallback, word});
  if (it == table_->end()) return nullptr;
  if (epoch != nullptr) *epoch = epoch_.load(std::memory_order_relaxed);
  return *it;
}

SpanList SegmentationCache::store(SpanList list, uint64_t* epoch) {
  if (epoch != nullptr) *epoch = 0;
  // The caller's reference is taken before locking; a replaced entry and
  // evicted ones are released after unlocking.
  SpanList out = list;
  SpanList replaced;
  Table evicted;
  std::lock_guard<SpinMutex> lock(mu_);
  if (poisoned_) return out;
  Table& table = *table_;
  auto it = table.find(KeyView{list.hash(), list.byte_fallback(), list.word()});
  if (it != table.end()) {
    // Another thread stored the word meanwhile: the newer list wins.
    replaced = *it;
    table.erase(it);
    next_epoch();
  } else if (table.size() >= kMaxEntries) {
    try {
      evicted = take_all();
    } catch (...) {
      poisoned_ = true;  // the table itself is intact
      next_epoch();
      throw;
    }
  }
  try {
    table.insert(std::move(list));
  } catch (...) {
    // The table may be half-updated: never use it again, nor free it.
    poisoned_ = true;
    next_epoch();
    table_.abandon();
    throw;
  }
  if (epoch != nullptr) *epoch = epoch_.load(std::memory_order_relaxed);
  return out;
}

size_t SegmentationCache::size() {
  std::lock_guard<SpinMutex> lock(mu_);
  return poisoned_ ? 0 : table_->size();
}

void SegmentationCache::clear() {
  Table old;
  std::lock_guard<SpinMutex> lock(mu_);
  if (poisoned_) return;
  try {
    old = take_all();
  } catch (...) {
    poisoned_ = true;
    next_epoch();
    throw;
  }
}

bool SegmentationCache::poisoned() {
  std::lock_guard<SpinMutex> lock(mu_);
  return poisoned_;
}

size_t SegmentationCache::capacity() {
  std::lock_guard<SpinMutex> lock(mu_);
  return poisoned_ ? 0 : table_->capacity();
}

namespace {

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
};

RecentLists& recent_lists() {
  thread_local std::unique_ptr<RecentLists> r;
  if (!r) r = std::make_unique<RecentLists>();
  return *r;
}

// Decodes `word`: the path, then the list (with its key when it is to be
// stored).
Result<SpanList> decode_list(const PrefixTrie& trie, std::string_view word, bool byte_fallback,
                             uint64_t hash, bool keyed) {
  // The path of a miss, in a buffer kept per thread.
  thread_local std::vector<PathStep> steps;
  Status decoded = viterbi_decode_path(trie, word, byte_fallback, steps);
  if (!decoded.ok()) return std::move(decoded).failure();
  SpanList list = SpanList::build(trie, steps.data(), steps.size(), byte_fallback, hash,
                                  keyed ? word : std::string_view());
  if (steps.capacity() > 4096) std::vector<PathStep>().swap(steps);
  return list;
}

}  // namespace

Result<const SpanList*> segment_word_lent(const PrefixTrie& trie, std::string_view word,
                                          bool byte_fallback) {
  RecentLists& recent = recent_lists();
  if (word.empty()) {
    recent.spare = SpanList::empty_list();
    return &recent.spare;
  }
  SegmentationCache* cache = trie.seg_cache().get();
  if (cache == nullptr || word.size() > SegmentationCache::kMaxWordBytes) {
    ASSIGN_OR_RETURN(recent.spare, decode_list(trie, word, byte_fallback, 0, false));
    return &recent.spare;
  }
  const uint64_t hash = SegmentationCache::hash(byte_fallback, word);
  RecentLists::Slot& slot = recent.slots[hash & (RecentLists::kSlots - 1)];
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

Result<SpanList> segment_word(const PrefixTrie& trie, std::string_view word, bool byte_fallback) {
  ASSIGN_OR_RETURN(const SpanList* lent, segment_word_lent(trie, word, byte_fallback));
  return *lent;
}

}  // namespace velmora

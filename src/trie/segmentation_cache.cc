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

SegmentationCache::SegmentationCache(size_t initial_entries) {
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
  return Table(std::move(*fresh));
}

SpanList SegmentationCache::find(uint64_t hash, bool byte_fallback, std::string_view word) {
  std::lock_guard<std::mutex> lock(mu_);
  if (poisoned_ || table_->empty()) return nullptr;
  auto it = table_->find(KeyView{hash, byte_fallback, word});
  if (it == table_->end()) return nullptr;
  return *it;
}

SpanList SegmentationCache::store(SpanList list) {
  // The caller's reference is taken before locking; a replaced entry and
  // evicted ones are released after unlocking.
  SpanList out = list;
  SpanList replaced;
  Table evicted;
  std::lock_guard<std::mutex> lock(mu_);
  if (poisoned_) return out;
  Table& table = *table_;
  auto it = table.find(KeyView{list.hash(), list.byte_fallback(), list.word()});
  if (it != table.end()) {
    // Another thread stored the word meanwhile: the newer list wins.
    replaced = *it;
    table.erase(it);
  } else if (table.size() >= kMaxEntries) {
    try {
      evicted = take_all();
    } catch (...) {
      poisoned_ = true;  // the table itself is intact
      throw;
    }
  }
  try {
    table.insert(std::move(list));
  } catch (...) {
    // The table may be half-updated: never use it again, nor free it.
    poisoned_ = true;
    table_.abandon();
    throw;
  }
  return out;
}

size_t SegmentationCache::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return poisoned_ ? 0 : table_->size();
}

void SegmentationCache::clear() {
  Table old;
  std::lock_guard<std::mutex> lock(mu_);
  if (poisoned_) return;
  try {
    old = take_all();
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

bool SegmentationCache::poisoned() {
  std::lock_guard<std::mutex> lock(mu_);
  return poisoned_;
}

size_t SegmentationCache::capacity() {
  std::lock_guard<std::mutex> lock(mu_);
  return poisoned_ ? 0 : table_->capacity();
}

Result<SpanList> segment_word(const PrefixTrie& trie, std::string_view word, bool byte_fallback) {
  if (word.empty()) return SpanList::empty_list();
  SegmentationCache* cache = trie.seg_cache().get();
  const bool memo = cache != nullptr && word.size() <= SegmentationCache::kMaxWordBytes;
  uint64_t hash = 0;
  if (memo) {
    hash = SegmentationCache::hash(byte_fallback, word);
    if (SpanList hit = cache->find(hash, byte_fallback, word)) return hit;
  }
  // The path of a miss, in a buffer kept per thread.
  thread_local std::vector<PathStep> steps;
  Status decoded = viterbi_decode_path(trie, word, byte_fallback, steps);
  if (!decoded.ok()) return std::move(decoded).failure();
  // A list that is not stored keeps no key.
  SpanList list = SpanList::build(trie, steps.data(), steps.size(), byte_fallback, hash,
                                  memo ? word : std::string_view());
  if (steps.capacity() > 4096) std::vector<PathStep>().swap(steps);
  if (memo) return cache->store(std::move(list));
  return list;
}

}  // namespace velmora

#include "memo/reclaim.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace velmora::reclaim {

// One per thread that ever read, kept in a list that only grows; a record
// whose thread ended is taken over by the next new thread. A cache line
// each, so that one thread's section does not disturb another's.
struct alignas(64) ThreadRecord {
  std::atomic<uint64_t> pinned{0};  // the epoch its open section began in; 0: none
  std::atomic<bool> used{true};
  ThreadRecord* next = nullptr;
  int depth = 0;  // nesting, touched by the owning thread only
};

namespace {

struct Retired {
  void* p;
  void (*destroy)(void*);
  uint64_t epoch;
};

struct State {
  std::atomic<ThreadRecord*> records{nullptr};
  std::atomic<uint64_t> epoch{1};
  std::atomic<size_t> waiting{0};
  std::mutex mu;                  // guards retired
  std::vector<Retired> retired;
};

State& state() {
  static State* s = new State;  // never destroyed: threads may read during exit
  return *s;
}

ThreadRecord* acquire_record() {
  State& s = state();
  for (ThreadRecord* r = s.records.load(std::memory_order_acquire); r != nullptr; r = r->next) {
    bool free = false;
    if (!r->used.load(std::memory_order_relaxed) &&
        r->used.compare_exchange_strong(free, true, std::memory_order_acq_rel)) {
      return r;
    }
  }
  auto* r = new ThreadRecord;
  r->next = s.records.load(std::memory_order_relaxed);
  while (!s.records.compare_exchange_weak(r->next, r, std::memory_order_release,
                                          std::memory_order_relaxed)) {
  }
  return r;
}

struct ThreadSlot {
  ThreadRecord* rec = nullptr;
  ~ThreadSlot() {
    if (rec != nullptr) {
      rec->depth = 0;
      rec->pinned.store(0, std::memory_order_release);
      rec->used.store(false, std::memory_order_release);
      rec = nullptr;  // a section opened later in this thread's exit takes a record of its own
    }
  }
};

thread_local ThreadSlot t_slot;

ThreadRecord* this_thread_record() {
  if (t_slot.rec == nullptr) t_slot.rec = acquire_record();
  return t_slot.rec;
}

// The oldest epoch an open section began in, or UINT64_MAX.
uint64_t oldest_pinned() {
  uint64_t oldest = UINT64_MAX;
  for (ThreadRecord* r = state().records.load(std::memory_order_acquire); r != nullptr;
       r = r->next) {
    const uint64_t p = r->pinned.load(std::memory_order_seq_cst);
    if (p != 0) oldest = std::min(oldest, p);
  }
  return oldest;
}

// Takes what is free to go out of `s.retired` (under s.mu) into `out`.
void take_free(State& s, std::vector<Retired>& out) {
  const uint64_t oldest = oldest_pinned();
  auto keep = std::partition(s.retired.begin(), s.retired.end(),
                             [&](const Retired& r) { return r.epoch > oldest; });
  out.assign(keep, s.retired.end());
  s.retired.erase(keep, s.retired.end());
  s.waiting.store(s.retired.size(), std::memory_order_relaxed);
}

void destroy_all(const std::vector<Retired>& list) {
  for (const Retired& r : list) r.destroy(r.p);
}

}  // namespace

ReadSection::ReadSection()
    : rec_(this_thread_record()),
      epoch_(&state().epoch),
      pinned_(&rec_->pinned),
      outer_(rec_->depth++ == 0) {
  if (outer_) pinned_->store(epoch_->load(std::memory_order_seq_cst), std::memory_order_seq_cst);
}

ReadSection::~ReadSection() {
  --rec_->depth;
  if (outer_) rec_->pinned.store(0, std::memory_order_release);
}

void ReadSection::repin() {
  pinned_->store(epoch_->load(std::memory_order_seq_cst), std::memory_order_seq_cst);
}

void retire(void* p, void (*destroy)(void*)) noexcept {
  State& s = state();
  std::vector<Retired> done;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // Sections that begin from here on started after `p` left reach.
    const uint64_t epoch = s.epoch.fetch_add(1, std::memory_order_seq_cst) + 1;
    try {
      s.retired.push_back(Retired{p, destroy, epoch});
      take_free(s, done);
    } catch (...) {
      return;  // out of memory: `p` stays allocated for good
    }
  }
  destroy_all(done);
}

void collect() noexcept {
  State& s = state();
  if (s.waiting.load(std::memory_order_relaxed) == 0) return;
  std::vector<Retired> done;
  {
    std::unique_lock<std::mutex> lock(s.mu, std::try_to_lock);
    if (!lock.owns_lock()) return;  // another thread is at it
    try {
      take_free(s, done);
    } catch (...) {
      return;
    }
  }
  destroy_all(done);
}

size_t pending() noexcept {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.retired.size();
}

void fork_prepare() { state().mu.lock(); }

void fork_parent() { state().mu.unlock(); }

void fork_child() {
  // Only the forking thread exists here: every other thread's section is
  // gone, and its record free for new threads.
  State& s = state();
  ThreadRecord* own = t_slot.rec;
  for (ThreadRecord* r = s.records.load(std::memory_order_acquire); r != nullptr; r = r->next) {
    if (r == own) continue;
    r->depth = 0;
    r->pinned.store(0, std::memory_order_relaxed);
    r->used.store(false, std::memory_order_relaxed);
  }
  s.mu.unlock();
}

}  // namespace velmora::reclaim

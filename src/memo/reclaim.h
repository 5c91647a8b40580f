// Deferred freeing for readers that take no lock (the word memo's probes).
//
//   { ReadSection r;  p = published.load(); use(*p); }   // readers
//   published.store(q); retire(p, free_p);               // a writer
//
// A writer that has taken an object out of reach retires it; it is freed
// once every read section that may have reached it has ended. Epochs: a
// read section records the global epoch when it starts; retiring moves the
// epoch on and tags the object with the new value, so a section that
// recorded an earlier epoch may hold the object and one that recorded the
// new epoch or a later one cannot (it started after the object left
// reach). The publication loads and stores of the memo are sequentially
// consistent, which makes that "after" hold.
//
// Read sections nest; the outermost one counts. A long section (a text of
// many words) calls refresh() between words, when it holds nothing, so that
// it never keeps memory from being freed for longer than one word. A
// section must not block: while one is open, nothing retired after it
// began is freed, in any memo.
//
// Freeing happens in retire() and collect(), outside every memo lock.
// fork(): the memo's fork handler calls fork_prepare/fork_parent/fork_child
// so that the child never inherits the list's mutex held, nor read
// sections of threads that do not exist there.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmora::reclaim {

struct ThreadRecord;

class ReadSection {
 public:
  ReadSection();
  ~ReadSection();
  ReadSection(const ReadSection&) = delete;
  ReadSection& operator=(const ReadSection&) = delete;
  // Between uses: lets go of everything retired so far (the outermost
  // section only; nested ones leave it to their outermost).
  // Inline: the road calls it once per word, and it rarely has to act.
  void refresh() {
    if (outer_ && epoch_->load(std::memory_order_relaxed) !=
                      pinned_->load(std::memory_order_relaxed)) {
      repin();
    }
  }

 private:
  void repin();

  ThreadRecord* rec_;
  const std::atomic<uint64_t>* epoch_;  // the global epoch
  std::atomic<uint64_t>* pinned_;       // the thread record's
  bool outer_;
};

// Frees `p` with `destroy(p)` once no read section can reach it. Never
// throws: if the list cannot grow, `p` is leaked.
void retire(void* p, void (*destroy)(void*)) noexcept;
// Frees what can be freed now; costs one load when nothing waits.
void collect() noexcept;
// Objects retired and not yet freed (tests).
size_t pending() noexcept;

void fork_prepare();
void fork_parent();
void fork_child();

}  // namespace velmora::reclaim

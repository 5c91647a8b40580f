#include "trie/prefix_trie.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <numeric>

#include "keyed_hash.h"

namespace velmora {

size_t PrefixTrie::IndexHash::operator()(std::string_view s) const {
  // Keyed per process at random: no vocabulary can be made to collide.
  return hash_bytes(s);
}

PrefixTrie::PrefixTrie(std::optional<uint64_t> max_subword_len)
    : max_subword_len_(max_subword_len),
      ends_{0},
      log_ps_{-std::numeric_limits<double>::infinity()},
      index_(0, IndexHash{this}, IndexEq{this}) {}

namespace {

uint64_t id_word_of(std::optional<uint32_t> id) {
  return id ? (PrefixTrie::kIdPresent | *id) : 0;
}

// Room for `more` elements after the current ones, growing geometrically
// as push_back would.
template <typename T>
void make_room(std::vector<T>& v, size_t more) {
  if (v.capacity() - v.size() >= more) return;
  v.reserve(std::max({v.size() + more, 2 * v.capacity(), size_t{16}}));
}

}  // namespace

PrefixTrie::~PrefixTrie() {
  delete attachment_.load(std::memory_order_acquire);
  delete snapshot_.load(std::memory_order_acquire);
}

PrefixTrie::Attachment* PrefixTrie::attach(std::unique_ptr<Attachment> a) const {
  Attachment* in_place = nullptr;
  if (attachment_.compare_exchange_strong(in_place, a.get(), std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
    return a.release();
  }
  return in_place;  // another thread was first; `a` goes
}

Status PrefixTrie::insert(std::string_view token, double log_p,
                          std::optional<uint32_t> token_id) {
  if (token.empty()) return Fail("token must not be empty");
  if (!std::isfinite(log_p)) return Fail("log_p must be finite");
  auto it = index_.find(token);
  if (it != index_.end()) {
    // Same text, same node: only the payload changes, so the snapshot,
    // which refers to entries by index, stays valid.
    log_ps_[*it + 1] = log_p;
    id_words_[*it] = id_word_of(token_id);
    return Ok{};
  }
  // The arrays' room first, so that they cannot be left out of step by a
  // failed allocation halfway (geometric growth, as push_back's).
  make_room(pool_, token.size());
  make_room(ends_, 1);
  make_room(log_ps_, 1);
  make_room(id_words_, 1);
  pool_.insert(pool_.end(), token.begin(), token.end());
  ends_.push_back(pool_.size());
  log_ps_.push_back(log_p);
  id_words_.push_back(id_word_of(token_id));
  index_.insert(static_cast<uint32_t>(id_words_.size() - 1));  // hashes the pooled text
  delete snapshot_.exchange(nullptr, std::memory_order_acq_rel);
  return Ok{};
}

void PrefixTrie::reserve(size_t n, size_t text_bytes) {
  pool_.reserve(text_bytes);
  ends_.reserve(n + 1);
  log_ps_.reserve(n + 1);
  id_words_.reserve(n);
  index_.reserve(n);
}

void PrefixTrie::reserve(const std::vector<VocabEntry>& entries) {
  size_t text_bytes = 0;
  for (const VocabEntry& e : entries) text_bytes += e.token.size();
  reserve(entries.size(), text_bytes);
}

int64_t PrefixTrie::find(std::string_view token) const {
  auto it = index_.find(token);
  return it == index_.end() ? -1 : static_cast<int64_t>(*it);
}

std::optional<PrefixTrie::Found> PrefixTrie::lookup(std::string_view token) const {
  int64_t i = find(token);
  if (i < 0) return std::nullopt;
  TokenEntry e = entry(static_cast<uint32_t>(i));
  return Found{e.token_id, e.log_p};
}

template <typename F>
std::vector<TrieMatch> PrefixTrie::collect(F&& walk) const {
  std::vector<TrieMatch> out;
  out.reserve(8);
  walk([&](uint32_t index, uint64_t char_length) {
    TokenEntry e = entry(index);
    out.push_back(TrieMatch{std::string(e.token), e.token_id, e.log_p, char_length});
  });
  return out;
}

std::vector<TrieMatch> PrefixTrie::common_prefix_search(std::string_view text) const {
  if (utf8::is_ascii(text)) return common_prefix_search_ascii(text, 0);
  return collect([&](auto&& f) { for_each_prefix_utf8(text, 0, f); });
}

std::vector<TrieMatch> PrefixTrie::common_prefix_search_ascii(std::string_view text,
                                                              size_t start) const {
  return collect([&](auto&& f) { for_each_prefix_ascii(text.data(), text.size(), start, f); });
}

std::vector<TrieMatch> PrefixTrie::common_prefix_search_cps(const uint32_t* cps, size_t n,
                                                            size_t start) const {
  return collect([&](auto&& f) { for_each_prefix_cps(cps, n, start, f); });
}

// Builds the double array breadth first from the tokens in byte order. Each
// state's children are the distinct next bytes of the tokens below it; the
// state's base is the first offset at which all of those child slots are
// free. Iterative, so that very long tokens cannot exhaust the stack.
//
// No lock: threads that find no snapshot each build one and the first to
// publish wins (the others drop theirs). A lock here could be inherited
// held by a child process that forked while another thread was building.
const PrefixTrie::Snapshot& PrefixTrie::build_snapshot() const {
  auto snap = std::make_unique<Snapshot>();
  std::vector<uint32_t> order(size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return token(a) < token(b); });

  std::vector<TrieUnit>& units = snap->units;
  std::vector<uint16_t>& labels = snap->labels;
  std::vector<uint8_t> base_used;  // bases are unique (see trie_cursor.h)
  // Free slots that may still take a state's first child, as a doubly linked
  // list in slot order. A slot that failed as a candidate many times leaves
  // the list (it stays free for other children), which bounds the search.
  std::vector<int32_t> next, prev;
  std::vector<uint8_t> tries;
  int32_t head = -1, tail = -1;
  auto grow = [&](size_t need) {
    if (units.size() >= need) return;
    size_t old = units.size();
    size_t size = std::max(need, std::min(std::max(old + old / 2, old + 256), units.capacity()));
    units.resize(size);
    labels.resize(size, kTrieFreeSlot);
    base_used.resize(size, 0);
    next.resize(size, -1);
    prev.resize(size, -1);
    tries.resize(size, 0);
    for (size_t i = std::max<size_t>(old, 1); i < size; ++i) {
      int32_t pos = static_cast<int32_t>(i);
      prev[i] = tail;
      if (tail >= 0) next[tail] = pos; else head = pos;
      tail = pos;
    }
  };
  auto unlink = [&](int32_t pos) {
    if (prev[pos] == -2) return;  // not in the list
    if (prev[pos] >= 0) next[prev[pos]] = next[pos]; else head = next[pos];
    if (next[pos] >= 0) prev[next[pos]] = prev[pos]; else tail = prev[pos];
    prev[pos] = -2;
    next[pos] = -1;
  };
  // The states are at most the token bytes plus the root; reserving that
  // up front avoids regrowing (and briefly doubling) large arrays.
  const size_t token_bytes = pool_.size();
  const size_t expected = token_bytes + token_bytes / 8 + 512;
  units.reserve(expected);
  labels.reserve(expected);
  base_used.reserve(expected);
  next.reserve(expected);
  prev.reserve(expected);
  tries.reserve(expected);
  grow(256);  // the root (slot 0) keeps the free label but never enters the free list

  struct Job {
    int32_t state;
    uint32_t depth;
    uint32_t lo, hi;  // range of `order` below this state
  };
  struct Child {
    uint8_t label;
    uint32_t lo, hi;
  };
  std::deque<Job> queue;
  if (!order.empty()) queue.push_back(Job{0, 0, 0, static_cast<uint32_t>(order.size())});
  std::vector<Child> children;

  while (!queue.empty()) {
    Job job = queue.front();
    queue.pop_front();
    uint32_t k = job.lo;
    const std::string_view first = token(order[k]);
    if (first.size() == job.depth) {
      // Tokens are unique, so at most one ends here, and it sorts first.
      units[job.state].value = static_cast<int32_t>(order[k]);
      ++k;
    }
    children.clear();
    while (k < job.hi) {
      uint8_t label = static_cast<uint8_t>(token(order[k])[job.depth]);
      uint32_t end = k + 1;
      while (end < job.hi && static_cast<uint8_t>(token(order[end])[job.depth]) == label) {
        ++end;
      }
      children.push_back(Child{label, k, end});
      k = end;
    }
    if (children.empty()) continue;

    const int32_t first_label = children[0].label;
    int32_t base = -1;
    for (int32_t pos = head;; ) {
      if (pos < 0) {  // no candidate left: make room at the end
        size_t old = units.size();
        grow(old + 256);
        pos = static_cast<int32_t>(old);
        continue;
      }
      int32_t following = next[pos];
      if (pos <= first_label) {
        // Too low to take this first child; after a few such refusals the
        // slot leaves the list, so low slots are not rescanned for ever.
        if (++tries[pos] >= 16) unlink(pos);
      } else {
        base = pos - first_label;
        grow(static_cast<size_t>(base) + 256);
        bool fits = base_used[static_cast<size_t>(base)] == 0;
        for (const Child& c : children) {
          if (!fits) break;
          if (labels[static_cast<size_t>(base) + c.label] != kTrieFreeSlot) fits = false;
        }
        if (fits) break;
        following = next[pos];  // the grow above may have extended the list
        if (++tries[pos] >= 16) unlink(pos);
      }
      pos = following;
    }
    units[job.state].base = base;
    base_used[static_cast<size_t>(base)] = 1;
    for (const Child& c : children) {
      int32_t t = base + c.label;
      labels[t] = c.label;
      unlink(t);
      queue.push_back(Job{t, job.depth + 1, c.lo, c.hi});
    }
  }
  // Every state's base + 255 must index a unit.
  int32_t max_base = 0;
  for (const TrieUnit& u : units) max_base = std::max(max_base, u.base);
  units.resize(std::max(units.size(), static_cast<size_t>(max_base) + 256));
  labels.resize(units.size(), kTrieFreeSlot);
  units.shrink_to_fit();
  labels.shrink_to_fit();

  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    int64_t i = find(name);
    snap->byte_tokens[b] = static_cast<int32_t>(i);
  }

  const Snapshot* published = nullptr;
  if (snapshot_.compare_exchange_strong(published, snap.get(), std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
    return *snap.release();
  }
  return *published;
}

size_t PrefixTrie::memory_bytes() const {
  size_t bytes = pool_.capacity() + ends_.capacity() * sizeof(uint64_t) +
                 log_ps_.capacity() * sizeof(double) + id_words_.capacity() * sizeof(uint64_t);
  bytes += index_.capacity() * (sizeof(uint32_t) + 1);
  if (const Snapshot* s = snapshot_.load(std::memory_order_acquire)) {
    bytes += sizeof(Snapshot) + s->units.capacity() * sizeof(TrieUnit) +
             s->labels.capacity() * sizeof(uint16_t);
  }
  return bytes;
}

}  // namespace velmora

// SpanList: an immutable, shared list of decoded pieces in one block of
// memory, the value type of the word memo.
//
//   SpanList spans = SpanList::build(trie, steps, n, byte_fallback, hash, word, true);
//   for (SpanView s : spans) use(s.token, s.token_id, s.start, s.end);
//   if (spans.all_ids()) out.insert(out.end(), spans.ids(), spans.ids() + spans.size());
//
// One allocation holds the reference count, the key the list was decoded
// for (flag, word and its hash, so that the memo needs nothing else), the
// ids, the offsets and a copy of every token text. Ids are copied when the
// list is built: a later insert that changes an id does not change a list.
// Copies share the block; the last one frees it. Reading is safe from any
// number of threads; the count is atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "trie/prefix_trie.h"
#include "viterbi/viterbi.h"

namespace velmora {

// One piece of a list, read in place. `token` points into the list.
struct SpanView {
  std::string_view token;
  std::optional<uint32_t> token_id;
  uint64_t start = 0;
  uint64_t end = 0;

  ViterbiSpan to_span() const { return ViterbiSpan{std::string(token), token_id, start, end}; }
};

class SpanList {
 public:
  SpanList() = default;
  SpanList(std::nullptr_t) {}  // NOLINT
  SpanList(const SpanList& o) : rep_(o.rep_) { retain(); }
  SpanList(SpanList&& o) noexcept : rep_(std::exchange(o.rep_, nullptr)) {}
  SpanList& operator=(SpanList o) noexcept {
    std::swap(rep_, o.rep_);
    return *this;
  }
  ~SpanList() { release(); }

  // The pieces of `steps` (a best path over `text`, decoded with `trie` as
  // it is now), with the token texts and ids the trie holds now.
  // Byte-fallback steps give one piece per UTF-8 byte of their code point,
  // spelled "<0xNN>". `keyed`: the list carries `text` as its key word.
  static SpanList build(const PrefixTrie& trie, const PathStep* steps, size_t n, bool byte_fallback,
                        uint64_t hash, std::string_view text, bool keyed);
  // A list holding copies of `spans` (for tests and callers that have
  // spans already).
  static SpanList from_spans(const std::vector<ViterbiSpan>& spans, bool byte_fallback,
                             uint64_t hash, std::string_view word);
  // The shared empty list.
  static SpanList empty_list();

  explicit operator bool() const { return rep_ != nullptr; }
  friend bool operator==(const SpanList& a, std::nullptr_t) { return a.rep_ == nullptr; }
  // Identity of the shared block (lists from one block compare equal).
  const void* get() const { return rep_; }
  long use_count() const {
    return rep_ == nullptr ? 0 : static_cast<long>(rep_->refs.load(std::memory_order_relaxed));
  }

  size_t size() const { return rep_->count; }
  bool empty() const { return rep_->count == 0; }
  // True when every piece has an id; ids() then lists them in order.
  bool all_ids() const { return rep_->all_ids; }
  const uint32_t* ids() const { return ids_of(rep_); }
  SpanView operator[](size_t i) const;

  class Iterator {
   public:
    Iterator(const SpanList* l, size_t i) : l_(l), i_(i) {}
    SpanView operator*() const { return (*l_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return i_ != o.i_; }

   private:
    const SpanList* l_;
    size_t i_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

  std::vector<ViterbiSpan> to_vector() const;

  // The key the list was built for.
  bool byte_fallback() const { return rep_->byte_fallback; }
  uint64_t hash() const { return rep_->hash; }
  std::string_view word() const { return {word_of(rep_), rep_->word_len}; }
  bool same_key(uint64_t hash, bool byte_fallback, std::string_view word) const {
    return rep_->hash == hash && rep_->byte_fallback == byte_fallback && this->word() == word;
  }


 private:
  // Layout of the block: Rep, the word (padded to 4 bytes), uint32 ids,
  // Meta per piece, then the token texts back to back.
  struct Rep {
    mutable std::atomic<uint32_t> refs;
    uint32_t count;
    uint32_t word_len;
    uint32_t pool_len;
    uint64_t hash;
    bool byte_fallback;
    bool all_ids;
  };
  struct Meta {
    uint32_t start;
    uint32_t end;
    uint32_t text_end;  // end of the token text in the pool; kNoId bit: no id
  };
  static constexpr uint32_t kNoId = uint32_t{1} << 31;

  static size_t word_room(uint32_t len) { return (len + 3u) & ~size_t{3}; }
  static const char* word_of(const Rep* r) { return reinterpret_cast<const char*>(r + 1); }
  static const uint32_t* ids_of(const Rep* r) {
    return reinterpret_cast<const uint32_t*>(word_of(r) + word_room(r->word_len));
  }
  static const Meta* meta_of(const Rep* r) {
    return reinterpret_cast<const Meta*>(ids_of(r) + r->count);
  }
  static const char* pool_of(const Rep* r) {
    return reinterpret_cast<const char*>(meta_of(r) + r->count);
  }
  // A block for `count` pieces with `pool_len` bytes of token text; the
  // key is filled in, the pieces are left to the caller.
  static Rep* allocate(size_t count, size_t pool_len, bool byte_fallback, uint64_t hash,
                       std::string_view word);
  static void destroy(const Rep* r);

  void retain() const {
    if (rep_ != nullptr) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() {
    if (rep_ != nullptr && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(rep_);
  }

  const Rep* rep_ = nullptr;
};

inline SpanView SpanList::operator[](size_t i) const {
  const Meta& m = meta_of(rep_)[i];
  const uint32_t text_begin = i == 0 ? 0 : (meta_of(rep_)[i - 1].text_end & ~kNoId);
  const uint32_t text_end = m.text_end & ~kNoId;
  SpanView v;
  v.token = std::string_view(pool_of(rep_) + text_begin, text_end - text_begin);
  if ((m.text_end & kNoId) == 0) v.token_id = ids_of(rep_)[i];
  v.start = m.start;
  v.end = m.end;
  return v;
}

}  // namespace velmora

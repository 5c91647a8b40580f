// The decoded pieces of one word in one compact block: the value type of
// the word memo.
//
//   SpanList spans = segment_word(trie, word, true).value();
//   for (SpanView s : spans) use(s.token, s.token_id, s.start, s.end);
//   if (spans.all_ids()) spans.append_ids(out);
//
// A block holds a header, the word's bytes, the shape of its pieces and
// their ids; no token text is stored. A piece decoded from a vocabulary
// entry matched exactly the word's bytes under it, and an entry's text is
// fixed for good (an insert changes an entry's score and id, never its
// text), so the word itself spells every such token; a byte piece's text
// "<0xNN>" is spelled from the word's byte. Ids, which an insert can
// change, are copied when the list is built, bit-packed at the narrowest
// width that holds the largest (15 bits for a 32k vocabulary).
//
// Shape: one varint per run, (n << 2) | kind, where kind 0 is one piece of
// n bytes, 1 is n pieces of one code point each, and 2 is n code points of
// byte pieces (one piece per UTF-8 byte). Offsets are code points,
// counted from the word while reading, so a block needs no offsets at all.
//
// WordSpans reads a block in place and owns nothing: the memo hands these
// out for the length of a read section (memo/reclaim.h). SpanList owns a
// block of its own, shared by reference count between copies.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "trie/prefix_trie.h"
#include "viterbi/viterbi.h"

namespace velmora {

class SpanList;

// One piece of a list, read in place. `token` points into the list or
// into static storage.
struct SpanView {
  std::string_view token;
  std::optional<uint32_t> token_id;
  uint64_t start = 0;
  uint64_t end = 0;

  ViterbiSpan to_span() const { return ViterbiSpan{std::string(token), token_id, start, end}; }
};

// The fixed part of a block; the word, the shape and the ids follow it.
// Sixteen bytes, so that a hit on a short word reads one cache line more
// often than not. No hash: the memo's slots carry part of it and the
// word's bytes decide equality; no reference count: a list of one's own
// keeps it in front of the block (SpanList).
struct SpanBlock {
  uint32_t text_len;
  uint32_t count;      // pieces
  uint32_t shape_len;  // bytes
  uint8_t id_bits;     // 1..33; when not all pieces have ids, all ones means none
  uint8_t flags;
  uint8_t reserved[2];  // zero (blocks are compared byte by byte)

  static constexpr uint8_t kByteFallback = 1, kAllIds = 2, kAscii = 4;

  const char* text() const { return reinterpret_cast<const char*>(this + 1); }
  const uint8_t* shape() const { return reinterpret_cast<const uint8_t*>(text() + text_len); }
  const uint8_t* ids() const { return shape() + shape_len; }
  // Bytes of the whole block, padded so that every id can be read with one
  // eight-byte load.
  static size_t size_for(size_t text_len, size_t shape_len, size_t count, unsigned id_bits) {
    const size_t raw = sizeof(SpanBlock) + text_len + shape_len + (count * id_bits + 7) / 8 + 7;
    return (raw + 7) & ~size_t{7};
  }
  size_t size() const { return size_for(text_len, shape_len, count, id_bits); }

  uint64_t id_field(size_t i) const {
    const uint64_t bit = static_cast<uint64_t>(i) * id_bits;
    uint64_t v;
    std::memcpy(&v, ids() + (bit >> 3), sizeof v);  // little-endian hosts
    return (v >> (bit & 7)) & ((uint64_t{1} << id_bits) - 1);
  }
  bool has_id(uint64_t field) const {
    return (flags & kAllIds) != 0 || field != (uint64_t{1} << id_bits) - 1;
  }
};
static_assert(sizeof(SpanBlock) == 16, "the header is two words");
static_assert(std::endian::native == std::endian::little, "ids are read as little-endian words");

// Whether n bytes at a and b are equal; words are short, so the common
// lengths are two overlapping loads instead of a call.
inline bool same_bytes(const char* a, const char* b, size_t n) {
  auto load8 = [](const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  auto load4 = [](const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  if (n >= 8) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    return load8(a) == load8(b) && load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// A block read in place.
class WordSpans {
 public:
  explicit WordSpans(const SpanBlock* b = nullptr) : b_(b) {}

  explicit operator bool() const { return b_ != nullptr; }
  friend bool operator==(const WordSpans& a, std::nullptr_t) { return a.b_ == nullptr; }
  // Identity of the block.
  const void* get() const { return b_; }
  const SpanBlock* block() const { return b_; }

  size_t size() const { return b_->count; }
  bool empty() const { return b_->count == 0; }
  // True when every piece has an id.
  bool all_ids() const { return (b_->flags & SpanBlock::kAllIds) != 0; }
  // The ids by index (0 for a piece without id).
  class Ids {
   public:
    explicit Ids(const SpanBlock* b) : b_(b) {}
    uint32_t operator[](size_t i) const {
      const uint64_t f = b_->id_field(i);
      return b_->has_id(f) ? static_cast<uint32_t>(f) : 0;
    }

   private:
    const SpanBlock* b_;
  };
  Ids ids() const { return Ids(b_); }
  // Appends every id (all_ids() must hold).
  void append_ids(std::vector<uint32_t>& out) const {
    // Most words are one piece.
    if (b_->count == 1) {
      out.push_back(static_cast<uint32_t>(b_->id_field(0)));
    } else {
      append_many_ids(out);
    }
  }

  class Iterator {
   public:
    Iterator(const SpanBlock* b, size_t piece);
    SpanView operator*() const { return cur_; }
    Iterator& operator++() {
      if (++piece_ < b_->count) load();
      return *this;
    }
    bool operator!=(const Iterator& o) const { return piece_ != o.piece_; }

   private:
    void load();

    const SpanBlock* b_;
    size_t piece_;
    const uint8_t* op_ = nullptr;  // the next run of the shape
    uint32_t kind_ = 0;
    uint64_t left_ = 0;      // units left in the current run
    uint32_t fb_left_ = 0;   // byte pieces left of the current code point
    size_t byte_ = 0;        // next byte of the word
    uint64_t cp_ = 0;        // code points before it
    SpanView cur_;
  };
  Iterator begin() const { return Iterator(b_, 0); }
  Iterator end() const { return Iterator(b_, size()); }

  std::vector<ViterbiSpan> to_vector() const;

  // The key the list was built for.
  bool byte_fallback() const { return (b_->flags & SpanBlock::kByteFallback) != 0; }
  std::string_view word() const { return {b_->text(), b_->text_len}; }
  bool same_key(bool byte_fallback, std::string_view word) const {
    return this->byte_fallback() == byte_fallback && b_->text_len == word.size() &&
           same_bytes(b_->text(), word.data(), word.size());
  }
  // Same key, same pieces, same ids.
  bool same_block(const SpanBlock* o) const {
    return b_->size() == o->size() && std::memcmp(b_, o, b_->size()) == 0;
  }

 protected:
  const SpanBlock* b_;

 private:
  void append_many_ids(std::vector<uint32_t>& out) const;
};

// A block of its own, shared between copies: the count of owning handles
// sits in the eight bytes in front of it.
class SpanList : public WordSpans {
 public:
  friend class SpanBuilder;
  SpanList() = default;
  SpanList(std::nullptr_t) {}  // NOLINT
  SpanList(const SpanList& o) : WordSpans(o.b_) { retain(); }
  SpanList(SpanList&& o) noexcept : WordSpans(std::exchange(o.b_, nullptr)) {}
  SpanList& operator=(SpanList o) noexcept {
    std::swap(b_, o.b_);
    return *this;
  }
  ~SpanList() { release(); }

  // A copy of `spans` in a block of its own.
  static SpanList copy_of(const WordSpans& spans);
  long use_count() const {
    return b_ == nullptr ? 0 : static_cast<long>(refs()->load(std::memory_order_relaxed));
  }

 private:
  static constexpr size_t kPrefix = 8;
  static_assert(sizeof(std::atomic<uint32_t>) <= kPrefix);
  // A list of one's own holding the block of `bytes` that write(at) puts
  // at `at` and returns.
  template <typename Write>
  static SpanList make(size_t bytes, Write&& write) {
    char* mem = static_cast<char*>(::operator new(kPrefix + bytes));
    new (mem) std::atomic<uint32_t>(1);
    SpanList out;
    out.b_ = write(mem + kPrefix);
    return out;
  }
  std::atomic<uint32_t>* refs() const {
    return reinterpret_cast<std::atomic<uint32_t>*>(
        const_cast<char*>(reinterpret_cast<const char*>(b_) - kPrefix));
  }
  void retain() const {
    if (b_ != nullptr) refs()->fetch_add(1, std::memory_order_relaxed);
  }
  void release() {
    if (b_ != nullptr && refs()->fetch_sub(1, std::memory_order_acq_rel) == 1) {
      ::operator delete(refs());
    }
  }
};

// Builds blocks from decoded paths. A build is planned first (the shape
// and the ids, in buffers it keeps: one builder per thread is enough) and
// then written where its keeper wants it, so that the memo writes a miss's
// block straight into its arena, with no copy.
class SpanBuilder {
 public:
  // Plans the block of `steps` (a best path over `text`, decoded with
  // `trie` as it is now), with the ids the trie holds now, keyed by
  // `byte_fallback`. `text` must outlive the plan.
  void plan(const PrefixTrie& trie, const PathStep* steps, size_t n, bool byte_fallback,
            std::string_view text);
  // Plans the block of a word that has no pieces (the empty word).
  void plan_empty(bool byte_fallback, std::string_view text);

  // The planned block's key and size in bytes (a multiple of 8).
  bool byte_fallback() const { return (flags_ & SpanBlock::kByteFallback) != 0; }
  std::string_view word() const { return text_; }
  size_t size() const { return bytes_; }
  // Writes the planned block at `at`: size() bytes, 8-byte aligned, of any
  // prior contents.
  const SpanBlock* write(void* at) const;
  // The planned block in a list of one's own.
  SpanList take() const;

  // Frees buffers that a very long word made large.
  void trim();

 private:
  void finish(bool byte_fallback, std::string_view text, bool ascii);
  void run(uint32_t kind, uint64_t n);

  std::vector<uint8_t> shape_;
  std::vector<uint64_t> ids_;  // id words: PrefixTrie::kIdPresent | id, or 0
  uint32_t last_kind_ = 0;
  uint64_t last_n_ = 0;
  // The plan.
  std::string_view text_;
  size_t bytes_ = 0;
  uint8_t id_bits_ = 1;
  uint8_t flags_ = 0;
};

// ---------------------------------------------------------------------------

inline WordSpans::Iterator::Iterator(const SpanBlock* b, size_t piece) : b_(b), piece_(piece) {
  if (piece_ == 0 && b_->count > 0) {
    op_ = b_->shape();
    load();
  }
}

}  // namespace velmora

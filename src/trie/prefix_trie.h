// PrefixTrie: the vocabulary, keyed by Unicode code points.
//
//   PrefixTrie trie;                          // no bound on match length
//   trie.insert("ab", -1.5, 7);               // Status: empty/non-finite refused
//   trie.lookup("ab");                        // optional {token_id, log_p}
//   trie.common_prefix_search("abc");         // TrieMatch list, shortest first
//
// Storage. Entries are numbered in insertion order, and each is spread over
// parallel arrays: its text in one byte pool (where it ends, in `ends_`),
// its score and its id word. Everything else refers to entries by index.
// Exact lookups go through a hash set of entry indices keyed by text.
// Prefix searches walk a double array over the UTF-8 bytes of the tokens,
// which is built from the entries on the first prefix search after an
// insert (a "frozen" snapshot). Walking bytes visits the same nodes, in the
// same order, as walking code points over per-node child maps, so matches
// and their order are those of a code-point trie.
//
// Thread safety. `insert` and `set_max_subword_len` need exclusive access
// (callers guarantee it: the Python borrow counter, or a C handle that is not
// yet shared). All other members are safe to call concurrently; threads
// that need the snapshot at the same time may each build it, and one copy
// is kept. No lock is involved, so fork() cannot leave one held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keyed_table.h"
#include "result.h"
#include "trie/trie_cursor.h"
#include "utf8.h"

namespace velmora {

// One vocabulary entry as callers hand it to `insert`.
struct VocabEntry {
  std::string token;
  double log_p = 0.0;
  std::optional<uint32_t> token_id;
};

// One common-prefix match. `char_length` counts code points from the start
// of the search.
struct TrieMatch {
  std::string token;
  std::optional<uint32_t> token_id;
  double log_p = 0.0;
  uint64_t char_length = 0;
};

// A stored token, as `entry` returns it. `token` views the trie's text
// pool: valid while the trie is shared (only an insert of a new token moves
// the pool, and inserts have exclusive access), so a caller keeps it no
// longer than the call that read it.
struct TokenEntry {
  std::string_view token;
  double log_p = 0.0;
  std::optional<uint32_t> token_id;
};

class PrefixTrie {
 public:
  explicit PrefixTrie(std::optional<uint64_t> max_subword_len = std::nullopt);
  ~PrefixTrie();
  PrefixTrie(const PrefixTrie&) = delete;
  PrefixTrie& operator=(const PrefixTrie&) = delete;

  // Adds or overwrites a token (the last insert wins). Fails with "token must
  // not be empty" or "log_p must be finite"; a refused insert changes
  // nothing. Exclusive access.
  Status insert(std::string_view token, double log_p, std::optional<uint32_t> token_id);
  // Makes room for `n` entries in all, whose texts take `text_bytes` in
  // all, so that filling a vocabulary of known size moves no array (and
  // leaves no freed copies behind). Either may be a guess.
  void reserve(size_t n, size_t text_bytes = 0);
  // The same for a vocabulary about to be inserted.
  void reserve(const std::vector<VocabEntry>& entries);

  struct Found {
    std::optional<uint32_t> token_id;
    double log_p;
  };
  // Exact lookup; the bound does not apply.
  std::optional<Found> lookup(std::string_view token) const;
  // Entry index of an exact token, or -1.
  int64_t find(std::string_view token) const;

  // Common-prefix search of UTF-8 text from its first character.
  std::vector<TrieMatch> common_prefix_search(std::string_view text) const;
  // ASCII bytes from byte offset `start` (start <= text.size()).
  std::vector<TrieMatch> common_prefix_search_ascii(std::string_view text, size_t start) const;
  // Code points from index `start` (start <= n).
  std::vector<TrieMatch> common_prefix_search_cps(const uint32_t* cps, size_t n,
                                                  size_t start) const;

  // Visitor forms of the search, for the hot paths: calls
  // f(entry_index, char_length) for each match, shortest first, without
  // copying anything.
  template <typename F>
  void for_each_prefix_ascii(const char* text, size_t n, size_t start, F&& f) const;
  template <typename F>
  void for_each_prefix_cps(const uint32_t* cps, size_t n, size_t start, F&& f) const;
  // Valid UTF-8 read in place from byte offset `start` (a code point's first
  // byte): the states that for_each_prefix_cps reaches by encoding each
  // code point, a match reported only where a code point ends.
  template <typename F>
  void for_each_prefix_utf8(std::string_view text, size_t start, F&& f) const;

  TokenEntry entry(uint32_t index) const {
    const uint64_t w = id_words_[index];
    return TokenEntry{token(index), log_p(index),
                      (w & kIdPresent) != 0 ? std::optional<uint32_t>(static_cast<uint32_t>(w))
                                            : std::nullopt};
  }
  // entry(index).token alone (the view's lifetime as there).
  std::string_view token(uint32_t index) const {
    return std::string_view(pool_.data() + ends_[index], ends_[index + 1] - ends_[index]);
  }
  // entry(index).log_p, from a dense array (the decoders' hot loop reads
  // only scores, and this keeps them in few cache lines).
  double log_p(uint32_t index) const { return log_ps_[index + 1]; }
  // The same array by entry index, readable at index -1 (TrieCursor's value
  // where no token ends), which holds -infinity: the decoder adds it
  // without a branch, and a candidate of -infinity never wins a cell.
  const double* log_p_by_value() const { return log_ps_.data() + 1; }
  // entry(index)'s id as one word, kIdPresent set when it has one, from a
  // dense array (building a decoded word's list reads only ids).
  static constexpr uint64_t kIdPresent = uint64_t{1} << 32;
  uint64_t id_word(uint32_t index) const { return id_words_[index]; }
  size_t size() const { return id_words_.size(); }

  // Entry index of the byte token "<0xNN>" for each byte, or -1.
  int32_t byte_token_entry(uint8_t byte) const { return snapshot().byte_tokens[byte]; }

  std::optional<uint64_t> max_subword_len() const { return max_subword_len_; }
  // Exclusive access.
  void set_max_subword_len(std::optional<uint64_t> v) { max_subword_len_ = v; }

  // A slot for state that a layer above keeps per trie (the word memo):
  // that layer creates it on first use, the trie destroys it first thing
  // in its destructor and never looks inside. Any thread.
  struct Attachment {
    virtual ~Attachment() = default;
  };
  Attachment* attachment() const { return attachment_.load(std::memory_order_acquire); }
  // Installs `a` unless one is installed already; returns the one in place.
  Attachment* attach(std::unique_ptr<Attachment> a) const;

  // Bytes of heap memory held by the trie (entries, index, snapshot).
  size_t memory_bytes() const;

  // A cursor at the root of the current snapshot (built now if it is
  // stale); valid until the next insert of a new token.
  TrieCursor cursor() const;

 private:
  // The double array (layout: trie_cursor.h) and the byte tokens' entries.
  struct Snapshot {
    std::vector<TrieUnit> units;    // root at 0; padded so base + 255 is in range
    std::vector<uint16_t> labels;   // per slot: the byte of the edge into it
    int32_t byte_tokens[256];
  };

 public:
  // Builds the snapshot now if it is stale (for callers about to search a
  // lot; searches build it on demand anyway).
  const Snapshot& snapshot() const {
    const Snapshot* s = snapshot_.load(std::memory_order_acquire);
    return s != nullptr ? *s : build_snapshot();
  }

 private:
  // Both read the entries' texts from the pool, which holds the text of
  // every indexed entry (an insert appends the text before indexing it).
  struct IndexHash {
    using is_transparent = void;
    const PrefixTrie* trie;
    size_t operator()(uint32_t i) const { return (*this)(trie->token(i)); }
    size_t operator()(std::string_view s) const;
  };
  struct IndexEq {
    using is_transparent = void;
    const PrefixTrie* trie;
    std::string_view text(uint32_t i) const { return trie->token(i); }
    std::string_view text(std::string_view s) const { return s; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return text(a) == text(b);
    }
  };

  const Snapshot& build_snapshot() const;
  uint64_t bound() const { return max_subword_len_.value_or(UINT64_MAX); }
  template <typename F>
  std::vector<TrieMatch> collect(F&& walk) const;

  std::optional<uint64_t> max_subword_len_;
  // The texts, back to back; entry i's is pool_[ends_[i], ends_[i + 1]).
  // 64-bit ends: a vocabulary's texts may pass 4 GiB in all.
  std::vector<char> pool_;
  std::vector<uint64_t> ends_;      // 0, then where each entry's text ends
  std::vector<double> log_ps_;      // -infinity, then entry i's log_p at i + 1
  std::vector<uint64_t> id_words_;  // entry i's id word at i; its size is the entry count
  KeyedSet<uint32_t, IndexHash, IndexEq> index_;
  mutable std::atomic<Attachment*> attachment_{nullptr};  // owned

  // Owned; built on demand, dropped by an insert of a new token.
  mutable std::atomic<const Snapshot*> snapshot_{nullptr};
};

// ---------------------------------------------------------------------------

inline TrieCursor PrefixTrie::cursor() const {
  const Snapshot& snap = snapshot();
  return TrieCursor(snap.units.data(), snap.labels.data());
}

template <typename F>
void PrefixTrie::for_each_prefix_ascii(const char* text, size_t n, size_t start, F&& f) const {
  TrieCursor c = cursor();
  const uint64_t limit = bound();
  uint64_t count = 0;
  for (size_t i = start; i < n && count != limit; ++i) {
    if (!c.step(static_cast<unsigned char>(text[i]))) return;
    ++count;
    if (c.value() >= 0) f(static_cast<uint32_t>(c.value()), count);
  }
}

template <typename F>
void PrefixTrie::for_each_prefix_cps(const uint32_t* cps, size_t n, size_t start, F&& f) const {
  TrieCursor c = cursor();
  const uint64_t limit = bound();
  uint64_t count = 0;
  for (size_t i = start; i < n && count != limit; ++i) {
    char buf[4];
    size_t len = utf8::encode(cps[i], buf);
    for (size_t k = 0; k < len; ++k) {
      if (!c.step(static_cast<unsigned char>(buf[k]))) return;
    }
    ++count;
    if (c.value() >= 0) f(static_cast<uint32_t>(c.value()), count);
  }
}

template <typename F>
void PrefixTrie::for_each_prefix_utf8(std::string_view text, size_t start, F&& f) const {
  TrieCursor c = cursor();
  const uint64_t limit = bound();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  uint64_t count = 0;
  for (size_t i = start; i < n && count != limit; ++i) {
    if (!c.step(p[i])) return;
    // A code point is complete when the next byte is not a continuation byte.
    if (i + 1 < n && (p[i + 1] & 0xC0) == 0x80) continue;
    ++count;
    if (c.value() >= 0) f(static_cast<uint32_t>(c.value()), count);
  }
}

}  // namespace velmora

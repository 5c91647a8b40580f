// The word segmentation memo: what is stored and what is not, eviction,
// sizing, poisoning after an allocation failure under the lock, the compact
// lists against the lattice, stale entries after inserts, random operation
// sequences against a plain single-lock memo, concurrent use from many
// threads (lookups without a lock while others store, clear and evict),
// and fork() while other threads use it.
#include "memo/segmentation_cache.h"

#include <gtest/gtest.h>

#include "fork_testing.h"
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <unordered_map>
#include <memory>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>
#include <thread>

#include "test_data.h"

// Allocation failure injection: the n-th allocation from now on this thread
// throws. Off (-1) unless a test arms it.
namespace {
thread_local long g_fail_in = -1;
}

void* operator new(size_t n) {
  if (g_fail_in >= 0 && g_fail_in-- == 0) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace velmora {
namespace {

std::string render(const std::vector<ViterbiSpan>& spans) {
  std::string s;
  for (const ViterbiSpan& sp : spans) {
    s += sp.token + "@" + std::to_string(sp.start) + "-" + std::to_string(sp.end) + " ";
  }
  return s;
}

std::string render(const WordSpans& spans) { return render(spans.to_vector()); }

std::string render(const Result<SpanList>& r) { return r.ok() ? render(r.value()) : r.message(); }

// Words as the encoders see them: the corpus split at spaces, "▁" in front.
std::vector<std::string> corpus_words(size_t max_words) {
  std::vector<std::string> words;
  for (const std::string& line : test_data::corpus_lines()) {
    for (size_t i = 0; i < line.size() && words.size() < max_words;) {
      size_t j = line.find(' ', i);
      if (j == std::string::npos) j = line.size();
      words.push_back("\xE2\x96\x81" + line.substr(i, j - i));
      i = j + 1;
    }
    if (words.size() >= max_words) break;
  }
  return words;
}

// Texts, ids and offsets of every piece.
std::string render_full(const std::vector<ViterbiSpan>& spans) {
  std::string s;
  for (const ViterbiSpan& sp : spans) {
    s += sp.token + "#" + (sp.token_id ? std::to_string(*sp.token_id) : "-") + "@" +
         std::to_string(sp.start) + "-" + std::to_string(sp.end) + " ";
  }
  return s;
}
std::string render_full(const WordSpans& spans) { return render_full(spans.to_vector()); }

// The list `trie` decodes for `word`, keyed as the memo keys it.
SpanList decoded(const PrefixTrie& trie, std::string_view word, bool byte_fallback) {
  std::vector<PathStep> steps;
  EXPECT_TRUE(viterbi_decode_path(trie, word, byte_fallback, steps).ok()) << word;
  SpanBuilder b;
  b.plan(trie, steps.data(), steps.size(), byte_fallback, word);
  return b.take();
}

// A list of no pieces for `word` (cheap to make by the hundred thousand).
SpanList no_pieces(std::string_view word, bool byte_fallback) {
  thread_local SpanBuilder b;
  b.plan_empty(byte_fallback, word);
  return b.take();
}

PrefixTrie& vocab_trie() {
  static PrefixTrie* trie = [] {
    auto* t = new PrefixTrie();
    presize_memo(*t);
    for (const auto& e : test_data::vocab()) (void)t->insert(e.token, e.log_p, e.id);
    return t;
  }();
  return *trie;
}

TEST(SegmentWord, StoresOnlyWhatItShould) {
  PrefixTrie trie;
  presize_memo(trie);
  ASSERT_TRUE(trie.insert("a", -1.0, 1).ok());
  ASSERT_TRUE(trie.insert("b", -1.0, 2).ok());
  SegmentationCache& memo = memo_of(trie);

  struct Case {
    std::string word;
    bool byte_fallback;
    size_t size_after;  // cumulative
  };
  const Case cases[] = {
      {"", true, 0},                         // empty: never stored
      {"ab", true, 1},                       //
      {"ab", true, 1},                       // a hit stores nothing new
      {"ab", false, 2},                      // the flag is part of the key
      {"ax", false, 2},                      // failed decode: not stored
      {std::string(1025, 'a'), true, 2},     // longer than 1024 bytes
      {std::string(1024, 'a'), true, 3},     // exactly 1024 bytes
      {std::string(1024, 'b'), false, 4},    //
  };
  for (const Case& c : cases) {
    Result<SpanList> r = segment_word(trie, c.word, c.byte_fallback);
    EXPECT_EQ(r.ok(), c.word != "ax") << c.word.size();
    EXPECT_EQ(memo.size(), c.size_after) << c.word.substr(0, 8) << " " << c.word.size();
  }
  Result<SpanList> fail = segment_word(trie, "ax", false);
  ASSERT_FALSE(fail.ok());
  EXPECT_EQ(fail.message(),
            "lattice disconnected at character index 2; enable byte fallback or provide "
            "complete vocabulary coverage");
}

TEST(SegmentWord, HitAnswersTheStoredList) {
  PrefixTrie trie;
  ASSERT_TRUE(trie.insert("ab", -1.0, 1).ok());
  Result<SpanList> first = segment_word(trie, "abab", true);
  SegmentationCache& memo = memo_of(trie);
  {
    reclaim::ReadSection section;
    WordSpans stored = memo.find(SegmentationCache::hash(true, "abab"), true, "abab");
    ASSERT_TRUE(stored);
    Status st = segment_words(trie, 1, [](size_t) { return std::string_view("abab"); }, true,
                              [&](const WordSpans& spans) -> Status {
                                EXPECT_EQ(spans.get(), stored.get());  // read in place
                                return Ok{};
                              });
    ASSERT_TRUE(st.ok());
  }
  Result<SpanList> second = segment_word(trie, "abab", true);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(render(second.value()), "ab@0-2 ab@2-4 ");
  EXPECT_EQ(memo.size(), 1u);
  // Non-ASCII words take the code-point path; offsets count code points.
  EXPECT_EQ(render(segment_word(trie, "\xC3\xA9" "ab", true)), "<0xC3>@0-1 <0xA9>@0-1 ab@1-3 ");
}

TEST(SegmentWord, StaleEntriesUntilCleared) {
  PrefixTrie trie;
  EXPECT_EQ(render(segment_word(trie, "ab", true)), "<0x61>@0-1 <0x62>@1-2 ");
  ASSERT_TRUE(trie.insert("ab", -1.0, 7).ok());
  EXPECT_EQ(render(segment_word(trie, "ab", true)), "<0x61>@0-1 <0x62>@1-2 ");
  auto limited = viterbi_decode(trie, "ab", true, 1);
  ASSERT_TRUE(limited.ok());
  EXPECT_EQ(render(*limited), "ab@0-2 ");

  SpanList held = segment_word(trie, "ab", true).value();
  memo_of(trie).clear();
  EXPECT_EQ(memo_of(trie).size(), 0u);
  EXPECT_EQ(render(held), "<0x61>@0-1 <0x62>@1-2 ");  // a caller's list outlives the entry
  EXPECT_EQ(render(segment_word(trie, "ab", true)), "ab@0-2 ");
}

// Memoized lists carry the texts and ids that the trie holds when the word
// is decoded: the same as the lattice path reads from the entries, also
// after ids change (a new id, or none) and the memo is cleared.
TEST(SegmentWord, ListsCarryTheTriesCurrentTextsAndIds) {
  PrefixTrie trie;
  for (const auto& e : test_data::vocab()) ASSERT_TRUE(trie.insert(e.token, e.log_p, e.id).ok());
  ASSERT_TRUE(trie.insert("<0x41>", -20.0, 70000).ok());
  const std::vector<std::string> words = corpus_words(3000);
  auto full = [](const std::vector<ViterbiSpan>& spans) {
    std::string s;
    for (const ViterbiSpan& sp : spans) {
      s += sp.token + "#" + (sp.token_id ? std::to_string(*sp.token_id) : "-") + "@" +
           std::to_string(sp.start) + "-" + std::to_string(sp.end) + " ";
    }
    return s;
  };
  auto compare_all = [&] {
    for (const std::string& w : words) {
      for (bool fb : {true, false}) {
        auto memo = segment_word(trie, w, fb);
        auto lattice = viterbi_decode(trie, w, fb, 1u << 20);
        ASSERT_EQ(memo.ok(), lattice.ok()) << w;
        if (memo.ok()) {
          ASSERT_EQ(full(memo.value().to_vector()), full(*lattice)) << w;
        }
      }
    }
  };
  compare_all();
  // New ids for some tokens, none for others (same texts, same scores).
  size_t changed = 0;
  for (const auto& e : test_data::vocab()) {
    if (e.id % 7 == 0) {
      ASSERT_TRUE(trie.insert(e.token, e.log_p, e.id % 14 == 0 ? std::optional<uint32_t>()
                                                            : std::optional<uint32_t>(e.id + 100000))
                      .ok());
      ++changed;
    }
  }
  ASSERT_GT(changed, 1000u);
  memo_of(trie).clear();
  compare_all();
}

TEST(SegmentationCache, StoreReplacesExistingEntry) {
  PrefixTrie one_token, two_tokens;
  ASSERT_TRUE(one_token.insert("ww", -1.0, 1).ok());
  ASSERT_TRUE(two_tokens.insert("w", -1.0, 2).ok());
  SegmentationCache memo;
  SpanList one = memo.store_copy(decoded(one_token, "ww", true));
  SpanList two = memo.store_copy(decoded(two_tokens, "ww", true));
  EXPECT_EQ(memo.size(), 1u);
  EXPECT_EQ(render_full(memo.find(true, "ww")), "w#2@0-1 w#2@1-2 ");
  EXPECT_EQ(memo.find(false, "ww"), nullptr);
  EXPECT_EQ(one.use_count(), 1);  // a list of one's own
  EXPECT_EQ(render_full(one), "ww#1@0-2 ");
  // The same pieces again: nothing changes.
  memo.store_copy(decoded(two_tokens, "ww", true));
  EXPECT_EQ(memo.size(), 1u);
  EXPECT_EQ(render_full(memo.find(true, "ww")), "w#2@0-1 w#2@1-2 ");
}

// Arrays grow around entries that newer lists replaced (which stay in the
// arena, out of the array) and around none: every word answers its newest
// list afterwards, each key once.
TEST(SegmentationCache, ArraysGrowAroundReplacedEntries) {
  PrefixTrie one_token, two_tokens;
  ASSERT_TRUE(one_token.insert("ww", -1.0, 1).ok());
  ASSERT_TRUE(two_tokens.insert("w", -1.0, 2).ok());
  for (bool replace : {false, true}) {
    SegmentationCache memo;  // unsized: every shard grows many times
    const size_t before = memo.capacity();
    for (size_t i = 0; i < 5000; ++i) {
      const std::string w = "f" + std::to_string(i);
      memo.store_copy(no_pieces(w, i % 2 == 0));
      if (i % 100 == 0 && i < 1000) {
        // "ww" decoded by one trie, then (replace) by the other; the
        // arrays grow several times after the last of these.
        memo.store_copy(decoded(one_token, "ww", true));
        if (replace) memo.store_copy(decoded(two_tokens, "ww", true));
      }
    }
    EXPECT_GT(memo.capacity(), before + 4096);
    EXPECT_EQ(memo.size(), 5001u);
    EXPECT_EQ(render_full(memo.find(true, "ww")), replace ? "w#2@0-1 w#2@1-2 " : "ww#1@0-2 ");
    for (size_t i = 0; i < 5000; ++i) {
      const std::string w = "f" + std::to_string(i);
      ASSERT_TRUE(memo.find(i % 2 == 0, w)) << w;
      ASSERT_FALSE(memo.find(i % 2 != 0, w)) << w;
    }
  }
}

TEST(SegmentationCache, EvictsEverythingAtTheLimit) {
  PrefixTrie trie;  // empty: every word decodes to byte pieces
  SegmentationCache& memo = memo_of(trie);
  std::string word;
  for (size_t i = 0; i < SegmentationCache::kMaxEntries; ++i) {
    word = std::to_string(i);
    ASSERT_TRUE(segment_word(trie, word, true).ok());
  }
  EXPECT_EQ(memo.size(), SegmentationCache::kMaxEntries);
  const size_t slots = memo.capacity();
  SpanList held = segment_word(trie, "0", true).value();  // a hit: no eviction
  EXPECT_EQ(memo.size(), SegmentationCache::kMaxEntries);
  ASSERT_TRUE(segment_word(trie, "new word", true).ok());
  EXPECT_EQ(memo.size(), 1u);
  EXPECT_EQ(memo.capacity(), slots);  // the table keeps its size
  EXPECT_EQ(render(held), "<0x30>@0-1 ");
  memo.clear();
  EXPECT_EQ(memo.size(), 0u);
  EXPECT_EQ(memo.capacity(), slots);
}

TEST(SegmentationCache, PresizedTableHoldsItsWordsWithoutGrowing) {
  EXPECT_EQ(memo_of(PrefixTrie()).capacity(), 0u);
  PrefixTrie trie;
  presize_memo(trie);
  SegmentationCache& memo = memo_of(trie);
  const size_t slots = memo.capacity();
  EXPECT_GE(slots + 1, 16384u);
  for (size_t i = 0; i < SegmentationCache::kPresizedEntries; ++i) {
    memo.store_copy(no_pieces(std::to_string(i), false));
  }
  EXPECT_EQ(memo.capacity(), slots);
  for (size_t i = 0; i < 2 * SegmentationCache::kPresizedEntries; ++i) {
    memo.store_copy(no_pieces("more " + std::to_string(i), false));
  }
  EXPECT_GT(memo.capacity(), slots);
}

TEST(SegmentationCache, AllocationFailureUnderTheLockTurnsTheMemoOff) {
  PrefixTrie trie;  // its memo starts without a table
  ASSERT_TRUE(trie.insert("ab", -1.0, 1).ok());
  SegmentationCache& memo = memo_of(trie);

  // Fail the first, second, ... allocation of a store until one fails while
  // the lock is held (the table's first allocation). Failures before the
  // lock leave the memo as it was.
  bool poisoned = false;
  const SpanList w = no_pieces("w", true);
  for (long k = 0; k < 8 && !poisoned; ++k) {
    g_fail_in = k;
    try {
      (void)memo.store_copy(w);
    } catch (const std::bad_alloc&) {
      poisoned = memo.poisoned();
    }
    g_fail_in = -1;
  }
  ASSERT_TRUE(poisoned);

  EXPECT_EQ(memo.size(), 0u);
  EXPECT_EQ(memo.find(true, "w"), nullptr);
  memo.clear();  // no effect, no failure
  // Decoding still works; nothing is stored and no result is shared.
  Result<SpanList> a = segment_word(trie, "abab", true);
  Result<SpanList> b = segment_word(trie, "abab", true);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(render(a.value()), "ab@0-2 ab@2-4 ");
  EXPECT_EQ(render(b.value()), "ab@0-2 ab@2-4 ");
  EXPECT_EQ(memo.size(), 0u);
  EXPECT_EQ(memo.capacity(), 0u);
}

// The compact lists against the lattice: random vocabularies whose ids take
// every width up to 32 bits (and none), words of one- to four-byte
// characters, byte pieces, runs longer than one varint byte, and words
// longer than the memo takes.
TEST(SpanLists, CompactFormAgainstTheLattice) {
  std::mt19937 rng(7);
  const std::vector<std::string> chars = {"a", "b", "c", "\xC3\xA9", "\xE4\xB8\x80",
                                          "\xE2\x96\x81", "\xF0\x9F\x98\x80", "1"};
  auto pick_id = [&](int shape) -> std::optional<uint32_t> {
    switch (shape) {
      case 0: return rng() % 100;
      case 1: return 32768 + rng() % 1000;
      case 2: return UINT32_MAX - rng() % 3;
      default: return rng() % 4 == 0 ? std::optional<uint32_t>() : std::optional<uint32_t>(rng());
    }
  };
  size_t compared = 0;
  for (int iter = 0; iter < 400; ++iter) {
    PrefixTrie trie;
    const int shape = iter % 4;
    for (int t = 0; t < 12; ++t) {
      std::string token;
      for (size_t k = 0, n = 1 + rng() % 3; k < n; ++k) token += chars[rng() % chars.size()];
      ASSERT_TRUE(trie.insert(token, -1.0 - static_cast<double>(rng() % 50) / 10, pick_id(shape)).ok());
    }
    if (iter % 3 == 0) {
      ASSERT_TRUE(trie.insert("<0xC3>", -3.0, pick_id(shape)).ok());
      ASSERT_TRUE(trie.insert("<0x62>", -3.0, pick_id(shape)).ok());
    }
    std::string word;
    const size_t len = iter % 10 == 0 ? 300 + rng() % 1200 : 1 + rng() % 40;
    for (size_t k = 0; k < len; ++k) word += chars[rng() % chars.size()];
    for (bool fb : {true, false}) {
      auto lattice = viterbi_decode(trie, word, fb, 1u << 20);
      Result<SpanList> list = segment_word(trie, word, fb);
      ASSERT_EQ(list.ok(), lattice.ok()) << word;
      if (!list.ok()) {
        EXPECT_EQ(list.message(), lattice.message());
        continue;
      }
      ++compared;
      ASSERT_EQ(render_full(*list), render_full(*lattice)) << iter << " " << word;
      bool all = true;
      for (size_t i = 0; i < lattice->size(); ++i) {
        const auto& id = (*lattice)[i].token_id;
        all = all && id.has_value();
        ASSERT_EQ(list->ids()[i], id.value_or(0));
      }
      ASSERT_EQ(list->all_ids(), all);
      if (all) {
        std::vector<uint32_t> ids = {42};
        list->append_ids(ids);
        ASSERT_EQ(ids.size(), lattice->size() + 1);
        for (size_t i = 0; i < lattice->size(); ++i) ASSERT_EQ(ids[i + 1], *(*lattice)[i].token_id);
      }
      // A hit answers the same.
      ASSERT_EQ(render_full(segment_word(trie, word, fb).value()), render_full(*lattice));
    }
  }
  EXPECT_GT(compared, 300u);
}

// The ids a builder packs, against the plain packing (each id OR-ed into
// zeroed bytes at i * width bits): the same bytes, zero padding after them,
// the same widths, in a list of one's own, written into a buffer and stored
// in the memo, for every width from 1 to 33 bits (32-bit ids with pieces
// lacking ids), counts around the 64-bit word edges, byte pieces with and
// without ids, and words of more than 65,535 bytes.
TEST(SpanLists, PackedIdsAgainstAPlainPacking) {
  std::mt19937 rng(5);
  const std::vector<std::string> chars = {"a", "b", "c", "\xC3\xA9", "\xE4\xB8\x80", "x"};
  size_t checked = 0;
  for (int iter = 0; iter < 300; ++iter) {
    PrefixTrie trie;
    const unsigned width = 1 + iter % 32;  // of the largest id
    auto pick_id = [&]() -> std::optional<uint32_t> {
      if (iter % 3 == 0 && rng() % 4 == 0) return std::nullopt;
      const uint64_t top = uint64_t{1} << width;
      return static_cast<uint32_t>(rng() % top);
    };
    for (size_t c = 0; c + 1 < chars.size(); ++c) {  // "x" only as byte pieces
      ASSERT_TRUE(trie.insert(chars[c], -1.0, pick_id()).ok());
    }
    ASSERT_TRUE(trie.insert("ab", -1.5, pick_id()).ok());
    ASSERT_TRUE(trie.insert("<0x78>", -3.0, iter % 2 == 0 ? pick_id() : std::nullopt).ok());
    if (iter % 5 == 0) {
      ASSERT_TRUE(trie.insert("<0xC3>", -30.0, static_cast<uint32_t>((uint64_t{1} << width) - 1)).ok());
    }
    std::string word;
    const size_t len = iter == 7 ? 70000 : iter % 4 == 0 ? 60 + rng() % 10 : rng() % 140;
    for (size_t k = 0; k < len; ++k) word += chars[rng() % chars.size()];
    if (word.empty()) continue;
    auto lattice = viterbi_decode(trie, word, true, 1u << 20);
    ASSERT_TRUE(lattice.ok());
    // The plain packing of what the lattice says.
    bool all = true;
    uint64_t largest = 0;
    for (const ViterbiSpan& sp : *lattice) {
      all = all && sp.token_id.has_value();
      largest = std::max<uint64_t>(largest, sp.token_id.value_or(0));
    }
    const unsigned bits = std::max(1u, static_cast<unsigned>(std::bit_width(all ? largest : largest + 1)));
    std::vector<uint8_t> plain((lattice->size() * bits + 7) / 8 + 8, 0);
    for (size_t i = 0; i < lattice->size(); ++i) {
      const uint64_t v = (*lattice)[i].token_id ? *(*lattice)[i].token_id : (uint64_t{1} << bits) - 1;
      for (unsigned k = 0; k < bits; ++k) {
        const uint64_t bit = i * bits + k;
        if ((v >> k) & 1) plain[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
      }
    }
    std::vector<PathStep> steps;
    ASSERT_TRUE(viterbi_decode_path(trie, word, true, steps).ok());
    SpanBuilder builder;
    builder.plan(trie, steps.data(), steps.size(), true, word);
    // Written over a buffer of stale bytes, into a list of one's own, and
    // into the memo's arena.
    std::vector<uint64_t> buffer(builder.size() / 8, ~uint64_t{0});
    const WordSpans built(builder.write(buffer.data()));
    SpanList own = builder.take();
    SegmentationCache memo;
    reclaim::ReadSection section;
    builder.plan(trie, steps.data(), steps.size(), true, word);
    WordSpans stored = memo.store(SegmentationCache::hash(true, word), builder);
    ASSERT_TRUE(stored);
    for (const WordSpans* list : std::initializer_list<const WordSpans*>{&built, &own, &stored}) {
      const SpanBlock* b = list->block();
      ASSERT_EQ(b->id_bits, bits) << iter;
      ASSERT_EQ(list->all_ids(), all);
      ASSERT_EQ(b->size(), SpanBlock::size_for(word.size(), b->shape_len, lattice->size(), bits));
      const uint8_t* end = reinterpret_cast<const uint8_t*>(b) + b->size();
      ASSERT_GE(static_cast<size_t>(end - b->ids()), (lattice->size() * bits + 7) / 8 + 7);
      std::vector<uint8_t> got(b->ids(), end);
      got.resize(plain.size());
      ASSERT_EQ(got, plain) << iter << " " << word.size();
      ASSERT_TRUE(std::all_of(b->ids() + plain.size(), end, [](uint8_t x) { return x == 0; }));
      ASSERT_EQ(render_full(*list), render_full(*lattice)) << iter;
      ASSERT_TRUE(list->same_block(built.block()));
    }
    ++checked;
  }
  EXPECT_GT(checked, 250u);
}

// What the memo keeps of a word must stay small whatever the word: at most
// five times the word's bytes for the words that make the most pieces
// (every byte its own piece), with the ids of a vocabulary of a million.
TEST(SpanLists, WorstCaseWordsStayWithinFiveTimesTheirBytes) {
  PrefixTrie trie;
  ASSERT_TRUE(trie.insert("a", -1.0, 999999).ok());
  ASSERT_TRUE(trie.insert("\xE4\xB8\x80", -1.0, 999998).ok());
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    ASSERT_TRUE(trie.insert(name, -5.0, 1000000 - 3 - static_cast<uint32_t>(b)).ok());
  }
  std::string cjk, letters(1024, 'a'), mixed;
  for (int i = 0; i < 340; ++i) cjk += "\xE7\x8C\xAB";  // not in the vocabulary
  for (int i = 0; i < 170; ++i) mixed += i % 2 == 0 ? "\xE4\xB8\x80" : "\xE7\x8C\xAB";
  for (const std::string& word : {cjk, letters, mixed}) {
    Result<SpanList> list = segment_word(trie, word, true);
    ASSERT_TRUE(list.ok());
    ASSERT_GE(list->size() * 3, word.size() * 2);  // two pieces for every three bytes or more
    EXPECT_LE(list->block()->size() + 16, 5 * word.size()) << list->size();
  }
}

// An insert changes an entry's score and id, or adds entries; it never
// changes the text of an entry. So a stored list, which spells its tokens
// from the word and copied its ids, answers after any inserts exactly what
// it answered before, until the memo is cleared; then the memo follows the
// trie again.
TEST(SegmentWord, StaleEntriesKeepTheirTextsAndIdsThroughInserts) {
  PrefixTrie trie;
  for (const auto& e : test_data::vocab()) ASSERT_TRUE(trie.insert(e.token, e.log_p, e.id).ok());
  const std::vector<std::string> words = corpus_words(2000);
  std::vector<std::string> before[2];
  for (int fb = 0; fb < 2; ++fb) {
    for (const std::string& w : words) {
      Result<SpanList> r = segment_word(trie, w, fb == 1);
      before[fb].push_back(r.ok() ? render_full(*r) : r.message());
    }
  }
  // New ids for every token, none for some, better scores for others, every
  // byte token, and whole words as new tokens.
  for (const auto& e : test_data::vocab()) {
    std::optional<uint32_t> id;
    if (e.id % 5 != 0) id = e.id + 1000000;
    ASSERT_TRUE(trie.insert(e.token, e.id % 3 == 0 ? e.log_p : -0.5, id).ok());
  }
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    ASSERT_TRUE(trie.insert(name, -2.0, 5000000 + static_cast<uint32_t>(b)).ok());
  }
  for (size_t i = 0; i < words.size(); i += 3) ASSERT_TRUE(trie.insert(words[i], -0.1, 7).ok());
  trie.set_max_subword_len(2);
  size_t changed = 0;
  for (int fb = 0; fb < 2; ++fb) {
    for (size_t i = 0; i < words.size(); ++i) {
      Result<SpanList> r = segment_word(trie, words[i], fb == 1);
      const std::string now = r.ok() ? render_full(*r) : r.message();
      if (r.ok()) {
        ASSERT_EQ(now, before[fb][i]) << words[i];
      }
      auto lattice = viterbi_decode(trie, words[i], fb == 1, 1u << 20);
      changed += !lattice.ok() || render_full(*lattice) != before[fb][i];
    }
  }
  EXPECT_GT(changed, words.size());  // the inserts did change what a decode gives
  memo_of(trie).clear();
  for (int fb = 0; fb < 2; ++fb) {
    for (const std::string& w : words) {
      Result<SpanList> r = segment_word(trie, w, fb == 1);
      auto lattice = viterbi_decode(trie, w, fb == 1);
      ASSERT_EQ(r.ok(), lattice.ok());
      if (r.ok()) {
        ASSERT_EQ(render_full(*r), render_full(*lattice)) << w;
      }
    }
  }
}

// The memo as one table under one lock, written plainly: what every
// operation of a random sequence must show.
class ReferenceMemo {
 public:
  std::optional<std::string> find(bool fb, const std::string& w) const {
    auto it = table_.find(key(fb, w));
    if (it == table_.end()) return std::nullopt;
    return it->second;
  }
  void store(bool fb, const std::string& w, const std::string& list) {
    auto it = table_.find(key(fb, w));
    if (it != table_.end()) {
      it->second = list;
      return;
    }
    if (table_.size() >= SegmentationCache::kMaxEntries) table_.clear();
    table_[key(fb, w)] = list;
  }
  void clear() { table_.clear(); }
  size_t size() const { return table_.size(); }

 private:
  static std::string key(bool fb, const std::string& w) { return (fb ? "1" : "0") + w; }
  std::unordered_map<std::string, std::string> table_;
};

// Random sequences of lookups, stores, decodes through the memo, clears,
// inserts into the trie and fills up to the limit, compared after every
// step with the reference's answers and size.
TEST(SegmentationCache, RandomOperationsMatchASingleLockMemo) {
  std::mt19937 rng(11);
  const std::vector<std::string> words = corpus_words(300);
  for (int round = 0; round < 2; ++round) {
    PrefixTrie trie;
    const auto vocab = test_data::vocab();
    for (size_t i = 0; i < vocab.size(); i += 2) {
      ASSERT_TRUE(trie.insert(vocab[i].token, vocab[i].log_p, vocab[i].id).ok());
    }
    SegmentationCache& memo = memo_of(trie);
    ReferenceMemo ref;
    size_t fill = 0;
    for (int step = 0; step < 2000; ++step) {
      const std::string& w = words[rng() % words.size()];
      const bool fb = rng() % 4 != 0;
      const unsigned op = rng() % 1000 == 0 || step == 1000 ? 90 : rng() % 90;
      if (op < 40) {  // a decode through the memo
        Result<SpanList> r = segment_word(trie, w, fb);
        auto lattice = viterbi_decode(trie, w, fb);
        const auto stored = ref.find(fb, w);
        if (stored) {
          ASSERT_TRUE(r.ok());
          ASSERT_EQ(render_full(*r), *stored) << step;
        } else {
          ASSERT_EQ(r.ok(), lattice.ok());
          if (r.ok()) {
            ASSERT_EQ(render_full(*r), render_full(*lattice));
            ref.store(fb, w, render_full(*lattice));
          }
        }
      } else if (op < 60) {  // a lookup
        SpanList hit = memo.find(fb, w);
        const auto stored = ref.find(fb, w);
        ASSERT_EQ(static_cast<bool>(hit), stored.has_value()) << step;
        if (hit) {
          ASSERT_EQ(render_full(hit), *stored);
        }
      } else if (op < 75) {  // a direct store of what the trie decodes now
        auto lattice = viterbi_decode(trie, w, true);
        ASSERT_TRUE(lattice.ok());
        memo.store_copy(decoded(trie, w, true));
        ref.store(true, w, render_full(*lattice));
      } else if (op < 80) {
        memo.clear();
        ref.clear();
      } else if (op < 90) {  // the trie changes; the memo does not follow
        // Mostly tokens it holds (new ids, new scores), now and then a new
        // one (a new search structure).
        const size_t half = vocab.size() / 2;
        const auto& e = vocab[rng() % 10 == 0 ? rng() % vocab.size() : 2 * (rng() % half)];
        const std::optional<uint32_t> id =
            rng() % 3 == 0 ? std::optional<uint32_t>() : std::optional<uint32_t>(rng() % 70000);
        ASSERT_TRUE(trie.insert(e.token, e.log_p + (rng() % 2 == 0 ? 1.0 : 0.0), id).ok());
      } else {  // up to the limit and across it
        const size_t target = SegmentationCache::kMaxEntries - rng() % 3;
        while (ref.size() < target) {
          const std::string f = "fill " + std::to_string(fill++);
          memo.store_copy(no_pieces(f, false));
          ref.store(false, f, "");
        }
      }
      ASSERT_EQ(memo.size(), ref.size()) << "step " << step;
    }
  }
}

// A memo holding "abab" and nothing retired, and a stage counter that the
// tests' two threads step through.
class Reclaim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(trie.insert("ab", -1.0, 3).ok());
    ASSERT_TRUE(segment_word(trie, "abab", true).ok());
    reclaim::collect();
    ASSERT_EQ(reclaim::pending(), 0u);
  }
  void wait_for(int s) {
    while (stage.load() != s) std::this_thread::yield();
  }

  PrefixTrie trie;
  SegmentationCache& memo = memo_of(trie);
  std::atomic<int> stage{0};
};

// A read section keeps what it may hold: a list found before a clear stays
// readable until the section ends, and is freed after.
TEST_F(Reclaim, RetiredMemoryWaitsForOpenReadSections) {
  std::thread reader([&] {
    reclaim::ReadSection section;
    WordSpans held = memo.find(SegmentationCache::hash(true, "abab"), true, "abab");
    EXPECT_TRUE(held);
    stage = 1;
    wait_for(2);
    EXPECT_EQ(render_full(held), "ab#3@0-2 ab#3@2-4 ");  // still readable after the clear
  });
  wait_for(1);
  memo.clear();
  EXPECT_EQ(memo.size(), 0u);
  EXPECT_GT(reclaim::pending(), 0u);
  stage = 2;
  reader.join();
  reclaim::collect();
  EXPECT_EQ(reclaim::pending(), 0u);
}

// A long section lets go between words: after refresh() of the outermost
// section, what was retired before is freed though the section stays open;
// a nested section's refresh() leaves the outer one's hold in place.
TEST_F(Reclaim, RefreshLetsGoOfWhatWasRetiredBefore) {
  std::thread reader([&] {
    reclaim::ReadSection outer;
    EXPECT_TRUE(memo.find(SegmentationCache::hash(true, "abab"), true, "abab"));
    stage = 1;
    wait_for(2);
    {
      reclaim::ReadSection inner;
      inner.refresh();
    }
    stage = 3;
    wait_for(4);
    outer.refresh();
    stage = 5;
    wait_for(6);
  });
  wait_for(1);
  memo.clear();
  stage = 2;
  wait_for(3);
  reclaim::collect();
  EXPECT_GT(reclaim::pending(), 0u);  // the outer section still holds it
  stage = 4;
  wait_for(5);
  reclaim::collect();
  EXPECT_EQ(reclaim::pending(), 0u);  // freed while the section is open
  stage = 6;
  reader.join();
}

// Threads read the memo in place (segment_words) while one stores filler
// words that force an eviction every 100,000 and another clears now and
// then: every list read must be whole and right.
TEST(SegmentationCacheThreads, LookupsWithoutLockWhileOthersStoreClearAndEvict) {
  PrefixTrie& trie = vocab_trie();
  SegmentationCache& memo = memo_of(trie);
  memo.clear();
  const std::vector<std::string> words = corpus_words(1200);
  std::vector<std::string> expected;
  for (const std::string& w : words) {
    auto r = viterbi_decode(trie, w, true);
    ASSERT_TRUE(r.ok());
    expected.push_back(render_full(*r));
  }
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 12; ++round) {
        const size_t from = static_cast<size_t>(t * 300 + round * 100) % words.size();
        size_t k = from;
        Status st = segment_words(
            trie, words.size(), [&](size_t i) { return std::string_view(words[(from + i) % words.size()]); },
            true, [&](const WordSpans& spans) -> Status {
              if (render_full(spans) != expected[k % words.size()]) ++mismatches;
              ++k;
              return Ok{};
            });
        if (!st.ok()) ++mismatches;
      }
    });
  }
  // Close to the limit, so that the filler evicts while the readers read.
  for (size_t i = 0; memo.size() < SegmentationCache::kMaxEntries - 2000; ++i) {
    memo.store_copy(no_pieces("early " + std::to_string(i), false));
  }
  std::thread filler([&] {
    for (size_t i = 0; !done.load(); ++i) {
      memo.store_copy(no_pieces("filler " + std::to_string(i), false));
    }
  });
  std::thread clearer([&] {
    while (!done.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      memo.clear();
    }
  });
  for (auto& th : threads) th.join();
  done = true;
  filler.join();
  clearer.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_LE(memo.size(), SegmentationCache::kMaxEntries);
}

// Several threads segment overlapping word sets on one trie while another
// clears the memo now and then; every answer must equal a plain decode.
TEST(SegmentationCacheThreads, ConcurrentUseGivesSingleThreadedResults) {
  PrefixTrie& trie = vocab_trie();
  memo_of(trie).clear();
  const std::vector<std::string> words = corpus_words(1500);
  std::vector<std::string> expected[2];
  for (int fb = 0; fb < 2; ++fb) {
    for (const std::string& w : words) {
      auto r = viterbi_decode(trie, w, fb == 1);
      expected[fb].push_back(r.ok() ? render(*r) : r.message());
    }
  }

  constexpr int kThreads = 4;
  std::atomic<int> mismatches{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        // Each thread starts at a different offset, so the sets overlap.
        for (size_t k = 0; k < words.size(); ++k) {
          size_t i = (k + static_cast<size_t>(t) * words.size() / kThreads) % words.size();
          bool fb = (k + static_cast<size_t>(t) + static_cast<size_t>(round)) % 2 == 0;
          if (render(segment_word(trie, words[i], fb)) != expected[fb][i]) ++mismatches;
        }
      }
    });
  }
  std::thread clearer([&] {
    while (!done.load()) {
      memo_of(trie).clear();
      (void)memo_of(trie).size();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (auto& th : threads) th.join();
  done = true;
  clearer.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// The entry limit holds for the memo as a whole while threads store into
// different parts of it at once: 101,000 distinct words stored by four
// threads leave exactly the 1,000 stored after the one eviction, whatever
// the interleaving, and the size never passes the limit on the way.
TEST(SegmentationCacheThreads, ConcurrentStoresKeepTheLimitExact) {
  SegmentationCache memo;
  constexpr size_t kThreads = 4;
  constexpr size_t kWords = SegmentationCache::kMaxEntries + 1000;
  std::atomic<size_t> largest{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = t; i < kWords; i += kThreads) {
        memo.store_copy(no_pieces("w" + std::to_string(i), true));
        size_t n = memo.size();
        size_t seen = largest.load();
        while (n > seen && !largest.compare_exchange_weak(seen, n)) {
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(memo.size(), 1000u);
  EXPECT_LE(largest.load(), SegmentationCache::kMaxEntries);
  size_t found = 0;
  for (size_t i = 0; i < kWords; ++i) found += memo.find(true, "w" + std::to_string(i)) ? 1 : 0;
  EXPECT_EQ(found, 1000u);
}

// The same across the limit with readers looking words up in place while
// the writers store and evict: every hit is the list of the word asked for,
// the limit holds throughout, and the end state is the single-lock one.
TEST(SegmentationCacheThreads, LookupsDuringStoresAcrossTheLimit) {
  SegmentationCache memo;
  constexpr size_t kWriters = 2;
  constexpr size_t kWords = SegmentationCache::kMaxEntries + 1000;
  std::atomic<size_t> stored{0};
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = t; i < kWords; i += kWriters) {
        memo.store_copy(no_pieces("w" + std::to_string(i), true));
        stored.fetch_add(1);
      }
    });
  }
  std::vector<std::thread> readers;
  for (size_t t = 0; t < 2; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      while (!done.load()) {
        reclaim::ReadSection section;
        for (int k = 0; k < 64; ++k) {
          const size_t limit = stored.load() + 1;
          const std::string w = "w" + std::to_string(rng() % limit);
          WordSpans hit = memo.find(SegmentationCache::hash(true, w), true, w);
          if (hit && (hit.word() != w || !hit.byte_fallback() || hit.size() != 0)) ++wrong;
          if (memo.size() > SegmentationCache::kMaxEntries) ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  done = true;
  for (auto& th : readers) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(memo.size(), 1000u);
  size_t found = 0;
  for (size_t i = 0; i < kWords; ++i) found += memo.find(true, "w" + std::to_string(i)) ? 1 : 0;
  EXPECT_EQ(found, 1000u);
}

// A child forked while other threads hold the memo's lock now and then must
// find it usable. The child gives up after a few seconds instead of hanging.
TEST(SegmentationCacheThreads, ForkWhileOtherThreadsUseTheMemo) {
  SKIP_FORK_UNDER_SANITIZERS();
  PrefixTrie& trie = vocab_trie();
  const std::vector<std::string> words = corpus_words(400);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (size_t k = static_cast<size_t>(t); !done.load(); ++k) {
        (void)segment_word(trie, words[k % words.size()], true);
        if (k % 97 == 0) memo_of(trie).clear();
      }
    });
  }
  int failures = 0;
  for (int i = 0; i < 20; ++i) {
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      alarm(10);
      bool ok = true;
      for (size_t k = 0; k < 50; ++k) ok = ok && segment_word(trie, words[k], true).ok();
      ok = ok && memo_of(trie).size() > 0;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  done = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace velmora

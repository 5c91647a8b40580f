// The word segmentation memo: what is stored and what is not, eviction,
// sizing, poisoning after an allocation failure under the lock, concurrent
// use from many threads, and fork() while other threads use it.
#include "memo/segmentation_cache.h"

#include <gtest/gtest.h>

#include "fork_testing.h"
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <cstdlib>
#include <new>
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

std::string render(const SpanList& spans) { return render(spans.to_vector()); }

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

TEST(SegmentWord, HitSharesTheStoredList) {
  PrefixTrie trie;
  ASSERT_TRUE(trie.insert("ab", -1.0, 1).ok());
  Result<SpanList> first = segment_word(trie, "abab", true);
  Result<SpanList> second = segment_word(trie, "abab", true);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(render(second.value()), "ab@0-2 ab@2-4 ");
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
  SegmentationCache memo;
  SpanList one = memo.store(true, "w", {{"x", 1, 0, 1}});
  SpanList two = memo.store(true, "w", {{"y", 2, 0, 1}});
  EXPECT_EQ(memo.size(), 1u);
  EXPECT_EQ(memo.find(true, "w").get(), two.get());
  EXPECT_EQ(memo.find(false, "w"), nullptr);
  EXPECT_EQ(one.use_count(), 1);  // the memo let go of the replaced list
  EXPECT_EQ(render(one), "x@0-1 ");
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
    memo.store(false, std::to_string(i), {});
  }
  EXPECT_EQ(memo.capacity(), slots);
  for (size_t i = 0; i < 2 * SegmentationCache::kPresizedEntries; ++i) {
    memo.store(false, "more " + std::to_string(i), {});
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
  for (long k = 0; k < 8 && !poisoned; ++k) {
    g_fail_in = k;
    try {
      (void)memo.store(true, "w", {});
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
  EXPECT_NE(a.value().get(), b.value().get());
  EXPECT_EQ(memo.size(), 0u);
  // Leaving scope destroys the memo: its half-grown table must not be freed.
}

// The per-thread handles answer only while the memo would give the same
// list: after every kind of change they must fall back to the memo (seen
// through its size and through the identity of the list it holds).
TEST(SegmentWordLent, AnswersOnlyWhatTheMemoHolds) {
  PrefixTrie trie;
  ASSERT_TRUE(trie.insert("a", -1.0, 1).ok());
  ASSERT_TRUE(trie.insert("b", -1.0, 2).ok());
  SegmentationCache& memo = memo_of(trie);
  auto lent = [&](std::string_view w) { return segment_word_lent(trie, w, true).value(); };

  const void* first = lent("ab")->get();
  EXPECT_EQ(lent("ab")->get(), first);  // answered without a new entry
  EXPECT_EQ(memo.size(), 1u);
  EXPECT_EQ(memo.find(true, "ab").get(), first);

  // Stale until cleared, like the memo.
  ASSERT_TRUE(trie.insert("ab", -0.5, 3).ok());
  EXPECT_EQ(render(*lent("ab")), "a@0-1 b@1-2 ");
  memo.clear();
  EXPECT_EQ(render(*lent("ab")), "ab@0-2 ");
  EXPECT_EQ(memo.size(), 1u);

  // A replaced entry: the memo's newer list is the answer.
  SpanList newer = memo.store(true, "ab", {{"x", 9, 0, 2}});
  EXPECT_EQ(lent("ab")->get(), newer.get());

  // Eviction at the limit, then the word is decoded and stored again.
  for (size_t i = 0; memo.size() < SegmentationCache::kMaxEntries; ++i) {
    memo.store(false, std::to_string(i), {});
  }
  memo.store(false, "one more", {});
  EXPECT_EQ(memo.size(), 1u);
  EXPECT_EQ(render(*lent("ab")), "ab@0-2 ");
  EXPECT_EQ(memo.size(), 2u);
}

TEST(SegmentWordLent, NeverAnswersForAnotherTrie) {
  // Same word, different vocabularies; tries created and destroyed in turn
  // (a new trie may reuse the old one's memory).
  for (int round = 0; round < 50; ++round) {
    auto one = std::make_unique<PrefixTrie>();
    ASSERT_TRUE(one->insert("ab", -1.0, 1).ok());
    auto two = std::make_unique<PrefixTrie>();
    ASSERT_TRUE(two->insert("a", -1.0, 2).ok());
    ASSERT_TRUE(two->insert("b", -1.0, 3).ok());
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(render(*segment_word_lent(*one, "ab", true).value()), "ab@0-2 ");
      EXPECT_EQ(render(*segment_word_lent(*two, "ab", true).value()), "a@0-1 b@1-2 ");
      EXPECT_EQ(render(*segment_word_lent(*two, "ab", false).value()), "a@0-1 b@1-2 ");
    }
    if (round % 2 == 0) {
      one.reset();
    } else {
      two.reset();
    }
  }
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
        memo.store(true, "w" + std::to_string(i), {});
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

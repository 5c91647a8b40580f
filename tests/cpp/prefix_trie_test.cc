// The double-array trie against a literal code-point trie with one child
// map per node, on random vocabularies and texts; plus the edge cases.
#include "trie/prefix_trie.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "python/borrow_counter.h"

namespace velmora {
namespace {

// Reference: a node per code point, children in a map, walks exactly as
// described for the vocabulary trie.
class LiteralTrie {
 public:
  void insert(const std::string& token, double log_p, std::optional<uint32_t> id) {
    Node* n = &root_;
    for (uint32_t c : utf8::to_code_points(token)) {
      auto& child = n->children[c];
      if (!child) child = std::make_unique<Node>();
      n = child.get();
    }
    n->terminal = true;
    n->token = token;
    n->id = id;
    n->log_p = log_p;
  }
  std::vector<TrieMatch> search(const std::vector<uint32_t>& cps, size_t start,
                                std::optional<uint64_t> bound) const {
    std::vector<TrieMatch> out;
    const Node* n = &root_;
    uint64_t count = 0;
    const uint64_t limit = bound.value_or(UINT64_MAX);
    for (size_t i = start; i < cps.size() && count != limit && !n->children.empty(); ++i) {
      auto it = n->children.find(cps[i]);
      if (it == n->children.end()) break;
      n = it->second.get();
      ++count;
      if (n->terminal) out.push_back(TrieMatch{n->token, n->id, n->log_p, count});
    }
    return out;
  }
  bool contains(const std::string& token) const {
    const Node* n = &root_;
    for (uint32_t c : utf8::to_code_points(token)) {
      auto it = n->children.find(c);
      if (it == n->children.end()) return false;
      n = it->second.get();
    }
    return n->terminal;
  }

 private:
  struct Node {
    std::map<uint32_t, std::unique_ptr<Node>> children;
    std::string token;
    std::optional<uint32_t> id;
    double log_p = 0.0;
    bool terminal = false;
  };
  Node root_;
};

void expect_same(const std::vector<TrieMatch>& got, const std::vector<TrieMatch>& want,
                 const std::string& where) {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].token, want[i].token) << where;
    EXPECT_EQ(got[i].token_id, want[i].token_id) << where;
    EXPECT_EQ(got[i].log_p, want[i].log_p) << where;
    EXPECT_EQ(got[i].char_length, want[i].char_length) << where;
  }
}

std::string random_text(std::mt19937& rng, const std::vector<uint32_t>& alphabet, size_t max_len) {
  std::uniform_int_distribution<size_t> len(0, max_len);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string s;
  for (size_t n = len(rng); n > 0; --n) utf8::append(s, alphabet[pick(rng)]);
  return s;
}

struct Alphabet {
  const char* name;
  std::vector<uint32_t> cps;
};

class TrieDifferential : public ::testing::TestWithParam<Alphabet> {};

TEST_P(TrieDifferential, MatchesLiteralTrie) {
  const std::vector<uint32_t>& alphabet = GetParam().cps;
  const bool ascii = std::all_of(alphabet.begin(), alphabet.end(), [](uint32_t c) { return c < 0x80; });
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> score(-20.0, 0.0);
  for (int round = 0; round < 200; ++round) {
    std::optional<uint64_t> bound;
    if (round % 3 == 1) bound = rng() % 5;
    PrefixTrie trie(bound);
    LiteralTrie ref;
    const int vocab = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < vocab; ++i) {
      std::string tok = random_text(rng, alphabet, 6);
      if (tok.empty()) continue;
      double lp = score(rng);
      std::optional<uint32_t> id;
      if (rng() % 4 != 0) id = static_cast<uint32_t>(rng());
      ASSERT_TRUE(trie.insert(tok, lp, id).ok());
      ref.insert(tok, lp, id);
      // Interleave reads with inserts so stale snapshots would show.
      if (rng() % 8 == 0) {
        std::string text = random_text(rng, alphabet, 10);
        auto cps = utf8::to_code_points(text);
        expect_same(trie.common_prefix_search(text), ref.search(cps, 0, bound), text);
      }
    }
    for (int t = 0; t < 30; ++t) {
      std::string text = random_text(rng, alphabet, 12);
      auto cps = utf8::to_code_points(text);
      expect_same(trie.common_prefix_search(text), ref.search(cps, 0, bound), text);
      for (size_t start = 0; start <= cps.size(); ++start) {
        auto want = ref.search(cps, start, bound);
        expect_same(trie.common_prefix_search_cps(cps.data(), cps.size(), start), want, text);
        if (ascii) expect_same(trie.common_prefix_search_ascii(text, start), want, text);
      }
      EXPECT_EQ(trie.lookup(text).has_value(), ref.contains(text)) << text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Alphabets, TrieDifferential,
    ::testing::Values(Alphabet{"ascii", {'a', 'b', 'c', 0x00, 0x7F}},
                      // Shared UTF-8 lead bytes (U+00E9/U+00EA, U+65E5/U+65E6), a
                      // four-byte character and ASCII together.
                      Alphabet{"mixed", {'a', 0xE9, 0xEA, 0x65E5, 0x65E6, 0x1F600, 0x0301}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrefixTrie, InsertRefusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* token;
    double log_p;
    const char* message;
  } cases[] = {
      {"", -1.0, "token must not be empty"},
      {"", nan, "token must not be empty"},  // emptiness is checked first
      {"a", nan, "log_p must be finite"},
      {"a", inf, "log_p must be finite"},
      {"a", -inf, "log_p must be finite"},
  };
  for (const Case& c : cases) {
    PrefixTrie trie;
    Status st = trie.insert(c.token, c.log_p, 1);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), c.message);
    EXPECT_FALSE(trie.lookup("a").has_value());
    EXPECT_EQ(trie.size(), 0u);
  }
}

TEST(PrefixTrie, OverwriteKeepsSnapshotValid) {
  PrefixTrie trie;
  ASSERT_TRUE(trie.insert("ab", -1.0, std::nullopt).ok());
  auto m = trie.common_prefix_search("abc");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_FALSE(m[0].token_id.has_value());
  ASSERT_TRUE(trie.insert("ab", -2.0, 7).ok());
  m = trie.common_prefix_search("ab");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].token_id, 7u);
  EXPECT_EQ(m[0].log_p, -2.0);
  EXPECT_EQ(trie.size(), 1u);
}

TEST(PrefixTrie, BoundAppliesToSearchOnly) {
  PrefixTrie trie(2);
  for (const char* t : {"a", "ab", "abc"}) ASSERT_TRUE(trie.insert(t, -1.0, std::nullopt).ok());
  auto m = trie.common_prefix_search("abcd");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].token, "a");
  EXPECT_EQ(m[1].token, "ab");
  EXPECT_TRUE(trie.lookup("abc").has_value());
  trie.set_max_subword_len(0);
  EXPECT_TRUE(trie.common_prefix_search("abcd").empty());
  trie.set_max_subword_len(std::nullopt);
  EXPECT_EQ(trie.common_prefix_search("abcd").size(), 3u);
}

TEST(PrefixTrie, ByteTokensAndLongTokens) {
  PrefixTrie trie;
  ASSERT_TRUE(trie.insert("<0x0A>", -3.0, 5).ok());
  ASSERT_TRUE(trie.insert("<0xe2>", -3.0, 6).ok());  // lower case is not a byte token
  // A very long token must not exhaust the stack when the snapshot is built.
  std::string long_token(200000, 'x');
  ASSERT_TRUE(trie.insert(long_token, -1.0, 9).ok());
  EXPECT_EQ(trie.byte_token_entry(0x0A), 0);
  EXPECT_EQ(trie.byte_token_entry(0xE2), -1);
  auto m = trie.common_prefix_search(long_token + "y");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].char_length, 200000u);
}

TEST(PrefixTrie, ConcurrentFirstSearchesAgree) {
  PrefixTrie trie;
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(trie.insert("w" + std::to_string(i), -1.0 * i, i).ok());
  }
  std::vector<std::thread> threads;
  std::vector<size_t> counts(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] { counts[t] = trie.common_prefix_search("w1999").size(); });
  }
  for (auto& th : threads) th.join();
  for (size_t c : counts) EXPECT_EQ(c, 4u);  // w1, w19, w199, w1999
}

// Every stored text lives in one pool that moves as it grows. Many inserts
// of 1-byte, multi-kilobyte and non-ASCII tokens, with replacements that
// change the score and add or drop the id, under each kind of reservation;
// searches in between (a snapshot built, then dropped) and after.
TEST(PrefixTrie, PooledTextsSurviveGrowthAndReplacement) {
  std::vector<std::string> tokens;
  for (char c = 'a'; c <= 'z'; ++c) tokens.push_back(std::string(1, c));
  for (int i = 0; i < 40; ++i) tokens.push_back(std::string(1000 + 97 * i, 'k') + std::to_string(i));
  for (int i = 0; i < 3000; ++i) {
    tokens.push_back((i % 3 == 0 ? "\u2581" : i % 3 == 1 ? "\u00e9t" : "w") + std::to_string(i));
  }
  size_t text_bytes = 0;
  for (const std::string& t : tokens) text_bytes += t.size();
  struct Case {
    const char* name;
    size_t entries, bytes;  // handed to reserve() first
  } cases[] = {
      {"no reservation", 0, 0},
      {"exact", tokens.size(), text_bytes},
      {"too small", 10, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrefixTrie trie;
    LiteralTrie ref;
    trie.reserve(c.entries, c.bytes);
    std::map<std::string, std::pair<double, std::optional<uint32_t>>> want;
    for (size_t i = 0; i < tokens.size(); ++i) {
      const double lp = -1.0 - static_cast<double>(i);
      ASSERT_TRUE(trie.insert(tokens[i], lp, static_cast<uint32_t>(i)).ok());
      ref.insert(tokens[i], lp, static_cast<uint32_t>(i));
      want[tokens[i]] = {lp, static_cast<uint32_t>(i)};
      if (i % 7 == 3) {  // replace an earlier one, every other time without an id
        const std::string& old = tokens[i / 2];
        std::optional<uint32_t> id;
        if (i % 2 == 0) id = static_cast<uint32_t>(100000 + i);
        ASSERT_TRUE(trie.insert(old, -0.5, id).ok());
        ref.insert(old, -0.5, id);
        want[old] = {-0.5, id};
      }
      if (i % 500 == 0) {
        const std::string text = tokens[i] + "z";
        expect_same(trie.common_prefix_search(text), ref.search(utf8::to_code_points(text), 0,
                                                                std::nullopt), text);
      }
    }
    ASSERT_EQ(trie.size(), tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
      // Entries keep their insertion order; a replacement keeps its place.
      TokenEntry e = trie.entry(static_cast<uint32_t>(i));
      ASSERT_EQ(e.token, tokens[i]);
      EXPECT_EQ(e.log_p, want[tokens[i]].first) << i;
      EXPECT_EQ(e.token_id, want[tokens[i]].second) << i;
      EXPECT_EQ(trie.find(tokens[i]), static_cast<int64_t>(i));
      auto found = trie.lookup(tokens[i]);
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->token_id, want[tokens[i]].second);
    }
    EXPECT_EQ(trie.find(tokens[27] + "x"), -1);
    EXPECT_EQ(trie.find("kk"), -1);
    for (size_t i = 0; i < tokens.size(); i += 13) {
      const std::string text = tokens[i] + "1";
      expect_same(trie.common_prefix_search(text),
                  ref.search(utf8::to_code_points(text), 0, std::nullopt), text);
    }
    EXPECT_GE(trie.memory_bytes(), text_bytes);
  }
}

TEST(BorrowCounter, SharedAndExclusiveExcludeEachOther) {
  py::BorrowCounter c;
  ASSERT_TRUE(c.try_shared());
  ASSERT_TRUE(c.try_shared());
  EXPECT_FALSE(c.try_exclusive());  // "Already borrowed"
  c.release_shared();
  c.release_shared();
  ASSERT_TRUE(c.try_exclusive());
  EXPECT_FALSE(c.try_shared());  // "Already mutably borrowed"
  EXPECT_FALSE(c.try_exclusive());
  c.release_exclusive();
  EXPECT_EQ(c.value(), 0);

  // Many readers from several threads never let a writer in meanwhile.
  std::atomic<bool> writer_got_in{false};
  std::vector<std::thread> readers;
  ASSERT_TRUE(c.try_shared());  // held throughout
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(c.try_shared());
        if (c.try_exclusive()) writer_got_in = true;
        c.release_shared();
      }
    });
  }
  for (auto& r : readers) r.join();
  c.release_shared();
  EXPECT_FALSE(writer_got_in.load());
  EXPECT_EQ(c.value(), 0);
}

}  // namespace
}  // namespace velmora

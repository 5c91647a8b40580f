// N-gram mining: exclusions, clusters, the length cap, marks as starts,
// wrapping sums, and a brute-force count on generated chunks.
#include "seed/ngram_miner.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "unicode.h"
#include "utf8.h"

namespace velmora {
namespace {

using Counts = std::map<std::string, uint64_t>;

Counts mine(const std::vector<ChunkCount>& chunks, uint64_t max_len,
            const TextSet& special = TextSet()) {
  NgramCounts n = mine_ngrams(chunks, max_len, special);
  return Counts(n.begin(), n.end());
}

TEST(Ngrams, Cases) {
  struct Case {
    const char* name;
    std::vector<ChunkCount> chunks;
    uint64_t max_len;
    Counts expected;
  } cases[] = {
      {"length zero", {{"abc", 1}}, 0, {}},
      {"repeats count", {{"aaa", 2}}, 2, {{"a", 6}, {"aa", 4}}},
      {"count zero keeps keys", {{"ab", 0}}, 2, {{"a", 0}, {"b", 0}, {"ab", 0}}},
      {"control tokens left out", {{"<|x|>", 5}, {"<|>", 1}, {"<|", 1}}, 3,
       {{"<", 1}, {"|", 1}, {"<|", 1}}},
      {"cluster is the unit", {{"e\u0301", 1}}, 3, {{"e\u0301", 1}}},
      {"no n-gram starts at a mark", {{"\u0301a", 1}}, 3, {{"a", 1}}},
      {"chunks do not join", {{"ab", 1}, {"cd", 1}}, 4,
       {{"a", 1}, {"b", 1}, {"ab", 1}, {"c", 1}, {"d", 1}, {"cd", 1}}},
      {"long max takes everything", {{"abc", 1}}, UINT64_MAX,
       {{"a", 1}, {"b", 1}, {"c", 1}, {"ab", 1}, {"bc", 1}, {"abc", 1}}},
      {"sums wrap", {{"a", UINT64_MAX}, {"aa", 1}}, 1, {{"a", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(mine(c.chunks, c.max_len), c.expected) << c.name;
}

TEST(Ngrams, SpecialTokensMatchWholeChunks) {
  TextSet special;
  special.insert(std::string_view("<s>"));
  Counts got = mine({{"<s>", 1}, {"x<s>", 1}}, 1, special);
  EXPECT_EQ(got, (Counts{{"x", 1}, {"<", 1}, {"s", 1}, {">", 1}}));
}

TEST(Ngrams, EqualChunksAreOneChunk) {
  EXPECT_EQ(mine({{"a", 1}, {"a", 3}}, 1), (Counts{{"a", 3}}));
}

TEST(Ngrams, LengthCap) {
  struct Case {
    const char* chunk;
    uint64_t cap;
  } cases[] = {
      {"\u4e00\u4e01\u4e02\u4e03\u4e04\u4e05", 4},
      {"  \u4e00\u4e01", 4},                  // spaces are passed over
      {"\u2581\ue000\u4e00", 4},              // so are U+2581 and private use
      {"a\u4e00\u4e01", 10},
      {"\u3042", 4},                          // kana
      {"\uac00", 4},                          // Hangul syllable
      {"\u1100", 10},                         // a jamo is not decisive
      {"\u03b1\u03b2", 10},                   // Greek: nothing decisive
      {"-\u0416\u4e00", 10},                  // Cyrillic first
      {"\u0e01\u4e00", 10},                   // Thai first
      {"\u0661\u4e00", 10},                   // an Nd digit
      {"\u2460\u4e00", 10},                   // an No number
      {"\u2160\u4e00", 10},                   // an Nl number
      {"\u00bf\u4e00", 4},                    // U+00BF is before the Latin range
      {"", 10},
  };
  for (const auto& c : cases) EXPECT_EQ(ngram_length_cap(c.chunk, 10), c.cap) << c.chunk;
  // The ends of every range of the full class, and the code points just
  // outside them, each followed by an ideograph.
  const uint32_t full[] = {'A', 'Z', 'a', 'z', '0', '9', 0xC0, 0x24F, 0x900, 0xD7F, 0x600,
                           0x6FF, 0x750, 0x77F, 0x400, 0x4FF, 0x500, 0x52F, 0xE00, 0xE7F};
  const uint32_t pass[] = {'@', '[', '`', '{', '/', ':', 0xBF, 0x250, 0x8FF, 0xD80,
                           0x5FF, 0x780, 0x3FF, 0x530, 0xDFF, 0xE80, 0x2581, 0xE000};
  for (uint32_t c : full) {
    std::string chunk;
    utf8::append(chunk, c);
    EXPECT_EQ(ngram_length_cap(chunk + "\u4e00", 10), 10u) << std::hex << c;
  }
  for (uint32_t c : pass) {
    std::string chunk;
    utf8::append(chunk, c);
    EXPECT_EQ(ngram_length_cap(chunk + "\u4e00", 10), 4u) << std::hex << c;
  }
  // The short class, at its ends.
  for (uint32_t c : {0x4E00u, 0x9FFFu, 0x3400u, 0x4DBFu, 0x3040u, 0x30FFu, 0xAC00u, 0xD7AFu}) {
    std::string chunk;
    utf8::append(chunk, c);
    EXPECT_EQ(ngram_length_cap(chunk + "a", 10), 4u) << std::hex << c;
  }
  EXPECT_EQ(ngram_length_cap("\u4e00", 2), 2u);
}

// Brute force: every cluster sequence of every chunk.
TEST(Ngrams, AgreesWithBruteForce) {
  const char* pool[] = {"a", "b", " ", "\u4e00", "\u0301", "e\u0301", "\U0001F468\u200D",
                        "\U0001F469", "\U0001F1EB", "\r", "\n", "\u0416", "<|", "|>"};
  std::mt19937 rng(11);
  std::vector<std::string> texts;
  for (int i = 0; i < 60; ++i) {
    std::string t;
    int n = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) t += pool[rng() % std::size(pool)];
    texts.push_back(t);
  }
  std::vector<ChunkCount> chunks;
  std::map<std::string, uint64_t> weights;
  for (const std::string& t : texts) {
    uint64_t w = rng() % 5;
    chunks.push_back({t, w});
    weights[t] = w;  // equal chunks: the last count holds
  }
  for (uint64_t max_len : {1u, 3u, 20u}) {
    Counts expected;
    for (const auto& [t, w] : weights) {
      if (t.size() >= 2 && t.rfind("<|", 0) == 0 && t.compare(t.size() - 2, 2, "|>") == 0) continue;
      std::vector<size_t> b;
      unicode::for_each_grapheme_boundary(t, [&](size_t x) { b.push_back(x); });
      uint64_t cap = ngram_length_cap(t, max_len);
      for (size_t j = 0; j + 1 < b.size(); ++j) {
        if (t.compare(b[j], 2, "\u0301") == 0) continue;
        for (size_t m = 1; m <= cap && j + m < b.size(); ++m) {
          expected[t.substr(b[j], b[j + m] - b[j])] += w;
        }
      }
    }
    EXPECT_EQ(mine(chunks, max_len), expected) << max_len;
  }
}

}  // namespace
}  // namespace velmora

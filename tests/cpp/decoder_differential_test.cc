// The decoder's walk over UTF-8 bytes (viterbi_decode_path, and the spans
// viterbi_decode builds from it) against the lattice over code points:
// random vocabularies of characters that share lead bytes, with ties,
// bounds, byte tokens in and out of the vocabulary and tokens that end
// inside a code point; the cases whose outcome is a failure text; and
// every word and line of the repository's corpus with its vocabulary.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "decoder_testing.h"
#include "test_data.h"

namespace velmora {
namespace {

using testing_util::decoder_difference;

// Debug and sanitizer builds run several times slower.
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRandomCases = 3000;
#else
constexpr int kRandomCases = 20000;
#endif

const std::vector<std::string> kTextPieces = {
    "a", "b", "c", "\xE2\x96\x81" /* ▁ */, "\xC3\xA9" /* é */, "\xC3\xA8" /* è */,
    "\xE6\x97\xA5" /* 日 */, "\xE6\x9C\xAC" /* 本 */, "\xF0\x9F\x98\x80" /* U+1F600 */};
// Tokens may also end inside a code point; no text can match those.
const std::vector<std::string> kTokenOnlyPieces = {"\xC3", "\xE6\x97", "\xF0\x9F\x98"};

std::string pick_text(std::mt19937& rng, size_t len, size_t pieces) {
  std::string s;
  for (size_t i = 0; i < len; ++i) s += kTextPieces[rng() % pieces];
  return s;
}

// The lattice's spans, for comparing viterbi_decode's.
std::string lattice_spans(const PrefixTrie& trie, std::string_view text, bool byte_fallback) {
  std::vector<PathStep> steps;
  Status st = testing_util::lattice_path(trie, text, byte_fallback, steps);
  if (!st.ok()) return "error: " + st.message();
  std::string s;
  for (const ViterbiSpan& sp : spans_of_path(trie, steps)) {
    s += "[" + sp.token + " " + (sp.token_id ? std::to_string(*sp.token_id) : "-") + " " +
         std::to_string(sp.start) + ":" + std::to_string(sp.end) + "]";
  }
  return s;
}

std::string decoded_spans(const PrefixTrie& trie, std::string_view text, bool byte_fallback) {
  Result<std::vector<ViterbiSpan>> r = viterbi_decode(trie, text, byte_fallback);
  if (!r.ok()) return "error: " + r.message();
  std::string s;
  for (const ViterbiSpan& sp : *r) {
    s += "[" + sp.token + " " + (sp.token_id ? std::to_string(*sp.token_id) : "-") + " " +
         std::to_string(sp.start) + ":" + std::to_string(sp.end) + "]";
  }
  return s;
}

TEST(DecoderDifferential, RandomVocabulariesAndTexts) {
  std::mt19937 rng(1312);
  static const double kScores[] = {-1.0, -2.0, -0.5, -1.5, -3.0, -10.0, 0.0, -0.0, -1e308, 1e308};
  static const std::optional<uint64_t> kBounds[] = {std::nullopt, std::nullopt, std::nullopt,
                                                    0, 1, 2, 3, 7};
  for (int iter = 0; iter < kRandomCases; ++iter) {
    // Some cases stay ASCII, so that the single-byte road runs too.
    const size_t pieces = iter % 4 == 0 ? 3 : kTextPieces.size();
    PrefixTrie trie(kBounds[rng() % std::size(kBounds)]);
    for (size_t t = 0, tokens = rng() % 20; t < tokens; ++t) {
      std::string token = pick_text(rng, 1 + rng() % 6, pieces);
      if (rng() % 8 == 0) token += kTokenOnlyPieces[rng() % kTokenOnlyPieces.size()];
      std::optional<uint32_t> id;
      if (rng() % 4 != 0) id = static_cast<uint32_t>(t);
      ASSERT_TRUE(trie.insert(token, kScores[rng() % std::size(kScores)], id).ok());
    }
    if (rng() % 2 == 0) {
      for (int b : {0x61, 0x62, 0x81, 0x96, 0xA9, 0xC3, 0xE6, 0x97, 0xF0, 0x80}) {
        if (rng() % 2 != 0) continue;
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        ASSERT_TRUE(trie.insert(name, kScores[rng() % 6], 500u + b).ok());
      }
    }
    const bool byte_fallback = rng() % 3 != 0;
    const std::string text = pick_text(rng, rng() % 40, pieces);
    ASSERT_EQ(decoder_difference(trie, text, byte_fallback), "")
        << "iteration " << iter << " text '" << text << "' fallback " << byte_fallback;
    if (iter % 4 == 0) {
      ASSERT_EQ(decoded_spans(trie, text, byte_fallback), lattice_spans(trie, text, byte_fallback))
          << "iteration " << iter << " text '" << text << "'";
    }
  }
}

// Short texts, bounds and the failure texts, each through both roads.
TEST(DecoderDifferential, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, double>> vocab;
    std::optional<uint64_t> bound;
    std::string text;
    bool byte_fallback;
    std::string expected;  // describe_path of the decoder's outcome
  };
  const std::string disconnected1 =
      "error: lattice disconnected at character index 1; enable byte fallback or provide "
      "complete vocabulary coverage";
  const Case cases[] = {
      {"empty_text", {{"a", -1.0}}, std::nullopt, "", false, ""},
      {"empty_text_empty_vocab", {}, std::nullopt, "", true, ""},
      {"one_ascii_char", {{"a", -1.0}}, std::nullopt, "a", false, "[0:1 e0]"},
      {"one_char_fallback", {}, std::nullopt, "\xC3\xA9", true, "[0:1 cp233]"},
      {"one_char_disconnected", {}, std::nullopt, "\xF0\x9F\x98\x80", false, disconnected1},
      // A token that ends inside a code point is never a match.
      {"token_inside_code_point", {{"\xC3", -1.0}}, std::nullopt, "\xC3\xA9", false,
       disconnected1},
      {"token_inside_code_point_fallback", {{"\xC3", -1.0}}, std::nullopt, "\xC3\xA9", true,
       "[0:1 cp233]"},
      {"bound_zero_walks_nothing", {{"a", -1.0}}, 0, "a", false, disconnected1},
      {"bound_zero_falls_back", {{"a", -1.0}}, 0, "a", true, "[0:1 cp97]"},
      {"bound_one_multibyte", {{"\xE6\x97\xA5", -5.0}, {"\xE6\x97\xA5\xE6\x9C\xAC", -1.0}}, 1,
       "\xE6\x97\xA5\xE6\x9C\xAC", true, "[0:1 e0][1:2 cp26412]"},
      {"unbounded_multibyte", {{"\xE6\x97\xA5", -5.0}, {"\xE6\x97\xA5\xE6\x9C\xAC", -1.0}},
       std::nullopt, "\xE6\x97\xA5\xE6\x9C\xAC", true, "[0:2 e1]"},
      // Equal scores: the edge that starts first wins every cell.
      {"tie_first_start_wins", {{"a", -1.0}, {"b", -1.0}, {"ab", -2.0}}, std::nullopt, "ab",
       false, "[0:2 e2]"},
  };
  for (const Case& c : cases) {
    PrefixTrie trie(c.bound);
    for (const auto& [token, log_p] : c.vocab) ASSERT_TRUE(trie.insert(token, log_p, {}).ok());
    std::vector<PathStep> steps;
    Status st = viterbi_decode_path(trie, c.text, c.byte_fallback, steps);
    EXPECT_EQ(testing_util::describe_path(st, steps), c.expected) << c.name;
    EXPECT_EQ(decoder_difference(trie, c.text, c.byte_fallback), "") << c.name;
  }
}

// Every word of the corpus as the encoders cut it ("▁" in front), and every
// line as one text, with and without byte fallback.
TEST(DecoderDifferential, WholeCorpus) {
  PrefixTrie trie;
  for (const auto& e : test_data::vocab()) ASSERT_TRUE(trie.insert(e.token, e.log_p, e.id).ok());
  const std::vector<std::string> lines = test_data::corpus_lines();
  ASSERT_GT(lines.size(), 1000u);
  size_t words = 0;
  for (const std::string& line : lines) {
    std::string whole;
    for (size_t i = 0; i <= line.size();) {
      size_t j = line.find(' ', i);
      if (j == std::string::npos) j = line.size();
      const std::string word = "\xE2\x96\x81" + line.substr(i, j - i);
      i = j + 1;
      whole += word;
      ++words;
      for (bool fb : {true, false}) {
        ASSERT_EQ(decoder_difference(trie, word, fb), "") << "word '" << word << "'";
      }
    }
    ASSERT_EQ(decoder_difference(trie, whole, true), "") << "line '" << whole << "'";
  }
  EXPECT_GT(words, 30000u);
}

}  // namespace
}  // namespace velmora

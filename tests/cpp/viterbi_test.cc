// The decoder against a literal lattice decoder kept here (edges owning
// copies of their pieces, per-end lists, copies into the cells, backtrack
// and reverse), on random vocabularies and texts with many ties, byte
// fallback with and without byte tokens, extreme scores and non-ASCII text;
// the single-byte path against the code-point path; and the cases whose
// exact outcome matters.
#include "viterbi/viterbi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "test_data.h"
#include "utf8.h"
#include "memo/segmentation_cache.h"
#include "viterbi/lattice.h"
#include "memo/span_list.h"

namespace velmora {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// --- Literal decoder ---------------------------------------------------------

struct Piece {
  std::string token;
  std::optional<uint32_t> token_id;
};

struct Edge {
  std::vector<Piece> pieces;
  uint64_t start;
  double log_p;
  uint64_t char_length;
};

struct Cell {
  std::optional<Edge> edge;
  double score = -kInf;
};

// Unsigned key in IEEE total order, written independently of the decoder's.
uint64_t total_order(double d) {
  uint64_t bits = std::bit_cast<uint64_t>(d);
  return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

Result<std::vector<ViterbiSpan>> literal_decode(const PrefixTrie& trie,
                                                const std::vector<uint32_t>& cps,
                                                bool byte_fallback, std::optional<uint64_t> k) {
  const size_t n = cps.size();
  if (n == 0) return std::vector<ViterbiSpan>{};
  std::vector<std::vector<Edge>> lists(n + 1);
  for (size_t p = 0; p < n; ++p) {
    std::vector<TrieMatch> matches = trie.common_prefix_search_cps(cps.data(), n, p);
    for (const TrieMatch& m : matches) {
      lists[p + m.char_length].push_back(
          Edge{{Piece{m.token, m.token_id}}, p, m.log_p, m.char_length});
    }
    if (matches.empty() && byte_fallback) {
      std::string bytes;
      utf8::append(bytes, cps[p]);
      Edge e{{}, p, 0.0, 1};
      std::vector<double> values;
      for (unsigned char b : bytes) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        std::optional<PrefixTrie::Found> f = trie.lookup(name);
        e.pieces.push_back(Piece{name, f ? f->token_id : std::nullopt});
        values.push_back(f ? f->log_p : -10.0);
      }
      e.log_p = values[0];
      for (size_t i = 1; i < values.size(); ++i) e.log_p += values[i];
      lists[p + 1].push_back(e);
    }
  }
  if (k) {
    for (size_t m = 1; m <= n; ++m) {
      if (lists[m].size() <= *k) continue;
      std::stable_sort(lists[m].begin(), lists[m].end(), [](const Edge& a, const Edge& b) {
        return total_order(a.log_p) > total_order(b.log_p);
      });
      lists[m].resize(*k);
    }
  }
  std::vector<Cell> cells(n + 1);
  cells[0].score = 0.0;
  for (size_t m = 1; m <= n; ++m) {
    for (const Edge& e : lists[m]) {
      if (cells[e.start].score == -kInf) continue;
      double candidate = cells[e.start].score + e.log_p;
      if (candidate > cells[m].score) {
        cells[m].score = candidate;
        cells[m].edge = e;
      }
    }
  }
  if (!cells[n].edge) {
    return Fail("lattice disconnected at character index " + std::to_string(n) +
                "; enable byte fallback or provide complete vocabulary coverage");
  }
  std::vector<ViterbiSpan> out;
  for (size_t m = n; m != 0;) {
    if (!cells[m].edge) {
      return Fail("lattice backpointer missing at character index " + std::to_string(m));
    }
    const Edge& e = *cells[m].edge;
    for (auto it = e.pieces.rbegin(); it != e.pieces.rend(); ++it) {
      out.push_back(ViterbiSpan{it->token, it->token_id, e.start, m});
    }
    m = e.start;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// --- Helpers -------------------------------------------------------------------

std::string describe(const Result<std::vector<ViterbiSpan>>& r) {
  if (!r.ok()) return "error: " + r.message();
  std::string s;
  for (const ViterbiSpan& sp : r.value()) {
    s += "[" + sp.token + " " + (sp.token_id ? std::to_string(*sp.token_id) : "-") + " " +
         std::to_string(sp.start) + ":" + std::to_string(sp.end) + "]";
  }
  return s;
}

// Sum of the path as the decoder scores it (pieces of one edge summed first).
double path_score(const PrefixTrie& trie, const std::vector<ViterbiSpan>& spans) {
  double score = 0.0;
  for (size_t i = 0; i < spans.size();) {
    double edge = 0.0;
    bool first = true;
    size_t j = i;
    for (; j < spans.size() && spans[j].start == spans[i].start && spans[j].end == spans[i].end;
         ++j) {
      std::optional<PrefixTrie::Found> f = trie.lookup(spans[j].token);
      double v = f ? f->log_p : -10.0;
      edge = first ? v : edge + v;
      first = false;
    }
    score += edge;
    i = j;
  }
  return score;
}

struct Vocab {
  std::vector<std::tuple<std::string, double, std::optional<uint32_t>>> entries;
  std::optional<uint64_t> bound = std::nullopt;

  std::unique_ptr<PrefixTrie> build() const {
    auto t = std::make_unique<PrefixTrie>(bound);
    for (const auto& [tok, lp, id] : entries) EXPECT_TRUE(t->insert(tok, lp, id).ok());
    return t;
  }
};

// --- Random differential -------------------------------------------------------

const std::vector<std::string> kAlphabet = {"a", "b", "c", "d", "\xC3\xA9" /* é */,
                                            "\xE6\x97\xA5" /* 日 */,
                                            "\xF0\x9F\x98\x80" /* U+1F600 */};
const std::vector<std::string> kAsciiAlphabet = {"a", "b", "c", "d"};

double random_log_p(std::mt19937& rng) {
  // Mostly a few values, so that many paths tie; sometimes extremes.
  static const double kCommon[] = {-1.0, -2.0, -0.5, -1.5, -3.0, -2.5, -10.0, -5.0};
  static const double kExtreme[] = {0.0,           -0.0,    DBL_MAX,  -DBL_MAX,
                                    -DBL_MIN,      1e-300,  -1e308,   1e308,
                                    -4.9e-324,     -1e-12,  -1e15,    -1e300};
  std::uniform_int_distribution<int> pick(0, 99);
  int r = pick(rng);
  if (r < 80) return kCommon[rng() % std::size(kCommon)];
  if (r < 90) return -static_cast<double>(rng() % 1000) / 64.0;
  return kExtreme[rng() % std::size(kExtreme)];
}

std::string random_text(std::mt19937& rng, const std::vector<std::string>& alphabet, size_t len) {
  std::string s;
  for (size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
  return s;
}

Vocab random_vocab(std::mt19937& rng, const std::vector<std::string>& alphabet) {
  Vocab v;
  size_t count = rng() % 14;
  for (size_t i = 0; i < count; ++i) {
    std::string tok = random_text(rng, alphabet, 1 + rng() % 4);
    std::optional<uint32_t> id;
    if (rng() % 4 != 0) id = static_cast<uint32_t>(rng() % 100);
    v.entries.emplace_back(tok, random_log_p(rng), id);
  }
  // Byte tokens, for some of the bytes that texts contain.
  if (rng() % 2 == 0) {
    for (const std::string& ch : alphabet) {
      for (unsigned char b : ch) {
        if (rng() % 3 != 0) continue;
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        std::optional<uint32_t> id;
        if (rng() % 3 != 0) id = 200 + b;
        v.entries.emplace_back(name, random_log_p(rng), id);
      }
    }
  }
  if (rng() % 4 == 0) v.bound = rng() % 5;
  return v;
}

std::optional<uint64_t> random_limit(std::mt19937& rng) {
  switch (rng() % 6) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    case 3: return 50;
    default: return std::nullopt;
  }
}

TEST(ViterbiDifferential, MatchesLiteralLatticeOnRandomCases) {
  std::mt19937 rng(20240611);
  for (int iter = 0; iter < 6000; ++iter) {
    const auto& alphabet = iter % 3 == 0 ? kAsciiAlphabet : kAlphabet;
    Vocab vocab = random_vocab(rng, alphabet);
    auto trie = vocab.build();
    const bool byte_fallback = rng() % 3 != 0;
    std::string text = random_text(rng, alphabet, rng() % 13);
    std::vector<uint32_t> cps = utf8::to_code_points(text);
    for (std::optional<uint64_t> k : {std::optional<uint64_t>(), random_limit(rng)}) {
      auto expected = literal_decode(*trie, cps, byte_fallback, k);
      auto got = viterbi_decode(*trie, text, byte_fallback, k);
      ASSERT_EQ(describe(got), describe(expected))
          << "iteration " << iter << " text '" << text << "' fallback " << byte_fallback
          << " k " << (k ? std::to_string(*k) : "none");
      auto got_cps = viterbi_decode_cps(*trie, cps.data(), cps.size(), byte_fallback, k);
      ASSERT_EQ(describe(got_cps), describe(expected)) << "iteration " << iter;
      if (utf8::is_ascii(text)) {
        auto got_ascii = viterbi_decode_ascii(*trie, text, byte_fallback, k);
        ASSERT_EQ(describe(got_ascii), describe(expected)) << "iteration " << iter;
      }
      if (!k) {
        // The memo's form: the path steps packed into one shared block,
        // first as decoded (a miss), then as stored (a hit).
        for (int pass = 0; pass < 2; ++pass) {
          Result<SpanList> list = segment_word(*trie, text, byte_fallback);
          Result<std::vector<ViterbiSpan>> spans =
              list.ok() ? Result<std::vector<ViterbiSpan>>(list->to_vector())
                        : Result<std::vector<ViterbiSpan>>(list.failure());
          ASSERT_EQ(describe(spans), describe(expected)) << "iteration " << iter << " pass " << pass;
          if (list.ok()) {
            bool all = true;
            for (const ViterbiSpan& sp : *spans) all = all && sp.token_id.has_value();
            ASSERT_EQ(list->all_ids(), all);
            for (size_t i = 0; all && i < spans->size(); ++i) {
              ASSERT_EQ(list->ids()[i], *(*spans)[i].token_id);
            }
          }
        }
      }
    }
  }
}

// A tie that only the order of candidates decides, at every position: all
// paths through "a"/"b"/"ab"/"ba"/"aba" score the same.
TEST(ViterbiDifferential, AllPathsTied) {
  Vocab v{{{"a", -1.0, 1}, {"b", -1.0, 2}, {"ab", -2.0, 3}, {"ba", -2.0, 4}, {"aba", -3.0, 5}},
          std::nullopt};
  auto trie = v.build();
  for (std::string text : {"ab", "aba", "abab", "babab", "ababababab"}) {
    auto cps = utf8::to_code_points(text);
    for (std::optional<uint64_t> k : {std::optional<uint64_t>(), std::optional<uint64_t>(1),
                                      std::optional<uint64_t>(2)}) {
      EXPECT_EQ(describe(viterbi_decode_ascii(*trie, text, false, k)),
                describe(literal_decode(*trie, cps, false, k)))
          << text;
    }
  }
}

// The real vocabulary on real words, both forms, with and without limits.
TEST(ViterbiDifferential, MatchesLiteralOnCorpusWords) {
  PrefixTrie trie;
  for (const auto& e : test_data::vocab()) ASSERT_TRUE(trie.insert(e.token, e.log_p, e.id).ok());
  std::vector<std::string> lines = test_data::corpus_lines();
  ASSERT_FALSE(lines.empty());
  size_t words = 0;
  for (size_t li = 0; li < lines.size() && words < 3000; li += 3) {
    // Words as the encoder sees them: split at spaces, "▁" in front.
    std::string_view line = lines[li];
    for (size_t i = 0; i < line.size();) {
      size_t j = line.find(' ', i);
      if (j == std::string_view::npos) j = line.size();
      std::string word = "\xE2\x96\x81" + std::string(line.substr(i, j - i));
      i = j + 1;
      ++words;
      auto cps = utf8::to_code_points(word);
      for (std::optional<uint64_t> k : {std::optional<uint64_t>(), std::optional<uint64_t>(1),
                                        std::optional<uint64_t>(2)}) {
        for (bool fb : {true, false}) {
          ASSERT_EQ(describe(viterbi_decode(trie, word, fb, k)),
                    describe(literal_decode(trie, cps, fb, k)))
              << word;
        }
      }
    }
  }
}

// --- Single-byte path against code-point path ---------------------------------

TEST(ViterbiForms, AsciiPathEqualsCodePointPath) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 2000; ++iter) {
    Vocab vocab = random_vocab(rng, kAsciiAlphabet);
    auto trie = vocab.build();
    std::string text = random_text(rng, kAsciiAlphabet, rng() % 20);
    auto cps = utf8::to_code_points(text);
    for (bool fb : {true, false}) {
      std::optional<uint64_t> k = random_limit(rng);
      ASSERT_EQ(describe(viterbi_decode_ascii(*trie, text, fb, k)),
                describe(viterbi_decode_cps(*trie, cps.data(), cps.size(), fb, k)))
          << text;
    }
  }
}

// --- Cases ---------------------------------------------------------------------

struct Case {
  const char* name;
  Vocab vocab;
  std::string text;
  bool byte_fallback;
  std::optional<uint64_t> k;
  std::string expected;  // describe() of the result
  double score;          // path score when the decode succeeds
};

class ViterbiCases : public ::testing::TestWithParam<Case> {};

TEST_P(ViterbiCases, BothForms) {
  const Case& c = GetParam();
  auto trie = c.vocab.build();
  auto cps = utf8::to_code_points(c.text);
  auto got_cps = viterbi_decode_cps(*trie, cps.data(), cps.size(), c.byte_fallback, c.k);
  EXPECT_EQ(describe(got_cps), c.expected);
  if (utf8::is_ascii(c.text)) {
    EXPECT_EQ(describe(viterbi_decode_ascii(*trie, c.text, c.byte_fallback, c.k)), c.expected);
  }
  if (got_cps.ok()) {
    EXPECT_EQ(path_score(*trie, *got_cps), c.score);
  }
}

const std::string kDisconnected2 =
    "error: lattice disconnected at character index 2; enable byte fallback or provide "
    "complete vocabulary coverage";

INSTANTIATE_TEST_SUITE_P(
    Table, ViterbiCases,
    ::testing::Values(
        Case{"empty_text_empty_trie", {}, "", false, std::nullopt, "", 0.0},
        Case{"longer_edge_better",
             {{{"a", -1.0, {}}, {"b", -1.0, {}}, {"ab", -1.5, {}}}},
             "ab", false, std::nullopt, "[ab - 0:2]", -1.5},
        Case{"tie_keeps_first_edge_of_list",
             {{{"a", -1.0, {}}, {"b", -1.0, {}}, {"ab", -2.0, {}}}},
             "ab", false, std::nullopt, "[ab - 0:2]", -2.0},
        Case{"two_byte_pieces_unknown", {}, "\xC3\xA9", true, std::nullopt,
             "[<0xC3> - 0:1][<0xA9> - 0:1]", -20.0},
        Case{"byte_piece_from_vocabulary",
             {{{"<0xC3>", -3.0, 5}}},
             "\xC3\xA9", true, std::nullopt, "[<0xC3> 5 0:1][<0xA9> - 0:1]", -13.0},
        Case{"disconnected_reports_length", {{{"a", -1.0, {}}}}, "ax", false, std::nullopt,
             kDisconnected2, 0.0},
        Case{"fallback_after_match",
             {{{"ab", -1.0, {}}}},
             "abc", true, std::nullopt, "[ab - 0:2][<0x63> - 2:3]", -11.0},
        Case{"no_fallback_where_a_token_starts",
             {{{"a", -30.0, {}}}},
             "a", true, std::nullopt, "[a - 0:1]", -30.0},
        Case{"limit_one_keeps_best_edge_into_each_position",
             {{{"a", -1.0, 1}, {"b", -1.0, 2}, {"ab", -3.0, 3}}},
             "ab", false, 1, "[a 1 0:1][b 2 1:2]", -2.0},
        // List 2 keeps "b", whose start nobody reaches, and drops "ab": the
        // text fails even with byte fallback, since tokens start everywhere.
        Case{"limit_can_disconnect",
             {{{"ab", -5.0, {}}, {"b", -0.1, {}}}},
             "ab", true, 1, kDisconnected2, 0.0},
        Case{"limit_one_prunes_each_end_list",
             {{{"a", -1.0, {}}, {"ab", -5.0, {}}, {"b", -1.0, {}}, {"abc", -1.0, {}},
               {"bcd", -9.0, {}}, {"d", -1.0, {}}}},
             "abcd", false, 1, "[abc - 0:3][d - 3:4]", -2.0},
        Case{"code_point_offsets",
             {{{"\xE6\x97\xA5\xE6\x9C\xAC", -1.0, 9}}},
             "\xE6\x97\xA5\xE6\x9C\xAC", false, std::nullopt,
             "[\xE6\x97\xA5\xE6\x9C\xAC 9 0:2]", -1.0},
        Case{"four_byte_fallback", {}, "\xF0\x9F\x98\x80", true, std::nullopt,
             "[<0xF0> - 0:1][<0x9F> - 0:1][<0x98> - 0:1][<0x80> - 0:1]", -40.0},
        Case{"max_subword_len_hides_longer_tokens",
             {{{"a", -5.0, {}}, {"ab", -1.0, {}}, {"b", -5.0, {}}}, 1},
             "ab", false, std::nullopt, "[a - 0:1][b - 1:2]", -10.0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Sums that overflow: a cell whose every candidate is -inf stays unreached.
TEST(ViterbiExtremes, OverflowToMinusInfinityDisconnects) {
  PrefixTrie trie;
  ASSERT_TRUE(trie.insert("a", -DBL_MAX, 1).ok());
  auto r = viterbi_decode_ascii(trie, "aa", false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), kDisconnected2.substr(7));
  auto one = viterbi_decode_ascii(trie, "a", false);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(describe(one), "[a 1 0:1]");
}

// Pruning orders by the total order, which separates -0.0 from +0.0: the
// later edge with +0.0 outranks the earlier one with -0.0 in list 2.
TEST(ViterbiExtremes, PruningUsesTotalOrderOfZeros) {
  PrefixTrie trie;
  ASSERT_TRUE(trie.insert("ab", -0.0, 1).ok());
  ASSERT_TRUE(trie.insert("a", 0.0, 2).ok());
  ASSERT_TRUE(trie.insert("b", 0.0, 3).ok());
  EXPECT_EQ(describe(viterbi_decode_ascii(trie, "ab", false, 1)), "[a 2 0:1][b 3 1:2]");
  EXPECT_EQ(describe(viterbi_decode_ascii(trie, "ab", false)), "[ab 1 0:2]");
}

// A byte-fallback edge of one piece scores exactly that piece, sign of zero
// included: "<0x62>" at -0.0 ties with "ab" at -0.0 in list 2, so the
// earlier "ab" survives the limit (a +0.0 sum would outrank it).
TEST(ViterbiExtremes, SinglePieceSumKeepsSignOfZero) {
  PrefixTrie trie;
  ASSERT_TRUE(trie.insert("ab", -0.0, 1).ok());
  ASSERT_TRUE(trie.insert("a", 0.0, 2).ok());
  ASSERT_TRUE(trie.insert("<0x62>", -0.0, 3).ok());
  EXPECT_TRUE(std::signbit(byte_fallback_log_p(trie, 'b')));
  EXPECT_EQ(describe(viterbi_decode_ascii(trie, "ab", true, 1)), "[ab 1 0:2]");
}

TEST(ViterbiLattice, EdgeListsByEndInInsertionOrder) {
  PrefixTrie trie;
  for (const char* t : {"a", "ab", "abc", "b", "bc", "c"}) ASSERT_TRUE(trie.insert(t, -1.0, {}).ok());
  Lattice lattice;
  build_lattice(trie, AsciiText{"abcx"}, true, lattice);
  EXPECT_EQ(lattice.num_edges(), 7u);  // six matches and one fallback at 'x'
  ASSERT_EQ(lattice.list_size(3), 3u);
  EXPECT_EQ(lattice.list_begin(3)[0].start, 0u);  // "abc"
  EXPECT_EQ(lattice.list_begin(3)[1].start, 1u);  // "bc"
  EXPECT_EQ(lattice.list_begin(3)[2].start, 2u);  // "c"
  ASSERT_EQ(lattice.list_size(4), 1u);
  EXPECT_EQ(lattice.list_begin(4)[0].entry, kByteFallbackEdge);
  EXPECT_EQ(lattice.list_begin(4)[0].log_p, -10.0);
}

}  // namespace
}  // namespace velmora

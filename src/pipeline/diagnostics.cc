#include "pipeline/diagnostics.h"

#include <chrono>

#include "normalizer/normalizer.h"
#include "pipeline/pre_tokenizer.h"
#include "utf8.h"
#include "viterbi/lattice.h"
#include "viterbi/viterbi.h"

namespace velmora {

int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double seconds_between(int64_t start_ns, int64_t end_ns) {
  int64_t d = end_ns - start_ns;
  return static_cast<double>(d / 1000000000) + static_cast<double>(d % 1000000000) / 1e9;
}

Result<RoadTimes> measure_road(const std::vector<std::string_view>& texts, const PrefixTrie& trie,
                               bool byte_fallback) {
  RoadTimes t;
  const NormalizerOptions options;  // U+2581 and the default switches
  std::string normalized;
  std::vector<WordSpan> words;
  for (std::string_view text : texts) {
    int64_t t0 = monotonic_ns();
    Status st = normalize(text, options, normalized);
    t.norm += seconds_between(t0, monotonic_ns());
    RETURN_IF_FAILED(st);

    t0 = monotonic_ns();
    raw_matches(normalized, PreTokenizer::full(), words);
    t.pre += seconds_between(t0, monotonic_ns());
    t.chunks += words.size();

    for (const WordSpan& w : words) {
      std::string_view word(normalized.data() + w.start, w.end - w.start);
      t0 = monotonic_ns();
      Result<std::vector<ViterbiSpan>> spans = viterbi_decode(trie, word, byte_fallback);
      t.viterbi += seconds_between(t0, monotonic_ns());
      if (!spans.ok()) return std::move(spans).failure();

      t.tokens += spans->size();
      t.states += utf8::count(word) + 1;

      t0 = monotonic_ns();
      {
        std::vector<std::string> tokens;
        tokens.reserve(spans->size());
        for (const ViterbiSpan& s : *spans) tokens.push_back(s.token);
        std::vector<ViterbiSpan>().swap(*spans);
      }
      t.alloc += seconds_between(t0, monotonic_ns());
    }
  }
  return t;
}

LatticeTimes measure_lattice(std::string_view text, const PrefixTrie& trie, bool byte_fallback) {
  LatticeTimes t;
  std::vector<uint32_t> cps = utf8::to_code_points(text);
  const size_t n = cps.size();
  Lattice lattice;
  lattice.reset(n);
  std::vector<std::pair<uint32_t, uint64_t>> matches;  // (entry, length)
  for (size_t p = 0; p < n; ++p) {
    matches.clear();
    int64_t t0 = monotonic_ns();
    trie.for_each_prefix_cps(cps.data(), n, p,
                             [&](uint32_t e, uint64_t len) { matches.emplace_back(e, len); });
    t.search += seconds_between(t0, monotonic_ns());
    for (auto [entry, length] : matches) {
      lattice.add_match(p, entry, static_cast<size_t>(length), trie.log_p(entry));
    }
    if (matches.empty() && byte_fallback) lattice.add_byte_fallback(trie, p, cps[p]);
  }
  lattice.index_by_end();
  t.edges = lattice.num_edges();
  t.positions = n + 1;
  std::vector<ViterbiCell> cells(n + 1);
  int64_t t0 = monotonic_ns();
  lattice.recurse(cells.data());
  t.recursion = seconds_between(t0, monotonic_ns());
  return t;
}

}  // namespace velmora

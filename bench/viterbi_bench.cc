// Decoding every word of the corpus with the 32k vocabulary: plain decodes
// (no memo; spans, and the path alone), the memo from cold, the memo in steady state and pure hits;
// the limited (pruned) decode; forward-backward on corpus lines.
//
// Words are what the encoders hand to the memo: each line split at spaces,
// with "▁" in front of every piece. Rates are per byte of those words.
#include <benchmark/benchmark.h>

#include "keyed_table.h"
#include "bench_data.h"
#include "linear_inputs.h"
#include "memo/segmentation_cache.h"
#include "pipeline/encode.h"
#include "viterbi/forward_backward.h"
#include "viterbi/viterbi.h"

namespace velmora {
namespace {

const std::string kSpace = "\xE2\x96\x81";

struct Fixture {
  PrefixTrie trie;
  std::vector<std::string> words;
  size_t word_bytes = 0;
  std::vector<std::string> hit_words;  // words among the first 90,000 distinct
  size_t hit_bytes = 0;
  std::vector<std::string> lines;  // covered lines, spaces as "▁"
  size_t line_bytes = 0;

  Fixture() {
    presize_memo(trie);
    for (const auto& e : bench::load_vocab()) (void)trie.insert(e.token, e.log_p, e.id);
    trie.snapshot();
    KeyedSet<std::string, BytesHash, BytesEq> seen;
    std::vector<std::string> raw = bench::read_lines(bench::data_path("dev.txt"));
    for (const std::string& line : raw) {
      for (size_t i = 0; i <= line.size();) {
        size_t j = line.find(' ', i);
        if (j == std::string::npos) j = line.size();
        std::string w = kSpace + line.substr(i, j - i);
        i = j + 1;
        word_bytes += w.size();
        if (seen.size() < 90000) seen.insert(w);
        if (seen.contains(w)) {
          hit_bytes += w.size();
          hit_words.push_back(w);
        }
        words.push_back(std::move(w));
      }
    }
    for (size_t li = 0; li < raw.size() && lines.size() < 4000; li += 7) {
      std::string text = kSpace;
      for (char c : raw[li]) {
        if (c == ' ') {
          text += kSpace;
        } else {
          text += c;
        }
      }
      if (!forward_backward_expectations(trie, text, 1.0).ok()) continue;
      line_bytes += text.size();
      lines.push_back(std::move(text));
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void report(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["ns_per_byte"] = benchmark::Counter(
      static_cast<double>(bytes),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DecodeWordsNoMemo(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    size_t pieces = 0;
    for (const std::string& w : f.words) pieces += viterbi_decode(f.trie, w, true).value().size();
    benchmark::DoNotOptimize(pieces);
  }
  report(state, f.word_bytes);
}
BENCHMARK(BM_DecodeWordsNoMemo)->Unit(benchmark::kMillisecond);

// The path alone, as the memo's misses and the encoders decode: no spans.
void BM_DecodeWordsPath(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<PathStep> steps;
  for (auto _ : state) {
    size_t n = 0;
    for (const std::string& w : f.words) {
      (void)viterbi_decode_path(f.trie, w, true, steps);
      n += steps.size();
    }
    benchmark::DoNotOptimize(n);
  }
  report(state, f.word_bytes);
}
BENCHMARK(BM_DecodeWordsPath)->Unit(benchmark::kMillisecond);

// Linear time of the decoder on each input of linear_inputs.h, decoded
// whole as one text with byte fallback.
void BM_DecodeLinear(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<PathStep> steps;
  bench::linear_case(state, [&](const std::string& t) {
    benchmark::DoNotOptimize(viterbi_decode_path(f.trie, t, true, steps).ok());
  });
}
BENCHMARK(BM_DecodeLinear)->DenseRange(0, bench::kLinearKinds - 1)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DecodeWordsLimited(benchmark::State& state) {
  Fixture& f = fixture();
  const uint64_t k = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    size_t pieces = 0;
    for (const std::string& w : f.words) {
      pieces += viterbi_decode(f.trie, w, true, k).value().size();
    }
    benchmark::DoNotOptimize(pieces);
  }
  report(state, f.word_bytes);
}
BENCHMARK(BM_DecodeWordsLimited)->Arg(2)->Arg(64)->Unit(benchmark::kMillisecond);

// Every pass starts from an empty memo: misses decode and store, repeats hit.
void BM_SegmentWordsMemoCold(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    memo_of(f.trie).clear();
    state.ResumeTiming();
    size_t pieces = 0;
    for (const std::string& w : f.words) pieces += segment_word(f.trie, w, true).value().size();
    benchmark::DoNotOptimize(pieces);
  }
  report(state, f.word_bytes);
}
BENCHMARK(BM_SegmentWordsMemoCold)->Unit(benchmark::kMillisecond);

// Passes follow each other without clearing (the corpus has more distinct
// words than the memo keeps, so some still miss).
void BM_SegmentWordsMemoWarm(benchmark::State& state) {
  Fixture& f = fixture();
  for (const std::string& w : f.words) (void)segment_word(f.trie, w, true);
  for (auto _ : state) {
    size_t pieces = 0;
    for (const std::string& w : f.words) pieces += segment_word(f.trie, w, true).value().size();
    benchmark::DoNotOptimize(pieces);
  }
  report(state, f.word_bytes);
}
BENCHMARK(BM_SegmentWordsMemoWarm)->Unit(benchmark::kMillisecond);

// Only words that the memo holds: every call is a hit.
void BM_SegmentWordsMemoHits(benchmark::State& state) {
  Fixture& f = fixture();
  memo_of(f.trie).clear();
  for (const std::string& w : f.hit_words) (void)segment_word(f.trie, w, true);
  for (auto _ : state) {
    size_t pieces = 0;
    for (const std::string& w : f.hit_words) {
      pieces += segment_word(f.trie, w, true).value().size();
    }
    benchmark::DoNotOptimize(pieces);
  }
  report(state, f.hit_bytes);
}
BENCHMARK(BM_SegmentWordsMemoHits)->Unit(benchmark::kMillisecond);

// The road's form, every word a hit: the words of a run looked up together
// (segment_words), their ids appended as the encoders do.
void BM_SegmentWordRunHits(benchmark::State& state) {
  Fixture& f = fixture();
  memo_of(f.trie).clear();
  for (const std::string& w : f.hit_words) (void)segment_word(f.trie, w, true);
  std::vector<uint32_t> ids;
  for (auto _ : state) {
    ids.clear();
    Status st = segment_words(
        f.trie, f.hit_words.size(), [&](size_t i) { return std::string_view(f.hit_words[i]); },
        true, [&](const auto& spans) { return append_ids(spans, ids); });
    benchmark::DoNotOptimize(st.ok());
  }
  report(state, f.hit_bytes);
}
BENCHMARK(BM_SegmentWordRunHits)->Unit(benchmark::kMillisecond);

void BM_ForwardBackwardLines(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    double sum = 0.0;
    for (const std::string& l : f.lines) {
      sum += forward_backward_expectations(f.trie, l, 1.0).value().log_likelihood;
    }
    benchmark::DoNotOptimize(sum);
  }
  report(state, f.line_bytes);
}
BENCHMARK(BM_ForwardBackwardLines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();

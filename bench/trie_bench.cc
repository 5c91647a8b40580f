// Common-prefix search at every code-point position of the corpus with the
// 32k vocabulary, as the decoder runs it.
#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "trie/prefix_trie.h"

namespace velmora {
namespace {

struct Fixture {
  PrefixTrie trie;
  std::vector<std::vector<uint32_t>> lines;
  std::vector<std::string> ascii_lines;
  size_t positions = 0, ascii_positions = 0;
  Fixture() {
    for (const auto& e : bench::load_vocab()) (void)trie.insert(e.token, e.log_p, e.id);
    for (auto& l : bench::read_lines(bench::data_path("dev.txt"))) {
      if (utf8::is_ascii(l)) {
        ascii_positions += l.size();
        ascii_lines.push_back(l);
      }
      lines.push_back(utf8::to_code_points(l));
      positions += lines.back().size();
    }
    trie.snapshot();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PrefixSearchCodePoints(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const auto& cps : f.lines) {
      for (size_t p = 0; p < cps.size(); ++p) {
        f.trie.for_each_prefix_cps(cps.data(), cps.size(), p,
                                   [&](uint32_t e, uint64_t len) { sum += e + len; });
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_position"] = benchmark::Counter(
      static_cast<double>(f.positions), benchmark::Counter::kIsIterationInvariantRate |
                                            benchmark::Counter::kInvert);
  state.counters["trie_bytes_per_entry"] =
      static_cast<double>(f.trie.memory_bytes()) / static_cast<double>(f.trie.size());
  // Loaded as the tokenizer loads a vocabulary: every array reserved first.
  auto vocab = bench::load_vocab();
  size_t text_bytes = 0;
  for (const auto& e : vocab) text_bytes += e.token.size();
  PrefixTrie reserved;
  reserved.reserve(vocab.size(), text_bytes);
  for (const auto& e : vocab) (void)reserved.insert(e.token, e.log_p, e.id);
  reserved.snapshot();
  state.counters["reserved_bytes_per_entry"] =
      static_cast<double>(reserved.memory_bytes()) / static_cast<double>(reserved.size());
}
BENCHMARK(BM_PrefixSearchCodePoints)->Unit(benchmark::kMillisecond);

void BM_PrefixSearchAscii(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const auto& l : f.ascii_lines) {
      for (size_t p = 0; p < l.size(); ++p) {
        f.trie.for_each_prefix_ascii(l.data(), l.size(), p,
                                     [&](uint32_t e, uint64_t len) { sum += e + len; });
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_position"] = benchmark::Counter(
      static_cast<double>(f.ascii_positions), benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
}
BENCHMARK(BM_PrefixSearchAscii)->Unit(benchmark::kMillisecond);

// Copying form (the Python method's), for comparison.
void BM_PrefixSearchCopying(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    size_t n = 0;
    for (const auto& cps : f.lines) {
      for (size_t p = 0; p < cps.size(); ++p) {
        n += f.trie.common_prefix_search_cps(cps.data(), cps.size(), p).size();
      }
    }
    benchmark::DoNotOptimize(n);
  }
  state.counters["ns_per_position"] = benchmark::Counter(
      static_cast<double>(f.positions), benchmark::Counter::kIsIterationInvariantRate |
                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_PrefixSearchCopying)->Unit(benchmark::kMillisecond);

void BM_SnapshotBuild(benchmark::State& state) {
  auto vocab = bench::load_vocab();
  for (auto _ : state) {
    PrefixTrie trie;
    for (const auto& e : vocab) (void)trie.insert(e.token, e.log_p, e.id);
    trie.snapshot();
    benchmark::DoNotOptimize(trie.size());
  }
}
BENCHMARK(BM_SnapshotBuild)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();

// The fused encode road over the corpus lines, single thread, memo cold
// (fresh trie each iteration) and warm; and the parallel map over all lines.
#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "linear_inputs.h"
#include "pipeline/encode.h"
#include "pipeline/id_rows.h"
#include "pipeline/worker_pool.h"

namespace velmora {
namespace {

struct Corpus {
  std::vector<bench::BenchEntry> vocab = bench::load_vocab();
  std::vector<std::string> lines = bench::read_lines(bench::data_path("dev.txt"));
  size_t bytes = 0;
  Corpus() {
    for (const auto& l : lines) bytes += l.size();
  }
  std::unique_ptr<PrefixTrie> trie() const {
    auto t = std::make_unique<PrefixTrie>();
    presize_memo(*t);
    for (const auto& e : vocab) (void)t->insert(e.token, e.log_p, e.id);
    t->snapshot();
    return t;
  }
};

const Corpus& corpus() {
  static Corpus c;
  return c;
}

void run_lines(benchmark::State& state, bool warm) {
  const Corpus& c = corpus();
  NormalizerOptions options;
  auto trie = c.trie();
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      trie = c.trie();
      state.ResumeTiming();
    }
    size_t n = 0;
    for (const auto& l : c.lines) {
      auto r = encode_text_to_ids(l, *trie, true, options);
      n += r.ok() ? r->size() : 0;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}

void BM_EncodeLinesColdMemo(benchmark::State& state) { run_lines(state, false); }
void BM_EncodeLinesWarmMemo(benchmark::State& state) { run_lines(state, true); }
BENCHMARK(BM_EncodeLinesColdMemo)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_EncodeLinesWarmMemo)->Unit(benchmark::kMillisecond)->Iterations(3);

// The first half of the lines, whose words the memo holds all at once,
// after one untimed pass: every word a hit, the road without the decoder.
void BM_EncodeHalfAllHits(benchmark::State& state) {
  const Corpus& c = corpus();
  const size_t half = c.lines.size() / 2;
  size_t bytes = 0;
  for (size_t i = 0; i < half; ++i) bytes += c.lines[i].size();
  NormalizerOptions options;
  auto trie = c.trie();
  for (size_t i = 0; i < half; ++i) (void)encode_text_to_ids(c.lines[i], *trie, true, options);
  for (auto _ : state) {
    size_t n = 0;
    for (size_t i = 0; i < half; ++i) {
      auto r = encode_text_to_ids(c.lines[i], *trie, true, options);
      n += r.ok() ? r->size() : 0;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["memo"] = static_cast<double>(memo_of(*trie).size());
}
BENCHMARK(BM_EncodeHalfAllHits)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EncodeParallel(benchmark::State& state) {
  const Corpus& c = corpus();
  NormalizerOptions options;
  auto trie = c.trie();
  for (auto _ : state) {
    // As the ids batch functions run it: each text's ids appended to its
    // run's buffer, the results freed inside the timing.
    auto r = parallel_try_map_ids(c.lines.size(), [&](size_t i, std::vector<uint32_t>& out) -> Status {
      ASSIGN_OR_RETURN(auto ids, encode_text_to_ids(c.lines[i], *trie, true, options));
      out.insert(out.end(), ids.begin(), ids.end());
      return Ok{};
    });
    benchmark::DoNotOptimize(r.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.counters["workers"] = static_cast<double>(WorkerPool::instance().size());
}
BENCHMARK(BM_EncodeParallel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Linear time of the whole road on each input of linear_inputs.h.
void BM_EncodeLinear(benchmark::State& state) {
  auto trie = corpus().trie();
  bench::linear_case(state, [&](const std::string& t) {
    auto r = encode_text_to_ids(t, *trie, true, NormalizerOptions{});
    benchmark::DoNotOptimize(r.ok());
  });
}
BENCHMARK(BM_EncodeLinear)->DenseRange(0, bench::kLinearKinds - 1)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();

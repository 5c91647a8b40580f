// Normalization (default options) and pre-tokenization (full pattern with
// the grapheme adjustment), single thread, one corpus line per call and the
// whole corpus as one text; over all lines, the pure-ASCII lines and the
// lines holding CJK, kana or Hangul. Bytes are input bytes. The
// pre-tokenizer's engine path (the compiled patterns and the check as
// written) is measured beside the scanner; and both on a million and two
// million characters of inputs that could make a matcher superlinear.
#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "normalizer/normalizer.h"
#include "pipeline/pre_tokenizer.h"
#include "utf8.h"

namespace velmora {
namespace {

bool has_cjk(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    uint32_t c = utf8::decode(line, i);
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
        (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF)) {
      return true;
    }
  }
  return false;
}

struct Corpus {
  std::vector<std::string> lines[3];       // all, ascii, cjk
  std::vector<std::string> normalized[3];  // the same, normalized
  std::string whole, whole_normalized;
  Corpus() {
    for (std::string& l : bench::read_lines(bench::data_path("dev.txt"))) {
      if (utf8::is_ascii(l)) lines[1].push_back(l);
      if (has_cjk(l)) lines[2].push_back(l);
      whole += l;
      whole += '\n';
      lines[0].push_back(std::move(l));
    }
    for (int k = 0; k < 3; ++k) {
      for (const auto& l : lines[k]) normalized[k].push_back(normalize(l, NormalizerOptions{}).value());
    }
    whole_normalized = normalize(whole, NormalizerOptions{}).value();
  }
};

const Corpus& corpus() {
  static const Corpus c;
  return c;
}

void set_label(benchmark::State& state) {
  static const char* names[] = {"all", "ascii", "cjk"};
  state.SetLabel(names[state.range(0)]);
}

void BM_NormalizeLines(benchmark::State& state) {
  const auto& lines = corpus().lines[state.range(0)];
  size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  NormalizerOptions options;
  std::string out;
  for (auto _ : state) {
    for (const auto& l : lines) {
      (void)normalize(l, options, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  set_label(state);
}
BENCHMARK(BM_NormalizeLines)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void pre_tokenize_lines(benchmark::State& state, const PreTokenizer& pattern) {
  const auto& lines = corpus().normalized[state.range(0)];
  size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  std::vector<WordSpan> spans;
  for (auto _ : state) {
    for (const auto& l : lines) {
      pre_tokenize_spans(l, pattern, spans);
      benchmark::DoNotOptimize(spans.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  set_label(state);
}

void engine_pre_tokenize_lines(benchmark::State& state, const PreTokenizer& pattern) {
  const auto& lines = corpus().normalized[state.range(0)];
  size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  std::vector<WordSpan> spans;
  for (auto _ : state) {
    for (const auto& l : lines) {
      pre_tokenize_spans_by_engine(l, pattern, spans);
      benchmark::DoNotOptimize(spans.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  set_label(state);
}

void BM_PreTokenizeLines(benchmark::State& state) { pre_tokenize_lines(state, PreTokenizer::full()); }
BENCHMARK(BM_PreTokenizeLines)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_PreTokenizeSimpleLines(benchmark::State& state) {
  pre_tokenize_lines(state, PreTokenizer::simple());
}
BENCHMARK(BM_PreTokenizeSimpleLines)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_PreTokenizeEngineLines(benchmark::State& state) {
  engine_pre_tokenize_lines(state, PreTokenizer::full());
}
BENCHMARK(BM_PreTokenizeEngineLines)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_PreTokenizeSimpleEngineLines(benchmark::State& state) {
  engine_pre_tokenize_lines(state, PreTokenizer::simple());
}
BENCHMARK(BM_PreTokenizeSimpleEngineLines)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Inputs of `chars` characters that could make a matcher superlinear: a
// letter with a run of combining marks of mixed classes, one letter, spaces,
// metaspaces, digits, emoji ZWJ chains, a URL prefix that never completes
// (and one repeated), e-mail local parts without '@', unclosed control
// tokens.
const char* const kLinearNames[] = {"marks", "a", "spaces", "metaspaces", "digits", "zwj-chain",
                                    "url-prefix", "url-repeated", "dots", "control"};
std::string linear_input(int kind, size_t chars) {
  static const char* const marks[] = {"\u0301", "\u0323", "\u0302", "\u0308", "\u0327", "\u031b"};
  static const char* const units[] = {nullptr, "a", " ", "\u2581", "7", nullptr,
                                      "a", "http://ab", "a.", "<|a"};
  std::string s;
  size_t n = 0;
  if (kind == 0) {
    s = "o";
    uint32_t x = 12345;
    for (n = 1; n < chars; ++n) {
      x = x * 1103515245 + 12345;
      s += marks[(x >> 16) % 6];
    }
  } else if (kind == 5) {
    for (; n + 2 <= chars; n += 2) s += "\U0001F468\u200D";
  } else if (kind == 6) {
    s = "http://";
    for (n = 7; n < chars; ++n) s += 'a';
  } else {
    std::string unit = units[kind];
    size_t per = utf8::count(unit);
    for (; n + per <= chars; n += per) s += unit;
  }
  return s;
}

void BM_PreTokenizeLinear(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const size_t chars = static_cast<size_t>(state.range(1));
  const PreTokenizer& pattern = state.range(2) == 0 ? PreTokenizer::full() : PreTokenizer::simple();
  const bool engine = state.range(3) != 0;
  const std::string text = linear_input(kind, chars);
  std::vector<WordSpan> spans;
  for (auto _ : state) {
    if (engine) {
      pre_tokenize_spans_by_engine(text, pattern, spans);
    } else {
      pre_tokenize_spans(text, pattern, spans);
    }
    benchmark::DoNotOptimize(spans.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(std::string(kLinearNames[kind]) + (state.range(2) == 0 ? " full" : " simple") +
                 (engine ? " engine" : ""));
}
BENCHMARK(BM_PreTokenizeLinear)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 9, 1), {1000000, 2000000}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_NormalizeWhole(benchmark::State& state) {
  const std::string& text = corpus().whole;
  std::string out;
  for (auto _ : state) {
    (void)normalize(text, NormalizerOptions{}, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NormalizeWhole)->Unit(benchmark::kMillisecond);

void BM_PreTokenizeWhole(benchmark::State& state) {
  const std::string& text = corpus().whole_normalized;
  std::vector<WordSpan> spans;
  for (auto _ : state) {
    pre_tokenize_spans(text, PreTokenizer::full(), spans);
    benchmark::DoNotOptimize(spans.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PreTokenizeWhole)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

BENCHMARK_MAIN();

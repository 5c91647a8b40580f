// Inputs on which a text stage could take more than linear time: a base
// with a run of mixed combining marks, and long runs of one kind of
// character (letters, spaces, the metaspace, digits, an emoji ZWJ chain, a
// URL that never ends, a URL host that never ends, URL prefixes repeated,
// dots, e-mail local parts without '@', unclosed control tokens).
// Benchmarks time a stage on n and 2n characters of each and report the
// ratio (2 for linear time).
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <random>
#include <string>

#include "utf8.h"

namespace velmora::bench {

inline const char* const kLinearInputs[] = {"marks",  "a",        "spaces",       "metaspace",
                                            "digits", "zwj",      "url",          "url-host",
                                            "url-repeated", "dots", "control"};
inline constexpr int kLinearKinds = sizeof(kLinearInputs) / sizeof(kLinearInputs[0]);

// About n characters of input kind `kind` (an index into kLinearInputs).
inline std::string linear_input(int kind, size_t n) {
  std::string s;
  switch (kind) {
    case 0: {
      static const uint32_t marks[] = {0x301, 0x323, 0x302, 0x308, 0x327, 0x31B};
      std::mt19937 rng(5);
      s = "o";
      for (size_t i = 1; i < n; ++i) utf8::append(s, marks[rng() % 6]);
      return s;
    }
    case 1: return std::string(n, 'a');
    case 2: return std::string(n, ' ');
    case 3:
      for (size_t i = 0; i < n; ++i) s += "\u2581";
      return s;
    case 4:
      for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
      return s;
    case 5:
      for (size_t i = 0; i < n; i += 2) s += "\U0001F469\u200D";
      return s;
    case 6:
      s = "https://";
      for (size_t i = s.size(); i < n; i += 2) s += "a.";
      return s;
    case 7:
      s = "http://";
      s.resize(n, 'a');
      return s;
    case 8:
      for (size_t i = 0; i + 9 <= n; i += 9) s += "http://ab";
      return s;
    case 9:
      for (size_t i = 0; i + 2 <= n; i += 2) s += "a.";
      return s;
    default:
      for (size_t i = 0; i + 3 <= n; i += 3) s += "<|a";
      return s;
  }
}

// CPU seconds of the calling thread (other loads on the host disturb it
// less than wall-clock time).
inline double thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Times f(small) and f(large) once each; adds the seconds to t1 and t2.
template <typename F>
void time_pair(F&& f, const std::string& small, const std::string& large, double& t1,
               double& t2) {
  double a = thread_seconds();
  f(small);
  double b = thread_seconds();
  f(large);
  double c = thread_seconds();
  t1 += b - a;
  t2 += c - b;
}

// The benchmark body of a linear-time case: state.range(0) picks the input
// kind; f runs the stage on n = 10^6 and 2n characters once each per
// iteration (after one untimed call of each, for tables, buffers and
// memos). Counters: 2n/n, the ratio of the times (2 for linear time), and
// ns per character at n.
template <typename F>
void linear_case(benchmark::State& state, F&& f) {
  int kind = static_cast<int>(state.range(0));
  std::string small = linear_input(kind, 1000000), large = linear_input(kind, 2000000);
  double t1 = 0, t2 = 0;
  f(small);
  f(large);
  for (auto _ : state) time_pair(f, small, large, t1, t2);
  state.counters["2n/n"] = t2 / t1;
  state.counters["ns/char"] = t1 / static_cast<double>(state.iterations()) * 1e9 / 1e6;
  state.SetLabel(kLinearInputs[kind]);
}

}  // namespace velmora::bench

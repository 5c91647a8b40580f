// Inputs on which a text stage could take more than linear time: a base
// with a run of mixed combining marks, and long runs of one kind of
// character (letters, spaces, the metaspace, digits, an emoji ZWJ chain, a
// URL that never ends). Benchmarks time a stage on n and 2n characters of
// each and report the ratio (2 for linear time).
#pragma once

#include <time.h>

#include <cstdint>
#include <random>
#include <string>

#include "utf8.h"

namespace velmora::bench {

inline const char* const kLinearInputs[] = {"marks", "a",   "spaces", "metaspace",
                                            "digits", "zwj", "url"};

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
    default:
      s = "https://";
      for (size_t i = s.size(); i < n; i += 2) s += "a.";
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

}  // namespace velmora::bench

// Timing and size measurements of the encode road and of one lattice.
// Counts are exact and repeatable; times come from a monotonic clock.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "result.h"
#include "trie/prefix_trie.h"

namespace velmora {

struct RoadTimes {
  double norm = 0, pre = 0, viterbi = 0, alloc = 0;  // seconds
  uint64_t chunks = 0, tokens = 0, states = 0;
};

// Runs each text through normalize (defaults, U+2581), the raw matches of
// the full pattern (no grapheme adjustment) and a fresh decode of every
// word (no memo, no limit), on the calling thread; stops at the first
// failure.
Result<RoadTimes> measure_road(const std::vector<std::string_view>& texts, const PrefixTrie& trie,
                               bool byte_fallback);

struct LatticeTimes {
  double search = 0;     // seconds in the common-prefix searches
  double recursion = 0;  // seconds in the Viterbi recursion
  uint64_t edges = 0;
  uint64_t positions = 0;  // n + 1
};

// Builds the unpruned lattice of `text` (code-point path) and runs the
// recursion; no backtracking, so an unreachable end is no failure.
LatticeTimes measure_lattice(std::string_view text, const PrefixTrie& trie, bool byte_fallback);

// Seconds as the sum of whole seconds and nanoseconds / 1e9.
double seconds_between(int64_t start_ns, int64_t end_ns);
int64_t monotonic_ns();

}  // namespace velmora

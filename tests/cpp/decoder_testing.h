// The fast decoder against the lattice, shared by the differential tests
// and the decoder's fuzzer: the path of viterbi_decode_path beside the path
// of the literal lattice (every edge stored in per-end lists, relaxed list
// by list) over the code points of the same text, compared step by step,
// failures by their message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trie/prefix_trie.h"
#include "utf8.h"
#include "viterbi/lattice.h"
#include "viterbi/viterbi.h"

namespace velmora::testing_util {

// The lattice's path (the oracle), or its failure, as text.
inline Status lattice_path(const PrefixTrie& trie, std::string_view text, bool byte_fallback,
                           std::vector<PathStep>& steps) {
  std::vector<uint32_t> cps = utf8::to_code_points(text);
  const size_t n = cps.size();
  steps.clear();
  if (n == 0) return Ok{};
  Lattice lattice;
  build_lattice(trie, CodePointText{cps.data(), n}, byte_fallback, lattice);
  std::vector<ViterbiCell> cells(n + 1);
  lattice.recurse(cells.data());
  return best_path_steps(cells.data(), n, steps);
}

inline std::string describe_path(const Status& st, const std::vector<PathStep>& steps) {
  if (!st.ok()) return "error: " + st.message();
  std::string s;
  for (const PathStep& p : steps) {
    s += "[" + std::to_string(p.start) + ":" + std::to_string(p.end) + " ";
    // A byte-fallback step is its code point; an entry step's code point
    // carries nothing.
    s += p.entry >= 0 ? "e" + std::to_string(p.entry) : "cp" + std::to_string(p.code_point);
    s += "]";
  }
  return s;
}

// Empty when the fast decoder and the lattice agree on `text` (valid
// UTF-8), else both outcomes.
inline std::string decoder_difference(const PrefixTrie& trie, std::string_view text,
                                      bool byte_fallback) {
  std::vector<PathStep> fast, oracle;
  const std::string got = describe_path(viterbi_decode_path(trie, text, byte_fallback, fast), fast);
  const std::string want =
      describe_path(lattice_path(trie, text, byte_fallback, oracle), oracle);
  if (got == want) return {};
  return "decoder " + got + "\nlattice " + want;
}

}  // namespace velmora::testing_util

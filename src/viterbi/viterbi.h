// Viterbi decoding: the most probable segmentation of a text into
// vocabulary tokens.
//
//   PrefixTrie trie;
//   trie.insert("ab", -1.5, 7);
//   Result<std::vector<ViterbiSpan>> r =
//       viterbi_decode(trie, "abc", /*byte_fallback=*/true);
//   // r: {"ab", 7, 0, 2}, {"<0x63>", none, 2, 3}
//
// Lattice. Edges are the vocabulary matches of a common-prefix search at
// every position; a position where no token starts gets, with byte
// fallback, one edge to the next position whose pieces are the byte tokens
// "<0xNN>" of the code point's UTF-8 bytes (an entry's log_p when the byte
// token is in the vocabulary, -10.0 when it is not). The path score is the
// plain sum of the edge scores; a cell is replaced only by a strictly
// greater candidate, so among equal scores the edge that starts first wins.
//
// Forms. The single-byte path takes ASCII bytes (one position per byte),
// the code-point path takes code points; both give the same spans for ASCII
// text. Positions, `start` and `end` are code-point indices of the text.
// `viterbi_decode` on UTF-8 text picks the form itself.
//
// Failures: "lattice disconnected at character index <n>; enable byte
// fallback or provide complete vocabulary coverage" when the end is not
// reached (n is the text length in code points), and "lattice backpointer
// missing at character index <m>" for a reached cell without an edge.
//
// `max_edges_per_node`: absent means no limit; K >= 1 keeps, in each list of
// edges ending at one position, the K best by log_p (stable, IEEE total
// order). Callers refuse K = 0 before calling.
//
// Thread safety: only reads the trie; any number of decodes may run at once
// while nobody mutates it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "trie/prefix_trie.h"

namespace velmora {

// One decoded piece. For the pieces of a byte-fallback edge several spans
// share the same `start` and `end` (one code point).
struct ViterbiSpan {
  std::string token;
  std::optional<uint32_t> token_id;
  uint64_t start = 0;  // code points
  uint64_t end = 0;    // code points, exclusive

  bool operator==(const ViterbiSpan&) const = default;
};

// One step of a best path: a vocabulary entry (entry >= 0) or a
// byte-fallback edge over `code_point` (entry < 0), from `start` to `end`
// in code points. A byte-fallback step stands for one piece per UTF-8 byte
// of its code point.
struct PathStep {
  uint64_t start = 0;
  uint64_t end = 0;
  int32_t entry = -1;
  uint32_t code_point = 0;
};

// Single-byte path: every byte of `text` is below 0x80.
Result<std::vector<ViterbiSpan>> viterbi_decode_ascii(
    const PrefixTrie& trie, std::string_view text, bool byte_fallback,
    std::optional<uint64_t> max_edges_per_node = std::nullopt);

// Code-point path.
Result<std::vector<ViterbiSpan>> viterbi_decode_cps(
    const PrefixTrie& trie, const uint32_t* cps, size_t n, bool byte_fallback,
    std::optional<uint64_t> max_edges_per_node = std::nullopt);

// Valid UTF-8 text: the single-byte path when it is ASCII, else the
// code-point path on its code points.
Result<std::vector<ViterbiSpan>> viterbi_decode(
    const PrefixTrie& trie, std::string_view text, bool byte_fallback,
    std::optional<uint64_t> max_edges_per_node = std::nullopt);

// The unlimited decode of valid UTF-8 text as the steps of its best path,
// in text order (`steps` is replaced): the path, the ties and the failures
// of viterbi_decode without a limit, without building any span.
Status viterbi_decode_path(const PrefixTrie& trie, std::string_view text, bool byte_fallback,
                           std::vector<PathStep>& steps);

}  // namespace velmora

// The decoding lattice and the pieces that the decoders share.
//
//   Lattice lattice;
//   build_lattice(trie, AsciiText{text}, byte_fallback, lattice);
//   lattice.prune(k);                          // optional
//   std::vector<ViterbiCell> cells(n + 1);
//   lattice.recurse(cells.data());
//   Result<std::vector<ViterbiSpan>> spans = best_path(trie, cells.data(), n);
//
// Edges and cells do not own token texts: an ordinary edge names its trie
// entry, a byte-fallback edge its code point (the pieces are that code
// point's UTF-8 bytes spelled "<0xNN>"). Texts are copied only into the
// returned spans. The trie must not change while a lattice refers to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "trie/prefix_trie.h"
#include "utf8.h"
#include "viterbi/viterbi.h"

namespace velmora {

// Score of a byte piece whose byte token is not in the vocabulary.
inline constexpr double kUnknownByteLogP = -10.0;

// "<0xNN>" with two upper-case hex digits.
std::string byte_token(uint8_t byte);
// The same six characters written to `out`.
void write_byte_token(uint8_t byte, char* out);

// Sum of the piece scores of the byte-fallback edge of `code_point`, in
// byte order. The fold starts from -0.0, the identity of IEEE addition, so
// the result is exactly piece1 + piece2 + ... (a single piece keeps the
// sign of its zero).
double byte_fallback_log_p(const PrefixTrie& trie, uint32_t code_point);

// The two text forms. `for_each_prefix(trie, p, f)` calls f(entry, length)
// for each vocabulary match at position p, shortest first.
struct AsciiText {
  std::string_view bytes;  // every byte below 0x80

  size_t size() const { return bytes.size(); }
  uint32_t code_point(size_t p) const { return static_cast<unsigned char>(bytes[p]); }
  template <typename F>
  void for_each_prefix(const PrefixTrie& trie, size_t p, F&& f) const {
    trie.for_each_prefix_ascii(bytes.data(), bytes.size(), p, f);
  }
};

struct CodePointText {
  const uint32_t* cps;
  size_t n;

  size_t size() const { return n; }
  uint32_t code_point(size_t p) const { return cps[p]; }
  template <typename F>
  void for_each_prefix(const PrefixTrie& trie, size_t p, F&& f) const {
    trie.for_each_prefix_cps(cps, n, p, f);
  }
};

// UTF-8 text read in place: `starts` holds the byte offset of each code
// point and, at index n, the text's length. The walk follows the bytes of
// the text (PrefixTrie::for_each_prefix_utf8), so it gives the matches of
// the code-point form, in the same order, without a code-point copy.
struct Utf8Text {
  std::string_view bytes;
  const uint32_t* starts;
  size_t n;

  size_t size() const { return n; }
  uint32_t code_point(size_t p) const {
    size_t i = starts[p];
    return utf8::decode(bytes, i);
  }
  template <typename F>
  void for_each_prefix(const PrefixTrie& trie, size_t p, F&& f) const {
    trie.for_each_prefix_utf8(bytes, starts[p], f);
  }
};

// Marks in `LatticeEdge::entry` and `ViterbiCell::entry`.
inline constexpr int32_t kNoEdge = -1;
inline constexpr int32_t kByteFallbackEdge = -2;

struct LatticeEdge {
  size_t start = 0;        // code points
  size_t char_length = 0;  // code points (1 for byte fallback)
  double log_p = 0.0;      // the entry's log_p, or the sum of the byte pieces
  int32_t entry = kNoEdge; // trie entry index, or kByteFallbackEdge
  uint32_t code_point = 0; // byte fallback: the covered code point
};

// The best edge found so far into one position. Position 0 starts at 0.0,
// every other at -infinity without an edge.
struct ViterbiCell {
  double score = -std::numeric_limits<double>::infinity();
  size_t start = 0;
  int32_t entry = kNoEdge;
  uint32_t code_point = 0;
};

inline void reset_cells(ViterbiCell* cells, size_t n) {
  for (size_t i = 0; i <= n; ++i) cells[i] = ViterbiCell{};
  cells[0].score = 0.0;
}

// Edge lists indexed by end position, each in the order its edges were
// added (by start, since edges are added position by position).
class Lattice {
 public:
  // Starts a lattice over `n` positions (edge lists 0..n; list 0 stays empty).
  void reset(size_t n);
  // Adds edges; starts must not decrease from one call to the next.
  void add_match(size_t start, uint32_t entry, size_t char_length, double log_p);
  void add_byte_fallback(const PrefixTrie& trie, size_t start, uint32_t code_point);
  // Groups the edges by end position (stable). Call once, after all adds.
  void index_by_end();
  // Keeps the `k` best edges of each list longer than `k`: a stable sort by
  // log_p, highest first, under the IEEE total order. After index_by_end.
  void prune(uint64_t k);
  // Viterbi recursion over the lists; `cells` has n + 1 entries, reset here.
  void recurse(ViterbiCell* cells) const;

  size_t positions() const { return n_; }
  size_t num_edges() const { return edges_.size(); }
  // Edge list m (after index_by_end).
  const LatticeEdge* list_begin(size_t m) const { return by_end_.data() + first_[m]; }
  size_t list_size(size_t m) const { return size_[m]; }

 private:
  size_t n_ = 0;
  std::vector<LatticeEdge> edges_;   // in order of addition
  std::vector<LatticeEdge> by_end_;  // grouped by end position
  std::vector<size_t> first_;        // list m starts at by_end_[first_[m]]
  std::vector<size_t> size_;         // and holds size_[m] edges
};

// Adds every edge of `text` (steps of the literal lattice: the matches at
// each position shortest first, else one byte-fallback edge when allowed),
// then groups them by end position.
template <typename Text>
void build_lattice(const PrefixTrie& trie, const Text& text, bool byte_fallback, Lattice& out) {
  const size_t n = text.size();
  out.reset(n);
  for (size_t p = 0; p < n; ++p) {
    bool matched = false;
    text.for_each_prefix(trie, p, [&](uint32_t entry, uint64_t length) {
      matched = true;
      out.add_match(p, entry, static_cast<size_t>(length), trie.log_p(entry));
    });
    if (!matched && byte_fallback) out.add_byte_fallback(trie, p, text.code_point(p));
  }
  out.index_by_end();
}

// The steps of the best path into position n, in text order (`out` is
// replaced), or the disconnected / missing-backpointer failure.
Status best_path_steps(const ViterbiCell* cells, size_t n, std::vector<PathStep>& out);

// The spans of path steps: one per entry step, one per UTF-8 byte of a
// byte-fallback step (its byte tokens, with the ids the trie holds).
std::vector<ViterbiSpan> spans_of_path(const PrefixTrie& trie, const std::vector<PathStep>& steps);

// The spans of the best path into position n, in text order, or the
// disconnected / missing-backpointer failure.
Result<std::vector<ViterbiSpan>> best_path(const PrefixTrie& trie, const ViterbiCell* cells,
                                           size_t n);

}  // namespace velmora

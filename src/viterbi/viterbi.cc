#include "viterbi/viterbi.h"

#include <algorithm>
#include <limits>

#include "inline_vector.h"
#include "utf8.h"
#include "viterbi/lattice.h"

namespace velmora {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Why the unlimited decode has no lattice.
//
// The textbook form builds every edge into lists indexed by end position,
// then visits position m = 1..n and relaxes cell m with each edge of list m
// in list order, replacing the cell only on a strictly greater score. The
// edges of list m were added position by position, so they stand in
// increasing order of start, and the score of every start cell is final
// before m is visited.
//
// Walking start positions left to right and relaxing each match's end cell
// at once meets the same candidates in the same order: cell m hears from
// start p1 before start p2 whenever p1 < p2, and the score of cell p is
// final when p is reached, because every edge into p starts before p. The
// candidate arithmetic (start score + edge score, with a byte-fallback edge
// scored as the sum of its pieces first) and the strict test are the same,
// so every cell, every tie and therefore the path come out identical,
// without storing a single edge. A start whose cell is unreachable has all
// its edges skipped in the textbook form; here its search is skipped.
//
// With an edge limit the lists must exist, since pruning looks at each end
// list as a whole; that path builds the `Lattice`.
using Cells = InlineVector<ViterbiCell, 128>;

// Offers `cell` the candidate of an ordinary edge from position p, without
// a branch (see the walk's relax below).
inline void relax(ViterbiCell& cell, double candidate, size_t p, int32_t entry) {
  const bool better = candidate > cell.score;
  const uint64_t keep = uint64_t{better} - 1;  // all ones when not better
  cell.score = better ? candidate : cell.score;
  cell.start = (p & ~keep) | (cell.start & keep);
  cell.entry = static_cast<int32_t>((static_cast<uint32_t>(entry) & ~keep) |
                                    (static_cast<uint32_t>(cell.entry) & keep));
}

// The byte-fallback edge from position p (no token starts there).
inline void relax_byte_fallback(const PrefixTrie& trie, ViterbiCell& cell, double from, size_t p,
                                uint32_t cp) {
  const double candidate = from + byte_fallback_log_p(trie, cp);
  if (candidate > cell.score) cell = ViterbiCell{candidate, p, kByteFallbackEdge, cp};
}

template <typename Text>
Status decode_unlimited(const PrefixTrie& trie, const Text& text, bool byte_fallback,
                        std::vector<PathStep>& steps) {
  const size_t n = text.size();
  steps.clear();
  if (n == 0) return Ok{};
  Cells cells(n + 1);
  cells[0].score = 0.0;
  ViterbiCell* c = cells.data();
  for (size_t p = 0; p < n; ++p) {
    const double from = c[p].score;
    if (from == kNegInf) continue;  // unreachable: all its edges would be skipped
    bool matched = false;
    text.for_each_prefix(trie, p, [&](uint32_t entry, uint64_t length) {
      matched = true;
      relax(c[p + length], from + trie.log_p(entry), p, static_cast<int32_t>(entry));
    });
    if (!matched && byte_fallback) relax_byte_fallback(trie, c[p + 1], from, p, text.code_point(p));
  }
  return best_path_steps(c, n, steps);
}

// A cell of the byte walk: the score and, in one word, the back pointer:
// the start position in the high half, in the low half the entry (-1: no
// edge yet) or -2 - code point for a byte-fallback edge. A relax is then
// one compare and two selects, and the hot loop keeps its pointers in
// registers (24-byte cells with three selects made the compiler spill
// them). Positions must fit in 32 bits; longer texts take the generic
// walk.
struct WalkCell {
  double score;
  uint64_t back;
};
constexpr uint64_t kNoBack = 0xFFFFFFFFu;  // start 0, entry -1

inline uint64_t back_of(size_t p, int32_t entry) {
  return (static_cast<uint64_t>(p) << 32) | static_cast<uint32_t>(entry);
}

// Offers `cell` a candidate whose back pointer is `back`. Selects instead
// of branching: the outcome is data-dependent and waits on the entry's
// score (a cache miss more often than not), so a mispredicted branch
// would be costly.
inline void relax(WalkCell& cell, double candidate, uint64_t back) {
  const bool better = candidate > cell.score;
  const uint64_t keep = uint64_t{better} - 1;  // all ones when not better
  cell.score = better ? candidate : cell.score;
  cell.back = (back & ~keep) | (cell.back & keep);
}

// The steps of the best path into position n, with the failures and
// texts of best_path_steps.
Status walk_path_steps(const WalkCell* cells, size_t n, std::vector<PathStep>& out) {
  out.clear();
  if (static_cast<int32_t>(cells[n].back) == kNoEdge) {
    return Fail("lattice disconnected at character index " + std::to_string(n) +
                "; enable byte fallback or provide complete vocabulary coverage");
  }
  for (size_t m = n; m != 0;) {
    const uint64_t back = cells[m].back;
    const int32_t entry = static_cast<int32_t>(back);
    if (entry == kNoEdge) {
      return Fail("lattice backpointer missing at character index " + std::to_string(m));
    }
    const size_t start = static_cast<size_t>(back >> 32);
    if (entry >= 0) {
      out.push_back(PathStep{start, m, entry, 0});
    } else {
      out.push_back(PathStep{start, m, kByteFallbackEdge, static_cast<uint32_t>(-2 - entry)});
    }
    m = start;
  }
  std::reverse(out.begin(), out.end());
  return Ok{};
}

// One position's search: walks from the root over the bytes from `first`
// and relaxes the cell after each code point it completes (`to` is the
// cell of the position itself). True when a token matched. Inlined into
// the loop over positions, whose only call (the byte-fallback edge) is
// kept out of line, so that the pointers stay in registers and a word
// makes no call per code point.
template <bool kAscii, bool kBounded>
[[gnu::always_inline]] inline bool walk_from(TrieCursor cursor, const unsigned char* q,
                                             const unsigned char* end, WalkCell* to, double from,
                                             size_t p, const double* log_p, uint64_t limit) {
  const WalkCell* const at = to;
  const uint64_t from_p = back_of(p, 0);
  // The entries offered, ANDed: -1 while none was a token (value() is -1
  // or an index), so one AND per code point instead of a compare and an OR.
  int32_t offered = -1;
  while (q < end) {
    if (!cursor.step(*q)) break;
    ++q;
    if (!kAscii && q < end && (*q & 0xC0) == 0x80) continue;  // inside a code point
    ++to;
    const int32_t entry = cursor.value();
    offered &= entry;
    relax(*to, from + log_p[entry], from_p | static_cast<uint32_t>(entry));
    if (kBounded && static_cast<uint64_t>(to - at) == limit) break;
  }
  return offered >= 0;
}

// The byte-fallback edge from position p (no token starts there), out of
// line so that the loop over positions keeps its registers.
template <bool kAscii>
[[gnu::noinline]] void relax_walk_byte_fallback(const PrefixTrie& trie, std::string_view text,
                                                size_t first, WalkCell* at, double from,
                                                size_t p) {
  size_t i = first;
  const uint32_t cp = kAscii ? static_cast<unsigned char>(text[first]) : utf8::decode(text, i);
  const double candidate = from + byte_fallback_log_p(trie, cp);
  if (candidate > at[1].score) {
    at[1] = WalkCell{candidate, back_of(p, -2 - static_cast<int32_t>(cp))};
  }
}

// The same walk over UTF-8 bytes read in place (`kAscii`: every byte is a
// code point), the decoders' hot loop. From each reachable position one
// cursor walks byte by byte; where a code point ends, the state's value
// (an entry, or -1 where no token ends) is offered to the cell of that
// code point without a branch: the score table holds -infinity at -1, and
// -infinity never beats a cell. Measured on corpus words (docs/performance.md)
// the walk is bound by the instructions it issues (about three a cycle)
// and by its one mispredicted exit per code point, not by cache misses, so
// the loop keeps one data-dependent branch per byte (the missing edge that
// ends the walk), relaxes without a branch, and works on pointers so that
// its values stay in registers. A search stops at the first missing edge
// or at the trie's max_subword_len (`kBounded`).
template <bool kAscii, bool kBounded>
Status decode_bytes_unlimited(const PrefixTrie& trie, std::string_view text, size_t n,
                              bool byte_fallback, std::vector<PathStep>& steps) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = b + text.size();
  TrieCursor cursor = trie.cursor();
  const double* log_p = trie.log_p_by_value();
  const uint64_t limit = trie.max_subword_len().value_or(UINT64_MAX);
  // A bound of 0 lets no search take a step.
  const bool walk = !kBounded || limit != 0;
  InlineVector<WalkCell, 128> cells(n + 1, WalkCell{kNegInf, kNoBack});
  cells[0].score = 0.0;
  WalkCell* const c = cells.data();
  WalkCell* cell = c;         // position p's cell
  const unsigned char* next = b;  // where position p's code point starts, then ends
  for (size_t p = 0; p < n; ++p, ++cell) {
    const unsigned char* const first = next;
    next += kAscii ? 1 : utf8::seq_len(*next);
    const double from = cell->score;
    if (from == kNegInf) continue;  // unreachable: all its edges would be skipped
    const bool matched =
        walk && walk_from<kAscii, kBounded>(cursor, first, end, cell, from, p, log_p, limit);
    if (!matched && byte_fallback) [[unlikely]] {
      relax_walk_byte_fallback<kAscii>(trie, text, static_cast<size_t>(first - b), cell, from, p);
    }
  }
  return walk_path_steps(c, n, steps);
}

template <bool kAscii>
Status decode_bytes_unlimited(const PrefixTrie& trie, std::string_view text, size_t n,
                              bool byte_fallback, std::vector<PathStep>& steps) {
  steps.clear();
  if (n == 0) return Ok{};
  if (n >= UINT32_MAX) {
    // Positions beyond the walk cells' 32 bits: the generic walk.
    std::vector<uint32_t> cps = utf8::to_code_points(text);
    return decode_unlimited(trie, CodePointText{cps.data(), cps.size()}, byte_fallback, steps);
  }
  if (trie.max_subword_len()) {
    return decode_bytes_unlimited<kAscii, true>(trie, text, n, byte_fallback, steps);
  }
  return decode_bytes_unlimited<kAscii, false>(trie, text, n, byte_fallback, steps);
}

Result<std::vector<ViterbiSpan>> spans_or_failure(const PrefixTrie& trie, Status st,
                                                  const std::vector<PathStep>& steps) {
  if (!st.ok()) return std::move(st).failure();
  return spans_of_path(trie, steps);
}

// The path of a span-returning decode, in a buffer kept per thread (one
// allocation less per call; a buffer that a long text grew is dropped at
// the next call).
std::vector<PathStep>& path_buffer() {
  thread_local std::vector<PathStep> steps;
  if (steps.capacity() > 4096) std::vector<PathStep>().swap(steps);
  return steps;
}

template <typename Text>
Result<std::vector<ViterbiSpan>> decode_limited(const PrefixTrie& trie, const Text& text,
                                                bool byte_fallback, uint64_t k) {
  const size_t n = text.size();
  if (n == 0) return std::vector<ViterbiSpan>{};
  Lattice lattice;
  build_lattice(trie, text, byte_fallback, lattice);
  lattice.prune(k);
  Cells cells(n + 1);
  lattice.recurse(cells.data());
  return best_path(trie, cells.data(), n);
}

template <typename Text>
Result<std::vector<ViterbiSpan>> decode(const PrefixTrie& trie, const Text& text,
                                        bool byte_fallback, std::optional<uint64_t> k) {
  if (k) return decode_limited(trie, text, byte_fallback, *k);
  std::vector<PathStep>& steps = path_buffer();
  Status st = decode_unlimited(trie, text, byte_fallback, steps);
  return spans_or_failure(trie, std::move(st), steps);
}

}  // namespace

Result<std::vector<ViterbiSpan>> viterbi_decode_ascii(const PrefixTrie& trie,
                                                      std::string_view text, bool byte_fallback,
                                                      std::optional<uint64_t> max_edges_per_node) {
  if (max_edges_per_node) {
    return decode_limited(trie, AsciiText{text}, byte_fallback, *max_edges_per_node);
  }
  std::vector<PathStep>& steps = path_buffer();
  Status st = decode_bytes_unlimited<true>(trie, text, text.size(), byte_fallback, steps);
  return spans_or_failure(trie, std::move(st), steps);
}

Result<std::vector<ViterbiSpan>> viterbi_decode_cps(const PrefixTrie& trie, const uint32_t* cps,
                                                    size_t n, bool byte_fallback,
                                                    std::optional<uint64_t> max_edges_per_node) {
  return decode(trie, CodePointText{cps, n}, byte_fallback, max_edges_per_node);
}

Result<std::vector<ViterbiSpan>> viterbi_decode(const PrefixTrie& trie, std::string_view text,
                                                bool byte_fallback,
                                                std::optional<uint64_t> max_edges_per_node) {
  if (utf8::is_ascii(text)) {
    return viterbi_decode_ascii(trie, text, byte_fallback, max_edges_per_node);
  }
  if (!max_edges_per_node) {
    std::vector<PathStep>& steps = path_buffer();
    Status st = decode_bytes_unlimited<false>(trie, text, utf8::count(text), byte_fallback, steps);
    return spans_or_failure(trie, std::move(st), steps);
  }
  // Code-point positions over the UTF-8 bytes, read in place.
  InlineVector<uint32_t, 256> starts;
  starts.reserve(text.size() + 1);
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size(); ++i) {
    if ((b[i] & 0xC0) != 0x80) starts.push_back(static_cast<uint32_t>(i));
  }
  const size_t n = starts.size();
  starts.push_back(static_cast<uint32_t>(text.size()));
  return decode_limited(trie, Utf8Text{text, starts.data(), n}, byte_fallback,
                        *max_edges_per_node);
}

Status viterbi_decode_path(const PrefixTrie& trie, std::string_view text, bool byte_fallback,
                           std::vector<PathStep>& steps) {
  // One pass: valid UTF-8 has as many code points as bytes only when it is
  // ASCII.
  const size_t n = utf8::count(text);
  if (n == text.size()) return decode_bytes_unlimited<true>(trie, text, n, byte_fallback, steps);
  return decode_bytes_unlimited<false>(trie, text, n, byte_fallback, steps);
}

}  // namespace velmora

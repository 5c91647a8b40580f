/*
 * Builds, prunes and decodes the edge lattice shared by the limited decoders. A caller resets a
 * `Lattice`, adds edges in non-decreasing start order, then calls `index_by_end`, which copies
 * them into `by_end_` grouped by end position, with `first_` and `size_` marking each list.
 * `prune` only reorders and shortens those lists, and `recurse` reads them to fill the Viterbi
 * cells from position 1 to n. `best_path_steps` follows the cells' back pointers from n, and
 * `spans_of_path` turns the steps into spans, expanding each byte-fallback step into one "<0xNN>"
 * span per UTF-8 byte.
 */
#include "viterbi/lattice.h"

#include <algorithm>
#include <bit>
#include <string>


namespace velmora {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Key whose signed order is the IEEE total order of the doubles
// (-NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN).
int64_t total_order_key(double d) {
  int64_t bits = std::bit_cast<int64_t>(d);
  // For a negative double, the arithmetic shift gives all ones, and the unsigned shift turns that
  // into 0x7FFF...F, so every bit but the sign flips and larger magnitudes get smaller keys; a
  // non-negative double keeps its bits. So -2.0 gets a smaller key than -1.0.
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

}  // namespace

void write_byte_token(uint8_t byte, char* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out[0] = '<';
  out[1] = '0';
  out[2] = 'x';
  out[3] = kHex[byte >> 4];
  out[4] = kHex[byte & 0xF];
  out[5] = '>';
}

std::string byte_token(uint8_t byte) {
  char buf[6];
  write_byte_token(byte, buf);
  return std::string(buf, 6);
}

double byte_fallback_log_p(const PrefixTrie& trie, uint32_t code_point) {
  char buf[4];
  size_t len = utf8::encode(code_point, buf);
  double sum = -0.0;
  for (size_t i = 0; i < len; ++i) {
    int32_t e = trie.byte_token_entry(static_cast<uint8_t>(buf[i]));
    // Each missing byte token costs kUnknownByteLogP, so a three-byte code point with none of its
    // byte tokens scores -30.0.
    sum += e >= 0 ? trie.log_p(static_cast<uint32_t>(e)) : kUnknownByteLogP;
  }
  return sum;
}

void Lattice::reset(size_t n) {
  n_ = n;
  edges_.clear();
  by_end_.clear();
  first_.clear();
  size_.clear();
}

void Lattice::add_match(size_t start, uint32_t entry, size_t char_length, double log_p) {
  edges_.push_back(LatticeEdge{start, char_length, log_p, static_cast<int32_t>(entry), 0});
}

void Lattice::add_byte_fallback(const PrefixTrie& trie, size_t start, uint32_t code_point) {
  edges_.push_back(LatticeEdge{start, 1, byte_fallback_log_p(trie, code_point),
                               kByteFallbackEdge, code_point});
}

void Lattice::index_by_end() {
  // Counting sort by end position; placement in order of addition keeps
  // each list in that order.
  first_.assign(n_ + 1, 0);
  size_.assign(n_ + 1, 0);
  // Every edge's end, start + char_length, must be at most n_, or this indexes past the counts.
  for (const LatticeEdge& e : edges_) ++size_[e.start + e.char_length];
  size_t offset = 0;
  for (size_t m = 0; m <= n_; ++m) {
    first_[m] = offset;
    offset += size_[m];
    // Zeroing the count turns size_ into each list's fill cursor for the second pass, which
    // restores the sizes. For example, ends {2, 1, 2} with n = 2 give size_ {0, 1, 2} and first_
    // {0, 0, 1}.
    size_[m] = 0;
  }
  by_end_.resize(edges_.size());
  for (const LatticeEdge& e : edges_) {
    size_t m = e.start + e.char_length;
    by_end_[first_[m] + size_[m]++] = e;
  }
}

void Lattice::prune(uint64_t k) {
  auto higher = [](const LatticeEdge& a, const LatticeEdge& b) {
    return total_order_key(a.log_p) > total_order_key(b.log_p);
  };
  for (size_t m = 1; m <= n_; ++m) {
    // Lists no longer than k keep their order of addition.
    if (size_[m] <= k) continue;
    LatticeEdge* first = by_end_.data() + first_[m];
    LatticeEdge* last = first + size_[m];
    if (size_[m] <= 32) {
      // Insertion sort: stable, and lists are short.
      for (LatticeEdge* i = first + 1; i < last; ++i) {
        LatticeEdge e = *i;
        LatticeEdge* j = i;
        // Shifting only past strictly higher edges leaves equal keys in their original order.
        for (; j > first && higher(e, *(j - 1)); --j) *j = *(j - 1);
        *j = e;
      }
    } else {
      std::stable_sort(first, last, higher);
    }
    // Edges beyond k stay in by_end_ but fall outside list m from now on.
    size_[m] = static_cast<size_t>(k);
  }
}

void Lattice::recurse(ViterbiCell* cells) const {
  reset_cells(cells, n_);
  for (size_t m = 1; m <= n_; ++m) {
    const LatticeEdge* e = list_begin(m);
    const LatticeEdge* end = e + size_[m];
    ViterbiCell& cell = cells[m];
    for (; e != end; ++e) {
      double from = cells[e->start].score;
      if (from == kNegInf) continue;  // start not reachable
      double candidate = from + e->log_p;
      // The strict test keeps the first of equal candidates, which is the earliest start because
      // lists are in start order.
      if (candidate > cell.score) cell = ViterbiCell{candidate, e->start, e->entry, e->code_point};
    }
  }
}

Status best_path_steps(const ViterbiCell* cells, size_t n, std::vector<PathStep>& out) {
  out.clear();
  // An empty text has an empty path and cannot fail.
  if (n == 0) return Ok{};
  if (cells[n].entry == kNoEdge) {
    return Fail("lattice disconnected at character index " + std::to_string(n) +
                "; enable byte fallback or provide complete vocabulary coverage");
  }
  // Walk back, then put the steps in text order.
  for (size_t m = n; m != 0;) {
    const ViterbiCell& c = cells[m];
    if (c.entry == kNoEdge) {
      return Fail("lattice backpointer missing at character index " + std::to_string(m));
    }
    out.push_back(PathStep{c.start, m, c.entry, c.code_point});
    m = c.start;
  }
  std::reverse(out.begin(), out.end());
  return Ok{};
}

std::vector<ViterbiSpan> spans_of_path(const PrefixTrie& trie, const std::vector<PathStep>& steps) {
  size_t pieces = 0;
  for (const PathStep& s : steps) {
    char buf[4];
    // A byte-fallback step becomes one span per UTF-8 byte, from 1 to 4, so this pass lets `out`
    // be reserved once.
    pieces += s.entry >= 0 ? 1 : utf8::encode(s.code_point, buf);
  }
  std::vector<ViterbiSpan> out;
  out.reserve(pieces);
  for (const PathStep& s : steps) {
    if (s.entry >= 0) {
      TokenEntry e = trie.entry(static_cast<uint32_t>(s.entry));
      out.push_back(ViterbiSpan{std::string(e.token), e.token_id, s.start, s.end});
      continue;
    }
    char buf[4];
    size_t len = utf8::encode(s.code_point, buf);
    for (size_t i = 0; i < len; ++i) {
      uint8_t b = static_cast<uint8_t>(buf[i]);
      int32_t e = trie.byte_token_entry(b);
      char name[6];
      write_byte_token(b, name);
      std::optional<uint32_t> id;
      // A byte token missing from the vocabulary still gets its "<0xNN>" text but no id.
      if (e >= 0) id = trie.entry(static_cast<uint32_t>(e)).token_id;
      out.push_back(ViterbiSpan{std::string(name, 6), id, s.start, s.end});
    }
  }
  return out;
}

Result<std::vector<ViterbiSpan>> best_path(const PrefixTrie& trie, const ViterbiCell* cells,
                                           size_t n) {
  std::vector<PathStep> steps;
  RETURN_IF_FAILED(best_path_steps(cells, n, steps));
  return spans_of_path(trie, steps);
}

}  // namespace velmora

// Forward-backward expectations: the statistics of one expectation step of
// Unigram training for one text.
//
//   Result<Expectations> r = forward_backward_expectations(trie, "ab", 2.0);
//   // r->counts: expected uses of each token, times freq
//   // r->log_likelihood: freq * ln(sum over segmentations of their probability)
//
// The lattice holds every vocabulary match at every position (no byte
// fallback, no pruning; the trie's max_subword_len applies). Sums run in
// log space with
//   logadd(x, y) = y if x is -inf; x if y is -inf; +inf if either is +inf;
//                  else max(x, y) + log1p(exp(-|x - y|))
// where "is -inf" means "not greater than -inf" (NaN never counts).
//
// Failures: "freq must be finite and non-negative" (NaN, infinities and
// negative values; -0.0 counts as zero), and "lattice is disconnected;
// forward-backward requires complete trie coverage". An empty text or a
// zero freq gives no counts and 0.0 without building anything.
//
// Only reads the trie; runs on the calling thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "result.h"
#include "trie/prefix_trie.h"

namespace velmora {

struct TokenExpectation {
  uint32_t entry;  // trie entry index (its text is trie.token(entry))
  double count;    // expected count times freq
};

struct Expectations {
  // One item per token on at least one complete segmentation, in order of
  // first use along the edge list. Several edges of one token are summed in
  // edge order, starting from 0.0.
  std::vector<TokenExpectation> counts;
  double log_likelihood = 0.0;  // freq * ln Z
};

// `text` is valid UTF-8; positions are its code points.
Result<Expectations> forward_backward_expectations(const PrefixTrie& trie, std::string_view text,
                                                   double freq);

}  // namespace velmora

#include "viterbi/forward_backward.h"

#include <cmath>
#include <limits>

#include "keyed_table.h"
#include "utf8.h"
#include "viterbi/lattice.h"

namespace velmora {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// "Not greater than -inf": NaN is not treated as -inf.
bool is_neg_inf(double x) { return !(x > -kInf); }

// `x` is the value already in the table, `y` the candidate. The order of
// the tests and the arithmetic are part of the result's rounding.
double logadd(double x, double y) {
  if (is_neg_inf(x)) return y;
  if (is_neg_inf(y)) return x;
  if (x == kInf || y == kInf) return kInf;
  double m = y > x ? y : x;
  double d = y < x ? y - x : x - y;
  return m + std::log1p(std::exp(d));
}

struct Edge {
  size_t start;
  size_t end;
  double weight;
  uint32_t entry;
};

template <typename Text>
void collect_edges(const PrefixTrie& trie, const Text& text, std::vector<Edge>& edges) {
  for (size_t p = 0; p < text.size(); ++p) {
    text.for_each_prefix(trie, p, [&](uint32_t entry, uint64_t length) {
      edges.push_back(Edge{p, p + static_cast<size_t>(length), trie.log_p(entry), entry});
    });
  }
}

}  // namespace

Result<Expectations> forward_backward_expectations(const PrefixTrie& trie, std::string_view text,
                                                   double freq) {
  if (!std::isfinite(freq) || freq < 0.0) return Fail("freq must be finite and non-negative");
  Expectations out;
  if (text.empty() || freq == 0.0) return out;

  std::vector<Edge> edges;
  size_t n;
  if (utf8::is_ascii(text)) {
    n = text.size();
    collect_edges(trie, AsciiText{text}, edges);
  } else {
    std::vector<uint32_t> cps = utf8::to_code_points(text);
    n = cps.size();
    collect_edges(trie, CodePointText{cps.data(), n}, edges);
  }

  std::vector<double> alpha(n + 1, -kInf);
  alpha[0] = 0.0;
  for (const Edge& e : edges) {
    if (is_neg_inf(alpha[e.start])) continue;
    alpha[e.end] = logadd(alpha[e.end], alpha[e.start] + e.weight);
  }
  if (is_neg_inf(alpha[n])) {
    return Fail("lattice is disconnected; forward-backward requires complete trie coverage");
  }
  const double z = alpha[n];

  std::vector<double> beta(n + 1, -kInf);
  beta[n] = 0.0;
  for (auto it = edges.rbegin(); it != edges.rend(); ++it) {
    if (is_neg_inf(beta[it->end])) continue;
    beta[it->start] = logadd(beta[it->start], beta[it->end] + it->weight);
  }

  KeyedMap<uint32_t, size_t, IntHash, IntEq> slot;
  for (const Edge& e : edges) {
    if (is_neg_inf(alpha[e.start]) || is_neg_inf(beta[e.end])) continue;
    double posterior = std::exp(beta[e.end] + (alpha[e.start] + e.weight) - z);
    auto [it, fresh] = slot.try_emplace(e.entry, out.counts.size());
    if (fresh) out.counts.push_back(TokenExpectation{e.entry, 0.0});
    double& sum = out.counts[it->second].count;
    sum = sum + posterior * freq;
  }
  out.log_likelihood = freq * z;
  return out;
}

}  // namespace velmora

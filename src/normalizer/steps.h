// Steps of the normalizer and of its aligned variant that the fast roads
// (normalizer.cc, alignment.cc) and the reference roads (reference*.cc)
// share. What the roads differ in, and the tests compare, is NFKC, the
// final pass and the alignment's prefix lengths; these steps are neither.
#pragma once

#include <string>
#include <utility>
#include <vector>
#include <string_view>

#include "normalizer/normalizer.h"

namespace velmora::normalizer_steps {

// Intermediate strings, kept per thread so that repeated calls (the encoders
// normalize every text of a batch) reuse their capacity. Trimmed after a
// very long text so that a thread does not keep its memory for ever.
struct Scratch {
  std::string nfkc, mapped, lower;
  void trim() {
    constexpr size_t kKeep = size_t{1} << 20;
    for (std::string* s : {&nfkc, &mapped, &lower}) {
      if (s->capacity() > kKeep) std::string().swap(*s);
    }
  }
};

// Removes leading and trailing whitespace (Python's str.isspace set).
std::string_view strip(std::string_view t);

// Steps 3 and 4 alone (before lowercasing, which must see their output).
// Returns false, leaving `out` alone, when they change nothing.
bool map_spaces_and_punctuation(std::string_view t, const NormalizerOptions& o, std::string& out);

// Whether `text` lies in `s`'s buffer (the output would overwrite the input).
bool overlaps(std::string_view text, const std::string& s);

// The alignment's ranges from prefix lengths: count[k - from] is the number
// of code points of the normalized text that input characters from..k-1
// give (count has to - from + 1 entries). Output position j < m gets the
// input range of the character that first produced it, widened over the
// following characters that add nothing while it is still the last one
// produced; a position no character produced keeps {0, 0}.
std::vector<std::pair<size_t, size_t>> output_ranges(const std::vector<size_t>& count,
                                                     size_t from, size_t to, size_t m);

}  // namespace velmora::normalizer_steps

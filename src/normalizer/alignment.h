// Normalization that keeps, for every character of the normalized text, the
// range of input characters it came from.
//
//   Result<AlignedText> r = normalize_with_alignment("a\u0301 b", {});
//   // r->text == "\u00e1\u2581b", r->ranges == {{0, 2}, {2, 3}, {3, 4}}
//
// The same steps as normalize() (normalizer.h), applied to a list of
// characters that carry their input ranges, so the text is the same except
// that lowercasing maps each character on its own (U+03A3 always becomes
// U+03C3). Ranges are half-open and counted in code points of the input as
// given (after stripping they still count from the input's start).
//
// NFKC is aligned through the NFKC lengths of the input's prefixes: a
// character that lengthens the normalized prefix owns the new positions; one
// that does not extends the ranges that ended just before it. Text made of
// stable starters (unicode.h) is its own NFKC and aligns to itself; around
// other characters the prefix lengths are counted in one pass
// (nfkc_lengths.h), so the whole costs linear time.
//
// Pure function over valid UTF-8; safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "normalizer/normalizer.h"
#include "result.h"

namespace velmora {

struct AlignedText {
  std::string text;
  // One (start, end) per code point of `text`.
  std::vector<std::pair<size_t, size_t>> ranges;
};

Result<AlignedText> normalize_with_alignment(std::string_view text,
                                             const NormalizerOptions& options);

}  // namespace velmora

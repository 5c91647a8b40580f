#include "normalizer/nfkc_lengths.h"

#include "unicode.h"

namespace velmora {

// Why this gives NFKC's length. NFKC is: the full compatibility
// decomposition, canonical ordering (a stable sort of each run of
// non-starters by combining class), then canonical composition. In the
// ordered decomposition, characters before the last starter never change
// again: a later starter cannot move before it, and a later non-starter is
// sorted into the run after it. So the length is the code points before
// the last starter (frozen_) plus what the last starter and its run compose
// to.
//
// Composing a starter with a run sorted by class: a mark is blocked only by
// an uncomposed mark of a class at least its own, that is of its own class.
// So within each class the marks compose one after the other until the
// first that does not; every later mark of that class is blocked. A new
// mark of a class that already has a failure therefore adds one code point
// and changes nothing else. Only a mark of a class that has composed
// entirely so far can change the composite, and then the whole run is
// composed again from the kept marks; that happens a bounded number of
// times per class (compositions chain only a few deep).
//
// A starter composes with the composite only when it absorbed the whole
// run (nothing left between them); otherwise everything so far is frozen.

void NfkcLengths::push(uint32_t c) {
  if (c < 0x80) {
    push_code_point(c);
    return;
  }
  uint32_t d[unicode::kMaxDecomposition];
  size_t n = unicode::nfkd_char(c, d);
  for (size_t i = 0; i < n; ++i) push_code_point(d[i]);
}

void NfkcLengths::start_over(uint32_t starter) {
  run_.clear();
  marks_ = absorbed_ = 0;
  has_starter_ = true;
  base_ = composite_ = starter;
}

void NfkcLengths::push_code_point(uint32_t c) {
  uint8_t cc = c < 0x300 ? 0 : unicode::combining_class(c);
  if (cc == 0) {
    if (has_starter_ && absorbed_ == marks_) {
      if (uint32_t x = unicode::compose_pair(composite_, c)) {
        start_over(x);  // the run went into the composite; the starter joins it
        return;
      }
    }
    frozen_ += (has_starter_ ? 1 : 0) + marks_ - absorbed_;
    start_over(c);
    return;
  }
  auto it = run_.end();
  while (it != run_.begin() && (it - 1)->ccc >= cc) --it;
  if (it == run_.end() || it->ccc != cc) it = run_.insert(it, Class{cc, false, 0, {}});
  if (it->count < kKept) it->kept[it->count] = c;
  ++it->count;
  ++marks_;
  if (!has_starter_ || it->closed) return;
  settle();
}

void NfkcLengths::settle() {
  uint32_t x = base_;
  size_t absorbed = 0;
  for (Class& k : run_) {
    size_t kept = k.count < kKept ? k.count : kKept;
    size_t i = 0;
    for (; i < kept; ++i) {
      uint32_t y = unicode::compose_pair(x, k.kept[i]);
      if (y == 0) break;
      x = y;
      ++absorbed;
    }
    k.closed = i < k.count;
    if (i == kept && kept < k.count) exact_ = false;
  }
  composite_ = x;
  absorbed_ = absorbed;
}

}  // namespace velmora

// The number of code points of NFKC(p) for every prefix p of a text, in one
// pass: feed the characters one at a time and read length() after each.
//
//   NfkcLengths lengths;
//   for (uint32_t c : text) { lengths.push(c); counts.push_back(lengths.length()); }
//
// Normalizing every prefix from its start costs O(n^2) on a run of
// combining marks (and the Unicode library's own canonical ordering is
// O(n^2) in a run's length); this costs O(1) per mark once the run's
// compositions are settled (see nfkc_lengths.cc). The result must equal
// the count of the normalized prefix exactly; the tests compare it with
// that definition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

class NfkcLengths {
 public:
  void push(uint32_t c);
  size_t length() const { return frozen_ + (has_starter_ ? 1 : 0) + marks_ - absorbed_; }
  // False when a run needed more marks of one class than are kept (never
  // seen in Unicode data); length() is then not to be trusted.
  bool exact() const { return exact_; }

 private:
  static constexpr size_t kKept = 8;  // marks kept per combining class
  // The marks of one combining class in the run, in arrival order.
  struct Class {
    uint8_t ccc;
    bool closed;  // one of them failed to compose: later ones are blocked
    size_t count;
    uint32_t kept[kKept];
  };
  void push_code_point(uint32_t c);
  void start_over(uint32_t starter);
  void settle();

  size_t frozen_ = 0;  // code points before the last starter
  bool has_starter_ = false;
  uint32_t base_ = 0;  // the last starter, with the starters it absorbed
  // The non-starters after it, in canonical order: by class (ascending),
  // then arrival.
  std::vector<Class> run_;
  size_t marks_ = 0;
  // Result of composing base_ with the run: the composite and how many
  // marks it absorbed.
  uint32_t composite_ = 0;
  size_t absorbed_ = 0;
  bool exact_ = true;
};

}  // namespace velmora

// TrieCursor: one walk over the trie's double array, one UTF-8 byte at a
// time. Every walk of the trie (common-prefix searches, the decoders, the
// lattice's text forms) goes through it, so the double array's layout is
// known here and in the builder only.
//
//   TrieCursor c = trie.cursor();             // at the root
//   for (unsigned char b : bytes) {
//     if (!c.step(b)) break;                  // no token continues this way
//     if (c.value() >= 0) ...                 // entry index of a token ending here
//   }
//
// A cursor is three words, copied freely; `step` and `value` inline to the
// loads of the hand-written walk. It reads the snapshot that `cursor()`
// returned it on, so it must not outlive that snapshot (an insert of a new
// token drops it).
#pragma once

#include <cstdint>

namespace velmora {

// Double array. `base` + byte gives the child slot, which belongs to this
// state when the slot's label (kept apart, in an array of 16-bit labels) is
// that byte; `value` is the entry index of a token ending here, or -1. A
// label suffices as the check because no two states with children share a
// base (the builder keeps bases unique, and they are at least 1), and a
// state without children has base 0, whose slots no state's child can
// occupy. Eight-byte units and a small label array keep the walk in fewer
// cache lines than a 12-byte unit with a parent check.
struct TrieUnit {
  int32_t base = 0;
  int32_t value = -1;
};
inline constexpr uint16_t kTrieFreeSlot = 0xFFFF;  // the label of free slots and the root

class TrieCursor {
 public:
  TrieCursor(const TrieUnit* units, const uint16_t* labels) : units_(units), labels_(labels) {}

  // Follows the edge labelled `byte`; false, with the cursor where it was,
  // when there is none.
  bool step(unsigned char byte) {
    const int32_t t = units_[state_].base + byte;
    if (labels_[t] != byte) return false;
    state_ = t;
    return true;
  }

  // Entry index of the token that ends at the current state, or -1.
  int32_t value() const { return units_[state_].value; }

  bool at_root() const { return state_ == 0; }
  // Back to the root, for the next walk.
  void reset() { state_ = 0; }

 private:
  const TrieUnit* units_;
  const uint16_t* labels_;
  int32_t state_ = 0;
};

}  // namespace velmora

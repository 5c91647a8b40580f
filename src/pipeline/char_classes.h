// The character classes of the two pre-tokenizer patterns, one small bit set
// per code point, for the hand-written scanner.
//
//   const CharClasses& k = CharClasses::get();
//   if (k.of(c) & CharClasses::kLetter) { ... }      // any code point
//   if (k.byte(b) & CharClasses::kLetter) { ... }    // a byte below 0x80
//
// The engine's classes (letters, digits, numbers, White_Space, the URL
// alternative's word characters) are those of the regular-expression
// engine itself, so the scanner and the engine agree on the Unicode version
// even where it differs from ICU's. The cluster joiners are ICU's, which
// serves the grapheme segmentation they stand for. Both are read from a
// generated table (char_class_table.inc, `make unicode-tables`; see
// char_class_build.h), so nothing is computed at run time.
//
// Read-only: safe from any number of threads.
#pragma once

#include <cstdint>

namespace velmora {

class CharClasses {
 public:
  enum : uint16_t {
    kLetter = 1 << 0,      // \p{L}
    kDigit = 1 << 1,       // \p{Nd}
    kOtherNumber = 1 << 2,  // \p{Nl} or \p{No}
    kSpace = 1 << 3,       // \p{White_Space}
    kUrlWord = 1 << 4,     // Alphabetic, marks, Nd, Pc, Join_Control
    kJoiner = 1 << 5,      // can join a neighbour into one grapheme cluster
    kCjk = 1 << 6,         // the CJK run alternative's ranges
    kEmoji = 1 << 7,       // the emoji alternative's base ranges
    kSeparator = 1 << 8,   // U+001C..U+001F
    kEmailLocal = 1 << 9,  // [a-zA-Z0-9_.+-]
    kHigh = 1 << 10,       // a byte >= 0x80 (only in byte())
    // An ASCII character that the full pattern always takes alone: no
    // letter, digit, whitespace or separator, and none of "<#@_.+-".
    kLone = 1 << 11,
  };
  static constexpr uint16_t kWord = kLetter | kOtherNumber;  // [\p{L}\p{Nl}\p{No}]
  static constexpr uint16_t kNumber = kDigit | kOtherNumber;  // \p{N}

  static const CharClasses& get();

  // The classes of a code point (at most U+10FFFF).
  uint16_t of(uint32_t c) const { return blocks_[(static_cast<uint32_t>(index_[c >> 8]) << 8) | (c & 0xFF)]; }
  // The classes of a byte read from UTF-8 text: an ASCII character's own,
  // kHigh alone for any other byte. One load.
  uint16_t byte(unsigned char b) const { return bytes_[b]; }
  // The same as a table of 256 entries, for loops.
  const uint16_t* bytes() const { return bytes_; }

  CharClasses(const CharClasses&) = delete;
  CharClasses& operator=(const CharClasses&) = delete;

 private:
  CharClasses();
  // Two stages: a block number per 256 code points, and the distinct
  // blocks of 256 entries.
  const uint16_t* index_;
  const uint16_t* blocks_;
  uint16_t bytes_[256] = {};
};

}  // namespace velmora

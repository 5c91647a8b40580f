// The hot loop of the metaspace substitution on ASCII text: bytes copied,
// each U+0020 replaced by the bytes of a space_char outside ASCII (two to
// four bytes), sixteen input bytes at a time with byte shuffles (SSSE3,
// when the processor has it; the caller's own loop otherwise).
//
//   SpaceExpansion x(0x2581);
//   if (x.available()) w = x.run(p, i, stop, n, w);
//   // p[i] is now the first non-ASCII byte at or after the old i, or i >= stop
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

class SpaceExpansion {
 public:
  // Available only for a space_char outside ASCII.
  explicit SpaceExpansion(uint32_t space_char);

  bool available() const { return available_; }

  // Copies p[i..] to w until the first non-ASCII byte or until i reaches
  // `stop` (it may pass `stop` by up to 15 bytes, never `n`, the text's
  // size); returns the new write position. Writes up to 64 bytes past the
  // output it produces.
  char* run(const char* p, size_t& i, size_t stop, size_t n, char* w) const;

 private:
  bool available_ = false;
  uint32_t sc_word_ = 0;  // space_char's bytes, little-endian
  size_t len_ = 0;
};

}  // namespace velmora

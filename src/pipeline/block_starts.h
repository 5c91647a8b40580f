// The scanner's block path: 64 bytes of text at once turned into bit masks
// of the byte classes that the common matches are made of, and the match
// starts derived from them with shifts, without a branch per word.
//
//   BlockMasks m;
//   classify_block<true>(p, m);          // reads p[0..66)
//   uint64_t starts = full_starts(m, valid);
//   // bit i set: a match of the full pattern starts at p[i]
//
// Bit i of every mask stands for byte p[i]. The starts are those of the
// text p[0..T) scanned on its own, where `valid` holds the bits below T:
// p[0] is taken to be a match start, and T the end of the text. Only
// ASCII and U+2581 are modelled; `hard` marks where anything else may
// begin (see classify_block), and the caller keeps T at or below the first
// such byte. All functions are pure and thread-safe.
#pragma once

#include <cstdint>

namespace velmora {

struct BlockMasks {
  uint64_t letter = 0;      // [A-Za-z]
  uint64_t digit = 0;       // [0-9]
  uint64_t space = 0;       // the pattern's ASCII whitespace-run bytes
  uint64_t apostrophe = 0;  // '
  uint64_t meta = 0;        // the first byte of each U+2581
  uint64_t hard = 0;        // see classify_block
  uint64_t at_sign = 0;     // '@' (the full pattern only)
};

// The masks of p[0..64); p[64] and p[65] are read as lookahead (a U+2581
// or "://" that starts inside the block is seen whole). `hard` marks each
// byte >= 0x80 that is not part of a U+2581 starting in the block (or at
// p[-1], p[-2]: never, where p is a match start), '<' before '|'; and in
// the full pattern also ':' before "//", '0' before [xXbB], and '#'
// before a letter, digit, '_' or a byte >= 0x80.
template <bool kFull>
void classify_block(const unsigned char* p, BlockMasks& m);

// The same one byte at a time: what classify_block does where SSE2 is
// missing, and its oracle in the tests.
template <bool kFull>
void classify_block_bytes(const unsigned char* p, BlockMasks& m);

// The starts of the full pattern's matches over masks with every `hard`
// and '@' byte outside `valid`, and no e-mail address to be found in the
// text the block sees.
uint64_t full_starts(const BlockMasks& m, uint64_t valid);

// The same for the simple pattern.
uint64_t simple_starts(const BlockMasks& m, uint64_t valid);

}  // namespace velmora

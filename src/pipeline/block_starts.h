// The scanner's block path: 64 bytes of text at once turned into bit masks
// of the character classes that the common matches are made of, and the
// match starts derived from them with shifts, without a branch per word.
//
//   BlockMasks m;
//   classify_block<true>(p, CharClasses::get(), m);   // reads p[0..68)
//   uint64_t starts = full_starts(m, valid);
//   // bit i set: a match of the full pattern starts at p[i]
//
// Bit i of every mask stands for byte p[i]; p[0] is a character start. A
// class of characters longer than a byte has a mask of their first bytes
// and one of their last bytes. The starts are those of the text p[0..T)
// scanned on its own, where `valid` holds the bits below T: p[0] is taken
// to be a match start (or a byte inside one, see full_starts), and T the
// end of the text. `hard` marks where a
// character or an alternative that the masks do not model may begin (see
// classify_block); the caller keeps T at or below the first one. All
// functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pipeline/char_classes.h"

namespace velmora {

// Filled whole by classify_block (so left uninitialised by its caller).
struct BlockMasks {
  uint64_t letter;      // word characters: the full pattern's [\p{L}\p{Nl}\p{No}]
                        // outside the CJK ranges, the simple one's \p{L}
  uint64_t letter_end;  // their last bytes
  uint64_t cjk;         // the CJK run's characters (the full pattern only)
  uint64_t cjk_end;
  uint64_t symbol;      // other characters beyond ASCII
  uint64_t symbol_end;
  uint64_t digit;       // [0-9]
  uint64_t space;       // the pattern's whitespace-run bytes (ASCII)
  uint64_t apostrophe;  // U+0027
  uint64_t quote;       // U+2019 (its first byte)
  uint64_t meta;        // U+2581 (its first byte)
  uint64_t inner;       // bytes of a character other than its first
  uint64_t hard;        // see classify_block
  uint64_t at_sign;     // '@' (the full pattern only)
};

// The masks of p[0..64); p[64..68) are read as lookahead. `hard` marks the
// first byte of a character that may join a grapheme cluster, of an emoji,
// of a digit or whitespace beyond ASCII (in the simple pattern, any number
// beyond ASCII), of a character that runs past p[63], of a CJK character
// that follows a word character or an apostrophe, and '<' before '|'; in
// the full pattern also ':' before "//", '0' before [xXbB], and '#' before
// a letter, digit, '_' or a byte >= 0x80.
template <bool kFull>
void classify_block(const unsigned char* p, const CharClasses& classes, BlockMasks& m);

// The same for the last `size` bytes of a text (fewer than 68): the masks
// are those of p[0..size) followed by NUL bytes, and nothing past
// p[size - 1] is read.
template <bool kFull>
void classify_block_tail(const unsigned char* p, size_t size, const CharClasses& classes,
                         BlockMasks& m);

// The same one byte at a time, without vector instructions: what
// classify_block does where SSE2 is missing, and its oracle in the tests.
template <bool kFull>
void classify_block_bytes(const unsigned char* p, const CharClasses& classes, BlockMasks& m);

// The classifiers this CPU can run, best first ("avx512bw", "avx2",
// "sse2", "bytes"); the one in use (the best, unless one was selected);
// and a switch to another, for the tests and benchmarks (false, and no
// switch, for one that is missing). The choice is process-wide.
std::vector<std::string_view> block_isas();
std::string_view block_isa();
bool select_block_isa(std::string_view name);

// False where the classifier in use reads a byte at a time: a block then
// costs more than deciding its matches one at a time (130 against 430 MB/s
// on corpus lines), and the scanner keeps to the latter.
bool blocks_pay();

// The starts of the full pattern's matches, over masks with every `hard`
// and '@' byte outside `valid` and no e-mail address to be found in the
// text the block sees. With `inside`, p[0] lies inside a match that began
// before it (and is not an apostrophe): then it is no start, and a U+2581
// there is not the first of its run.
uint64_t full_starts(const BlockMasks& m, uint64_t valid, bool inside = false);

// The same for the simple pattern.
uint64_t simple_starts(const BlockMasks& m, uint64_t valid, bool inside = false);

}  // namespace velmora

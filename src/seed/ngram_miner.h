// N-gram mining for vocabulary seeding: every sequence of up to
// `max_ngram_length` extended grapheme clusters (UAX #29) of every chunk,
// with the summed counts of the chunks it occurs in.
//
//   std::vector<ChunkCount> chunks = {{"aaa", 2}};
//   NgramCounts n = mine_ngrams(chunks, 2, {});   // {"a": 6, "aa": 4}
//
// Left out: chunks equal to a special token, and chunks written as control
// tokens (at least 2 bytes, beginning "<|" and ending "|>", the two pairs
// may overlap). A chunk whose first decisive character is CJK, kana or a
// Hangul syllable is capped at 4 clusters; one whose first decisive
// character is a Latin, Cyrillic, Arabic, Indic or Thai letter or a number
// takes the full length; others are passed over (no decisive character:
// full length). No n-gram starts at a cluster that begins with a combining
// mark. Every occurrence adds the chunk's count; sums wrap modulo 2^64.
//
// Runs on the calling thread; keeps nothing between calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keyed_table.h"

namespace velmora {

struct ChunkCount {
  std::string_view text;  // valid UTF-8
  uint64_t count = 0;
};

// Keyed by text, so that lookups take a view of the chunk.
using NgramCounts = KeyedMap<std::string, uint64_t, BytesHash, BytesEq>;
// Texts given as views that stay valid while the set is used.
using TextSet = KeyedSet<std::string_view, BytesHash, BytesEq>;

// Chunks with equal text are one chunk; the last one's count holds. The
// views must stay valid for the call.
NgramCounts mine_ngrams(const std::vector<ChunkCount>& chunks, uint64_t max_ngram_length,
                        const TextSet& special_tokens);

// The length cap of one chunk (exposed for tests).
uint64_t ngram_length_cap(std::string_view chunk, uint64_t max_ngram_length);

}  // namespace velmora

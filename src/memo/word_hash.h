// The hash of a memo key: the flag and the word's bytes, mixed by 64 x 64
// -> 128-bit multiplications (two for a word of up to 16 bytes, one more
// per further 16), keyed per process at random so that no caller can
// choose words that collide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "keyed_hash.h"

namespace velmora {

namespace word_hash_internal {

using Key = HashKey;
inline const Key& key() { return process_hash_key(); }  // drawn once per process

}  // namespace word_hash_internal

// The same with the key fetched once by the caller (a run of words).
inline uint64_t word_hash(const word_hash_internal::Key& k, bool byte_fallback,
                          std::string_view word) {
  return hash_bytes(k.k0 ^ (byte_fallback ? k.k2 : 0), k.k1, word);
}

inline uint64_t word_hash(bool byte_fallback, std::string_view word) {
  return word_hash(word_hash_internal::key(), byte_fallback, word);
}

}  // namespace velmora

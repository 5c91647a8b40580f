// The hash of a memo key: the flag and the word's bytes, mixed by 64 x 64
// -> 128-bit multiplications (two for a word of up to 16 bytes, one more
// per further 16), keyed per process at random so that no caller can
// choose words that collide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace velmora {

namespace word_hash_internal {

struct Key {
  uint64_t k0, k1, k2;
};
const Key& key();  // drawn once per process

inline uint64_t mix(uint64_t a, uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}
inline uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint64_t load4(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace word_hash_internal

// The same with the key fetched once by the caller (a run of words).
inline uint64_t word_hash(const word_hash_internal::Key& k, bool byte_fallback,
                          std::string_view word) {
  using namespace word_hash_internal;
  const char* p = word.data();
  const size_t n = word.size();
  uint64_t seed = k.k0 ^ (byte_fallback ? k.k2 : 0);
  uint64_t a = 0, b = 0;
  if (n <= 16) {
    if (n >= 4) {
      const size_t mid = (n >> 3) << 2;  // 0 or 4
      a = (load4(p) << 32) | load4(p + mid);
      b = (load4(p + n - 4) << 32) | load4(p + n - 4 - mid);
    } else if (n > 0) {
      a = (static_cast<uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
          (static_cast<uint64_t>(static_cast<unsigned char>(p[n >> 1])) << 8) |
          static_cast<unsigned char>(p[n - 1]);
    }
  } else {
    size_t i = n;
    for (; i > 16; i -= 16, p += 16) seed = mix(load8(p) ^ k.k1, load8(p + 8) ^ seed);
    a = load8(p + i - 16);
    b = load8(p + i - 8);
  }
  return mix(k.k1 ^ n, mix(a ^ k.k1, b ^ seed));
}

inline uint64_t word_hash(bool byte_fallback, std::string_view word) {
  return word_hash(word_hash_internal::key(), byte_fallback, word);
}

}  // namespace velmora

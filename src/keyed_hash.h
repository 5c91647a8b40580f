// Hashes keyed per process at random, so that no caller can choose keys
// that collide: bytes mixed by 64 x 64 -> 128-bit multiplications (two for
// up to 16 bytes, one more per further 16), and 64-bit integers by one.
//
//   uint64_t h = hash_bytes("word");    // with the process's key
//   uint64_t g = hash_u64(42);
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace velmora {

struct HashKey {
  uint64_t k0, k1, k2;  // k0 and k1 odd
};
// Drawn once per process.
const HashKey& process_hash_key();

namespace keyed_hash_internal {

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

}  // namespace keyed_hash_internal

// The bytes of `s` under `seed` and the multiplier key `k1`.
inline uint64_t hash_bytes(uint64_t seed, uint64_t k1, std::string_view s) {
  using namespace keyed_hash_internal;
  const char* p = s.data();
  const size_t n = s.size();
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
    for (; i > 16; i -= 16, p += 16) seed = mix(load8(p) ^ k1, load8(p + 8) ^ seed);
    a = load8(p + i - 16);
    b = load8(p + i - 8);
  }
  return keyed_hash_internal::mix(k1 ^ n, keyed_hash_internal::mix(a ^ k1, b ^ seed));
}

inline uint64_t hash_bytes(std::string_view s) {
  const HashKey& k = process_hash_key();
  return hash_bytes(k.k0, k.k1, s);
}

inline uint64_t hash_u64(uint64_t v) {
  const HashKey& k = process_hash_key();
  return keyed_hash_internal::mix(v ^ k.k2, k.k1);
}

}  // namespace velmora

#include "normalizer/space_expansion.h"

#include <array>
#include <cstring>

#include "cpu_features.h"
#include "utf8.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMORA_SHUFFLES 1
#endif

namespace velmora {

#ifdef VELMORA_SHUFFLES
namespace {

// For each set of space positions in eight input bytes (a bit mask), the
// shuffle that writes them out: lanes 0..7 hold the input bytes, lanes
// 8..11 the space character's bytes; an output lane of 0x80 writes zero.
struct Shuffles {
  alignas(16) std::array<std::array<uint8_t, 32>, 256> lanes;
  std::array<uint8_t, 256> length;
};

constexpr Shuffles make_shuffles(size_t sc_len) {
  Shuffles s{};
  for (size_t mask = 0; mask < 256; ++mask) {
    size_t at = 0;
    for (size_t j = 0; j < 8; ++j) {
      if (mask & (size_t{1} << j)) {
        for (size_t t = 0; t < sc_len; ++t) s.lanes[mask][at++] = static_cast<uint8_t>(8 + t);
      } else {
        s.lanes[mask][at++] = static_cast<uint8_t>(j);
      }
    }
    s.length[mask] = static_cast<uint8_t>(at);
    for (; at < 32; ++at) s.lanes[mask][at] = 0x80;
  }
  return s;
}

constexpr Shuffles kShuffles[3] = {make_shuffles(2), make_shuffles(3), make_shuffles(4)};

// Eight input bytes (the low half of `in`) with their space mask.
__attribute__((target("ssse3"))) inline char* expand8(char* w, __m128i in, __m128i sc,
                                                     unsigned mask, const Shuffles& s) {
  __m128i src = _mm_unpacklo_epi64(in, sc);
  const auto* lanes = reinterpret_cast<const __m128i*>(s.lanes[mask].data());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_shuffle_epi8(src, _mm_load_si128(lanes)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 16),
                   _mm_shuffle_epi8(src, _mm_load_si128(lanes + 1)));
  return w + s.length[mask];
}

// Sixteen bytes of which the first `real` count; all of them ASCII.
__attribute__((target("ssse3"))) inline char* expand16(char* w, __m128i in, __m128i sc,
                                                      unsigned real, const Shuffles& s) {
  unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(in, _mm_set1_epi8(' '))));
  if (real < 16) m &= (1u << real) - 1;
  if (m == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), in);
    return w + real;
  }
  if (real <= 8) {
    char* e = expand8(w, in, sc, m & 0xFF, s);
    return e - (8 - real);  // the padding bytes came last, one byte each
  }
  w = expand8(w, in, sc, m & 0xFF, s);
  char* e = expand8(w, _mm_srli_si128(in, 8), sc, m >> 8, s);
  return e - (16 - real);
}

__attribute__((target("ssse3"))) char* run_ssse3(const char* p, size_t& i, size_t stop,
                                                 size_t n, char* w, uint32_t sc_word,
                                                 size_t sc_len) {
  const Shuffles& s = kShuffles[sc_len - 2];
  const __m128i sc = _mm_cvtsi32_si128(static_cast<int>(sc_word));
  while (i < stop) {
    __m128i in;
    unsigned real = 16;
    if (i + 16 <= n) {
      in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    } else {
      alignas(16) char buf[16] = {};
      real = static_cast<unsigned>(n - i);
      std::memcpy(buf, p + i, real);
      in = _mm_load_si128(reinterpret_cast<const __m128i*>(buf));
    }
    auto high = static_cast<unsigned>(_mm_movemask_epi8(in));
    if (high != 0) {
      auto ascii = static_cast<unsigned>(__builtin_ctz(high));
      if (ascii < real) real = ascii;
    }
    w = expand16(w, in, sc, real, s);
    i += real;
    if (real < 16) break;  // a non-ASCII byte or the text's end
  }
  return w;
}

bool has_ssse3() { return cpu::has(cpu::Feature::kSsse3); }

}  // namespace
#endif

SpaceExpansion::SpaceExpansion(uint32_t space_char) {
  char sc[4] = {};
  len_ = utf8::encode(space_char, sc);
  std::memcpy(&sc_word_, sc, 4);
#ifdef VELMORA_SHUFFLES
  available_ = len_ >= 2 && has_ssse3();
#endif
}

char* SpaceExpansion::run(const char* p, size_t& i, size_t stop, size_t n, char* w) const {
#ifdef VELMORA_SHUFFLES
  return run_ssse3(p, i, stop, n, w, sc_word_, len_);
#else
  (void)p, (void)i, (void)stop, (void)n;
  return w;
#endif
}

}  // namespace velmora

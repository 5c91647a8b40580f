#include "pipeline/block_starts.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELMORA_X86_DISPATCH 1
#endif

// Why blocks: a corpus line holds about twenty matches, and a scanner that
// decides one match at a time pays a mispredicted dispatch and a loop exit
// per match, several times the cost of reading its bytes. Here every class
// is a bit mask and every rule of the common alternatives a few shifts, so
// a block of 64 bytes costs the same whatever its words are.
//
// What the common alternatives come to over ASCII and U+2581, where no
// rarer alternative can match (no URL, e-mail address, control token,
// hashtag, mention or literal; those are the `hard` bytes and '@'):
//   full:   a word is a run of letters with single apostrophes between
//           letters; a digit group is at most three digits, counted from
//           the start of the run; a U+2581 that is alone (no U+2581 on
//           either side) joins the word or digit group after it; U+2581
//           runs and whitespace runs are one match each; every other byte
//           is a match of its own.
//   simple: the same words and digit groups, never with a U+2581 in front;
//           runs of any other bytes (an apostrophe outside a word too) are
//           one match.

namespace velmora {

namespace {

// Bit i set where i % 3 == r.
constexpr uint64_t residue_bits(int r) {
  uint64_t b = 0;
  for (int i = r; i < 64; i += 3) b |= uint64_t{1} << i;
  return b;
}
constexpr uint64_t kResidue[3] = {residue_bits(0), residue_bits(1), residue_bits(2)};

// The first digit of every group of at most three: the first of each run
// and every third one after it. A run is taken whole by adding its first
// bit: the carry clears it (and sets the bit past it, outside the run).
inline uint64_t group_starts(uint64_t d) {
  const uint64_t first = d & ~(d << 1);
  uint64_t g = 0;
  for (int r = 0; r < 3; ++r) {
    const uint64_t runs = d & ~(d + (first & kResidue[r]));
    g |= runs & kResidue[r];
  }
  return g;
}

// A byte's classes for the portable classifier.
enum : uint8_t {
  kLetter = 1,
  kDigit = 2,
  kSpaceFull = 4,
  kSpaceSimple = 8,
};

constexpr uint8_t byte_class(int b) {
  uint8_t k = 0;
  if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) k |= kLetter;
  if (b >= '0' && b <= '9') k |= kDigit;
  if ((b >= 9 && b <= 13) || b == ' ') k |= kSpaceFull | kSpaceSimple;
  if (b >= 0x1C && b <= 0x1F) k |= kSpaceFull;
  return k;
}

struct ByteTable {
  uint8_t k[256];
  constexpr ByteTable() : k() {
    for (int b = 0; b < 256; ++b) k[b] = byte_class(b);
  }
};
constexpr ByteTable kBytes;

}  // namespace

template <bool kFull>
void classify_block_bytes(const unsigned char* p, BlockMasks& m) {
  uint64_t high = 0;
  m = BlockMasks{};
  for (int i = 0; i < 64; ++i) {
    const unsigned char b = p[i], b1 = p[i + 1], b2 = p[i + 2];
    const uint8_t k = kBytes.k[b], k1 = kBytes.k[b1];
    const uint64_t bit = uint64_t{1} << i;
    if (k & kLetter) m.letter |= bit;
    if (k & kDigit) m.digit |= bit;
    if (k & (kFull ? kSpaceFull : kSpaceSimple)) m.space |= bit;
    if (b == '\'') m.apostrophe |= bit;
    if (b == 0xE2 && b1 == 0x96 && b2 == 0x81) m.meta |= bit;
    if (b >= 0x80) high |= bit;
    bool hard = b == '<' && b1 == '|';
    if (kFull) {
      if (b == '@') m.at_sign |= bit;
      hard = hard || (b == ':' && b1 == '/' && b2 == '/') ||
             (b == '0' && ((b1 | 0x20) == 'x' || (b1 | 0x20) == 'b')) ||
             (b == '#' && ((k1 & (kLetter | kDigit)) || b1 == '_' || b1 >= 0x80));
    }
    if (hard) m.hard |= bit;
  }
  m.hard |= high & ~(m.meta | (m.meta << 1) | (m.meta << 2));
}

template void classify_block_bytes<true>(const unsigned char*, BlockMasks&);
template void classify_block_bytes<false>(const unsigned char*, BlockMasks&);

namespace {

#if defined(__SSE2__)

inline uint64_t mask16(__m128i v) { return static_cast<uint16_t>(_mm_movemask_epi8(v)); }

inline __m128i in_range(__m128i x, unsigned char lo, unsigned char count) {
  // x - lo < count, unsigned, by moving the range to the bottom of the
  // signed bytes.
  const __m128i y = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
  return _mm_cmplt_epi8(y, _mm_set1_epi8(static_cast<char>(0x80 + count)));
}

inline __m128i eq(__m128i x, unsigned char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(c))); }

inline __m128i letters(__m128i x) { return in_range(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 26); }

template <bool kFull>
void classify_sse2(const unsigned char* p, BlockMasks& m) {
  uint64_t letter = 0, digit = 0, space = 0, apos = 0, meta = 0, high = 0, hard = 0, at = 0;
  for (int j = 0; j < 4; ++j) {
    const unsigned char* q = p + 16 * j;
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
    const __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2));
    const int s = 16 * j;
    const __m128i l = letters(x0);
    const __m128i d = in_range(x0, '0', 10);
    __m128i sp = in_range(x0, 9, 5);
    sp = _mm_or_si128(sp, kFull ? in_range(x0, 0x1C, 5) : eq(x0, ' '));
    __m128i h = _mm_and_si128(eq(x0, '<'), eq(x1, '|'));
    if (kFull) {
      const __m128i url = _mm_and_si128(eq(x0, ':'), _mm_and_si128(eq(x1, '/'), eq(x2, '/')));
      const __m128i x1l = _mm_or_si128(x1, _mm_set1_epi8(0x20));
      const __m128i lit = _mm_and_si128(eq(x0, '0'), _mm_or_si128(eq(x1l, 'x'), eq(x1l, 'b')));
      const __m128i tag_char =
          _mm_or_si128(_mm_or_si128(letters(x1), in_range(x1, '0', 10)),
                       _mm_or_si128(eq(x1, '_'), _mm_cmplt_epi8(x1, _mm_setzero_si128())));
      const __m128i tag = _mm_and_si128(eq(x0, '#'), tag_char);
      h = _mm_or_si128(h, _mm_or_si128(url, _mm_or_si128(lit, tag)));
      at |= mask16(eq(x0, '@')) << s;
    }
    letter |= mask16(l) << s;
    digit |= mask16(d) << s;
    space |= mask16(sp) << s;
    apos |= mask16(eq(x0, '\'')) << s;
    meta |= mask16(_mm_and_si128(eq(x0, 0xE2), _mm_and_si128(eq(x1, 0x96), eq(x2, 0x81)))) << s;
    high |= mask16(x0) << s;
    hard |= mask16(h) << s;
  }
  m.letter = letter;
  m.digit = digit;
  m.space = space;
  m.apostrophe = apos;
  m.meta = meta;
  m.at_sign = at;
  m.hard = hard | (high & ~(meta | (meta << 1) | (meta << 2)));
}

#endif

#if defined(VELMORA_X86_DISPATCH)

#define VELMORA_AVX512 __attribute__((target("avx512bw"), always_inline)) inline

VELMORA_AVX512 __m512i set64(unsigned char c) { return _mm512_set1_epi8(static_cast<char>(c)); }
VELMORA_AVX512 uint64_t eq64(__m512i x, unsigned char c) { return _mm512_cmpeq_epi8_mask(x, set64(c)); }
VELMORA_AVX512 uint64_t range64(__m512i x, unsigned char lo, unsigned char count) {
  return _mm512_cmplt_epu8_mask(_mm512_sub_epi8(x, set64(lo)), set64(count));
}

// The same with one 64-byte register and compares straight into masks.
template <bool kFull>
__attribute__((target("avx512bw"))) void classify_avx512(const unsigned char* p, BlockMasks& m) {
  const __m512i x0 = _mm512_loadu_si512(p);
  const __m512i x1 = _mm512_loadu_si512(p + 1);
  const __m512i x2 = _mm512_loadu_si512(p + 2);
  const __m512i x0l = _mm512_or_si512(x0, set64(0x20));
  const uint64_t high = _mm512_movepi8_mask(x0);
  const uint64_t meta = eq64(x0, 0xE2) & eq64(x1, 0x96) & eq64(x2, 0x81);
  uint64_t hard = eq64(x0, '<') & eq64(x1, '|');
  m.letter = range64(x0l, 'a', 26);
  m.digit = range64(x0, '0', 10);
  m.apostrophe = eq64(x0, '\'');
  m.meta = meta;
  if (kFull) {
    m.space = range64(x0, 9, 5) | range64(x0, 0x1C, 5);
    const __m512i x1l = _mm512_or_si512(x1, set64(0x20));
    hard |= eq64(x0, ':') & eq64(x1, '/') & eq64(x2, '/');
    hard |= eq64(x0, '0') & (eq64(x1l, 'x') | eq64(x1l, 'b'));
    const uint64_t tag_char =
        range64(x1l, 'a', 26) | range64(x1, '0', 10) | eq64(x1, '_') | _mm512_movepi8_mask(x1);
    hard |= eq64(x0, '#') & tag_char;
    m.at_sign = eq64(x0, '@');
  } else {
    m.space = range64(x0, 9, 5) | eq64(x0, ' ');
    m.at_sign = 0;
  }
  m.hard = hard | (high & ~(meta | (meta << 1) | (meta << 2)));
}

using ClassifyFn = void (*)(const unsigned char*, BlockMasks&);

template <bool kFull>
ClassifyFn pick_classifier() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512bw")) return classify_avx512<kFull>;
  return classify_sse2<kFull>;
}

const ClassifyFn kClassifyFull = pick_classifier<true>();
const ClassifyFn kClassifySimple = pick_classifier<false>();

#endif

}  // namespace

template <bool kFull>
void classify_block(const unsigned char* p, BlockMasks& m) {
#if defined(VELMORA_X86_DISPATCH)
  (kFull ? kClassifyFull : kClassifySimple)(p, m);
#elif defined(__SSE2__)
  classify_sse2<kFull>(p, m);
#else
  classify_block_bytes<kFull>(p, m);
#endif
}

template void classify_block<true>(const unsigned char*, BlockMasks&);
template void classify_block<false>(const unsigned char*, BlockMasks&);

uint64_t full_starts(const BlockMasks& m, uint64_t valid) {
  const uint64_t l = m.letter & valid, d = m.digit & valid, w = m.space & valid;
  const uint64_t meta = m.meta & valid;
  const uint64_t joined = m.apostrophe & valid & (l << 1) & (l >> 1);
  const uint64_t run_first = meta & ~(meta << 3);
  const uint64_t alone = run_first & ~(meta >> 3);
  const uint64_t cont = (l & ((l | joined) << 1)) | joined | ((alone << 3) & (l | d)) |
                        (meta & (meta << 3)) | (meta << 1) | (meta << 2) | (w & (w << 1)) |
                        (d & ~group_starts(d));
  return valid & ~cont;
}

uint64_t simple_starts(const BlockMasks& m, uint64_t valid) {
  const uint64_t l = m.letter & valid, d = m.digit & valid, w = m.space & valid;
  const uint64_t meta = m.meta & valid;
  const uint64_t meta_bytes = meta | (meta << 1) | (meta << 2);
  const uint64_t joined = m.apostrophe & valid & (l << 1) & (l >> 1);
  const uint64_t other = valid & ~(l | d | w | meta_bytes | joined);
  const uint64_t cont = (l & ((l | joined) << 1)) | joined | (d & ~group_starts(d)) |
                        (w & (w << 1)) | (meta & (meta << 3)) | (meta << 1) | (meta << 2) |
                        (other & (other << 1));
  return valid & ~cont;
}

}  // namespace velmora

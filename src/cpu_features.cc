#include "cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <atomic>
#include <cstdint>

namespace velmora::cpu {

namespace {

struct Features {
  bool ssse3 = false, avx2 = false, avx512bw = false;
};

#if defined(__x86_64__) || defined(__i386__)
// The register state the operating system saves on a context switch
// (XCR0): without it, a feature the CPU has may still fault.
uint64_t xgetbv0() {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t{hi} << 32) | lo;
}

Features read() {
  Features f;
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
  f.ssse3 = (c & bit_SSSE3) != 0;
  const bool osxsave = (c & bit_OSXSAVE) != 0;
  const bool avx = (c & bit_AVX) != 0;
  if (!osxsave || !avx) return f;
  const uint64_t xcr0 = xgetbv0();
  const bool ymm = (xcr0 & 0x6) == 0x6;     // SSE and AVX state
  const bool zmm = (xcr0 & 0xE6) == 0xE6;   // and opmask, ZMM0-15 upper halves, ZMM16-31
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return f;
  f.avx2 = ymm && (b & bit_AVX2) != 0;
  f.avx512bw = zmm && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0;
  return f;
}
#else
Features read() { return {}; }
#endif

}  // namespace

bool has(Feature f) {
  // Reading is idempotent and cheap, so a race only reads twice; no lock
  // or guarded static that a fork() could inherit half taken.
  static std::atomic<int> bits{-1};
  int b = bits.load(std::memory_order_relaxed);
  if (b < 0) {
    const Features r = read();
    b = (r.ssse3 ? 1 : 0) | (r.avx2 ? 2 : 0) | (r.avx512bw ? 4 : 0);
    bits.store(b, std::memory_order_relaxed);
  }
  switch (f) {
    case Feature::kSsse3:
      return (b & 1) != 0;
    case Feature::kAvx2:
      return (b & 2) != 0;
    case Feature::kAvx512bw:
      return (b & 4) != 0;
  }
  return false;
}

}  // namespace velmora::cpu

// Our own CPU feature reading against the compiler's runtime (where that
// runtime works, as with GCC's here), and which classifier the
// pre-tokenizer's blocks run: the best one the CPU has, never silently the
// plain byte loop on a machine with SIMD.
#include "cpu_features.h"
#include "pipeline/block_starts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace velmora {
namespace {

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__)
TEST(CpuFeatures, AgreeWithTheCompilersRuntime) {
  __builtin_cpu_init();
  EXPECT_EQ(cpu::has(cpu::Feature::kSsse3), __builtin_cpu_supports("ssse3") != 0);
  EXPECT_EQ(cpu::has(cpu::Feature::kAvx2), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(cpu::has(cpu::Feature::kAvx512bw), __builtin_cpu_supports("avx512bw") != 0);
}
#endif

TEST(CpuFeatures, TheBlocksRunTheBestClassifierTheCpuHas) {
  const std::string chosen(block_isa());
  std::printf("pre-tokenizer blocks: %s (ssse3 %d, avx2 %d, avx512bw %d)\n", chosen.c_str(),
              cpu::has(cpu::Feature::kSsse3), cpu::has(cpu::Feature::kAvx2),
              cpu::has(cpu::Feature::kAvx512bw));
#if defined(__x86_64__)
  const char* best = cpu::has(cpu::Feature::kAvx512bw) ? "avx512bw"
                     : cpu::has(cpu::Feature::kAvx2)   ? "avx2"
                                                       : "sse2";
  EXPECT_EQ(chosen, best);
  EXPECT_EQ(std::string(block_isas().front()), best);
#endif
}

}  // namespace
}  // namespace velmora

// What the CPU (and the operating system, for the wide registers' state)
// lets this process run, read with cpuid and xgetbv directly: toolchains
// whose runtime lacks a working __builtin_cpu_supports (it answers "no" to
// everything) would otherwise leave the SIMD paths switched off in silence.
//
//   if (cpu::has(cpu::Feature::kAvx2)) ... the AVX2 path ...
//
// Read once, on first use; thread-safe. On other architectures every
// feature is absent.
#pragma once

namespace velmora::cpu {

enum class Feature { kSsse3, kAvx2, kAvx512bw };

bool has(Feature f);

}  // namespace velmora::cpu

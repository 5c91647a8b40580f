// A bounded run of the decoder's differential fuzzer (fuzz/; the long runs
// are `make fuzz`): random bytes, read by the fuzzer as a vocabulary and a
// text.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../../fuzz/decode_fuzzer.cc"

namespace {

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kInputs = 3000;
#else
constexpr int kInputs = 30000;
#endif

TEST(DecodeFuzzer, BoundedRun) {
  std::mt19937 rng(77);
  std::vector<uint8_t> input;
  for (int i = 0; i < kInputs; ++i) {
    input.resize(2 + rng() % 96);
    for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
  }
}

}  // namespace

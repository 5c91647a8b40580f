// A bounded run of the normalizer's differential fuzzer (fuzz/; the long
// runs are `make fuzz`): random inputs, mostly structured text from the
// character groups, some of them long runs of marks.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../../fuzz/normalize_fuzzer.cc"

namespace {

TEST(NormalizeFuzzer, BoundedRun) {
  std::mt19937 rng(2024);
  constexpr int kInputs = velmora::testing_util::kSampled ? 2000 : 20000;
  std::vector<uint8_t> input;
  for (int i = 0; i < kInputs; ++i) {
    size_t n = i % 500 == 0 ? 2000 + rng() % 2000 : rng() % 48;
    input.resize(n + 1);
    for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
    // Some inputs as UTF-8 of ASCII, Latin-1 and CJK, read as they are.
    if (i % 3 == 0) {
      std::string t;
      for (size_t k = 0; k < n; ++k) {
        uint32_t pick = rng() % 8;
        uint32_t c = pick < 4 ? 0x20 + rng() % 95 : pick < 6 ? 0xA0 + rng() % 0x60 : 0x4E00 + rng() % 64;
        velmora::utf8::append(t, c);
      }
      input.resize(1);
      input.insert(input.end(), t.begin(), t.end());
    }
    ASSERT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
  }
}

}  // namespace

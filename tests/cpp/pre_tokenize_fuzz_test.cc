// The pre-tokenizer's differential fuzz target, run for a bounded time in
// the tests: its seed corpus, then random recipes. The long run is
// `make fuzz`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../../fuzz/pre_tokenize_fuzzer.cc"

namespace {

TEST(PreTokenizeFuzzTarget, SeedCorpusAndRandomRecipes) {
  std::string here = __FILE__;
  std::filesystem::path dir = here.substr(0, here.rfind("/tests/")) + "/fuzz/corpus/pre_tokenize";
  size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    ++seeds;
  }
  EXPECT_GT(seeds, 0u);
  // Recipes mixing ASCII bytes and pieces about half and half.
  std::mt19937 rng(2026);
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> data(1 + rng() % 48);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng() % 2 ? rng() % 0x80 : 0x80 + rng() % 0x80);
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
}

}  // namespace

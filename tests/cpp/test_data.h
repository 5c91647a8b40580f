// The repository's own data for tests: the 32k vocabulary of examples/data
// and a cut of the real multilingual corpus it was trained on
// (tests/data/corpus.txt). Tests never read files from outside the
// repository.
#pragma once

#include <string>
#include <vector>

#include "bench_data.h"

namespace velmora::test_data {

inline std::vector<bench::BenchEntry> vocab() {
  return bench::load_vocab(VELMORA_SOURCE_DIR "/examples/data/vocab-strict.json");
}

inline std::vector<std::string> corpus_lines() {
  return bench::read_lines(VELMORA_SOURCE_DIR "/tests/data/corpus.txt");
}

}  // namespace velmora::test_data

// The checks of a generated source file (the Unicode tables): it must hold
// exactly what its generator computes now from the installed libraries, or,
// with VELMORA_WRITE_TABLES=1 (`make unicode-tables`), it is written.
//
//   if (write_generated_file(kTable, want)) GTEST_SKIP() << "wrote " << kTable;
//   ASSERT_TRUE(file_text(kTable) == want) << kTable << " differs: run make unicode-tables";
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::testing {

// Writes `text` to `path` when asked to; true when it did.
inline bool write_generated_file(const char* path, const std::string& text) {
  const char* w = std::getenv("VELMORA_WRITE_TABLES");
  if (w == nullptr || *w != '1') return false;
  std::ofstream(path, std::ios::binary) << text;
  return true;
}

inline std::string file_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace velmora::testing

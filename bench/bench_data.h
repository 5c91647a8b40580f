// Loads a corpus and a vocabulary of [token, log_p, id] lines, for
// benchmarks and tests. A small reader of exactly that layout, independent of
// the library's own JSON reading. Benchmarks name their files through
// data_path(); tests read only the repository's own files (test_data.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utf8.h"

namespace velmora::bench {

struct BenchEntry {
  std::string token;
  double log_p;
  uint32_t id;
};

#ifdef VELMORA_BENCH_DATA
// The benchmark corpus and vocabulary beside the repository when they are
// there, else the repository's own (the same vocabulary, a cut of the same
// corpus). Says once, on stderr, which one is used.
inline std::string data_path(const std::string& name) {
  static const bool shared = std::ifstream(std::string(VELMORA_BENCH_DATA) + "/dev.txt").good();
  static const bool said = [] {
    std::fprintf(stderr, "benchmark data: %s\n",
                 shared ? VELMORA_BENCH_DATA : VELMORA_SOURCE_DIR " (in-repo fallback: tests/data/corpus.txt)");
    return true;
  }();
  (void)said;
  if (shared) return std::string(VELMORA_BENCH_DATA) + "/" + name;
  if (name == "dev.txt") return VELMORA_SOURCE_DIR "/tests/data/corpus.txt";
  return VELMORA_SOURCE_DIR "/examples/data/" + name;
}
#endif

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Parses one JSON string starting at s[i] == '"'; advances i past it.
inline std::string parse_json_string(const std::string& s, size_t& i) {
  std::string out;
  ++i;
  while (s[i] != '"') {
    char c = s[i++];
    if (c != '\\') {
      out += c;
      continue;
    }
    char e = s[i++];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        uint32_t cp = static_cast<uint32_t>(std::strtoul(s.substr(i, 4).c_str(), nullptr, 16));
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00 && s[i] == '\\' && s[i + 1] == 'u') {
          uint32_t lo = static_cast<uint32_t>(std::strtoul(s.substr(i + 2, 4).c_str(), nullptr, 16));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          i += 6;
        }
        utf8::append(out, cp);
        break;
      }
      default: out += e;  // \" \\ \/
    }
  }
  ++i;
  return out;
}

// vocab-strict.json: one [token, log_p, id] entry per line.
inline std::vector<BenchEntry> load_vocab(const std::string& path) {
  std::vector<BenchEntry> out;
  std::string text = read_file(path);
  for (size_t i = 0; (i = text.find("[\"", i)) != std::string::npos;) {
    ++i;
    BenchEntry e;
    e.token = parse_json_string(text, i);
    char* end = nullptr;
    e.log_p = std::strtod(text.c_str() + i + 1, &end);
    e.id = static_cast<uint32_t>(std::strtoul(end + 1, &end, 10));
    i = static_cast<size_t>(end - text.c_str());
    out.push_back(std::move(e));
  }
  return out;
}

#ifdef VELMORA_BENCH_DATA
inline std::vector<BenchEntry> load_vocab() { return load_vocab(data_path("vocab-strict.json")); }
#endif

}  // namespace velmora::bench

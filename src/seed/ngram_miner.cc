#include "seed/ngram_miner.h"

#include <algorithm>

#include "unicode.h"
#include "utf8.h"

namespace velmora {

namespace {

enum class CapClass { kPass, kShort, kFull };

CapClass cap_class(uint32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
    return CapClass::kFull;
  }
  if (c < 0x80) return CapClass::kPass;
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
      (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF)) {
    return CapClass::kShort;
  }
  if ((c >= 0x00C0 && c <= 0x024F) || (c >= 0x0900 && c <= 0x0D7F) ||
      (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) ||
      (c >= 0x0400 && c <= 0x052F) || (c >= 0x0E00 && c <= 0x0E7F)) {
    return CapClass::kFull;
  }
  unicode::Category k = unicode::category(c);
  if (k == unicode::Category::Nd || k == unicode::Category::Nl || k == unicode::Category::No) {
    return CapClass::kFull;
  }
  return CapClass::kPass;
}

bool is_control_token(std::string_view c) {
  return c.size() >= 2 && c[0] == '<' && c[1] == '|' && c[c.size() - 2] == '|' &&
         c[c.size() - 1] == '>';
}

}  // namespace

uint64_t ngram_length_cap(std::string_view chunk, uint64_t max_ngram_length) {
  for (size_t i = 0; i < chunk.size();) {
    switch (cap_class(utf8::decode(chunk, i))) {
      case CapClass::kShort: return std::min<uint64_t>(max_ngram_length, 4);
      case CapClass::kFull: return max_ngram_length;
      case CapClass::kPass: break;
    }
  }
  return max_ngram_length;
}

NgramCounts mine_ngrams(const std::vector<ChunkCount>& chunks, uint64_t max_ngram_length,
                        const TextSet& special_tokens) {
  // The chunk table: equal texts collapse, the last count holds.
  KeyedMap<std::string_view, uint64_t, BytesHash, BytesEq> table;
  table.reserve(chunks.size());
  for (const ChunkCount& c : chunks) table.insert_or_assign(c.text, c.count);

  NgramCounts ngrams;
  if (max_ngram_length == 0) return ngrams;
  ngrams.reserve(table.size() * 8);
  std::vector<size_t> bounds;  // cluster starts, then the chunk's length
  for (const auto& [text, weight] : table) {
    if (special_tokens.contains(text) || is_control_token(text)) continue;
    bounds.clear();
    unicode::for_each_grapheme_boundary(text, [&](size_t b) { bounds.push_back(b); });
    const size_t k = bounds.size() - 1;  // number of clusters
    const uint64_t cap = ngram_length_cap(text, max_ngram_length);
    for (size_t j = 0; j < k; ++j) {
      size_t at = bounds[j];
      if (unicode::is_mark(utf8::decode(text, at))) continue;
      const size_t longest = static_cast<size_t>(std::min<uint64_t>(cap, k - j));
      for (size_t m = 1; m <= longest; ++m) {
        std::string_view gram = text.substr(bounds[j], bounds[j + m] - bounds[j]);
        // Keyed by text alone; the key is copied only on first sight.
        ngrams.try_emplace(gram, 0).first->second += weight;
      }
    }
  }
  return ngrams;
}

}  // namespace velmora

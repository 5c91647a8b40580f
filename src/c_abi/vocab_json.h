// JSON vocabularies of the C face, in two forms.
//
// Strict form (velmora_create): an array of [token, log_p, token_id]
// entries, exactly three items each: a string, any number, and an integer
// in 0..4294967295 written without fraction or exponent. The ids must be
// exactly 0..n-1, each once, in any order, and one token must be "<|unk|>";
// the last such entry gives the unknown-token id.
//
//   [["<|unk|>", 0, 0], ["a", -1.5, 1]]
//
// Lenient form (velmora_export_gguf_vocab): the same kind of array, or an
// object whose member "vocab" (the last one, when repeated) holds it.
// Entries have at least two items: a string and any number (the score,
// narrowed to the nearest 32-bit float, infinities included); an optional
// third item is the id (an integer in 0..4294967295), otherwise the entry's
// position is its id; further items are ignored. After a stable sort by id
// the entry at position i must have id i.
//
//   {"model": "x", "vocab": [["b", -2, 1], ["a", -1]]}
//
// Both readers refuse silently: no reason is kept. The JSON text rules are
// those of json_reader.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trie/prefix_trie.h"

namespace velmora {

inline constexpr std::string_view kUnknownToken = "<|unk|>";

struct StrictVocabulary {
  std::vector<VocabEntry> entries;  // in array order, every id present
  uint32_t unk_id = 0;
};

// Reads the strict form and checks its ids and "<|unk|>". Empty tokens pass
// here; inserting them into a trie refuses them.
std::optional<StrictVocabulary> read_strict_vocabulary(std::string_view json);

// One entry of the lenient form.
struct GgufVocabEntry {
  std::string token;  // possibly empty
  float score = 0.0f;
  uint32_t token_id = 0;
};

// Reads the lenient form; the entries come out sorted, entry i with id i.
std::optional<std::vector<GgufVocabEntry>> read_lenient_vocabulary(std::string_view json);

// The 32-bit float nearest to `d` (ties to even), infinite beyond the
// range. A plain conversion of an out-of-range double is undefined in C++.
float narrow_to_float(double d);

}  // namespace velmora

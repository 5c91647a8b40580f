// Fuzzes the JSON readers: any bytes through the lenient reader and the GGUF
// writer, and through the strict reader. Checks the invariants the export
// relies on: sorted entries with id i at position i, and a buffer of
// exactly the announced size.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "c_abi/gguf_export.h"
#include "c_abi/vocab_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto entries = velmora::read_lenient_vocabulary(text)) {
    if (entries->empty()) std::abort();
    size_t token_bytes = 0;
    for (size_t i = 0; i < entries->size(); ++i) {
      if ((*entries)[i].token_id != i) std::abort();
      token_bytes += (*entries)[i].token.size();
    }
    size_t n = velmora::gguf_vocab_size(*entries);
    if (n != 388 + 16 * entries->size() + token_bytes) std::abort();
    std::vector<uint8_t> buf(n);
    velmora::write_gguf_vocab(*entries, buf.data());
  }

  if (auto vocab = velmora::read_strict_vocabulary(text)) {
    std::vector<bool> seen(vocab->entries.size());
    for (const velmora::VocabEntry& e : vocab->entries) {
      if (!e.token_id || *e.token_id >= seen.size() || seen[*e.token_id]) std::abort();
      seen[*e.token_id] = true;
    }
  }
  return 0;
}

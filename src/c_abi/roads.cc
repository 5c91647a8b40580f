#include "c_abi/roads.h"

#include "memo/segmentation_cache.h"
#include "normalizer/normalizer.h"
#include "pipeline/encode.h"

namespace velmora::c_abi {

Status append_c_road(const velmora_tokenizer& handle, std::string_view text,
                     std::vector<uint32_t>& out) {
  const NormalizerOptions options;  // U+2581, NFKC, Unicode spaces
  return encode_words</*kRawMatches=*/true>(
      text, handle.trie, /*byte_fallback=*/true, options, [&](const WordSpans& spans) -> Status {
        if (spans.all_ids()) {
          spans.append_ids(out);
        } else {
          for (SpanView s : spans) out.push_back(s.token_id.value_or(handle.unk_id));
        }
        return Ok{};
      });
}

Status append_tokenizer_road(const velmora_tokenizer& handle, std::string_view text,
                             std::vector<uint32_t>& out) {
  const NormalizerOptions options;  // the tokenizer class's defaults
  return encode_words(text, handle.trie, /*byte_fallback=*/true, options,
                      [&](const WordSpans& spans) { return append_ids(spans, out); });
}

}  // namespace velmora::c_abi

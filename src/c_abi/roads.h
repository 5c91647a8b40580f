// The two roads a C caller can encode a document on, each appending the
// document's ids to `out` (a failure may leave some appended). The text is
// valid UTF-8.
//
//   std::vector<uint32_t> ids;
//   Status st = append_c_road(*handle, text, ids);          // velmora_encode
//   Status st = append_tokenizer_road(*handle, text, ids);  // OrvoTokenizer.encode_ids
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "c_abi/tokenizer_handle.h"
#include "result.h"

namespace velmora::c_abi {

// velmora_encode's road: NFKC and Unicode spaces normalized, spaces as
// U+2581, the full pattern's raw matches (a word may end inside a grapheme
// cluster), byte fallback, the unknown-token id for a piece without id.
// Fails only where normalization or decoding fails, which valid UTF-8
// never makes them do.
Status append_c_road(const velmora_tokenizer& handle, std::string_view text,
                     std::vector<uint32_t>& out);

// The road of the Python tokenizer class with its default settings (U+2581
// as space, byte fallback): words adjusted to grapheme clusters, and a
// piece without id fails with kind kMissingId.
Status append_tokenizer_road(const velmora_tokenizer& handle, std::string_view text,
                             std::vector<uint32_t>& out);

}  // namespace velmora::c_abi

// GGUF (version 3) tokenizer metadata for a vocabulary: a header with eight
// tokenizer.ggml.* key-value pairs and no tensors.
//
//   auto entries = read_lenient_vocabulary(json);    // sorted, entry i has id i
//   size_t size = gguf_vocab_size(*entries);          // 388 + 16 n + token bytes
//   write_gguf_vocab(*entries, out);                  // exactly `size` bytes
//
// Layout (little-endian; a string is a u64 byte length and the bytes):
// magic "GGUF", u32 version 3, u64 tensor count 0, u64 key-value count 8,
// then "tokenizer.ggml.model" = "llama"; "tokenizer.ggml.tokens" (array of
// strings); "tokenizer.ggml.scores" (array of f32); "tokenizer.ggml.token_type"
// (array of i32); and the u32 ids "tokenizer.ggml.bos_token_id",
// "tokenizer.ggml.eos_token_id", "tokenizer.ggml.unknown_token_id",
// "tokenizer.ggml.padding_token_id" (4294967295 when absent). No padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "c_abi/vocab_json.h"

namespace velmora {

// GGUF token types.
enum class GgufTokenType : int32_t {
  kNormal = 1,
  kUnknown = 2,
  kControl = 3,
  kUserDefined = 4,
  kUnused = 5,  // never assigned
  kByte = 6,
};

// The type of a token, by its text; the first matching rule decides:
// "<0xHH>" (two hex digits, either case) is a byte; "<unk>" and "<|unk|>"
// are unknown; "<s>", "</s>", "<pad>", "<|bos|>", "<|eos|>", "<|pad|>" are
// control; a prefix "<|user_" or "<|custom_" is user-defined; any other
// text of at least three bytes between "<|" and "|>" is control; the rest,
// the empty token included, is normal.
GgufTokenType gguf_token_type(std::string_view token);

inline constexpr uint32_t kNoTokenId = 4294967295u;

struct GgufSpecialIds {
  uint32_t bos = kNoTokenId;
  uint32_t eos = kNoTokenId;
  uint32_t unknown = kNoTokenId;
  uint32_t padding = kNoTokenId;
};

// The special ids of sorted entries, found by exact text; the highest id
// wins when a text occurs more than once or both texts of one id occur.
GgufSpecialIds gguf_special_ids(const std::vector<GgufVocabEntry>& entries);

// Exact size in bytes of the metadata for `entries`.
size_t gguf_vocab_size(const std::vector<GgufVocabEntry>& entries);

// Writes the metadata for sorted `entries` to `out`, which has room for
// gguf_vocab_size(entries) bytes.
void write_gguf_vocab(const std::vector<GgufVocabEntry>& entries, uint8_t* out);

}  // namespace velmora

// velmora_encode_batch's work: the documents of a call, their ids on the
// worker pool, and the flat arrays handed to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "c_abi/tokenizer_handle.h"

namespace velmora::c_abi {

// The documents of `n` texts: the texts themselves, or with `lines` the
// lines of each in turn (between line feeds, a carriage return before one
// dropped; a last line without a line feed counts when it holds a byte).
std::vector<std::string_view> split_documents(const char* const* texts, const size_t* lens,
                                              size_t n, bool lines);

struct FlatIds {
  uint32_t* ids = nullptr;  // malloc'd, `count` ids; null when none
  size_t count = 0;
  uint64_t* ends = nullptr;  // malloc'd, one per document; null when none
  size_t docs = 0;
};

// Encodes `docs` on the pool (the tokenizer class's road or the C face's).
// Returns VELMORA_OK with `out` filled, or a failure status with `failed`
// set to the first failing document in input order and `out` untouched.
int32_t encode_documents(const velmora_tokenizer& handle, const std::vector<std::string_view>& docs,
                         bool tokenizer_road, FlatIds& out, size_t& failed);

}  // namespace velmora::c_abi

// The object behind a velmora_tokenizer pointer.
#pragma once

#include <cstdint>
#include <optional>

#include "c_abi/velmora.h"
#include "trie/prefix_trie.h"

// Immutable after velmora_create; only the trie's word memo changes, under
// its own lock, so any number of threads may encode with one handle.
struct velmora_tokenizer {
  // No bound on match length; the memo is presized by velmora_create.
  velmora::PrefixTrie trie;
  // The id of the last "<|unk|>" entry; stands in for pieces without id.
  uint32_t unk_id = 0;
};

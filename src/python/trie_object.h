// The Python class OrvoPrefixTrie.
#pragma once

#include "python/python_api.h"

#include <memory>

#include "python/convert.h"
#include "python/instance.h"
#include "trie/prefix_trie.h"

namespace velmora::py {

using TrieObject = Instance<std::unique_ptr<PrefixTrie>>;

// The class, created on first use and kept for the life of the process.
PyTypeObject* trie_type();

// Converts a `trie` argument: an OrvoPrefixTrie, taken under a shared borrow
// held by `borrow`.
bool arg_trie(PyObject* obj, const char* name, Borrow& borrow, const PrefixTrie*& out);

}  // namespace velmora::py

// The Python class OrvoTokenizer: a vocabulary (its own trie and memo), a
// space character and the byte-fallback switch, with encode methods for one
// text or a batch, to token texts or ids.
#pragma once

#include "python/python_api.h"

namespace velmora::py {

// The class, created on first use and kept for the life of the process.
PyTypeObject* tokenizer_type();

}  // namespace velmora::py

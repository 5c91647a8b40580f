// Module functions over text: orvo_normalize, orvo_normalize_with_alignment,
// orvo_mine_ngrams and orvo_pre_tokenize.
#pragma once

#include "python/python_api.h"

#include "normalizer/normalizer.h"
#include "python/binding.h"

namespace velmora::py {

PyObject* orvo_normalize(PyObject* module, const CallArgs& args);
PyObject* orvo_normalize_with_alignment(PyObject* module, const CallArgs& args);
PyObject* orvo_mine_ngrams(PyObject* module, const CallArgs& args);
PyObject* orvo_pre_tokenize(PyObject* module, const CallArgs& args);

// Converts the seven normalizer arguments, in their order: space_char, then
// normalize_unicode, normalize_unicode_spaces, normalize_punctuation,
// lowercase, collapse_whitespaces, strip_whitespace. A null slot (argument
// not given) keeps the default; None is refused like any other non-str or
// non-bool. A lone surrogate as space_char fails as it does in a str
// argument (UnicodeEncodeError). Returns false with the error set.
bool to_normalizer_options(PyObject* const* slots, NormalizerOptions& out);

}  // namespace velmora::py

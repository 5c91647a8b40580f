// Module functions over text: orvo_normalize, orvo_normalize_with_alignment,
// orvo_mine_ngrams and orvo_pre_tokenize (METH_VARARGS | METH_KEYWORDS).
#pragma once

#include "python/python_api.h"

#include "normalizer/normalizer.h"

namespace velmora::py {

PyObject* orvo_normalize(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* orvo_normalize_with_alignment(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* orvo_mine_ngrams(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* orvo_pre_tokenize(PyObject* module, PyObject* args, PyObject* kwargs);

// Converts the seven normalizer arguments, in their order: space_char, then
// normalize_unicode, normalize_unicode_spaces, normalize_punctuation,
// lowercase, collapse_whitespaces, strip_whitespace. A null slot (argument
// not given) keeps the default; None is refused like any other non-str or
// non-bool. A lone surrogate as space_char fails as it does in a str
// argument (UnicodeEncodeError). Returns false with the error set.
bool to_normalizer_options(PyObject* const* slots, NormalizerOptions& out);

}  // namespace velmora::py

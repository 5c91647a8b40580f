// Module functions of the encode road: the fused encoders (single and
// batch), the light batch encoder, batch decoding of pre-split texts, and
// the diagnostics (METH_VARARGS | METH_KEYWORDS).
#pragma once

#include "python/python_api.h"

namespace velmora::py {

PyObject* orvo_diagnostic_viterbi(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* orvo_viterbi_decode_batch(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* orvo_encode_tokens_batch(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* orvo_encode_ids_batch(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* orvo_encode_text_batch(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* orvo_encode_text_native(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* orvo_encode_text_native_batch(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* orvo_encode_text_native_ids(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* orvo_encode_text_native_ids_batch(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* orvo_diagnostic_batch(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace velmora::py

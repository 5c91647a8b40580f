// Module functions of the encode road: the fused encoders (single and
// batch), the light batch encoder, batch decoding of pre-split texts, and
// the diagnostics.
#pragma once

#include "python/python_api.h"

#include "python/binding.h"

namespace velmora::py {

PyObject* orvo_diagnostic_viterbi(PyObject* module, const CallArgs& args);
PyObject* orvo_viterbi_decode_batch(PyObject* module, const CallArgs& args);
PyObject* orvo_encode_tokens_batch(PyObject* module, const CallArgs& args);
PyObject* orvo_encode_ids_batch(PyObject* module, const CallArgs& args);
PyObject* orvo_encode_text_batch(PyObject* module, const CallArgs& args);
PyObject* orvo_encode_text_native(PyObject* module, const CallArgs& args);
PyObject* orvo_encode_text_native_batch(PyObject* module, const CallArgs& args);
PyObject* orvo_encode_text_native_ids(PyObject* module, const CallArgs& args);
PyObject* orvo_encode_text_native_ids_batch(PyObject* module, const CallArgs& args);
PyObject* orvo_diagnostic_batch(PyObject* module, const CallArgs& args);

}  // namespace velmora::py

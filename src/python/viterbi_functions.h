// Module functions over the decoding lattice: orvo_viterbi_decode and
// orvo_forward_backward_expectations (METH_VARARGS | METH_KEYWORDS).
#pragma once

#include "python/python_api.h"

namespace velmora::py {

PyObject* orvo_viterbi_decode(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* orvo_forward_backward_expectations(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace velmora::py

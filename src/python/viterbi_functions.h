// Module functions over the decoding lattice: orvo_viterbi_decode and
// orvo_forward_backward_expectations.
#pragma once

#include "python/python_api.h"

#include "python/binding.h"

namespace velmora::py {

PyObject* orvo_viterbi_decode(PyObject* module, const CallArgs& args);
PyObject* orvo_forward_backward_expectations(PyObject* module, const CallArgs& args);

}  // namespace velmora::py

// The Python class ViterbiSpan: a read-only record of one decoded piece
// (token, token_id, start, end), not constructible from Python.
#pragma once

#include "python/python_api.h"

#include <vector>

#include "python/instance.h"
#include "memo/span_list.h"
#include "viterbi/viterbi.h"

namespace velmora::py {

using SpanObject = Instance<ViterbiSpan>;

// The class, created on first use and kept for the life of the process.
PyTypeObject* span_type();

// A new ViterbiSpan object holding a copy of `span`; nullptr with an error
// set on failure.
PyObject* new_span(const ViterbiSpan& span);
// A new list of new ViterbiSpan objects, in order.
PyObject* new_span_list(const std::vector<ViterbiSpan>& spans);
PyObject* new_span_list(const WordSpans& spans);

}  // namespace velmora::py

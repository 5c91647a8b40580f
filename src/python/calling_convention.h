// How the interpreter calls the module's functions and methods. Each one is
// written once, as a body that takes a CallArgs; two thin entry points
// generated here adapt it to the two calling conventions. The tuple one
// (METH_VARARGS | METH_KEYWORDS) works on every interpreter; from 3.10 the
// stable ABI also has the vector one (METH_FASTCALL | METH_KEYWORDS), which
// spares the interpreter an argument tuple, and a keyword dict, per call.
// The method tables are filled once per process for the running
// interpreter, before the function objects and classes are made.
#pragma once

#include "python/python_api.h"

#include <cstddef>

#include "python/binding.h"

namespace velmora::py {

using CallBody = PyObject* (*)(PyObject* self, const CallArgs& args);

// The vector convention's flag and function shape. Both are in the stable
// ABI from 3.10, but headers asked for the 3.9 limited API hide them.
inline constexpr int kMethFastcall = 0x0080;
using VectorFunction = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames);
#ifdef METH_FASTCALL
static_assert(METH_FASTCALL == kMethFastcall);
#endif

template <CallBody Body>
PyObject* tuple_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
  return Body(self, CallArgs::from_tuple(args, kwargs));
}

// `nargs` comes without PY_VECTORCALL_ARGUMENTS_OFFSET: the interpreter
// strips the flag before calling a METH_FASTCALL function.
template <CallBody Body>
PyObject* vector_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  return Body(self, CallArgs::from_vector(args, nargs, kwnames));
}

// One function or method: its name, its doc text and both entry points.
struct Callable {
  const char* name;
  const char* doc;
  PyCFunctionWithKeywords tuple_form;
  VectorFunction vector_form;
};

template <CallBody Body>
constexpr Callable callable(const char* name, const char* doc) {
  return {name, doc, &tuple_entry<Body>, &vector_entry<Body>};
}

// True when the running interpreter is 3.10 or later.
bool vector_calls_supported();

// Fills `table` (n entries and the terminator) from `callables`, in the
// convention of the running interpreter.
void fill_method_table(const Callable* callables, size_t n, PyMethodDef* table);

}  // namespace velmora::py

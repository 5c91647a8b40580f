// Parameter binding: every parameter may be given by position or keyword.
// Each callable has a static description; `bind` fills one slot per
// parameter (a borrowed reference, or nullptr when not given) or raises the
// TypeError that names the first problem.
#pragma once

#include "python/python_api.h"

#include <array>
#include <cstddef>

namespace velmora::py {

struct CallDesc {
  const char* name;   // "insert", "orvo_viterbi_decode", "__new__"
  const char* owner;  // class name for methods and constructors, else nullptr
  const char* const* params;
  int num_params;
  int num_required;  // the leading parameters without a default
};

// Checks and binds `args` (a tuple) and `kwargs` (a dict or nullptr).
bool bind(const CallDesc& desc, PyObject* args, PyObject* kwargs, PyObject** out);

// Convenience: a fixed-size array of bound arguments.
template <size_t N>
struct Bound {
  std::array<PyObject*, N> slot{};
  PyObject* operator[](size_t i) const { return slot[i]; }
  // A parameter whose default is None treats an explicit None the same way.
  bool given(size_t i) const { return slot[i] != nullptr && slot[i] != Py_None; }
};

template <size_t N>
bool bind(const CallDesc& desc, PyObject* args, PyObject* kwargs, Bound<N>& out) {
  return bind(desc, args, kwargs, out.slot.data());
}

}  // namespace velmora::py

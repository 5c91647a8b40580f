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

// The arguments of one call in either of the shapes the interpreter hands
// over: a tuple with a dict of keywords (or nullptr), or an array of the
// positional values followed by the keyword values, whose names are in a
// tuple (or nullptr). The references are borrowed for the call.
class CallArgs {
 public:
  static CallArgs from_tuple(PyObject* args, PyObject* kwargs) {
    CallArgs a;
    a.tuple_ = args;
    a.kwargs_ = kwargs;
    a.nargs_ = args != nullptr ? PyTuple_Size(args) : 0;
    return a;
  }
  static CallArgs from_vector(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    CallArgs a;
    a.vector_ = args;
    a.nargs_ = nargs;
    a.kwnames_ = kwnames;
    return a;
  }

  Py_ssize_t positional_count() const { return nargs_; }
  PyObject* positional(Py_ssize_t i) const {
    return vector_ != nullptr ? vector_[i] : PyTuple_GetItem(tuple_, i);
  }

  // Calls f(name, value) for each keyword in the order given; stops at the
  // first false and returns it.
  template <typename F>
  bool each_keyword(F&& f) const {
    if (vector_ != nullptr) {
      if (kwnames_ == nullptr) return true;
      const Py_ssize_t n = PyTuple_Size(kwnames_);
      for (Py_ssize_t i = 0; i < n; ++i) {
        if (!f(PyTuple_GetItem(kwnames_, i), vector_[nargs_ + i])) return false;
      }
      return true;
    }
    if (kwargs_ == nullptr) return true;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs_, &pos, &key, &value)) {
      if (!f(key, value)) return false;
    }
    return true;
  }

 private:
  CallArgs() = default;

  PyObject* const* vector_ = nullptr;  // the array shape when set
  PyObject* tuple_ = nullptr;
  PyObject* kwargs_ = nullptr;
  PyObject* kwnames_ = nullptr;
  Py_ssize_t nargs_ = 0;
};

// Checks and binds the arguments of one call.
bool bind(const CallDesc& desc, const CallArgs& args, PyObject** out);

// Convenience: a fixed-size array of bound arguments.
template <size_t N>
struct Bound {
  std::array<PyObject*, N> slot{};
  PyObject* operator[](size_t i) const { return slot[i]; }
  // A parameter whose default is None treats an explicit None the same way.
  bool given(size_t i) const { return slot[i] != nullptr && slot[i] != Py_None; }
};

template <size_t N>
bool bind(const CallDesc& desc, const CallArgs& args, Bound<N>& out) {
  return bind(desc, args, out.slot.data());
}

}  // namespace velmora::py

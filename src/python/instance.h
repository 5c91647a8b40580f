// Layout shared by the three classes: the object header, the native state,
// then the borrow counter. Instances are created from type specs, so the
// types are heap types: deallocation frees through the type's free slot and
// drops the reference the instance held on its type.
#pragma once

#include "python/python_api.h"

#include <new>
#include <utility>

#include "python/borrow_counter.h"
#include "python/entry.h"

namespace velmora::py {

template <typename State>
struct Instance {
  PyObject_HEAD
  State state;
  BorrowCounter borrow;

  static Instance* of(PyObject* obj) { return reinterpret_cast<Instance*>(obj); }

  // Allocates an instance of `type` holding `state`; nullptr with an error
  // set when allocation fails.
  static PyObject* create(PyTypeObject* type, State&& state) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* obj = alloc(type, 0);
    if (obj == nullptr) return nullptr;
    Instance* self = of(obj);
    new (&self->state) State(std::move(state));
    new (&self->borrow) BorrowCounter();
    return obj;
  }

  static void dealloc(PyObject* obj) {
    guarded_dealloc(obj, [&] {
      Instance* self = of(obj);
      self->state.~State();
      self->borrow.~BorrowCounter();
    });
    PyTypeObject* type = Py_TYPE(obj);
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(obj);
    Py_DECREF(type);
  }
};

// The class made from `spec`, created on first use (in `slot`) and kept for
// the life of the process; nullptr with the error set when creation fails.
inline PyTypeObject* cached_type(PyTypeObject*& slot, PyType_Spec& spec) {
  if (slot == nullptr) slot = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
  return slot;
}

}  // namespace velmora::py

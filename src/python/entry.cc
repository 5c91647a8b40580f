#include "python/entry.h"

#include <mutex>
#include <vector>

namespace velmora::py {

int& nesting_count() {
  static thread_local int count = 0;
  return count;
}

namespace {

struct DeferredQueue {
  std::mutex mu;
  std::vector<PyObject*> items;
};

DeferredQueue& deferred() {
  // Never destroyed: threads may queue during interpreter shutdown.
  static auto* q = new DeferredQueue;
  return *q;
}

}  // namespace

void drain_deferred_releases() {
  std::vector<PyObject*> items;
  {
    DeferredQueue& q = deferred();
    std::lock_guard<std::mutex> lock(q.mu);
    if (q.items.empty()) return;
    items.swap(q.items);
  }
  for (PyObject* obj : items) Py_DECREF(obj);
}

void release_later(PyObject* obj) {
  if (obj == nullptr) return;
  if (nesting_count() > 0) {
    Py_DECREF(obj);
    return;
  }
  DeferredQueue& q = deferred();
  std::lock_guard<std::mutex> lock(q.mu);
  q.items.push_back(obj);
}

void raise_fatal(const char* message) {
  // Created on first need and kept for the life of the process.
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "velmora_core.NativeFatalError",
        "A fatal internal failure of native code (for example exhausted memory).",
        PyExc_BaseException, nullptr);
    if (type == nullptr) return;  // that failure is the pending error now
  }
  PyErr_SetString(type, message);
}

}  // namespace velmora::py

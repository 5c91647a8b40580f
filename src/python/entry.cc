#include "python/entry.h"

namespace velmora::py {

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

#include "python/calling_convention.h"

namespace velmora::py {

namespace {

// "3.13.0 (main, ...)": the major and minor numbers as 0xMMmm, or 0 when
// the text does not start that way.
int version_of(const char* text) {
  int part[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    if (*text < '0' || *text > '9') return 0;
    while (*text >= '0' && *text <= '9') part[k] = part[k] * 10 + (*text++ - '0');
    if (k == 0 && *text++ != '.') return 0;
  }
  return part[0] << 8 | part[1];
}

}  // namespace

bool vector_calls_supported() {
  static const bool supported = version_of(Py_GetVersion()) >= 0x030A;
  return supported;
}

void fill_method_table(const Callable* callables, size_t n, PyMethodDef* table) {
  const bool vector = vector_calls_supported();
  for (size_t i = 0; i < n; ++i) {
    const Callable& c = callables[i];
    PyMethodDef& def = table[i];
    def.ml_name = c.name;
    def.ml_doc = c.doc;
    if (vector) {
      def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(c.vector_form));
      def.ml_flags = kMethFastcall | METH_KEYWORDS;
    } else {
      def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(c.tuple_form));
      def.ml_flags = METH_VARARGS | METH_KEYWORDS;
    }
  }
  table[n] = PyMethodDef{nullptr, nullptr, 0, nullptr};
}

}  // namespace velmora::py

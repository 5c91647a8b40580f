#include "python/span_object.h"

#include <string>

#include "python/convert.h"
#include "python/py_ref.h"

namespace velmora::py {

namespace {

const ViterbiSpan& span_of(PyObject* self) { return SpanObject::of(self)->state; }

// A str attribute of the type, or "<unknown>" when it cannot be read.
std::string type_attr(PyTypeObject* type, const char* attr) {
  PyRef v(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), attr));
  std::string s;
  if (!v || !PyUnicode_Check(v.get()) || !str_of(v.get(), s)) {
    PyErr_Clear();
    return "<unknown>";
  }
  return s;
}

PyObject* span_new(PyTypeObject* type, PyObject*, PyObject*) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    std::string m = "cannot create '" + type_attr(type, "__module__") + "." +
                    type_attr(type, "__qualname__") + "' instances";
    PyErr_SetString(PyExc_TypeError, m.c_str());
    return nullptr;
  });
}

PyObject* get_token(PyObject* self, void*) {
  return guarded<PyObject*>(nullptr, [&] { return new_str(span_of(self).token); });
}
PyObject* get_token_id(PyObject* self, void*) {
  return guarded<PyObject*>(nullptr, [&] { return new_optional_u32(span_of(self).token_id); });
}
PyObject* get_start(PyObject* self, void*) {
  return guarded<PyObject*>(nullptr, [&] { return new_u64(span_of(self).start); });
}
PyObject* get_end(PyObject* self, void*) {
  return guarded<PyObject*>(nullptr, [&] { return new_u64(span_of(self).end); });
}

PyGetSetDef kGetSet[] = {
    {"token", get_token, nullptr, nullptr, nullptr},
    {"token_id", get_token_id, nullptr, nullptr, nullptr},
    {"start", get_start, nullptr, nullptr, nullptr},
    {"end", get_end, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>("")},
    {Py_tp_new, reinterpret_cast<void*>(span_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(SpanObject::dealloc)},
    {Py_tp_getset, kGetSet},
    {0, nullptr},
};

PyType_Spec kSpec = {
    "builtins.ViterbiSpan",
    static_cast<int>(sizeof(SpanObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    kSlots,
};

}  // namespace

PyTypeObject* span_type() {
  static PyTypeObject* type = nullptr;
  return cached_type(type, kSpec);
}

PyObject* new_span(const ViterbiSpan& span) {
  PyTypeObject* type = span_type();
  if (type == nullptr) return nullptr;
  ViterbiSpan copy = span;
  return SpanObject::create(type, std::move(copy));
}

PyObject* new_span_list(const WordSpans& spans) {
  PyTypeObject* type = span_type();
  if (type == nullptr) return nullptr;
  // The object owns its text: it outlives the list and the trie. The
  // pieces are read in order, as new_list asks for them.
  WordSpans::Iterator it = spans.begin();
  return new_list(spans.size(), [&](size_t) {
    PyObject* span = SpanObject::create(type, (*it).to_span());
    ++it;
    return span;
  });
}

PyObject* new_span_list(const std::vector<ViterbiSpan>& spans) {
  return new_list(spans.size(), [&](size_t i) { return new_span(spans[i]); });
}

}  // namespace velmora::py

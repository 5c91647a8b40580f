// Converters from Python objects to native values. Each names the argument
// it converts: a TypeError becomes "argument '<name>': <message>", other
// exceptions pass through unchanged. All return false with the error set.
#pragma once

#include "python/python_api.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "python/borrow_counter.h"
#include "python/py_ref.h"

namespace velmora::py {

// UTF-8 text of a str; `view` stays valid while `keep` (a reference to the
// str or to its encoded bytes) lives, also without the interpreter lock.
struct Utf8 {
  std::string_view view;
  PyRef keep;
};

bool to_utf8(PyObject* obj, const char* name, Utf8& out);
// The same, for text the callee copies and keeps (vocabulary tokens): reads
// it through a temporary bytes object instead of the str's own cached
// UTF-8 form, which would otherwise stay allocated in every token object
// of the caller's vocabulary, and scattered among its freed objects after.
bool to_utf8_transient(PyObject* obj, const char* name, Utf8& out);
// A str of exactly one code point.
bool to_char(PyObject* obj, const char* name, uint32_t& out);
bool to_bool(PyObject* obj, const char* name, bool& out);
bool to_u64(PyObject* obj, const char* name, uint64_t& out);
bool to_u32(PyObject* obj, const char* name, uint32_t& out);
bool to_f64(PyObject* obj, const char* name, double& out);

// `max_edges_per_node`: None (or not given) is no limit; otherwise an
// unsigned 64-bit integer, and 0 is refused with ValueError
// "max_edges_per_node must be greater than zero".
bool to_edge_limit(PyObject* obj, std::optional<uint64_t>& out);

// The UTF-8 that a str keeps of itself, without a copy, on interpreters
// that give it out (3.10 and later); false, with no error left set, on
// older ones and for texts without a UTF-8 form (lone surrogates).
bool cached_utf8(PyObject* str, std::string_view& out);
// UTF-8 of a str without an argument name (for building messages).
bool str_of(PyObject* obj, std::string& out);
// `type.__name__`, or "<unknown>".
std::string type_name(PyTypeObject* type);
// Raises TypeError "'<type>' object is not an instance of '<expected>'"
// ("'None' is not an instance of ..." for None) for argument `name`.
bool not_instance(PyObject* obj, const char* expected, const char* name);
// Rewrites a pending TypeError as "argument '<name>': <message>".
void name_type_error(const char* name);

// Raises ValueError(message), the form of every failure the library
// reports itself, and returns nullptr.
PyObject* raise_value_error(const std::string& message);

// New Python values.
PyObject* new_str(std::string_view s);
PyObject* new_u64(uint64_t v);
PyObject* new_optional_u32(std::optional<uint32_t> v);

// A new list of `n` items; make(i) returns item i as a new reference, or
// nullptr with an error set, which drops the list.
template <typename Make>
PyObject* new_list(size_t n, Make&& make) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    PyObject* item = make(i);
    if (item == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// A shared or exclusive borrow, released by the destructor.
class Borrow {
 public:
  Borrow() = default;
  Borrow(Borrow&& o) noexcept : counter_(o.counter_), exclusive_(o.exclusive_) {
    o.counter_ = nullptr;
  }
  Borrow& operator=(Borrow&&) = delete;
  ~Borrow() { release(); }

  // Raise RuntimeError "Already mutably borrowed" / "Already borrowed".
  bool shared(BorrowCounter& c);
  bool exclusive(BorrowCounter& c);
  void release();

 private:
  BorrowCounter* counter_ = nullptr;
  bool exclusive_ = false;
};

}  // namespace velmora::py

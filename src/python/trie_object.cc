#include "python/trie_object.h"

#include <iterator>

#include "python/binding.h"
#include "python/calling_convention.h"
#include "memo/segmentation_cache.h"

namespace velmora::py {

namespace {

PrefixTrie& trie_of(PyObject* self) { return *TrieObject::of(self)->state; }
BorrowCounter& borrow_of(PyObject* self) { return TrieObject::of(self)->borrow; }

PyObject* none() {
  Py_INCREF(Py_None);
  return Py_None;
}

PyObject* trie_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* const params[] = {"max_subword_len"};
    static const CallDesc desc{"__new__", "OrvoPrefixTrie", params, 1, 0};
    Bound<1> a;
    if (!bind(desc, CallArgs::from_tuple(args, kwargs), a)) return nullptr;
    std::optional<uint64_t> bound;
    if (a.given(0)) {
      uint64_t v = 0;
      if (!to_u64(a[0], "max_subword_len", v)) return nullptr;
      bound = v;
    }
    auto trie = std::make_unique<PrefixTrie>(bound);
    presize_memo(*trie);
    return TrieObject::create(type, std::move(trie));
  });
}

PyObject* trie_insert(PyObject* self, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* const params[] = {"token", "log_p", "token_id"};
    static const CallDesc desc{"insert", "OrvoPrefixTrie", params, 3, 3};
    Bound<3> a;
    if (!bind(desc, args, a)) return nullptr;
    Borrow borrow;
    if (!borrow.exclusive(borrow_of(self))) return nullptr;
    Utf8 token;
    if (!to_utf8_transient(a[0], "token", token)) return nullptr;
    double log_p = 0.0;
    if (!to_f64(a[1], "log_p", log_p)) return nullptr;
    std::optional<uint32_t> id;
    if (a[2] != Py_None) {
      uint32_t v = 0;
      if (!to_u32(a[2], "token_id", v)) return nullptr;
      id = v;
    }
    Status st = trie_of(self).insert(token.view, log_p, id);
    if (!st.ok()) return raise_value_error(st.message());
    return none();
  });
}

PyObject* trie_contains(PyObject* self, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* const params[] = {"token"};
    static const CallDesc desc{"contains", "OrvoPrefixTrie", params, 1, 1};
    Bound<1> a;
    if (!bind(desc, args, a)) return nullptr;
    Borrow borrow;
    if (!borrow.shared(borrow_of(self))) return nullptr;
    Utf8 token;
    if (!to_utf8(a[0], "token", token)) return nullptr;
    return PyBool_FromLong(trie_of(self).find(token.view) >= 0);
  });
}

PyObject* trie_common_prefix_search(PyObject* self, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* const params[] = {"text"};
    static const CallDesc desc{"common_prefix_search", "OrvoPrefixTrie", params, 1, 1};
    Bound<1> a;
    if (!bind(desc, args, a)) return nullptr;
    Borrow borrow;
    if (!borrow.shared(borrow_of(self))) return nullptr;
    Utf8 text;
    if (!to_utf8(a[0], "text", text)) return nullptr;
    std::vector<TrieMatch> matches = trie_of(self).common_prefix_search(text.view);
    return new_list(matches.size(), [&](size_t i) {
      const TrieMatch& m = matches[i];
      return Py_BuildValue("(NNdN)", new_str(m.token), new_optional_u32(m.token_id), m.log_p,
                           new_u64(m.char_length));
    });
  });
}

PyObject* trie_clear_seg_cache(PyObject* self, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const CallDesc desc{"clear_seg_cache", "OrvoPrefixTrie", nullptr, 0, 0};
    Bound<0> a;
    if (!bind(desc, args, a)) return nullptr;
    Borrow borrow;
    if (!borrow.shared(borrow_of(self))) return nullptr;
    memo_of(trie_of(self)).clear();
    return none();
  });
}

PyObject* trie_seg_cache_len(PyObject* self, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const CallDesc desc{"seg_cache_len", "OrvoPrefixTrie", nullptr, 0, 0};
    Bound<0> a;
    if (!bind(desc, args, a)) return nullptr;
    Borrow borrow;
    if (!borrow.shared(borrow_of(self))) return nullptr;
    return new_u64(memo_of(trie_of(self)).size());
  });
}

PyObject* get_max_subword_len(PyObject* self, void*) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    Borrow borrow;
    if (!borrow.shared(borrow_of(self))) return nullptr;
    std::optional<uint64_t> v = trie_of(self).max_subword_len();
    return v ? new_u64(*v) : none();
  });
}

int set_max_subword_len(PyObject* self, PyObject* value, void*) {
  return guarded<int>(-1, [&]() -> int {
    if (value == nullptr) {
      PyErr_SetString(PyExc_AttributeError, "property has no deleter");
      return -1;
    }
    std::optional<uint64_t> bound;
    if (value != Py_None) {
      uint64_t v = 0;
      if (!to_u64(value, "val", v)) return -1;
      bound = v;
    }
    Borrow borrow;
    if (!borrow.exclusive(borrow_of(self))) return -1;
    trie_of(self).set_max_subword_len(bound);
    return 0;
  });
}

const Callable kCallables[] = {
    callable<trie_insert>(
        "insert",
        "insert($self, token, log_p, token_id)\n--\n\n"
        "Inserts a non-empty subword with a finite log probability."),
    callable<trie_common_prefix_search>(
        "common_prefix_search",
        "common_prefix_search($self, text)\n--\n\n"
        "Finds all matching prefixes for a slice of text starting at position 0.\n"
        "Returns tuples of (token, token_id, log_p, char_length)."),
    callable<trie_contains>(
        "contains",
        "contains($self, token)\n--\n\nChecks whether the exact token exists in the Trie."),
    callable<trie_clear_seg_cache>(
        "clear_seg_cache",
        "clear_seg_cache($self)\n--\n\n"
        "Clears the shared word-level segmentation memoization cache."),
    callable<trie_seg_cache_len>(
        "seg_cache_len",
        "seg_cache_len($self)\n--\n\nReturns the number of cached segmentations."),
};

// Filled for the running interpreter before first use.
PyMethodDef kMethods[std::size(kCallables) + 1];

PyGetSetDef kGetSet[] = {
    {"max_subword_len", get_max_subword_len, set_max_subword_len, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>("OrvoPrefixTrie(max_subword_len=None)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(trie_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(TrieObject::dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet},
    {0, nullptr},
};

PyType_Spec kSpec = {
    "builtins.OrvoPrefixTrie",
    static_cast<int>(sizeof(TrieObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    kSlots,
};

}  // namespace

PyTypeObject* trie_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) fill_method_table(kCallables, std::size(kCallables), kMethods);
  return cached_type(type, kSpec);
}

bool arg_trie(PyObject* obj, const char* name, Borrow& borrow, const PrefixTrie*& out) {
  if (!PyObject_TypeCheck(obj, trie_type())) return not_instance(obj, "OrvoPrefixTrie", name);
  if (!borrow.shared(borrow_of(obj))) return false;
  out = &trie_of(obj);
  return true;
}

}  // namespace velmora::py

#include "python/tokenizer_object.h"

#include <iterator>
#include <memory>
#include <vector>

#include "pipeline/encode.h"
#include "python/batch.h"
#include "python/binding.h"
#include "python/calling_convention.h"
#include "python/convert.h"
#include "python/instance.h"

namespace velmora::py {

namespace {

struct TokenizerState {
  std::unique_ptr<PrefixTrie> trie;
  uint32_t space_char = 0x2581;
  bool byte_fallback = true;

  NormalizerOptions options() const {
    NormalizerOptions o;  // the default switches
    o.space_char = space_char;
    return o;
  }
};

using TokenizerObject = Instance<TokenizerState>;

TokenizerState& state_of(PyObject* self) { return TokenizerObject::of(self)->state; }
BorrowCounter& borrow_of(PyObject* self) { return TokenizerObject::of(self)->borrow; }

std::unique_ptr<PrefixTrie> new_trie() {
  auto trie = std::make_unique<PrefixTrie>();
  presize_memo(*trie);
  return trie;
}

// A vocabulary sequence of (token, log_p, token_id) tuples, converted whole
// before the trie is touched.
bool to_vocab(PyObject* obj, std::vector<VocabEntry>& out) {
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError, "a 'str' is not taken as a list of vocabulary entries");
    name_type_error("vocab");
    return false;
  }
  const bool list = PyList_Check(obj), tuple = PyTuple_Check(obj);
  if (!list && !tuple) {
    PyObject* abc = sequence_abc();
    if (abc == nullptr) return false;
    int is_sequence = PyObject_IsInstance(obj, abc);
    if (is_sequence < 0) return false;
    if (!is_sequence) return not_instance(obj, "Sequence", "vocab");
  }
  Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) return false;
  out.clear();
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef item(PySequence_GetItem(obj, i));
    if (!item) return false;
    if (!PyTuple_Check(item.get())) return not_instance(item.get(), "tuple", "vocab");
    Py_ssize_t len = PyTuple_Size(item.get());
    if (len != 3) {
      std::string m = "expected tuple of length 3, but got tuple of length " + std::to_string(len);
      PyErr_SetString(PyExc_ValueError, m.c_str());
      return false;
    }
    Utf8 token;
    VocabEntry e;
    uint32_t id = 0;
    if (!to_utf8_transient(PyTuple_GetItem(item.get(), 0), "vocab", token) ||
        !to_f64(PyTuple_GetItem(item.get(), 1), "vocab", e.log_p) ||
        !to_u32(PyTuple_GetItem(item.get(), 2), "vocab", id)) {
      return false;
    }
    e.token.assign(token.view);
    e.token_id = id;
    out.push_back(std::move(e));
  }
  return true;
}

// Inserts in order; stops at the first refusal with ValueError. Then
// drops the converted entries and builds the search structure, which can
// take their room, and the encode road's tables: the vocabulary is
// complete, so that is done now rather than in the first encode.
bool fill_trie(PrefixTrie& trie, std::vector<VocabEntry>& entries) {
  trie.reserve(entries);
  for (const VocabEntry& e : entries) {
    Status st = trie.insert(e.token, e.log_p, e.token_id);
    if (!st.ok()) {
      raise_value_error(st.message());
      return false;
    }
  }
  std::vector<VocabEntry>().swap(entries);
  trie.snapshot();
  prepare_encode_road();
  return true;
}

PyObject* tokenizer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* const params[] = {"vocab", "space_char", "byte_fallback"};
    static const CallDesc desc{"__new__", "OrvoTokenizer", params, 3, 0};
    Bound<3> a;
    if (!bind(desc, CallArgs::from_tuple(args, kwargs), a)) return nullptr;
    std::vector<VocabEntry> entries;
    if (a.given(0) && !to_vocab(a[0], entries)) return nullptr;
    TokenizerState state;
    if (a[1] != nullptr && !to_char(a[1], "space_char", state.space_char)) return nullptr;
    if (a[2] != nullptr && !to_bool(a[2], "byte_fallback", state.byte_fallback)) return nullptr;
    state.trie = new_trie();
    if (!fill_trie(*state.trie, entries)) return nullptr;
    return TokenizerObject::create(type, std::move(state));
  });
}

PyObject* tokenizer_from_vocab(PyObject* self, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* const params[] = {"vocab"};
    static const CallDesc desc{"from_vocab", "OrvoTokenizer", params, 1, 1};
    Bound<1> a;
    if (!bind(desc, args, a)) return nullptr;
    Borrow borrow;
    if (!borrow.exclusive(borrow_of(self))) return nullptr;
    std::vector<VocabEntry> entries;
    if (!to_vocab(a[0], entries)) return nullptr;
    TokenizerState& st = state_of(self);
    st.trie = new_trie();  // the old vocabulary and its memo go at once
    if (!fill_trie(*st.trie, entries)) return nullptr;
    Py_RETURN_NONE;
  });
}

// The encode road for one text, to token texts or to ids.
Result<std::vector<std::string>> encode_tokens(const TokenizerState& st, std::string_view text) {
  std::vector<std::string> tokens;
  RETURN_IF_FAILED(encode_words(text, *st.trie, st.byte_fallback, st.options(),
                                [&](const WordSpans& spans) -> Status {
                                  append_tokens(spans, tokens);
                                  return Ok{};
                                }));
  return tokens;
}

// Appends the ids of `text` to `ids` (a failure may leave some appended).
Status append_encoded_ids(const TokenizerState& st, std::string_view text,
                          std::vector<uint32_t>& ids) {
  return encode_words(text, *st.trie, st.byte_fallback, st.options(),
                      [&](const WordSpans& spans) { return append_ids(spans, ids); });
}

// The ids list of one text, built from a per-thread buffer that keeps its
// capacity from call to call (a fresh vector costs an allocation and a
// free per call). The buffer is taken out while in use: building the list
// can run a collection, whose finalizers may encode on this thread again
// (they then find no buffer and use one of their own).
PyObject* new_text_id_list(const TokenizerState& st, std::string_view text) {
  thread_local std::vector<uint32_t> spare;
  std::vector<uint32_t> ids = std::move(spare);
  ids.clear();
  ids.reserve(text.size() / 3 + 4);  // about one token per four bytes
  Status status = append_encoded_ids(st, text, ids);
  PyObject* list = status.ok() ? new_id_list(ids) : raise_value_error(status.message());
  constexpr size_t kKeepIds = size_t{1} << 18;  // a very long text's buffer is dropped
  if (ids.capacity() <= kKeepIds) spare = std::move(ids);
  return list;
}

template <bool kIds>
PyObject* encode_one(PyObject* self, const char* name, const CallArgs& args) {
  static const char* const params[] = {"text"};
  const CallDesc desc{name, "OrvoTokenizer", params, 1, 1};
  Bound<1> a;
  if (!bind(desc, args, a)) return nullptr;
  Borrow borrow;
  if (!borrow.shared(borrow_of(self))) return nullptr;
  Utf8 text;
  if (!to_utf8(a[0], "text", text)) return nullptr;
  const TokenizerState& st = state_of(self);
  if constexpr (kIds) {
    return new_text_id_list(st, text.view);
  } else {
    auto r = encode_tokens(st, text.view);
    return r.ok() ? new_str_list(*r) : raise_value_error(r.message());
  }
}

template <bool kIds>
PyObject* encode_many(PyObject* self, const char* name, const CallArgs& args) {
  static const char* const params[] = {"texts"};
  const CallDesc desc{name, "OrvoTokenizer", params, 1, 1};
  Bound<1> a;
  if (!bind(desc, args, a)) return nullptr;
  Borrow borrow;
  if (!borrow.shared(borrow_of(self))) return nullptr;
  Batch batch;
  std::string error;
  if (!read_batch(a[0], batch, error)) return error.empty() ? nullptr : raise_value_error(error);
  const TokenizerState& st = state_of(self);
  const size_t n = batch.texts.size();
  if constexpr (kIds) {
    auto r = run_texts_to_id_lists(n, true, [&](size_t i, std::vector<uint32_t>& out) {
      return append_encoded_ids(st, batch.texts[i], out);
    });
    return r.ok() ? r->release() : raise_value_error(r.message());
  } else {
    auto r = run_texts<std::vector<std::string>>(
        n, true, [&](size_t i) { return encode_tokens(st, batch.texts[i]); });
    return r.ok() ? new_nested_str_list(*r) : raise_value_error(r.message());
  }
}

PyObject* tokenizer_encode(PyObject* self, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&] { return encode_one<false>(self, "encode", args); });
}
PyObject* tokenizer_encode_ids(PyObject* self, const CallArgs& args) {
  return guarded<PyObject*>(nullptr,
                            [&] { return encode_one<true>(self, "encode_ids", args); });
}
PyObject* tokenizer_encode_batch(PyObject* self, const CallArgs& args) {
  return guarded<PyObject*>(nullptr,
                            [&] { return encode_many<false>(self, "encode_batch", args); });
}
PyObject* tokenizer_encode_ids_batch(PyObject* self, const CallArgs& args) {
  return guarded<PyObject*>(
      nullptr, [&] { return encode_many<true>(self, "encode_ids_batch", args); });
}

const Callable kCallables[] = {
    callable<tokenizer_from_vocab>(
        "from_vocab",
        "from_vocab($self, vocab)\n--\n\n"),
    callable<tokenizer_encode>(
        "encode",
        "encode($self, text)\n--\n\n"),
    callable<tokenizer_encode_batch>(
        "encode_batch",
        "encode_batch($self, texts)\n--\n\n"),
    callable<tokenizer_encode_ids>(
        "encode_ids",
        "encode_ids($self, text)\n--\n\n"),
    callable<tokenizer_encode_ids_batch>(
        "encode_ids_batch",
        "encode_ids_batch($self, texts)\n--\n\n"),
};

// Filled for the running interpreter before first use.
PyMethodDef kMethods[std::size(kCallables) + 1];

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>("OrvoTokenizer(vocab=None, space_char='\\u{2581}', "
                                  "byte_fallback=True)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(tokenizer_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(TokenizerObject::dealloc)},
    {Py_tp_methods, kMethods},
    {0, nullptr},
};

PyType_Spec kSpec = {
    "builtins.OrvoTokenizer",
    static_cast<int>(sizeof(TokenizerObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    kSlots,
};

}  // namespace

PyTypeObject* tokenizer_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) fill_method_table(kCallables, std::size(kCallables), kMethods);
  return cached_type(type, kSpec);
}

}  // namespace velmora::py

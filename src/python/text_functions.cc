#include "python/text_functions.h"

#include <vector>

#include "normalizer/alignment.h"
#include "pipeline/pre_tokenizer.h"
#include "python/binding.h"
#include "python/convert.h"
#include "python/entry.h"
#include "seed/ngram_miner.h"

namespace velmora::py {

namespace {

const char* const kNormalizeParams[] = {
    "text",           "space_char",          "normalize_unicode",   "normalize_unicode_spaces",
    "normalize_punctuation", "lowercase", "collapse_whitespaces", "strip_whitespace"};

}  // namespace

bool to_normalizer_options(PyObject* const* slots, NormalizerOptions& out) {
  if (slots[0] != nullptr) {
    if (!to_char(slots[0], "space_char", out.space_char)) return false;
    if (out.space_char >= 0xD800 && out.space_char <= 0xDFFF) {
      // Not encodable as UTF-8: let the codec raise its usual error.
      PyRef bytes(PyUnicode_AsUTF8String(slots[0]));
      if (!bytes) return false;
    }
  }
  bool* flags[] = {&out.normalize_unicode, &out.normalize_unicode_spaces,
                   &out.normalize_punctuation, &out.lowercase,
                   &out.collapse_whitespaces, &out.strip_whitespace};
  for (int i = 0; i < 6; ++i) {
    if (slots[i + 1] != nullptr && !to_bool(slots[i + 1], kNormalizeParams[i + 2], *flags[i])) {
      return false;
    }
  }
  return true;
}

PyObject* orvo_normalize(PyObject*, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const CallDesc desc{"orvo_normalize", nullptr, kNormalizeParams, 8, 1};
    Bound<8> a;
    if (!bind(desc, args, a)) return nullptr;
    Utf8 text;
    NormalizerOptions options;
    if (!to_utf8(a[0], "text", text) || !to_normalizer_options(&a.slot[1], options)) return nullptr;
    std::string out;
    Status st = normalize(text.view, options, out);
    if (!st.ok()) return raise_value_error(st.message());
    return new_str(out);
  });
}

PyObject* orvo_normalize_with_alignment(PyObject*, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const CallDesc desc{"orvo_normalize_with_alignment", nullptr, kNormalizeParams, 8, 1};
    Bound<8> a;
    if (!bind(desc, args, a)) return nullptr;
    Utf8 text;
    NormalizerOptions options;
    if (!to_utf8(a[0], "text", text) || !to_normalizer_options(&a.slot[1], options)) return nullptr;
    Result<AlignedText> r = normalize_with_alignment(text.view, options);
    if (!r.ok()) return raise_value_error(r.message());
    const auto& ranges = r->ranges;
    PyRef list(new_list(ranges.size(), [&](size_t i) {
      return Py_BuildValue("(nn)", static_cast<Py_ssize_t>(ranges[i].first),
                           static_cast<Py_ssize_t>(ranges[i].second));
    }));
    if (!list) return nullptr;
    PyRef str(new_str(r->text));
    if (!str) return nullptr;
    return PyTuple_Pack(2, str.get(), list.get());
  });
}

PyObject* orvo_pre_tokenize(PyObject*, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* const params[] = {"text"};
    static const CallDesc desc{"orvo_pre_tokenize", nullptr, params, 1, 1};
    Bound<1> a;
    if (!bind(desc, args, a)) return nullptr;
    Utf8 text;
    if (!to_utf8(a[0], "text", text)) return nullptr;
    std::vector<WordSpan> spans;
    pre_tokenize_spans(text.view, PreTokenizer::full(), spans);
    return new_list(spans.size(), [&](size_t i) {
      return new_str(text.view.substr(spans[i].start, spans[i].end - spans[i].start));
    });
  });
}

namespace {

// chunk_counts: a dict of str to u64. Its items are copied first, so that
// the __index__ of a value cannot change the dict under the iteration.
bool to_chunks(PyObject* obj, PyRef& items, std::vector<Utf8>& keep, std::vector<ChunkCount>& out) {
  const char* name = "chunk_counts";
  if (!PyDict_Check(obj)) return not_instance(obj, "dict", name);
  items = PyRef(PyDict_Items(obj));
  if (!items) return false;
  Py_ssize_t n = PyList_Size(items.get());
  keep.reserve(static_cast<size_t>(n));
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(items.get(), i);
    Utf8 key;
    uint64_t count = 0;
    if (!to_utf8(PyTuple_GetItem(item, 0), name, key)) return false;
    if (!to_u64(PyTuple_GetItem(item, 1), name, count)) return false;
    out.push_back({key.view, count});
    keep.push_back(std::move(key));
  }
  return true;
}

// special_tokens: None, or a set or frozenset of str.
bool to_special_tokens(PyObject* obj, std::vector<Utf8>& keep,
                       TextSet& out) {
  const char* name = "special_tokens";
  if (obj == nullptr || obj == Py_None) return true;
  if (!PyAnySet_Check(obj)) return not_instance(obj, "set", name);
  PyRef it(PyObject_GetIter(obj));
  if (!it) return false;
  while (PyRef item{PyIter_Next(it.get())}) {
    Utf8 token;
    if (!to_utf8(item.get(), name, token)) return false;
    out.insert(token.view);
    keep.push_back(std::move(token));
  }
  return !PyErr_Occurred();
}

}  // namespace

PyObject* orvo_mine_ngrams(PyObject*, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* const params[] = {"chunk_counts", "max_ngram_length", "special_tokens"};
    static const CallDesc desc{"orvo_mine_ngrams", nullptr, params, 3, 2};
    Bound<3> a;
    if (!bind(desc, args, a)) return nullptr;
    PyRef items;
    std::vector<Utf8> keep;
    std::vector<ChunkCount> chunks;
    if (!to_chunks(a[0], items, keep, chunks)) return nullptr;
    uint64_t max_len = 0;
    if (!to_u64(a[1], "max_ngram_length", max_len)) return nullptr;
    TextSet special;
    if (!to_special_tokens(a[2], keep, special)) return nullptr;

    NgramCounts ngrams = mine_ngrams(chunks, max_len, special);
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [gram, sum] : ngrams) {
      PyRef key(new_str(gram));
      PyRef value(new_u64(sum));
      if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return dict.release();
  });
}

}  // namespace velmora::py

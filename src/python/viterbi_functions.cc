#include "python/viterbi_functions.h"

#include <optional>

#include "python/binding.h"
#include "python/convert.h"
#include "python/span_object.h"
#include "python/trie_object.h"
#include "memo/segmentation_cache.h"
#include "viterbi/forward_backward.h"
#include "viterbi/viterbi.h"

namespace velmora::py {

PyObject* orvo_viterbi_decode(PyObject*, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* const params[] = {"text", "trie", "byte_fallback", "max_edges_per_node"};
    static const CallDesc desc{"orvo_viterbi_decode", nullptr, params, 4, 3};
    Bound<4> a;
    if (!bind(desc, args, a)) return nullptr;
    Utf8 text;
    if (!to_utf8(a[0], "text", text)) return nullptr;
    Borrow borrow;
    const PrefixTrie* trie = nullptr;
    if (!arg_trie(a[1], "trie", borrow, trie)) return nullptr;
    bool byte_fallback = false;
    if (!to_bool(a[2], "byte_fallback", byte_fallback)) return nullptr;
    std::optional<uint64_t> limit;
    if (!to_edge_limit(a[3], limit)) return nullptr;
    if (limit) {
      Result<std::vector<ViterbiSpan>> spans =
          viterbi_decode(*trie, text.view, byte_fallback, limit);
      if (!spans.ok()) return raise_value_error(spans.message());
      return new_span_list(*spans);
    }
    // A shared handle, not a lent one: building the objects may run Python
    // code (a collection), which could segment on this thread.
    Result<SpanList> spans = segment_word(*trie, text.view, byte_fallback);
    if (!spans.ok()) return raise_value_error(spans.message());
    return new_span_list(*spans);
  });
}

PyObject* orvo_forward_backward_expectations(PyObject*, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* const params[] = {"text", "trie", "freq"};
    static const CallDesc desc{"orvo_forward_backward_expectations", nullptr, params, 3, 3};
    Bound<3> a;
    if (!bind(desc, args, a)) return nullptr;
    Utf8 text;
    if (!to_utf8(a[0], "text", text)) return nullptr;
    Borrow borrow;
    const PrefixTrie* trie = nullptr;
    if (!arg_trie(a[1], "trie", borrow, trie)) return nullptr;
    double freq = 0.0;
    if (!to_f64(a[2], "freq", freq)) return nullptr;

    Result<Expectations> r = forward_backward_expectations(*trie, text.view, freq);
    if (!r.ok()) return raise_value_error(r.message());
    PyRef counts(PyDict_New());
    if (!counts) return nullptr;
    for (const TokenExpectation& t : r->counts) {
      PyRef key(new_str(trie->token(t.entry)));
      PyRef value(PyFloat_FromDouble(t.count));
      if (!key || !value || PyDict_SetItem(counts.get(), key.get(), value.get()) < 0) {
        return nullptr;
      }
    }
    PyRef likelihood(PyFloat_FromDouble(r->log_likelihood));
    if (!likelihood) return nullptr;
    return PyTuple_Pack(2, counts.get(), likelihood.get());
  });
}

}  // namespace velmora::py

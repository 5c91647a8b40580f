#include "python/encode_functions.h"

#include <optional>
#include <type_traits>

#include "pipeline/encode.h"
#include "python/batch.h"
#include "python/binding.h"
#include "python/convert.h"
#include "python/span_object.h"
#include "python/text_functions.h"
#include "python/trie_object.h"
#include "memo/segmentation_cache.h"
#include "pipeline/diagnostics.h"
#include "viterbi/viterbi.h"

namespace velmora::py {

namespace {

// The parameters shared by the four fused encoders after the first two.
const char* const kFusedParams[] = {
    "text", "trie", "byte_fallback", "space_char", "normalize_unicode",
    "normalize_unicode_spaces", "normalize_punctuation", "lowercase",
    "collapse_whitespaces", "strip_whitespace"};
const char* const kFusedBatchParams[] = {
    "texts", "trie", "byte_fallback", "space_char", "normalize_unicode",
    "normalize_unicode_spaces", "normalize_punctuation", "lowercase",
    "collapse_whitespaces", "strip_whitespace"};

const char* const kDecodeParams[] = {"texts", "trie", "byte_fallback", "max_edges_per_node"};

// Arguments of a fused encoder, converted in parameter order (the text or
// batch itself is left to the caller).
struct FusedArgs {
  Borrow borrow;
  const PrefixTrie* trie = nullptr;
  bool byte_fallback = true;
  NormalizerOptions options;
};

bool convert_fused(const Bound<10>& a, FusedArgs& out) {
  if (!arg_trie(a[1], "trie", out.borrow, out.trie)) return false;
  if (a[2] != nullptr && !to_bool(a[2], "byte_fallback", out.byte_fallback)) return false;
  return to_normalizer_options(a.slot.data() + 3, out.options);
}

// The arguments of the three decoders of pre-split texts.
struct DecodeArgs {
  Borrow borrow;
  const PrefixTrie* trie = nullptr;
  bool byte_fallback = false;
  std::optional<uint64_t> limit;
  Batch batch;
};

bool convert_decode(const CallDesc& desc, const CallArgs& args, DecodeArgs& out) {
  Bound<4> a;
  if (!bind(desc, args, a)) return false;
  if (!arg_trie(a[1], "trie", out.borrow, out.trie)) return false;
  if (!to_bool(a[2], "byte_fallback", out.byte_fallback)) return false;
  if (!to_edge_limit(a[3], out.limit)) return false;
  std::string error;
  if (!read_batch(a[0], out.batch, error)) {
    if (!error.empty()) raise_value_error(error);
    return false;
  }
  return true;
}

// Decodes one pre-split text and hands its spans to `use`: through the memo
// without a limit, directly with one.
template <typename R, typename Use>
Result<R> decode_text(const DecodeArgs& d, size_t i, Use&& use) {
  std::string_view text = d.batch.texts[i];
  if (d.limit) {
    ASSIGN_OR_RETURN(std::vector<ViterbiSpan> spans,
                     viterbi_decode(*d.trie, text, d.byte_fallback, d.limit));
    return use(std::move(spans));
  }
  std::optional<Result<R>> out;
  RETURN_IF_FAILED(segment_words(
      *d.trie, 1, [&](size_t) { return text; }, d.byte_fallback,
      [&](const WordSpans& spans) -> Status {
        out.emplace(use(spans));
        return Ok{};
      }));
  return std::move(*out);
}

// Appends the ids of one text's result to a batch's buffer (the text's own
// vector is freed at once, so the next text's reuses its memory).
Status append_all(Result<std::vector<uint32_t>> ids, std::vector<uint32_t>& out) {
  if (!ids.ok()) return std::move(ids).failure();
  out.insert(out.end(), ids->begin(), ids->end());
  return Ok{};
}

template <typename R, typename Use>
Result<std::vector<R>> decode_all(const DecodeArgs& d, Use&& use) {
  const size_t n = d.batch.texts.size();
  return run_texts<R>(n, n >= kPoolThreshold,
                      [&](size_t i) { return decode_text<R>(d, i, use); });
}

}  // namespace

PyObject* orvo_viterbi_decode_batch(PyObject*, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const CallDesc desc{"orvo_viterbi_decode_batch", nullptr, kDecodeParams, 4, 3};
    DecodeArgs d;
    if (!convert_decode(desc, args, d)) return nullptr;
    using Spans = std::vector<ViterbiSpan>;
    auto r = decode_all<Spans>(d, [](const auto& spans) -> Result<Spans> {
      if constexpr (std::is_same_v<std::decay_t<decltype(spans)>, WordSpans>) {
        return spans.to_vector();
      } else {
        return spans;
      }
    });
    if (!r.ok()) return raise_value_error(r.message());
    return new_nested_list(r->size(), [&](size_t i) { return new_span_list((*r)[i]); });
  });
}

PyObject* orvo_encode_tokens_batch(PyObject*, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const CallDesc desc{"orvo_encode_tokens_batch", nullptr, kDecodeParams, 4, 3};
    DecodeArgs d;
    if (!convert_decode(desc, args, d)) return nullptr;
    using Tokens = std::vector<std::string>;
    auto r = decode_all<Tokens>(d, [](const auto& spans) -> Result<Tokens> {
      Tokens tokens;
      tokens.reserve(spans.size());
      append_tokens(spans, tokens);
      return tokens;
    });
    if (!r.ok()) return raise_value_error(r.message());
    return new_nested_str_list(*r);
  });
}

PyObject* orvo_encode_ids_batch(PyObject*, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const CallDesc desc{"orvo_encode_ids_batch", nullptr, kDecodeParams, 4, 3};
    DecodeArgs d;
    if (!convert_decode(desc, args, d)) return nullptr;
    const size_t n = d.batch.texts.size();
    auto r = run_texts_to_id_lists(n, n >= kPoolThreshold, [&](size_t i, std::vector<uint32_t>& out) {
      return decode_text<Ok>(d, i, [&](const auto& spans) { return append_ids(spans, out); });
    });
    if (!r.ok()) return raise_value_error(r.message());
    return r->release();
  });
}

PyObject* orvo_encode_text_batch(PyObject*, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* const params[] = {"texts", "trie", "byte_fallback", "space_char"};
    static const CallDesc desc{"orvo_encode_text_batch", nullptr, params, 4, 2};
    Bound<4> a;
    if (!bind(desc, args, a)) return nullptr;
    Borrow borrow;
    const PrefixTrie* trie = nullptr;
    if (!arg_trie(a[1], "trie", borrow, trie)) return nullptr;
    bool byte_fallback = true;
    if (a[2] != nullptr && !to_bool(a[2], "byte_fallback", byte_fallback)) return nullptr;
    uint32_t space_char = ' ';
    if (a[3] != nullptr) {
      if (!to_char(a[3], "space_char", space_char)) return nullptr;
      if (space_char == METASPACE_ESCAPE || space_char == METASPACE_ESCAPED_SPACE) {
        return raise_value_error(kSpaceCharConflict);
      }
    }
    Batch batch;
    std::string error;
    if (!read_batch(a[0], batch, error)) return error.empty() ? nullptr : raise_value_error(error);
    // Always on the pool, whatever the batch size.
    auto r = run_texts_to_id_lists(batch.texts.size(), true, [&](size_t i, std::vector<uint32_t>& out) {
      return append_all(encode_text_light(batch.texts[i], i, *trie, byte_fallback, space_char),
                        out);
    });
    if (!r.ok()) {
      // A missing id and an undecodable word are named after this function.
      bool named = r.kind() == FailureKind::kMissingId || r.kind() == FailureKind::kBatchDecode;
      return raise_value_error((named ? "orvo_encode_text_batch: " : "") + r.message());
    }
    return r->release();
  });
}

namespace {

// The fused ids functions, single and batch alike, name the single one in
// a missing id's message.
template <typename T>
PyObject* raise_ids_failure(const Result<T>& r) {
  if (r.kind() == FailureKind::kMissingId) {
    return raise_value_error("orvo_encode_text_native_ids: " + r.message());
  }
  return raise_value_error(r.message());
}

template <bool kIds>
PyObject* fused_single(const char* name, const CallArgs& args) {
  const CallDesc desc{name, nullptr, kFusedParams, 10, 2};
  Bound<10> a;
  if (!bind(desc, args, a)) return nullptr;
  Utf8 text;
  if (!to_utf8(a[0], "text", text)) return nullptr;
  FusedArgs f;
  if (!convert_fused(a, f)) return nullptr;
  if constexpr (kIds) {
    auto r = encode_text_to_ids(text.view, *f.trie, f.byte_fallback, f.options);
    return r.ok() ? new_id_list(*r) : raise_ids_failure(r);
  } else {
    auto r = encode_text_to_tokens(text.view, *f.trie, f.byte_fallback, f.options);
    return r.ok() ? new_str_list(*r) : raise_value_error(r.message());
  }
}

template <bool kIds>
PyObject* fused_batch(const char* name, const CallArgs& args) {
  const CallDesc desc{name, nullptr, kFusedBatchParams, 10, 2};
  Bound<10> a;
  if (!bind(desc, args, a)) return nullptr;
  FusedArgs f;
  if (!convert_fused(a, f)) return nullptr;
  Batch batch;
  std::string error;
  if (!read_batch(a[0], batch, error)) return error.empty() ? nullptr : raise_value_error(error);
  const size_t n = batch.texts.size();
  if constexpr (kIds) {
    auto r = run_texts_to_id_lists(n, n >= kPoolThreshold, [&](size_t i, std::vector<uint32_t>& out) {
      return append_all(encode_text_to_ids(batch.texts[i], *f.trie, f.byte_fallback, f.options),
                        out);
    });
    return r.ok() ? r->release() : raise_ids_failure(r);
  } else {
    auto r = run_texts<std::vector<std::string>>(n, n >= kPoolThreshold, [&](size_t i) {
      return encode_text_to_tokens(batch.texts[i], *f.trie, f.byte_fallback, f.options);
    });
    return r.ok() ? new_nested_str_list(*r) : raise_value_error(r.message());
  }
}

}  // namespace

PyObject* orvo_encode_text_native(PyObject*, const CallArgs& args) {
  return guarded<PyObject*>(
      nullptr, [&] { return fused_single<false>("orvo_encode_text_native", args); });
}

PyObject* orvo_encode_text_native_ids(PyObject*, const CallArgs& args) {
  return guarded<PyObject*>(
      nullptr, [&] { return fused_single<true>("orvo_encode_text_native_ids", args); });
}

PyObject* orvo_encode_text_native_batch(PyObject*, const CallArgs& args) {
  return guarded<PyObject*>(
      nullptr, [&] { return fused_batch<false>("orvo_encode_text_native_batch", args); });
}

PyObject* orvo_encode_text_native_ids_batch(PyObject*, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&] {
    return fused_batch<true>("orvo_encode_text_native_ids_batch", args);
  });
}

PyObject* orvo_diagnostic_viterbi(PyObject*, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* const params[] = {"text", "trie", "byte_fallback"};
    static const CallDesc desc{"orvo_diagnostic_viterbi", nullptr, params, 3, 3};
    Bound<3> a;
    if (!bind(desc, args, a)) return nullptr;
    Utf8 text;
    if (!to_utf8(a[0], "text", text)) return nullptr;
    Borrow borrow;
    const PrefixTrie* trie = nullptr;
    if (!arg_trie(a[1], "trie", borrow, trie)) return nullptr;
    bool byte_fallback = false;
    if (!to_bool(a[2], "byte_fallback", byte_fallback)) return nullptr;
    LatticeTimes t = measure_lattice(text.view, *trie, byte_fallback);
    return Py_BuildValue("(ddKK)", t.search, t.recursion,
                         static_cast<unsigned long long>(t.edges),
                         static_cast<unsigned long long>(t.positions));
  });
}

PyObject* orvo_diagnostic_batch(PyObject*, const CallArgs& args) {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    static const char* const params[] = {"texts", "trie", "byte_fallback"};
    static const CallDesc desc{"orvo_diagnostic_batch", nullptr, params, 3, 3};
    Bound<3> a;
    if (!bind(desc, args, a)) return nullptr;
    Borrow borrow;
    const PrefixTrie* trie = nullptr;
    if (!arg_trie(a[1], "trie", borrow, trie)) return nullptr;
    bool byte_fallback = false;
    if (!to_bool(a[2], "byte_fallback", byte_fallback)) return nullptr;
    Batch batch;
    std::string error;
    if (!read_batch(a[0], batch, error)) return error.empty() ? nullptr : raise_value_error(error);

    int64_t start = monotonic_ns();
    std::optional<Result<RoadTimes>> r;
    {
      GilRelease release;  // on the calling thread only
      r.emplace(measure_road(batch.texts, *trie, byte_fallback));
    }
    double total = seconds_between(start, monotonic_ns());
    if (!r->ok()) return raise_value_error(r->message());
    const RoadTimes& t = r->value();
    return Py_BuildValue("{sdsdsdsdsdsdsdsdsd}", "total", total, "norm", t.norm, "pre", t.pre,
                         "viterbi", t.viterbi, "alloc", t.alloc, "chunks",
                         static_cast<double>(t.chunks), "tokens", static_cast<double>(t.tokens),
                         "edges", static_cast<double>(t.tokens), "states",
                         static_cast<double>(t.states));
  });
}

}  // namespace velmora::py

#include "python/functions.h"

#include "python/encode_functions.h"
#include "python/instance.h"
#include "python/text_functions.h"
#include "python/viterbi_functions.h"

namespace velmora::py {

namespace {

PyMethodDef kFunctions[] = {
    {"orvo_viterbi_decode", as_method(orvo_viterbi_decode), METH_VARARGS | METH_KEYWORDS,
     "orvo_viterbi_decode(text, trie, byte_fallback, max_edges_per_node=None)\n--\n\n"
     "Computes the most probable segmentation using Python character offsets."},
    {"orvo_diagnostic_viterbi", as_method(orvo_diagnostic_viterbi), METH_VARARGS | METH_KEYWORDS,
     "orvo_diagnostic_viterbi(text, trie, byte_fallback)\n--\n\n"},
    {"orvo_viterbi_decode_batch", as_method(orvo_viterbi_decode_batch), METH_VARARGS | METH_KEYWORDS,
     "orvo_viterbi_decode_batch(texts, trie, byte_fallback, max_edges_per_node=None)\n--\n\n"
     "Computes the most probable segmentations for a batch of strings concurrently on the\n"
     "worker pool, releasing the GIL."},
    {"orvo_encode_tokens_batch", as_method(orvo_encode_tokens_batch), METH_VARARGS | METH_KEYWORDS,
     "orvo_encode_tokens_batch(texts, trie, byte_fallback, max_edges_per_node=None)\n--\n\n"
     "Batch encodes strings to token strings (no ViterbiSpan wrapper) \u2014 single FFI, "
     "minimal conversion."},
    {"orvo_encode_ids_batch", as_method(orvo_encode_ids_batch), METH_VARARGS | METH_KEYWORDS,
     "orvo_encode_ids_batch(texts, trie, byte_fallback, max_edges_per_node=None)\n--\n\n"
     "Batch-encodes strings directly to integer token IDs on parallel workers, releasing the GIL."},
    {"orvo_encode_text_batch", as_method(orvo_encode_text_batch), METH_VARARGS | METH_KEYWORDS,
     "orvo_encode_text_batch(texts, trie, byte_fallback=True, space_char=' ')\n--\n\n"
     "Native end-to-end pipeline: raw texts -> normalize -> regex pre-tokenize -> Viterbi DAG -> "
     "token IDs.\nExecutes completely in parallel across all CPU cores with the Python GIL released."},
    {"orvo_encode_text_native", as_method(orvo_encode_text_native), METH_VARARGS | METH_KEYWORDS,
     "orvo_encode_text_native(text, trie, byte_fallback=True, space_char='\\u{2581}', normalize_unicode=True, "
     "normalize_unicode_spaces=True, normalize_punctuation=False, lowercase=False, "
     "collapse_whitespaces=False, strip_whitespace=False)\n--\n\n"
     "Fused single-text encode: normalize + full pre-tokenizer regex + Viterbi in\n"
     "ONE FFI crossing. Only equivalent to the Python pipeline when the caller\n"
     "gates on the same config the Python path would use (see\n"
     "`CustomTokenizer._native_pipeline_kwargs`); this function additionally\n"
     "refuses texts that would need security-shield escaping."},
    {"orvo_encode_text_native_batch", as_method(orvo_encode_text_native_batch),
     METH_VARARGS | METH_KEYWORDS,
     "orvo_encode_text_native_batch(texts, trie, byte_fallback=True, space_char='\\u{2581}', normalize_unicode=True, "
     "normalize_unicode_spaces=True, normalize_punctuation=False, lowercase=False, "
     "collapse_whitespaces=False, strip_whitespace=False)\n--\n\n"
     "Fused batch encode: one FFI call and the worker pool across the texts. On any\n"
     "per-text rejection (e.g. control-token syntax) the whole batch errors so the\n"
     "caller can fall back to the Python pipeline for the whole batch."},
    {"orvo_encode_text_native_ids", as_method(orvo_encode_text_native_ids),
     METH_VARARGS | METH_KEYWORDS,
     "orvo_encode_text_native_ids(text, trie, byte_fallback=True, space_char='\\u{2581}', normalize_unicode=True, "
     "normalize_unicode_spaces=True, normalize_punctuation=False, lowercase=False, "
     "collapse_whitespaces=False, strip_whitespace=False)\n--\n\n"
     "Fused single-text encode to token IDs: normalize + full pre-tokenizer regex +\n"
     "Viterbi + u32 IDs in ONE FFI crossing."},
    {"orvo_encode_text_native_ids_batch", as_method(orvo_encode_text_native_ids_batch),
     METH_VARARGS | METH_KEYWORDS,
     "orvo_encode_text_native_ids_batch(texts, trie, byte_fallback=True, space_char='\\u{2581}', normalize_unicode=True, "
     "normalize_unicode_spaces=True, normalize_punctuation=False, lowercase=False, "
     "collapse_whitespaces=False, strip_whitespace=False)\n--\n\n"
     "Fused batch encode to token IDs: one FFI call and the worker pool across the\n"
     "texts, directly returning a list of lists of u32 IDs."},
    {"orvo_forward_backward_expectations", as_method(orvo_forward_backward_expectations),
     METH_VARARGS | METH_KEYWORDS,
     "orvo_forward_backward_expectations(text, trie, freq)\n--\n\n"
     "Forward-backward statistics for text fully covered by the supplied trie."},
    {"orvo_normalize", as_method(orvo_normalize), METH_VARARGS | METH_KEYWORDS,
     "orvo_normalize(text, space_char='\\u{2581}', normalize_unicode=True, "
     "normalize_unicode_spaces=True, normalize_punctuation=False, lowercase=False, "
     "collapse_whitespaces=False, strip_whitespace=False)\n--\n\n"},
    {"orvo_normalize_with_alignment", as_method(orvo_normalize_with_alignment),
     METH_VARARGS | METH_KEYWORDS,
     "orvo_normalize_with_alignment(text, space_char='\\u{2581}', normalize_unicode=True, "
     "normalize_unicode_spaces=True, normalize_punctuation=False, lowercase=False, "
     "collapse_whitespaces=False, strip_whitespace=False)\n--\n\n"},
    {"orvo_mine_ngrams", as_method(orvo_mine_ngrams), METH_VARARGS | METH_KEYWORDS,
     "orvo_mine_ngrams(chunk_counts, max_ngram_length, special_tokens=None)\n--\n\n"},
    {"orvo_pre_tokenize", as_method(orvo_pre_tokenize), METH_VARARGS | METH_KEYWORDS,
     "orvo_pre_tokenize(text)\n--\n\n"},
    {"orvo_diagnostic_batch", as_method(orvo_diagnostic_batch), METH_VARARGS | METH_KEYWORDS,
     "orvo_diagnostic_batch(texts, trie, byte_fallback)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const PyMethodDef* module_functions() { return kFunctions; }

}  // namespace velmora::py

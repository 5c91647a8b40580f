#include "python/functions.h"

#include <iterator>

#include "python/calling_convention.h"
#include "python/encode_functions.h"
#include "python/text_functions.h"
#include "python/viterbi_functions.h"

namespace velmora::py {

namespace {

const Callable kCallables[] = {
    callable<orvo_viterbi_decode>(
        "orvo_viterbi_decode",
        "orvo_viterbi_decode(text, trie, byte_fallback, max_edges_per_node=None)\n--\n\n"
        "Computes the most probable segmentation using Python character offsets."),
    callable<orvo_diagnostic_viterbi>(
        "orvo_diagnostic_viterbi",
        "orvo_diagnostic_viterbi(text, trie, byte_fallback)\n--\n\n"),
    callable<orvo_viterbi_decode_batch>(
        "orvo_viterbi_decode_batch",
        "orvo_viterbi_decode_batch(texts, trie, byte_fallback, max_edges_per_node=None)\n--\n\n"
        "Computes the most probable segmentations for a batch of strings concurrently on the\n"
        "worker pool, releasing the GIL."),
    callable<orvo_encode_tokens_batch>(
        "orvo_encode_tokens_batch",
        "orvo_encode_tokens_batch(texts, trie, byte_fallback, max_edges_per_node=None)\n--\n\n"
        "Batch encodes strings to token strings (no ViterbiSpan wrapper) \u2014 single FFI, "
        "minimal conversion."),
    callable<orvo_encode_ids_batch>(
        "orvo_encode_ids_batch",
        "orvo_encode_ids_batch(texts, trie, byte_fallback, max_edges_per_node=None)\n--\n\n"
        "Batch-encodes strings directly to integer token IDs on parallel workers, releasing the GIL."),
    callable<orvo_encode_text_batch>(
        "orvo_encode_text_batch",
        "orvo_encode_text_batch(texts, trie, byte_fallback=True, space_char=' ')\n--\n\n"
        "Native end-to-end pipeline: raw texts -> normalize -> regex pre-tokenize -> Viterbi DAG -> "
        "token IDs.\nExecutes completely in parallel across all CPU cores with the Python GIL released."),
    callable<orvo_encode_text_native>(
        "orvo_encode_text_native",
        "orvo_encode_text_native(text, trie, byte_fallback=True, space_char='\\u{2581}', normalize_unicode=True, "
        "normalize_unicode_spaces=True, normalize_punctuation=False, lowercase=False, "
        "collapse_whitespaces=False, strip_whitespace=False)\n--\n\n"
        "Fused single-text encode: normalize + full pre-tokenizer regex + Viterbi in\n"
        "ONE FFI crossing. Only equivalent to the Python pipeline when the caller\n"
        "gates on the same config the Python path would use (see\n"
        "`CustomTokenizer._native_pipeline_kwargs`); this function additionally\n"
        "refuses texts that would need security-shield escaping."),
    callable<orvo_encode_text_native_batch>(
        "orvo_encode_text_native_batch",
        "orvo_encode_text_native_batch(texts, trie, byte_fallback=True, space_char='\\u{2581}', normalize_unicode=True, "
        "normalize_unicode_spaces=True, normalize_punctuation=False, lowercase=False, "
        "collapse_whitespaces=False, strip_whitespace=False)\n--\n\n"
        "Fused batch encode: one FFI call and the worker pool across the texts. On any\n"
        "per-text rejection (e.g. control-token syntax) the whole batch errors so the\n"
        "caller can fall back to the Python pipeline for the whole batch."),
    callable<orvo_encode_text_native_ids>(
        "orvo_encode_text_native_ids",
        "orvo_encode_text_native_ids(text, trie, byte_fallback=True, space_char='\\u{2581}', normalize_unicode=True, "
        "normalize_unicode_spaces=True, normalize_punctuation=False, lowercase=False, "
        "collapse_whitespaces=False, strip_whitespace=False)\n--\n\n"
        "Fused single-text encode to token IDs: normalize + full pre-tokenizer regex +\n"
        "Viterbi + u32 IDs in ONE FFI crossing."),
    callable<orvo_encode_text_native_ids_batch>(
        "orvo_encode_text_native_ids_batch",
        "orvo_encode_text_native_ids_batch(texts, trie, byte_fallback=True, space_char='\\u{2581}', normalize_unicode=True, "
        "normalize_unicode_spaces=True, normalize_punctuation=False, lowercase=False, "
        "collapse_whitespaces=False, strip_whitespace=False)\n--\n\n"
        "Fused batch encode to token IDs: one FFI call and the worker pool across the\n"
        "texts, directly returning a list of lists of u32 IDs."),
    callable<orvo_forward_backward_expectations>(
        "orvo_forward_backward_expectations",
        "orvo_forward_backward_expectations(text, trie, freq)\n--\n\n"
        "Forward-backward statistics for text fully covered by the supplied trie."),
    callable<orvo_normalize>(
        "orvo_normalize",
        "orvo_normalize(text, space_char='\\u{2581}', normalize_unicode=True, "
        "normalize_unicode_spaces=True, normalize_punctuation=False, lowercase=False, "
        "collapse_whitespaces=False, strip_whitespace=False)\n--\n\n"),
    callable<orvo_normalize_with_alignment>(
        "orvo_normalize_with_alignment",
        "orvo_normalize_with_alignment(text, space_char='\\u{2581}', normalize_unicode=True, "
        "normalize_unicode_spaces=True, normalize_punctuation=False, lowercase=False, "
        "collapse_whitespaces=False, strip_whitespace=False)\n--\n\n"),
    callable<orvo_mine_ngrams>(
        "orvo_mine_ngrams",
        "orvo_mine_ngrams(chunk_counts, max_ngram_length, special_tokens=None)\n--\n\n"),
    callable<orvo_pre_tokenize>(
        "orvo_pre_tokenize",
        "orvo_pre_tokenize(text)\n--\n\n"),
    callable<orvo_diagnostic_batch>(
        "orvo_diagnostic_batch",
        "orvo_diagnostic_batch(texts, trie, byte_fallback)\n--\n\n"),
};

// Filled for the running interpreter before first use.
PyMethodDef kFunctions[std::size(kCallables) + 1];

}  // namespace

const PyMethodDef* module_functions() {
  fill_method_table(kCallables, std::size(kCallables), kFunctions);
  return kFunctions;
}

}  // namespace velmora::py

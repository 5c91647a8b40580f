#include "python/functions.h"

#include "python/instance.h"
#include "python/text_functions.h"
#include "python/viterbi_functions.h"

namespace velmora::py {

namespace {

PyMethodDef kFunctions[] = {
    {"orvo_viterbi_decode", as_method(orvo_viterbi_decode), METH_VARARGS | METH_KEYWORDS,
     "orvo_viterbi_decode(text, trie, byte_fallback, max_edges_per_node=None)\n--\n\n"
     "Computes the most probable segmentation using Python character offsets."},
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
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const PyMethodDef* module_functions() { return kFunctions; }

}  // namespace velmora::py

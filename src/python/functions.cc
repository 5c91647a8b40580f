#include "python/functions.h"

#include "python/instance.h"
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
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

const PyMethodDef* module_functions() { return kFunctions; }

}  // namespace velmora::py

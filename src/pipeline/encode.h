// The fused encode road: raw text -> normalize -> pre-tokenize -> segment
// each word through the trie's memo -> tokens or ids.
//
//   NormalizerOptions opts;                       // defaults
//   Result<std::vector<uint32_t>> ids = encode_text_to_ids(text, trie, true, opts);
//
// The guarded forms refuse texts that only the Python pipeline can treat
// (the metaspace escape characters, control-token syntax). All functions
// are pure apart from the word memo they fill, and run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "normalizer/normalizer.h"
#include "pipeline/pre_tokenizer.h"
#include "result.h"
#include "trie/prefix_trie.h"
#include "memo/segmentation_cache.h"

namespace velmora {

// Guard, then the road with the full pattern and the grapheme adjustment.
Result<std::vector<std::string>> encode_text_to_tokens(std::string_view text, const PrefixTrie& trie,
                                                       bool byte_fallback,
                                                       const NormalizerOptions& options);
// As above; a piece without id fails with missing_id().
Result<std::vector<uint32_t>> encode_text_to_ids(std::string_view text, const PrefixTrie& trie,
                                                 bool byte_fallback,
                                                 const NormalizerOptions& options);

// The road without the guard (the tokenizer class): normalize with
// `options`, split with the full pattern and the grapheme adjustment,
// segment every word; calls `sink(spans)` for each word's span list in
// order. Stops at the first failure. With kRawMatches (the C face) the
// words are the pattern's raw matches, without the adjustment.
template <bool kRawMatches = false, typename Sink>
Status encode_words(std::string_view text, const PrefixTrie& trie, bool byte_fallback,
                    const NormalizerOptions& options, Sink&& sink,
                    const std::string_view* known_nfkc = nullptr);

// One text of the light end-to-end batch encoder (input number `index`):
// NFKC, the listed spaces to `space_char` (no escaping), the simple
// pattern, then every word through the memo, to ids. A word that cannot be
// decoded fails with kind kBatchDecode: "Viterbi decode failed for input
// #<index> (chunk <quoted word>): <decode message>".
Result<std::vector<uint32_t>> encode_text_light(std::string_view text, size_t index,
                                                const PrefixTrie& trie, bool byte_fallback,
                                                uint32_t space_char);

// Builds the tables the road reads (the normalizer's and the
// pre-tokenizer's, built once per process at first use) and then hands
// the heap memory their construction freed back to the system, with what
// else the process has freed: for a tokenizer's constructor, which would
// otherwise leave several MiB of scratch resident.
void prepare_encode_road();

// "decoded token <quoted token> has no integer ID", of kind kMissingId.
Failure missing_id(std::string_view token);

// Appends the token texts / ids of `spans`; the ids form fails on the first
// piece without id with missing_id().
void append_tokens(const std::vector<ViterbiSpan>& spans, std::vector<std::string>& out);
void append_tokens(const WordSpans& spans, std::vector<std::string>& out);
Status append_ids(const std::vector<ViterbiSpan>& spans, std::vector<uint32_t>& out);
inline Status append_ids(const WordSpans& spans, std::vector<uint32_t>& out);

// ---------------------------------------------------------------------------

namespace encode_internal {
// append_ids for a list where some piece lacks an id.
Status append_ids_one_by_one(const WordSpans& spans, std::vector<uint32_t>& out);
}  // namespace encode_internal

// Inline: the road calls it once per word.
inline Status append_ids(const WordSpans& spans, std::vector<uint32_t>& out) {
  if (spans.all_ids()) {
    spans.append_ids(out);
    return Ok{};
  }
  return encode_internal::append_ids_one_by_one(spans, out);
}

// The normalized text and word spans of one encode, kept per thread so
// that their capacity is reused from text to text.
struct RoadScratch {
  std::string normalized;
  std::vector<WordSpan> words;
  bool busy = false;
  // Drops buffers that a very long text made large.
  void trim();
};
RoadScratch& road_scratch();

// `known_nfkc`: NFKC(text) when the caller has computed it (the guard).
template <bool kRawMatches, typename Sink>
Status encode_words(std::string_view text, const PrefixTrie& trie, bool byte_fallback,
                    const NormalizerOptions& options, Sink&& sink,
                    const std::string_view* known_nfkc) {
  RoadScratch& shared = road_scratch();
  RoadScratch own;  // only if a sink encodes on this thread itself
  RoadScratch& sc = shared.busy ? own : shared;
  sc.busy = true;
  struct Done {
    RoadScratch& sc;
    ~Done() {
      sc.busy = false;
      sc.trim();
    }
  } done{sc};
  RETURN_IF_FAILED(known_nfkc != nullptr
                       ? normalize_with_nfkc(text, *known_nfkc, options, sc.normalized)
                       : normalize(text, options, sc.normalized));
  if constexpr (kRawMatches) {
    raw_matches(sc.normalized, PreTokenizer::full(), sc.words);
  } else {
    pre_tokenize_spans(sc.normalized, PreTokenizer::full(), sc.words);
  }
  const char* base = sc.normalized.data();
  const WordSpan* words = sc.words.data();
  return segment_words(
      trie, sc.words.size(),
      [&](size_t i) { return std::string_view(base + words[i].start, words[i].end - words[i].start); },
      byte_fallback, sink);
}

}  // namespace velmora

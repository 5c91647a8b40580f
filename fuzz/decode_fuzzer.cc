// Differential fuzzing of the decoder: viterbi_decode_path (the walk over
// the text's bytes that the memo and the encoders use) against the literal
// lattice over the text's code points; aborts on any difference in the
// path (cells, ties, byte-fallback code points) or the failure message.
//
// Input: byte 0 picks byte fallback, the trie's max_subword_len and whether
// byte tokens are in the vocabulary; byte 1 the number of tokens; then
// each token is a length byte and that many picks from a small alphabet of
// characters that share UTF-8 lead bytes (and, for tokens only, pieces that
// end inside a code point); one more byte per token picks its score from a
// few values, so that paths tie. The rest of the input picks the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "../tests/cpp/decoder_testing.h"

namespace {

constexpr const char* kPieces[] = {
    "a", "b", "c", "\xE2\x96\x81" /* ▁ */, "\xC3\xA9" /* é */, "\xC3\xA8" /* è */,
    "\xE6\x97\xA5" /* 日 */, "\xE6\x9C\xAC" /* 本 */, "\xF0\x9F\x98\x80" /* U+1F600 */,
    "\xC3" /* tokens only: ends inside a code point */, "\xE6\x97" /* likewise */};
constexpr size_t kTextPieces = 9;  // the valid ones, for texts
constexpr double kScores[] = {-1.0, -2.0, -0.5, -1.5, -3.0, -10.0, 0.0, -0.0, -1e308};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const bool byte_fallback = (flags & 1) != 0;
  std::optional<uint64_t> bound;
  if (flags & 2) bound = (flags >> 2) % 6;
  PrefixTrie trie(bound);
  size_t at = 2;
  for (size_t t = 0, tokens = data[1] % 24; t < tokens && at < size; ++t) {
    const size_t len = 1 + data[at++] % 6;
    std::string token;
    for (size_t k = 0; k < len && at < size; ++k) token += kPieces[data[at++] % std::size(kPieces)];
    const double log_p = at < size ? kScores[data[at++] % std::size(kScores)] : -1.0;
    std::optional<uint32_t> id;
    if (t % 3 != 2) id = static_cast<uint32_t>(t);
    if (token.empty()) break;  // the input ran out
    if (!trie.insert(token, log_p, id).ok()) std::abort();
  }
  if (flags & 0x80) {
    // Byte tokens for every other byte the pieces use.
    for (int b : {0x61, 0x63, 0x81, 0x96, 0xA9, 0xC3, 0xE6, 0x97, 0xF0, 0x80}) {
      char name[8];
      std::snprintf(name, sizeof name, "<0x%02X>", b);
      if (!trie.insert(name, kScores[b % std::size(kScores)], 1000u + b).ok()) std::abort();
    }
  }
  std::string text;
  for (; at < size; ++at) text += kPieces[data[at] % kTextPieces];
  const std::string why = testing_util::decoder_difference(trie, text, byte_fallback);
  if (!why.empty()) {
    std::fprintf(stderr, "difference on text '%s' (fallback %d):\n%s\n", text.c_str(),
                 byte_fallback, why.c_str());
    std::abort();
  }
  return 0;
}

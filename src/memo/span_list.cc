#include "memo/span_list.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "utf8.h"
#include "viterbi/lattice.h"

namespace velmora {

namespace {

constexpr uint32_t kMaxOffset = UINT32_MAX;
constexpr size_t kMaxPool = (size_t{1} << 31) - 1;

[[noreturn]] void too_long() {
  // Offsets are kept in 32 bits: a list of more than 4,294,967,295 code
  // points or 2 GiB of token text cannot be held (nor, realistically,
  // decoded: the decoder needs far more memory than that first).
  throw std::length_error("decoded text too long for a span list");
}

}  // namespace

SpanList::Rep* SpanList::allocate(size_t count, size_t pool_len, bool byte_fallback,
                                  uint64_t hash, std::string_view word) {
  if (count > kMaxOffset || pool_len > kMaxPool || word.size() > kMaxOffset) too_long();
  const size_t bytes = sizeof(Rep) + word_room(static_cast<uint32_t>(word.size())) +
                       count * (sizeof(uint32_t) + sizeof(Meta)) + pool_len;
  void* block = ::operator new(bytes);
  Rep* r = new (block) Rep{{1}, static_cast<uint32_t>(count), static_cast<uint32_t>(word.size()),
                           static_cast<uint32_t>(pool_len), hash, byte_fallback, true};
  if (!word.empty()) std::memcpy(const_cast<char*>(word_of(r)), word.data(), word.size());
  return r;
}

void SpanList::destroy(const Rep* r) {
  r->~Rep();
  ::operator delete(const_cast<Rep*>(r));
}

SpanList SpanList::build(const PrefixTrie& trie, const PathStep* steps, size_t n,
                         bool byte_fallback, uint64_t hash, std::string_view text, bool keyed) {
  // A token's text is the stretch of `text` it was matched on, so the
  // pieces are sized and filled from the text itself and the ids from the
  // trie's dense id array, without visiting the entries.
  const bool ascii = utf8::is_ascii(text);
  auto advance = [&](size_t at, uint64_t code_points) {
    if (ascii) return at + code_points;
    for (; code_points > 0; --code_points) at += utf8::seq_len(static_cast<unsigned char>(text[at]));
    return at;
  };
  // Count the pieces and their text first, then fill one block.
  size_t count = 0, pool = 0;
  for (size_t i = 0, at = 0; i < n; ++i) {
    const PathStep& s = steps[i];
    if (s.end > kMaxOffset) too_long();
    const size_t next = advance(at, s.end - s.start);
    if (s.entry >= 0) {
      count += 1;
      pool += next - at;
    } else {
      char buf[4];
      size_t len = utf8::encode(s.code_point, buf);
      count += len;
      pool += 6 * len;
    }
    at = next;
  }
  Rep* r = allocate(count, pool, byte_fallback, hash, keyed ? text : std::string_view());
  auto* ids = const_cast<uint32_t*>(ids_of(r));
  auto* meta = const_cast<Meta*>(meta_of(r));
  char* pool_text = const_cast<char*>(pool_of(r));
  bool all_ids = true;
  uint32_t filled = 0;
  size_t k = 0;
  auto put = [&](std::string_view token, uint64_t id_word, const PathStep& s) {
    const bool has_id = (id_word & PrefixTrie::kIdPresent) != 0;
    std::memcpy(pool_text + filled, token.data(), token.size());
    filled += static_cast<uint32_t>(token.size());
    ids[k] = static_cast<uint32_t>(id_word);
    meta[k] = Meta{static_cast<uint32_t>(s.start), static_cast<uint32_t>(s.end),
                   filled | (has_id ? 0 : kNoId)};
    all_ids = all_ids && has_id;
    ++k;
  };
  for (size_t i = 0, at = 0; i < n; ++i) {
    const PathStep& s = steps[i];
    const size_t next = advance(at, s.end - s.start);
    if (s.entry >= 0) {
      put(text.substr(at, next - at), trie.id_word(static_cast<uint32_t>(s.entry)), s);
      at = next;
      continue;
    }
    at = next;
    char buf[4];
    size_t len = utf8::encode(s.code_point, buf);
    for (size_t b = 0; b < len; ++b) {
      const auto byte = static_cast<uint8_t>(buf[b]);
      char name[6];
      write_byte_token(byte, name);
      const int32_t e = trie.byte_token_entry(byte);
      put(std::string_view(name, 6), e >= 0 ? trie.id_word(static_cast<uint32_t>(e)) : 0, s);
    }
  }
  r->all_ids = all_ids;
  SpanList out;
  out.rep_ = r;
  return out;
}

SpanList SpanList::from_spans(const std::vector<ViterbiSpan>& spans, bool byte_fallback,
                              uint64_t hash, std::string_view word) {
  size_t pool = 0;
  for (const ViterbiSpan& s : spans) {
    if (s.end > kMaxOffset || s.start > kMaxOffset) too_long();
    pool += s.token.size();
  }
  Rep* r = allocate(spans.size(), pool, byte_fallback, hash, word);
  auto* ids = const_cast<uint32_t*>(ids_of(r));
  auto* meta = const_cast<Meta*>(meta_of(r));
  char* text = const_cast<char*>(pool_of(r));
  uint32_t at = 0;
  for (size_t k = 0; k < spans.size(); ++k) {
    const ViterbiSpan& s = spans[k];
    if (!s.token.empty()) std::memcpy(text + at, s.token.data(), s.token.size());
    at += static_cast<uint32_t>(s.token.size());
    ids[k] = s.token_id.value_or(0);
    meta[k] = Meta{static_cast<uint32_t>(s.start), static_cast<uint32_t>(s.end),
                   at | (s.token_id ? 0 : kNoId)};
    r->all_ids = r->all_ids && s.token_id.has_value();
  }
  SpanList out;
  out.rep_ = r;
  return out;
}

SpanList SpanList::empty_list() {
  // A new block each time: callers may compare identities.
  SpanList out;
  out.rep_ = allocate(0, 0, false, 0, {});
  return out;
}

std::vector<ViterbiSpan> SpanList::to_vector() const {
  std::vector<ViterbiSpan> out;
  out.reserve(size());
  for (SpanView v : *this) out.push_back(v.to_span());
  return out;
}

}  // namespace velmora

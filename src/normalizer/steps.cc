#include "normalizer/steps.h"

#include "utf8.h"

namespace velmora::normalizer_steps {

namespace {

// Lead bytes of the characters that the space and punctuation maps look
// at: U+00A0 (C2), U+1680 (E1), U+2000..U+2212 (E2), U+3000 (E3).
bool maybe_mapped_lead(unsigned char b) {
  return b == 0xC2 || b == 0xE1 || b == 0xE2 || b == 0xE3;
}

}  // namespace

std::string_view strip(std::string_view t) {
  size_t i = 0;
  while (i < t.size()) {
    size_t j = i;
    if (!is_strip_space(utf8::decode(t, j))) break;
    i = j;
  }
  size_t e = t.size();
  while (e > i) {
    size_t s = e - 1;
    while (s > i && (static_cast<unsigned char>(t[s]) & 0xC0) == 0x80) --s;
    size_t j = s;
    if (!is_strip_space(utf8::decode(t, j))) break;
    e = s;
  }
  return t.substr(i, e - i);
}

bool map_spaces_and_punctuation(std::string_view t, const NormalizerOptions& o, std::string& out) {
  auto mapped = [&](uint32_t c) {
    return (o.normalize_unicode_spaces && is_unicode_space(c)) ||
           (o.normalize_punctuation && punctuation_replacement(c) != nullptr);
  };
  size_t first = t.size();
  for (size_t i = 0; i < t.size();) {
    size_t at = i;
    if (!maybe_mapped_lead(static_cast<unsigned char>(t[i]))) {
      i += utf8::seq_len(static_cast<unsigned char>(t[i]));
      continue;
    }
    if (mapped(utf8::decode(t, i))) {
      first = at;
      break;
    }
  }
  if (first == t.size()) return false;
  out.clear();
  out.reserve(t.size() + 8);
  out.append(t.data(), first);
  for (size_t i = first; i < t.size();) {
    size_t at = i;
    uint32_t c = utf8::decode(t, i);
    if (o.normalize_unicode_spaces && is_unicode_space(c)) {
      out.push_back(' ');
    } else if (const char* r = o.normalize_punctuation ? punctuation_replacement(c) : nullptr) {
      out.append(r);
    } else {
      out.append(t.data() + at, i - at);
    }
  }
  return true;
}

bool overlaps(std::string_view text, const std::string& s) {
  const char* a = text.data();
  const char* b = s.data();
  return !text.empty() && a < b + s.capacity() && b < a + text.size();
}

std::vector<std::pair<size_t, size_t>> output_ranges(const std::vector<size_t>& count,
                                                     size_t from, size_t to, size_t m) {
  std::vector<std::pair<size_t, size_t>> range(m, {0, 0});
  // The positions whose range ends at k are exactly those set or extended
  // while handling input character k - 1; keeping them in a list spares a
  // scan of every earlier position for each character that adds nothing.
  std::vector<size_t> active, next;
  for (size_t k = from; k < to; ++k) {
    size_t lo = count[k - from], hi = count[k - from + 1];
    next.clear();
    if (lo < hi) {
      for (size_t j = lo; j < hi && j < m; ++j) {
        range[j] = {k, k + 1};
        next.push_back(j);
      }
    } else {
      for (size_t j : active) {
        if (j < lo && j < m && range[j].second == k) {
          range[j].second = k + 1;
          next.push_back(j);
        }
      }
    }
    active.swap(next);
  }
  return range;
}

}  // namespace velmora::normalizer_steps

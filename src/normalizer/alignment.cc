#include "normalizer/alignment.h"

#include "normalizer/nfkc_lengths.h"
#include "normalizer/steps.h"
#include "unicode.h"
#include "utf8.h"

namespace velmora {

namespace {

// Steps 3 to 8 on a stream of aligned characters, written straight into
// the result (no list per step). Collapsing holds the run of blanks in
// progress as one pending character; stripping drops blanks before the
// first kept character and cuts the result back after the last one.
class AlignedSink {
 public:
  AlignedSink(const NormalizerOptions& o, AlignedText& out) : o_(o), out_(out) {}

  // Step 3 onwards for the character c of input range [s, e).
  void put(uint32_t c, size_t s, size_t e) {
    if (o_.normalize_unicode_spaces && c >= 0x80 && is_unicode_space(c)) c = ' ';
    if (o_.normalize_punctuation && c >= 0x80) {
      if (const char* r = punctuation_replacement(c)) {
        for (; *r != 0; ++r) lowered(static_cast<unsigned char>(*r), s, e);
        return;
      }
    }
    lowered(c, s, e);
  }

  void finish() {
    flush_blank();
    if (o_.strip_whitespace) {
      out_.text.resize(kept_bytes_);
      out_.ranges.resize(kept_ranges_);
    }
  }

 private:
  void lowered(uint32_t c, size_t s, size_t e) {
    if (!o_.lowercase) return collapsed(c, s, e);
    if (c < 0x80) return collapsed(c >= 'A' && c <= 'Z' ? c + 32 : c, s, e);
    uint32_t low[3];
    size_t k = unicode::to_lower_char(c, low);
    for (size_t i = 0; i < k; ++i) collapsed(low[i], s, e);
  }
  void collapsed(uint32_t c, size_t s, size_t e) {
    if (o_.collapse_whitespaces) {
      if (c == ' ' || c == '\t') {
        if (blank_) {
          blank_end_ = e;
        } else {
          blank_ = true;
          blank_start_ = s;
          blank_end_ = e;
        }
        return;
      }
      flush_blank();
    }
    stripped(c, s, e);
  }
  void flush_blank() {
    if (!blank_) return;
    blank_ = false;
    stripped(' ', blank_start_, blank_end_);
  }
  void stripped(uint32_t c, size_t s, size_t e) {
    if (o_.strip_whitespace) {
      bool space = is_strip_space(c);
      if (space && !seen_kept_) return;
      emit(c, s, e);
      if (!space) {
        seen_kept_ = true;
        kept_bytes_ = out_.text.size();
        kept_ranges_ = out_.ranges.size();
      }
      return;
    }
    emit(c, s, e);
  }
  // Step 8.
  void emit(uint32_t c, size_t s, size_t e) {
    if (c == METASPACE_ESCAPE) {
      one(METASPACE_ESCAPE, s, e);
      one(METASPACE_ESCAPE, s, e);
    } else if (c == o_.space_char) {
      one(METASPACE_ESCAPE, s, e);
      one(METASPACE_ESCAPED_SPACE, s, e);
    } else if (c == ' ') {
      one(o_.space_char, s, e);
    } else {
      one(c, s, e);
    }
  }
  void one(uint32_t c, size_t s, size_t e) {
    if (c < 0x80) {
      out_.text.push_back(static_cast<char>(c));
    } else {
      utf8::append(out_.text, c);
    }
    out_.ranges.emplace_back(s, e);
  }

  const NormalizerOptions& o_;
  AlignedText& out_;
  bool blank_ = false;
  size_t blank_start_ = 0, blank_end_ = 0;
  bool seen_kept_ = false;
  size_t kept_bytes_ = 0, kept_ranges_ = 0;
};

// Aligns NFKC(piece), where piece = cps[from..to) starts at the text's
// start or at a stable starter and is followed by one (or the end): the
// prefix lengths of the whole text then restart there.
void align_piece(const std::vector<uint32_t>& cps, size_t from, size_t to, size_t y,
                 AlignedSink& sink) {
  std::string piece = utf8::from_code_points(cps.data() + from, to - from);
  std::string normalized;
  if (!unicode::nfkc(piece, normalized)) {
    for (size_t k = from; k < to; ++k) sink.put(cps[k], k, k + 1);
    return;
  }
  std::vector<uint32_t> n = utf8::to_code_points(normalized);
  const size_t m = n.size();
  // count[k]: code points of NFKC(cps[from..from + k)).
  std::vector<size_t> count(to - from + 1, 0);
  NfkcLengths lengths;
  for (size_t k = from; k < to; ++k) {
    lengths.push(cps[k]);
    count[k - from + 1] = lengths.length();
  }
  if (!lengths.exact() || count.back() != m) {
    // Not expected from any Unicode data seen; normalize each prefix.
    std::string buf, out;
    for (size_t k = from; k < to; ++k) {
      utf8::append(buf, cps[k]);
      count[k - from + 1] = unicode::nfkc(buf, out) ? utf8::count(out) : utf8::count(buf);
    }
  }
  std::vector<std::pair<size_t, size_t>> range =
      normalizer_steps::output_ranges(count, from, to, m);
  for (size_t j = 0; j < m; ++j) {
    auto [s, e] = range[j];
    if (s == e) s = 0, e = y;
    sink.put(n[j], s, e);
  }
}

// Without collapsing, lowercasing and stripping, when NFKC leaves the text
// alone: the text is normalize()'s, and input character i owns as many
// output characters as its steps 3, 4 and 8 give, each with (i, i + 1).
bool align_without_nfkc(std::string_view text, const NormalizerOptions& o, AlignedText& r) {
  if (o.collapse_whitespaces || !normalize_without_nfkc(text, o, r.text)) return false;
  // One range per output character. Counting them costs a pass, so a
  // short text gets room for one per input byte instead (step 8 doubles
  // an ASCII space_char, and push_back grows the rare rest).
  r.ranges.reserve(text.size() <= 4096 ? text.size() + 8 : utf8::count(r.text));
  auto& w = r.ranges;
  auto width = [&](uint32_t c) {  // step 8
    return c == METASPACE_ESCAPE || c == o.space_char || (c == ' ' && o.space_char == ' ') ? 2
                                                                                             : 1;
  };
  const bool ascii_plain = o.space_char >= 0x80;  // every ASCII byte gives one character
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;  // input characters so far
  for (size_t b = 0; b < text.size(); ++i) {
    if (p[b] < 0x80 && ascii_plain) {
      for (; b < text.size() && p[b] < 0x80; ++b, ++i) w.emplace_back(i, i + 1);
      --i;
      continue;
    }
    uint32_t c = utf8::decode(text, b);
    size_t n;
    char a[3];
    if (size_t r = o.normalize_unicode ? nfkc_ascii_of(c, a) : 0) {
      n = 0;
      for (size_t j = 0; j < r; ++j) n += width(static_cast<unsigned char>(a[j]));
    } else if (c > 0x3000 && c != METASPACE_ESCAPE && c != o.space_char) {
      n = 1;  // above every character that steps 3 and 4 map
    } else if (o.normalize_unicode_spaces && is_unicode_space(c)) {
      n = width(' ');
    } else if (const char* rep = o.normalize_punctuation ? punctuation_replacement(c) : nullptr) {
      n = 0;
      for (; *rep != 0; ++rep) n += width(static_cast<unsigned char>(*rep));
    } else {
      n = width(c);
    }
    for (; n > 0; --n) w.emplace_back(i, i + 1);
  }
  return true;
}

}  // namespace

Result<AlignedText> normalize_with_alignment(std::string_view text,
                                             const NormalizerOptions& options) {
  if (options.space_char == METASPACE_ESCAPE || options.space_char == METASPACE_ESCAPED_SPACE) {
    return Fail(kSpaceCharConflict);
  }
  {
    AlignedText fast;
    if (align_without_nfkc(text, options, fast)) return fast;
  }
  std::vector<uint32_t> cps = utf8::to_code_points(text);
  const size_t y = cps.size();
  AlignedText result;
  result.text.reserve(text.size() + text.size() / 2 + 8);
  result.ranges.reserve(y + 8);
  AlignedSink sink(options, result);
  if (!options.normalize_unicode) {
    for (size_t k = 0; k < y; ++k) sink.put(cps[k], k, k + 1);
    sink.finish();
    return result;
  }
  // A stable starter has a boundary before it, so the prefix lengths
  // restart at each: runs of them align to themselves, and each piece
  // between them is aligned on its own, together with the stable starter
  // before it (which may compose with what follows).
  const unicode::StableStarters& stable = unicode::stable_starters();
  size_t k = 0;
  while (k < y) {
    size_t j = k;
    while (j < y && (cps[j] < 0x80 || stable.contains(cps[j]))) ++j;
    if (j == y) {
      for (; k < y; ++k) sink.put(cps[k], k, k + 1);
      break;
    }
    size_t from = j > k ? j - 1 : j;
    for (; k < from; ++k) sink.put(cps[k], k, k + 1);
    size_t to = j + 1;
    while (to < y && !(cps[to] < 0x80 || stable.contains(cps[to]))) ++to;
    align_piece(cps, from, to, y, sink);
    k = to;
  }
  sink.finish();
  return result;
}

}  // namespace velmora

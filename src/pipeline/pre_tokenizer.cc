#include "pipeline/pre_tokenizer.h"

#include "lazy.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "pipeline/regex.h"
#include "unicode.h"
#include "utf8.h"

namespace velmora {

namespace {

// The engine's shorthand classes differ from the Unicode meanings the
// patterns need (its \s also takes U+180E, its \b counts No but not marks as
// word characters), so every class is spelled out.
constexpr const char* kSpace = R"(\p{White_Space})";
constexpr const char* kWordChar = R"([\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])";

std::string word_boundary() {
  std::string w = kWordChar;
  return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
}

std::string emoji() {
  const std::string one =
      R"((?:[\x{1F300}-\x{1FAFF}]|[\x{2600}-\x{26FF}]|[\x{2700}-\x{27BF}]))"
      R"((?:[\x{FE0E}\x{FE0F}])?(?:[\x{1F3FB}-\x{1F3FF}])?)";
  return one + R"((?:\x{200D})" + one + ")*";
}

constexpr int kEmailAlternative = 2;  // index in full_alternatives()

std::vector<std::string> full_alternatives() {
  const std::string s = kSpace;
  return {
      // control token
      R"(<\|[^)" + s + R"(|]+\|>)",
      // URL
      R"(https?://[a-zA-Z0-9][-a-zA-Z0-9@:%._\+~#=]{1,256}\.[a-zA-Z0-9()]{1,6})" +
          word_boundary() + R"((?:[-a-zA-Z0-9()@:%_\+.~#?&/=]*))",
      // e-mail address
      R"([a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\.[a-zA-Z0-9-.]+)",
      // hashtag, mention
      R"(\x{2581}?#[\p{L}\p{N}_]+)",
      R"(\x{2581}?@[\p{L}\p{N}_]+)",
      // emoji sequence
      emoji(),
      // CJK run
      R"(\x{2581}?[\x{4E00}-\x{9FFF}\x{3400}-\x{4DBF}\x{3040}-\x{30FF}\x{AC00}-\x{D7AF}]+)",
      // word with inner apostrophes (U+0027, U+2019)
      R"(\x{2581}?[\p{L}\p{Nl}\p{No}]+(?:['\x{2019}][\p{L}\p{Nl}\p{No}]+)*)",
      // hexadecimal or binary literal
      R"(\x{2581}?0[xX][0-9a-fA-F]+|\x{2581}?0[bB][01]+)",
      // digits
      R"(\x{2581}?\p{Nd}{1,3})",
      // metaspace run
      R"(\x{2581}+)",
      // whitespace run
      "[" + s + R"(\x1c-\x1f]+)",
      // other symbol
      R"(\x{2581}?[^\p{L}\p{N}_)" + s + R"(\x1c-\x1f\x{2581}]|\x{2581}?_)",
  };
}

std::string join(const std::vector<std::string>& alternatives, int skip) {
  std::string p;
  for (size_t i = 0; i < alternatives.size(); ++i) {
    if (static_cast<int>(i) == skip) continue;
    if (!p.empty()) p += '|';
    p += "(?:" + alternatives[i] + ")";
  }
  return p;
}

std::string simple_pattern() {
  const std::string s = kSpace;
  return R"(<\|[^)" + s + R"(|]+\|>|\p{L}+(?:['\x{2019}]\p{L}+)*|\p{N}{1,3}|[^)" + s +
         R"(\p{L}\p{N}\x{2581}]+|\x{2581}+|)" + s + "+";
}

// U+2581 at byte i.
bool meta_at(std::string_view t, size_t i) {
  return i + 3 <= t.size() && t[i] == '\xE2' && t[i + 1] == '\x96' && t[i + 2] == '\x81';
}

bool email_local_char(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' ||
         b == '.' || b == '+' || b == '-';
}

// Characters that can join a neighbour into one extended grapheme cluster:
// marks, format and unassigned characters, the Hangul jamo, regional
// indicators, emoji modifiers, tags, and the few Prepend and SpacingMark
// letters. Between two characters that are neither, there is always a
// cluster boundary, except inside a CR LF pair (a test checks this against
// the grapheme data for every code point). U+11A3A and U+11F02 are Prepend
// letters as well.
bool classify_joiner(uint32_t c) {
  switch (c) {
    case 0x0D4E: case 0x0E33: case 0x0EB3: case 0x200C: case 0x200D: case 0xFF9E:
    case 0xFF9F: case 0x1193F: case 0x11941: case 0x11D46: case 0x111C2: case 0x111C3:
    case 0x11A3A: case 0x11F02:
      return true;
    default:
      break;
  }
  if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0xA960 && c <= 0xA97C) ||
      (c >= 0xD7B0 && c <= 0xD7FB) || (c >= 0x11A84 && c <= 0x11A89) ||
      (c >= 0x1F1E6 && c <= 0x1F1FF) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
      (c >= 0xE0000 && c <= 0xE007F)) {
    return true;
  }
  unicode::Category k = unicode::category(c);
  return unicode::is_mark(k) || k == unicode::Category::Cf || k == unicode::Category::Cn;
}

// The answers for the Basic Multilingual Plane, one bit each, computed once.
const std::vector<uint64_t>& bmp_joiners() {
  static std::atomic<const std::vector<uint64_t>*> bits{nullptr};
  return lazy_instance(bits, [] {
    auto* b = new std::vector<uint64_t>(0x10000 / 64, 0);
    for (uint32_t c = 0x80; c < 0x10000; ++c) {
      if (classify_joiner(c)) (*b)[c >> 6] |= uint64_t{1} << (c & 63);
    }
    return b;
  });
}

// Two classes of the full pattern over the Basic Multilingual Plane, one
// bit per code point, as the engine itself classifies them (its Unicode
// tables can be older than ICU's): the word alternative's characters,
// [\p{L}\p{Nl}\p{No}], and the single-symbol alternative's. Every code
// point is put in one text and each class's runs are searched once.
struct BmpClasses {
  std::vector<uint64_t> word = std::vector<uint64_t>(0x10000 / 64, 0);
  std::vector<uint64_t> symbol = std::vector<uint64_t>(0x10000 / 64, 0);

  static bool has(const std::vector<uint64_t>& bits, uint32_t c) {
    return ((bits[c >> 6] >> (c & 63)) & 1) != 0;
  }
};

const BmpClasses& bmp_classes() {
  static std::atomic<const BmpClasses*> classes{nullptr};
  return lazy_instance(classes, [] {
    auto* k = new BmpClasses;
    std::string all;
    all.reserve(0x10000 * 3);
    for (uint32_t c = 0x80; c < 0x10000; ++c) {
      if (c < 0xD800 || c > 0xDFFF) utf8::append(all, c);
    }
    auto mark = [&](const char* cls, std::vector<uint64_t>& bits) {
      const Regex runs(std::string(cls) + "+");
      size_t s = 0, e = 0;
      for (size_t at = 0; at < all.size() && runs.search(all, at, s, e); at = e) {
        for (size_t i = s; i < e;) {
          uint32_t c = utf8::decode(all, i);
          bits[c >> 6] |= uint64_t{1} << (c & 63);
        }
      }
    };
    mark(R"([\p{L}\p{Nl}\p{No}])", k->word);
    mark((std::string(R"([^\p{L}\p{N}_)") + kSpace + R"(\x1c-\x1f\x{2581}])").c_str(), k->symbol);
    return k;
  });
}

// Calls f(start, end) for each non-ASCII character that is a cluster
// joiner, skipping ASCII a machine word at a time; stops when f returns
// false.
template <typename F>
void for_each_joiner(std::string_view text, F&& f) {
  const std::vector<uint64_t>& bmp = bmp_joiners();
  const char* p = text.data();
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    if (static_cast<unsigned char>(p[i]) < 0x80) {
      uint64_t w;
      while (i + 8 <= n && (std::memcpy(&w, p + i, 8), (w & 0x8080808080808080ULL) == 0)) i += 8;
      while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
      continue;
    }
    if (meta_at(text, i)) {  // the metaspace, every few bytes of normalized text
      i += 3;
      continue;
    }
    size_t at = i;
    uint32_t c = utf8::decode(text, i);
    bool joiner = c < 0x10000 ? ((bmp[c >> 6] >> (c & 63)) & 1) != 0 : classify_joiner(c);
    if (joiner && !f(at, i)) return;
  }
}

bool cr_lf_at(std::string_view text, size_t k) {
  return k > 0 && k < text.size() && text[k - 1] == '\r' && text[k] == '\n';
}

size_t char_start_before(std::string_view text, size_t k) {
  do --k;
  while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80);
  return k;
}

}  // namespace

PreTokenizer::PreTokenizer(bool full) : full_(full) {
  if (full) {
    std::vector<std::string> alts = full_alternatives();
    regex_ = std::make_unique<Regex>(join(alts, -1));
    without_email_ = std::make_unique<Regex>(join(alts, kEmailAlternative));
  } else {
    regex_ = std::make_unique<Regex>(simple_pattern());
  }
}

PreTokenizer::~PreTokenizer() = default;

// Built once, never freed: other threads may still be matching at exit.
const PreTokenizer& PreTokenizer::full() {
  static std::atomic<const PreTokenizer*> p{nullptr};
  return lazy_instance(p, [] { return new PreTokenizer(true); });
}

const PreTokenizer& PreTokenizer::simple() {
  static std::atomic<const PreTokenizer*> p{nullptr};
  return lazy_instance(p, [] { return new PreTokenizer(false); });
}

// ---------------------------------------------------------------------------

RawMatches::RawMatches(const PreTokenizer& pattern, std::string_view text, bool engine_only)
    : p_(pattern), text_(text), shortcut_(!engine_only) {}

// Why the e-mail shortcut: the e-mail alternative scans the whole run of
// [a-zA-Z0-9_.+-] ahead of it looking for '@', and a search is made at every
// word start. In a long run of such characters that is not followed by '@'
// (a row of dots or underscores, a dotted or hyphenated chain) the other
// alternatives take one short word at a time, so the same run would be
// rescanned for every word: quadratic time. '@' is not in the run's class,
// so the alternative can match at `at` only if the maximal run from `at`
// ends right before an '@'; that is known once per run. Where it cannot
// match, the pattern without it gives the same match, since every
// alternative before it is tried in the same order and the match starts at
// `at` either way.
bool RawMatches::email_possible(size_t at) {
  if (at >= text_.size() || !email_local_char(static_cast<unsigned char>(text_[at]))) {
    return false;
  }
  if (at < run_start_ || at >= run_end_) {
    run_start_ = at;
    run_end_ = at;
    while (run_end_ < text_.size() && email_local_char(static_cast<unsigned char>(text_[run_end_]))) {
      ++run_end_;
    }
    run_then_at_ = run_end_ < text_.size() && text_[run_end_] == '@';
  }
  return run_then_at_;
}

namespace {

bool ascii_letter(unsigned char b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; }
bool ascii_digit(unsigned char b) { return b >= '0' && b <= '9'; }
// ASCII White_Space: tab, LF, VT, FF, CR, space.
bool ascii_space(unsigned char b) { return (b >= 0x09 && b <= 0x0D) || b == ' '; }

}  // namespace

// Why a shortcut: a search costs the engine's setup plus a trial of every
// alternative before the one that matches, which dominates on ASCII text
// made of short words. The common ASCII words, digit groups, space runs,
// metaspace runs and single symbols are recognised here directly; where the
// next characters leave any doubt (a non-ASCII character that might extend
// the match, "http", a possible e-mail address, "0x", '<', '#', '@'), the
// engine decides. The tests compare both on generated text.

// A run of ASCII letters with inner apostrophes, as the word alternatives
// take it; 0 when a non-ASCII character could extend it.
size_t RawMatches::ascii_word(size_t at) const {
  const std::string_view t = text_;
  const size_t n = t.size();
  size_t i = at;
  for (;;) {
    while (i < n && ascii_letter(static_cast<unsigned char>(t[i]))) ++i;
    if (i == n) return i;
    auto b = static_cast<unsigned char>(t[i]);
    if (b >= 0x80) return meta_at(t, i) ? i : 0;
    if (b != '\'' || i + 1 == n) return i;
    auto next = static_cast<unsigned char>(t[i + 1]);
    if (next >= 0x80) return meta_at(t, i + 1) ? i : 0;
    if (!ascii_letter(next)) return i;
    ++i;
  }
}

// The word alternative's match from `at`, where a word character starts:
// runs of [\p{L}\p{Nl}\p{No}] joined by single apostrophes (U+0027,
// U+2019). 0 when a character beyond the Basic Multilingual Plane comes up
// (the engine decides). Word characters that can join a cluster turn on
// the joiner check.
size_t RawMatches::letter_word(size_t at) {
  const std::string_view t = text_;
  const size_t n = t.size();
  const std::vector<uint64_t>& words = bmp_classes().word;
  const std::vector<uint64_t>& joiners = bmp_joiners();
  constexpr size_t kAsk = static_cast<size_t>(-1);
  // The length of the word character at i, 0 for another character, kAsk
  // beyond the BMP.
  auto word_char = [&](size_t i) -> size_t {
    auto b = static_cast<unsigned char>(t[i]);
    if (b < 0x80) return ascii_letter(b) ? 1 : 0;
    size_t j = i;
    uint32_t c = utf8::decode(t, j);
    if (c >= 0x10000) return kAsk;
    if (!BmpClasses::has(words, c)) return 0;
    if (BmpClasses::has(joiners, c)) may_join_ = true;
    return j - i;
  };
  size_t i = at;
  for (;;) {
    for (;;) {
      while (i < n && ascii_letter(static_cast<unsigned char>(t[i]))) ++i;
      if (i == n) return i;
      if (static_cast<unsigned char>(t[i]) < 0x80) break;
      size_t k = word_char(i);
      if (k == kAsk) return 0;
      if (k == 0) break;
      i += k;
    }
    size_t apostrophe = t[i] == '\'' ? 1 : (t.substr(i, 3) == "\u2019" ? 3 : 0);
    if (apostrophe == 0 || i + apostrophe == n) return i;
    size_t k = word_char(i + apostrophe);
    if (k == kAsk) return 0;
    if (k == 0) return i;
    i += apostrophe + k;
  }
}

// The end of the full pattern's match where a non-ASCII, non-CJK character
// stands at `at` (`after_meta`: right after a metaspace that starts the
// match), or 0 to ask the engine. Below U+10000 and outside U+2600..U+27BF
// (where the emoji alternative comes first), a word character starts the
// word alternative's match. A character of the single-symbol class that
// cannot join a cluster is that alternative's whole match; after a
// metaspace, the metaspace-run alternative comes first and the metaspace
// is the match alone.
size_t RawMatches::letter_or_symbol(size_t at, bool after_meta) {
  size_t j = at;
  uint32_t c = utf8::decode(text_, j);
  if (c >= 0x10000 || (c >= 0x2600 && c <= 0x27BF)) return 0;
  const BmpClasses& k = bmp_classes();
  if (BmpClasses::has(k.word, c)) return letter_word(at);
  if (BmpClasses::has(k.symbol, c) && !BmpClasses::has(bmp_joiners(), c)) {
    return after_meta ? at : j;
  }
  return 0;
}

// One to three ASCII digits; 0 when a non-ASCII digit could follow.
size_t RawMatches::ascii_digits(size_t at) const {
  const std::string_view t = text_;
  size_t i = at;
  while (i < t.size() && i - at < 3 && ascii_digit(static_cast<unsigned char>(t[i]))) ++i;
  if (i - at < 3 && i < t.size() && static_cast<unsigned char>(t[i]) >= 0x80 && !meta_at(t, i)) {
    return 0;
  }
  return i;
}

// A run of the CJK alternative's characters from `at` (no alternative
// before it takes them): its end, or 0 when there is none. Some of them
// (kana voicing marks, unassigned code points) join clusters; seeing one
// turns on the joiner check.
size_t RawMatches::cjk_run(size_t at) {
  const std::string_view t = text_;
  const std::vector<uint64_t>& bmp = bmp_joiners();
  size_t i = at;
  while (i + 3 <= t.size()) {
    auto b = static_cast<unsigned char>(t[i]);
    if (b < 0xE3 || b > 0xED) break;
    size_t j = i;
    uint32_t c = utf8::decode(t, j);
    bool cjk = (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
               (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF);
    if (!cjk) break;
    if ((bmp[c >> 6] >> (c & 63)) & 1) may_join_ = true;
    i = j;
  }
  return i > at ? i : 0;
}

// The end of the full pattern's match at `at`, or 0 to ask the engine.
size_t RawMatches::ascii_match_full(size_t at) {
  const std::string_view t = text_;
  const size_t n = t.size();
  auto b = static_cast<unsigned char>(t[at]);
  if (meta_at(t, at)) {
    size_t q = at + 3;
    if (q == n) return q;
    auto c = static_cast<unsigned char>(t[q]);
    if (ascii_letter(c)) return letter_word(q);
    if (ascii_digit(c)) {
      if (c == '0' && q + 1 < n && ((t[q + 1] | 0x20) == 'x' || (t[q + 1] | 0x20) == 'b')) {
        return 0;
      }
      return ascii_digits(q);
    }
    if (meta_at(t, q)) {
      while (meta_at(t, q)) q += 3;
      return q;
    }
    if (c < 0x80 && c != '#' && c != '@') return q;  // the metaspace alone
    if (c < 0x80) return 0;
    if (size_t e = cjk_run(q)) return e;
    return letter_or_symbol(q, /*after_meta=*/true);
  }
  if (b >= 0x80) {
    if (size_t e = cjk_run(at)) return e;
    return letter_or_symbol(at, /*after_meta=*/false);
  }
  if (ascii_letter(b)) {
    if (email_possible(at)) return 0;
    if (b == 'h' && (t.substr(at, 7) == "http://" || t.substr(at, 8) == "https://")) return 0;
    return letter_word(at);
  }
  if (ascii_digit(b)) {
    if (email_possible(at)) return 0;
    if (b == '0' && at + 1 < n && ((t[at + 1] | 0x20) == 'x' || (t[at + 1] | 0x20) == 'b')) {
      return 0;
    }
    return ascii_digits(at);
  }
  if (ascii_space(b) || (b >= 0x1C && b <= 0x1F)) {
    size_t i = at + 1;
    while (i < n) {
      auto c = static_cast<unsigned char>(t[i]);
      if (c >= 0x80) return meta_at(t, i) ? i : 0;
      if (!ascii_space(c) && !(c >= 0x1C && c <= 0x1F)) break;
      ++i;
    }
    return i;
  }
  // A single symbol or control character, unless it may begin a control
  // token ("<|"), a hashtag, a mention or an e-mail address.
  if (b == '<') return at + 1 < n && t[at + 1] == '|' ? 0 : at + 1;
  if (b == '#' || b == '@') return 0;
  if ((b == '_' || b == '.' || b == '+' || b == '-') && email_possible(at)) return 0;
  return at + 1;
}

// The end of the simple pattern's match at `at`, or 0 to ask the engine.
size_t RawMatches::ascii_match_simple(size_t at) {
  const std::string_view t = text_;
  const size_t n = t.size();
  auto b = static_cast<unsigned char>(t[at]);
  if (meta_at(t, at)) {
    size_t q = at;
    while (meta_at(t, q)) q += 3;
    return q;
  }
  if (b >= 0x80 || b == '<') return 0;
  if (ascii_letter(b)) return ascii_word(at);
  if (ascii_digit(b)) return ascii_digits(at);
  // Whitespace runs (U+001C..U+001F are symbols in this pattern), then
  // symbol runs; a non-ASCII character may extend either.
  bool space = ascii_space(b);
  size_t i = at + 1;
  while (i < n) {
    auto c = static_cast<unsigned char>(t[i]);
    if (c >= 0x80) return meta_at(t, i) ? i : 0;
    if (space ? !ascii_space(c) : (ascii_space(c) || ascii_letter(c) || ascii_digit(c))) break;
    ++i;
  }
  return i;
}

bool RawMatches::next(WordSpan& out) {
  if (pos_ >= text_.size()) return false;
  if (shortcut_) {
    size_t e = p_.full_ ? ascii_match_full(pos_) : ascii_match_simple(pos_);
    if (e > pos_) {
      out = {pos_, e};
      pos_ = e;
      return true;
    }
  }
  may_join_ = true;
  size_t s = 0, e = 0;
  const Regex* re = p_.regex_.get();
  if (p_.without_email_ && !email_possible(pos_)) re = p_.without_email_.get();
  bool found = re->search(text_, pos_, s, e);
  if (re != p_.regex_.get() && !(found && s == pos_)) {
    found = p_.regex_->search(text_, pos_, s, e);  // the shortcut holds only at pos_
  }
  if (!found) {
    pos_ = text_.size();
    return false;
  }
  out = {s, e};
  // An empty match (none of these patterns has one) steps over a character.
  pos_ = e > s ? e : e + (e < text_.size() ? utf8::seq_len(static_cast<unsigned char>(text_[e])) : 1);
  return true;
}

void raw_matches(std::string_view text, const PreTokenizer& pattern, std::vector<WordSpan>& out) {
  out.clear();
  out.reserve(text.size() / 4 + 1);
  RawMatches it(pattern, text);
  for (WordSpan s; it.next(s);) out.push_back(s);
}

// ---------------------------------------------------------------------------

namespace {

// The boundary set as a bitmap over byte offsets 0..n.
//
// Why zones: the grapheme segmenter runs at a few tens of MB/s, while a
// text that needs the adjustment usually holds only a few joiners (an
// emoji with a variation selector in a page of prose). Between two
// characters that are not joiners there is always a boundary (CR LF
// aside), so the segmenter only runs over zones around the joiners: from
// the character before a joiner to the character after it, merged when
// they touch. A zone starts and ends between two non-joiners, at a true
// boundary, and no rule looks past such a boundary (a regional-indicator
// run or an emoji ZWJ chain lies wholly inside one zone), so the segmenter
// started at the zone's start gives the boundaries of the whole text there.
class Boundaries {
 public:
  explicit Boundaries(std::string_view text) : text_(text), n_(text.size()), bits_(n_ / 64 + 1, 0) {
    std::vector<std::pair<size_t, size_t>> zones;
    for_each_joiner(text, [&](size_t a, size_t b) {
      size_t zs = a > 0 ? char_start_before(text, a) : 0;
      if (cr_lf_at(text, zs)) --zs;
      size_t ze = b < n_ ? b + utf8::seq_len(static_cast<unsigned char>(text[b])) : n_;
      if (cr_lf_at(text, ze)) ++ze;
      if (!zones.empty() && zs <= zones.back().second) {
        zones.back().second = std::max(zones.back().second, ze);
      } else {
        zones.emplace_back(zs, ze);
      }
      return true;
    });
    size_t at = 0;
    for (const auto& [zs, ze] : zones) {
      set_char_starts(at, zs);
      unicode::for_each_grapheme_boundary(text.substr(zs, ze - zs),
                                          [this, zs = zs](size_t b) { set(zs + b); });
      at = ze;
    }
    set_char_starts(at, n_);
    set(n_);
  }
  bool has(size_t k) const { return k <= n_ && ((bits_[k >> 6] >> (k & 63)) & 1) != 0; }
  // The first boundary at or after k (the text's length is one).
  size_t snap(size_t k) const {
    if (k >= n_) return k;
    size_t w = k >> 6;
    uint64_t bits = bits_[w] & (~uint64_t{0} << (k & 63));
    while (bits == 0) bits = bits_[++w];
    return w * 64 + static_cast<size_t>(__builtin_ctzll(bits));
  }

 private:
  void set(size_t k) { bits_[k >> 6] |= uint64_t{1} << (k & 63); }
  // Every character start in [from, to) outside a CR LF pair.
  void set_char_starts(size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      if ((static_cast<unsigned char>(text_[k]) & 0xC0) != 0x80 && !cr_lf_at(text_, k)) set(k);
    }
  }
  std::string_view text_;
  size_t n_;
  std::vector<uint64_t> bits_;
};

}  // namespace

namespace {

bool cr_lf_on_edge(std::string_view text, const std::vector<WordSpan>& spans) {
  for (const WordSpan& s : spans) {
    if (cr_lf_at(text, s.start) || cr_lf_at(text, s.end)) return true;
  }
  return false;
}

bool has_cluster_joiner(std::string_view text) {
  if (utf8::is_ascii(text)) return false;
  bool found = false;
  for_each_joiner(text, [&](size_t, size_t) {
    found = true;
    return false;
  });
  return found;
}

}  // namespace

bool needs_grapheme_adjustment(std::string_view text, const std::vector<WordSpan>& spans) {
  return cr_lf_on_edge(text, spans) || has_cluster_joiner(text);
}

void adjust_to_graphemes(std::string_view text, const std::vector<WordSpan>& spans,
                         std::vector<WordSpan>& out) {
  out.clear();
  if (spans.empty()) return;
  Boundaries b(text);
  const size_t count = spans.size();
  size_t i = 0;
  // Absorbs every following span that starts before `end`; returns the new
  // end. `end` is already snapped, and snapping is monotonic, so only ends
  // beyond it need snapping (which keeps the total snapping work linear).
  auto absorb = [&](size_t end) {
    while (i < count && spans[i].start < end) {
      if (spans[i].end > end) end = b.snap(spans[i].end);
      ++i;
    }
    return end;
  };
  out.reserve(count);
  while (i < count) {
    WordSpan cur = spans[i++];
    if (!b.has(cur.start) && !out.empty()) {
      WordSpan& last = out.back();
      last.end = absorb(b.snap(std::max(last.end, cur.end)));
      continue;
    }
    cur.end = absorb(b.snap(cur.end));
    if (out.empty() && i < count && cur.start < cur.end) {
      size_t k = cur.start;
      if (unicode::is_mark(utf8::decode(text, k))) {
        // A combining mark at the very start joins the word after it.
        cur.end = b.snap(spans[i++].end);
        cur.end = absorb(cur.end);
      }
    }
    out.push_back(cur);
  }
}

void pre_tokenize_spans(std::string_view text, const PreTokenizer& pattern,
                        std::vector<WordSpan>& out) {
  out.clear();
  out.reserve(text.size() / 4 + 1);
  RawMatches it(pattern, text);
  for (WordSpan s; it.next(s);) out.push_back(s);
  // Without the adjustment the raw matches are the words: they never
  // overlap, so there is nothing to merge. Text that the shortcut matched
  // alone holds no joiner unless it saw one.
  if (!cr_lf_on_edge(text, out) && !(it.may_hold_joiner() && has_cluster_joiner(text))) return;
  thread_local std::vector<WordSpan> raw;
  raw.swap(out);
  adjust_to_graphemes(text, raw, out);
  if (raw.capacity() > (size_t{1} << 16)) std::vector<WordSpan>().swap(raw);
}

std::vector<std::string> pre_tokenize(std::string_view text, const PreTokenizer& pattern) {
  std::vector<WordSpan> spans;
  pre_tokenize_spans(text, pattern, spans);
  std::vector<std::string> words;
  words.reserve(spans.size());
  for (const WordSpan& s : spans) words.emplace_back(text.substr(s.start, s.end - s.start));
  return words;
}

}  // namespace velmora

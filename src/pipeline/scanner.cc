#include "pipeline/scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pipeline/block_starts.h"
#include "pipeline/pre_tokenizer.h"
#include "utf8.h"

// Why a hand-written matcher: an engine search costs its setup plus a
// trial of every alternative before the one that matches, several times
// the cost of looking at the word's bytes once. Each alternative here is
// deterministic once its greedy runs are known, because no run's class
// holds the character that must follow it (the control token's body
// excludes '|', the e-mail local part excludes '@', the apostrophe joins
// only when a word character follows). The one exception is the URL's
// host and top-level domain, where the engine backtracks over a bounded
// window (at most 256 and 6 characters); that is replayed literally, in
// the engine's order.
//
// Leftmost-first order: at a position the alternatives are tried in the
// pattern's order, but most exclude each other by their first character,
// so the first character picks the few that can apply. Notably, in the
// full pattern a metaspace that no hashtag, mention, CJK run, word,
// literal or digit group follows is always taken by the metaspace-run
// alternative, before the single-symbol one could take it.

namespace velmora {

namespace {

// 128-bit sets of ASCII bytes for the URL alternative's classes.
struct AsciiSet {
  uint64_t w[2] = {0, 0};
  constexpr AsciiSet(const char* chars, bool alnum) {
    for (const char* c = chars; *c != '\0'; ++c) add(static_cast<unsigned char>(*c));
    if (alnum) {
      for (int c = 'a'; c <= 'z'; ++c) add(c);
      for (int c = 'A'; c <= 'Z'; ++c) add(c);
      for (int c = '0'; c <= '9'; ++c) add(c);
    }
  }
  constexpr void add(int c) { w[c >> 6] |= uint64_t{1} << (c & 63); }
  bool has(unsigned char b) const { return b < 0x80 && ((w[b >> 6] >> (b & 63)) & 1) != 0; }
};

constexpr AsciiSet kAlnum("", true);
constexpr AsciiSet kHost("-@:%._+~#=", true);
constexpr AsciiSet kTld("()", true);
constexpr AsciiSet kPath("-()@:%_+.~#?&/=", true);
constexpr AsciiSet kEmailDomain("-", true);
constexpr AsciiSet kEmailTail("-.", true);
constexpr AsciiSet kHex("abcdefABCDEF0123456789", false);

constexpr size_t kHostMost = 256;
constexpr size_t kTldMost = 6;

using K = CharClasses;

// The end of the run of ASCII letters from i. Words are short and their
// lengths unpredictable, so a byte loop pays a mispredicted exit per word;
// eight bytes are tested at once instead. A byte >= 0x80 can carry into
// the bytes above it, but it is a non-letter itself, and only the lowest
// non-letter counts.
inline size_t ascii_letters_end(const unsigned char* p, size_t i, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = kOnes * 0x80;
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      uint64_t x = w | (kOnes * 0x20);                // ASCII letters to lower case
      uint64_t from_a = x + kOnes * (0x80 - 'a');     // high bit: x >= 'a'
      uint64_t past_z = x + kOnes * (0x80 - 'z' - 1);  // high bit: x > 'z'
      uint64_t other = ~(from_a & ~past_z & ~w) & kHigh;
      if (other != 0) return i + static_cast<size_t>(std::countr_zero(other) >> 3);
      i += 8;
    }
  }
  while (i < n && ((p[i] | 0x20) >= 'a' && (p[i] | 0x20) <= 'z')) ++i;
  return i;
}

}  // namespace

Scanner::Scanner(std::string_view text, bool full)
    : k_(CharClasses::get()),
      p_(reinterpret_cast<const unsigned char*>(text.data())),
      n_(text.size()),
      full_(full) {}

inline bool Scanner::meta_at(size_t i) const {
  return i + 3 <= n_ && p_[i] == 0xE2 && p_[i + 1] == 0x96 && p_[i + 2] == 0x81;
}

inline uint16_t Scanner::read(size_t i, size_t& next) {
  unsigned char b = p_[i];
  if (b < 0x80) {
    next = i + 1;
    return k_.byte(b);
  }
  next = i;
  uint32_t c = utf8::decode(std::string_view(reinterpret_cast<const char*>(p_), n_), next);
  uint16_t k = k_.of(c);
  seen_ |= k;
  return k;
}

// "<|", then characters other than whitespace and '|', then "|>".
size_t Scanner::control_token(size_t at) {
  if (at + 1 >= n_ || p_[at + 1] != '|') return 0;
  size_t i = at + 2, j = 0;
  while (i < n_ && p_[i] != '|' && !(read(i, j) & K::kSpace)) i = j;
  if (i > at + 2 && i + 1 < n_ && p_[i] == '|' && p_[i + 1] == '>') return i + 2;
  return 0;
}

// "http://" or "https://", a host character, a host run, '.', a top-level
// domain, a word boundary, a path run. The host and domain runs are greedy
// and give back characters until a '.' and a boundary fit, longest first.
size_t Scanner::url(size_t at) {
  size_t q;
  if (at + 7 <= n_ && std::memcmp(p_ + at, "http://", 7) == 0) {
    q = at + 7;
  } else if (at + 8 <= n_ && std::memcmp(p_ + at, "https://", 8) == 0) {
    q = at + 8;
  } else {
    return 0;
  }
  if (q >= n_ || !kAlnum.has(p_[q])) return 0;
  const size_t h = q + 1;
  size_t hn = 0;
  while (hn < kHostMost && h + hn < n_ && kHost.has(p_[h + hn])) ++hn;
  for (size_t len = hn; len >= 1; --len) {
    const size_t dot = h + len;
    if (dot >= n_ || p_[dot] != '.') continue;
    const size_t t = dot + 1;
    size_t tn = 0;
    while (tn < kTldMost && t + tn < n_ && kTld.has(p_[t + tn])) ++tn;
    for (size_t k = tn; k >= 1; --k) {
      const size_t y = t + k;
      // Word characters here: Alphabetic, marks, Nd, Pc, Join_Control.
      bool before = kAlnum.has(p_[y - 1]);
      size_t next = 0;
      bool after = y < n_ && (read(y, next) & K::kUrlWord) != 0;
      if (before != after) {
        size_t e = y;
        while (e < n_ && kPath.has(p_[e])) ++e;
        return e;
      }
    }
  }
  return 0;
}

// The e-mail alternative at `at`, a local-part character, where the run of
// such characters is known to reach `from`. '@' is not in the local part,
// so a match needs the run to end right before one; the verdict is the same
// for every start inside the run and is kept, so a long run without '@'
// (a row of dots) is read once, not once per word.
size_t Scanner::email(size_t at, size_t from) {
  if (at >= local_start_ && at < local_end_) return email_end_;
  const uint16_t* const bytes = k_.bytes();
  size_t r = from;
  while (r < n_ && (bytes[p_[r]] & K::kEmailLocal)) ++r;
  local_start_ = at;
  local_end_ = r;
  email_end_ = 0;
  if (r < n_ && p_[r] == '@') {
    size_t d = r + 1;
    while (d < n_ && kEmailDomain.has(p_[d])) ++d;
    if (d > r + 1 && d < n_ && p_[d] == '.') {
      size_t e = d + 1;
      while (e < n_ && kEmailTail.has(p_[e])) ++e;
      if (e > d + 1) email_end_ = e;
    }
  }
  return email_end_;
}

// The same where only the character at `at` is known to be a local-part
// one: most often the next one is neither that nor '@', and that settles it.
inline size_t Scanner::maybe_email(size_t at) {
  if (at + 1 >= n_) return 0;
  unsigned char b = p_[at + 1];
  if (b != '@' && !(k_.byte(b) & K::kEmailLocal)) return 0;
  return email(at, at + 1);
}

// '#' or '@' and a run of [\p{L}\p{N}_].
size_t Scanner::tag(size_t at) {
  size_t i = at + 1, j = 0;
  while (i < n_ && (p_[i] == '_' || (read(i, j) & (K::kLetter | K::kNumber)))) i = p_[i] == '_' ? i + 1 : j;
  return i > at + 1 ? i : 0;
}

// Emoji bases, each with an optional variation selector and skin tone, joined
// by ZWJ. The optional parts and the joined bases are taken greedily; nothing
// after them can fail, so the engine never gives them back.
size_t Scanner::emoji(size_t at) {
  size_t i = 0;
  read(at, i);
  for (;;) {
    if (i + 3 <= n_ && p_[i] == 0xEF && p_[i + 1] == 0xB8 && (p_[i + 2] == 0x8E || p_[i + 2] == 0x8F)) {
      seen_ |= K::kJoiner;  // U+FE0E, U+FE0F
      i += 3;
    }
    if (i + 4 <= n_ && p_[i] == 0xF0 && p_[i + 1] == 0x9F && p_[i + 2] == 0x8F && p_[i + 3] >= 0xBB &&
        p_[i + 3] <= 0xBF) {
      seen_ |= K::kJoiner;  // U+1F3FB..U+1F3FF
      i += 4;
    }
    if (i + 3 < n_ && p_[i] == 0xE2 && p_[i + 1] == 0x80 && p_[i + 2] == 0x8D) {  // U+200D
      size_t j = 0;
      if (read(i + 3, j) & K::kEmoji) {
        seen_ |= K::kJoiner;
        i = j;
        continue;
      }
    }
    return i;
  }
}

size_t Scanner::cjk_run(size_t i) {
  size_t j = 0;
  while (i < n_ && p_[i] >= 0xE3 && p_[i] <= 0xED && (read(i, j) & K::kCjk)) i = j;
  return i;
}

// The rest of a word whose characters so far end at i: runs of `cls`
// joined by single apostrophes (U+0027, U+2019) that a word character
// follows.
size_t Scanner::word(size_t i, uint16_t cls) {
  const unsigned char* const p = p_;
  const size_t n = n_;
  size_t j = 0;
  for (;;) {
    i = ascii_letters_end(p, i, n);
    if (i == n) return i;
    size_t a;  // after an apostrophe at i
    unsigned char b = p[i];
    if (b < 0x80) {
      if (b != '\'') return i;
      a = i + 1;
    } else if (meta_at(i)) {
      return i;
    } else if (i + 3 <= n && b == 0xE2 && p[i + 1] == 0x80 && p[i + 2] == 0x99) {
      a = i + 3;
    } else {
      if (!(read(i, j) & cls)) return i;
      i = j;
      continue;
    }
    if (a >= n || !(read(a, j) & cls)) return i;
    i = j;
  }
}

// "0x" and hexadecimal digits, or "0b" and binary digits; 0 for neither.
size_t Scanner::literal(size_t at) const {
  if (at + 2 >= n_) return 0;
  unsigned char x = p_[at + 1];
  size_t i = at + 2;
  if (x == 'x' || x == 'X') {
    while (i < n_ && kHex.has(p_[i])) ++i;
  } else if (x == 'b' || x == 'B') {
    while (i < n_ && (p_[i] == '0' || p_[i] == '1')) ++i;
  }
  return i > at + 2 ? i : 0;
}

size_t Scanner::digits(size_t i, uint16_t cls, size_t most) {
  size_t j = 0;
  for (size_t count = 0; count < most && i < n_ && (read(i, j) & cls); ++count) i = j;
  return i;
}

size_t Scanner::space_run(size_t i, uint16_t cls) {
  size_t j = 0;
  while (i < n_ && (read(i, j) & cls)) i = j;
  return i;
}

size_t Scanner::meta_run(size_t i) const {
  while (meta_at(i)) i += 3;
  return i;
}

// A metaspace at `at`: the alternatives that take a leading one, in order.
size_t Scanner::after_meta(size_t at) {
  const size_t q = at + 3;
  if (q >= n_) return q;
  unsigned char b = p_[q];
  if (b < 0x80) {
    uint16_t k = k_.byte(b);
    if (k & K::kLetter) return word(q + 1, K::kWord);
    if (k & K::kDigit) {
      if (b == '0') {
        if (size_t e = literal(q)) return e;
      }
      return digits(q, K::kDigit, 3);
    }
    if (b == '#' || b == '@') {
      if (size_t e = tag(q)) return e;
    }
    return q;
  }
  if (meta_at(q)) return meta_run(q);
  size_t j = 0;
  uint16_t k = read(q, j);
  if (k & K::kCjk) return cjk_run(j);
  if (k & K::kWord) return word(j, K::kWord);
  if (k & K::kDigit) return digits(q, K::kDigit, 3);
  return q;
}

size_t Scanner::full_match(size_t at) {
  unsigned char b = p_[at];
  if (b < 0x80) {
    uint16_t k = k_.byte(b);
    if (k & K::kLetter) {
      if (b == 'h') {
        if (size_t e = url(at)) return e;
      }
      const unsigned char* const p = p_;
      const uint16_t* const bytes = k_.bytes();
      size_t i = ascii_letters_end(p, at + 1, n_);
      // The e-mail alternative needs the local-part run to reach an '@'.
      if (i < n_ && (p[i] == '@' || (bytes[p[i]] & K::kEmailLocal))) {
        if (size_t e = email(at, i)) return e;
      }
      return word(i, K::kWord);
    }
    if (k & K::kDigit) {
      if (size_t e = maybe_email(at)) return e;
      if (b == '0') {
        if (size_t e = literal(at)) return e;
      }
      return digits(at, K::kDigit, 3);
    }
    if (k & (K::kSpace | K::kSeparator)) return space_run(at + 1, K::kSpace | K::kSeparator);
    size_t e = 0;
    switch (b) {
      case '<':
        e = control_token(at);
        break;
      case '#':
      case '@':
        e = tag(at);
        break;
      case '_':
      case '.':
      case '+':
      case '-':
        e = maybe_email(at);
        break;
      default:
        break;
    }
    return e != 0 ? e : at + 1;
  }
  if (meta_at(at)) return after_meta(at);
  size_t j = 0;
  uint16_t k = read(at, j);
  if (k & K::kEmoji) return emoji(at);
  if (k & K::kCjk) return cjk_run(j);
  if (k & K::kWord) return word(j, K::kWord);
  if (k & K::kDigit) return digits(j, K::kDigit, 2);
  if (k & K::kSpace) return space_run(j, K::kSpace | K::kSeparator);
  return j;
}

// Characters that are neither whitespace, letter, number nor U+2581.
size_t Scanner::symbol_run(size_t i) {
  size_t j = 0;
  while (i < n_) {
    unsigned char b = p_[i];
    if (b < 0x80) {
      if (k_.byte(b) & (K::kLetter | K::kDigit | K::kSpace)) break;
      ++i;
      continue;
    }
    if (meta_at(i) || (read(i, j) & (K::kLetter | K::kNumber | K::kSpace))) break;
    i = j;
  }
  return i;
}

size_t Scanner::simple_match(size_t at) {
  unsigned char b = p_[at];
  if (b < 0x80) {
    uint16_t k = k_.byte(b);
    if (k & K::kLetter) return word(at + 1, K::kLetter);
    if (k & K::kDigit) return digits(at + 1, K::kNumber, 2);
    if (k & K::kSpace) return space_run(at + 1, K::kSpace);
    if (b == '<') {
      if (size_t e = control_token(at)) return e;
    }
    return symbol_run(at + 1);
  }
  if (meta_at(at)) return meta_run(at + 3);
  size_t j = 0;
  uint16_t k = read(at, j);
  if (k & K::kLetter) return word(j, K::kLetter);
  if (k & K::kNumber) return digits(j, K::kNumber, 2);
  if (k & K::kSpace) return space_run(j, K::kSpace);
  return symbol_run(j);
}

// The rest of a word from i, where its ASCII letters go on: taken here,
// with word() called only when an apostrophe or a character beyond ASCII
// other than the metaspace follows them.
inline size_t Scanner::word_rest(size_t i) {
  i = ascii_letters_end(p_, i, n_);
  if (i < n_ && (p_[i] == '\'' || (p_[i] >= 0x80 && !meta_at(i)))) i = word(i, K::kWord);
  return i;
}

// The full pattern's match at `at`, with the common cases decided before
// full_match() would be: a lone ASCII symbol; a metaspace and an ASCII
// letter that begin a word; an ASCII letter other than 'h' whose letters
// no e-mail local part continues; '.', '_', '+' or '-' that no local part
// continues.
inline size_t Scanner::full_next(size_t at) {
  const unsigned char* const p = p_;
  const uint16_t* const bytes = k_.bytes();
  const unsigned char b = p[at];
  const uint16_t k = bytes[b];
  if (k & K::kLone) return at + 1;
  if (meta_at(at) && at + 3 < n_ && (bytes[p[at + 3]] & K::kLetter)) return word_rest(at + 4);
  if ((k & K::kLetter) && b != 'h') {
    size_t i = ascii_letters_end(p, at + 1, n_);
    if (i < n_ && (p[i] == '@' || (bytes[p[i]] & K::kEmailLocal))) return full_match(at);
    return word_rest(i);
  }
  if ((k & K::kEmailLocal) && !(k & (K::kLetter | K::kDigit))) {
    size_t e = maybe_email(at);
    return e != 0 ? e : at + 1;
  }
  return full_match(at);
}

// True when an '@' lies at or after i.
bool Scanner::at_sign_from(size_t i) {
  if (!at_sign_known_ || next_at_sign_ < i) {
    const void* f = i < n_ ? std::memchr(p_ + i, '@', n_ - i) : nullptr;
    next_at_sign_ = f != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(f) - p_) : n_;
    at_sign_known_ = true;
  }
  return next_at_sign_ < n_;
}

namespace {

constexpr size_t kNone = ~size_t{0};

bool email_local(unsigned char b) {
  return ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || (b >= '0' && b <= '9') || b == '_' ||
         b == '.' || b == '+' || b == '-';
}

// The start of the run of e-mail local-part characters that ends right
// before q[i], no further back than q[0].
size_t local_run_start(const unsigned char* q, size_t i) {
  while (i > 0 && email_local(q[i - 1])) --i;
  return i;
}

// Appends the spans from `open` to the first set bit of `bits`, from there
// to the next, and so on (bits are offsets from `base`); returns where the
// last one ends, `open` when `bits` is empty.
inline size_t emit_chain(std::vector<WordSpan>& out, size_t open, size_t base, uint64_t bits) {
  size_t s = open;
  while (bits != 0) {
    const size_t e = base + static_cast<size_t>(std::countr_zero(bits));
    out.push_back({s, e});
    s = e;
    bits &= bits - 1;
  }
  return s;
}

}  // namespace

// Why the block path's starts can be trusted up to the cut: they are those
// of the block's text taken on its own, ending at the cut t. Whether a
// match goes on is decided by the characters up to its end and at most one
// more, so every start before t is the text's own, but for one: an
// apostrophe right before t, which a letter past t would join to the word
// before it. That one is dropped, and the match before it left open. The
// last match may run on past t: it stays open, and the next block begins
// where it began, or, when it fills the whole block, inside it (one
// character back from the block's end, so that what follows is seen after
// the character before it; never at an apostrophe, which would need the
// character before it too).
//
// Returns where the matches appended so far end. When it stops short of
// the text's end, the matches from there up to and including `stop` are
// for the one-match-at-a-time road.
template <bool kFull>
size_t Scanner::blocks(size_t at, std::vector<WordSpan>& out, size_t& stop) {
  const unsigned char* const p = p_;
  const size_t n = n_;
  size_t open = at;  // the match that no block has ended yet begins here
  size_t base = at;  // the block's first byte: `open`, or a byte inside that match
  for (;;) {
    const size_t left = n - base;
    const unsigned char* const q = p + base;
    BlockMasks m;
    if (left < 68) {
      classify_block_tail<kFull>(q, left, k_, m);
    } else {
      classify_block<kFull>(q, k_, m);
    }
    const size_t w = left < 64 ? left : 64;
    size_t t = w, trigger = kNone;
    if (m.hard != 0) {
      const size_t h = static_cast<size_t>(std::countr_zero(m.hard));
      if (h < t) t = h, trigger = base + h;
    }
    if (kFull) {
      // The e-mail alternative reads a whole run of local-part characters
      // for the '@' after it: a start in the run that reaches the cut
      // depends on what lies past the cut, if an '@' does. The cut moves
      // back to where that run begins (for an '@' in the block, the run
      // before it), or to the block's start if the run reaches back there.
      if (m.at_sign != 0) {
        const size_t a = static_cast<size_t>(std::countr_zero(m.at_sign));
        if (a < t) t = a, trigger = base + a;
      }
      if (t < left && at_sign_from(base + t)) t = local_run_start(q, t);
    }
    const uint64_t valid = t == 64 ? ~uint64_t{0} : (uint64_t{1} << t) - 1;
    const bool inside = base != open;
    // Bit 0 is `open` itself or inside its match: never an end.
    uint64_t ends = (kFull ? full_starts(m, valid, inside) : simple_starts(m, valid, inside)) & ~uint64_t{1};
    if (t == left) {  // the text's end: every match is known
      out.push_back({emit_chain(out, open, base, ends), n});
      return n;
    }
    if (t >= 1) ends &= ~(m.apostrophe & (uint64_t{1} << (t - 1)));
    if (t >= 3) ends &= ~(m.quote & (uint64_t{1} << (t - 3)));
    // Past a byte the blocks do not take, the other road goes on to the
    // block's last such byte: text beyond ASCII seldom holds just one.
    const size_t last_hard = base + 63 - static_cast<size_t>(std::countl_zero(m.hard | 1));
    if (ends == 0) {
      if (trigger == kNone && t == 64) {  // the open match fills the block
        uint64_t chars = ~m.inner;
        int c = 63 - std::countl_zero(chars);
        if (((m.apostrophe | m.quote) >> c) & 1) {
          chars &= (uint64_t{1} << c) - 1;
          c = 63 - std::countl_zero(chars);
        }
        base += static_cast<size_t>(c);
        continue;
      }
      stop = trigger == kNone ? base + w - 1 : std::max(trigger, last_hard);
      return open;
    }
    open = emit_chain(out, open, base, ends);
    base = open;
    if (trigger != kNone) {
      stop = std::max(trigger, last_hard);
      return open;
    }
  }
}

template <bool kFull>
void Scanner::scan(std::vector<WordSpan>& out) {
  size_t at = 0;
  const bool use_blocks = blocks_pay();
  while (at < n_) {
    size_t stop = n_;
    if (use_blocks) at = blocks<kFull>(at, out, stop);
    while (at < n_ && at <= stop) {
      const size_t e = kFull ? full_next(at) : simple_match(at);
      out.push_back({at, e});
      at = e;
    }
  }
}

void Scanner::scan_all(std::vector<WordSpan>& out) {
  if (full_) {
    scan<true>(out);
  } else {
    scan<false>(out);
  }
}

}  // namespace velmora

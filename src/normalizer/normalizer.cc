#include "normalizer/normalizer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "normalizer/space_expansion.h"
#include "normalizer/steps.h"
#include "unicode.h"
#include "utf8.h"

namespace velmora {

using normalizer_steps::map_spaces_and_punctuation;
using normalizer_steps::overlaps;
using normalizer_steps::strip;

bool is_strip_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 ||
         is_unicode_space(c) || c == 0x2028 || c == 0x2029;
}

const char* punctuation_replacement(uint32_t c) {
  switch (c) {
    case 0x2013: case 0x2014: case 0x2212: return "-";
    case 0x2018: case 0x2019: case 0x201A: return "'";
    case 0x201C: case 0x201D: case 0x201E: return "\"";
    case 0x2026: return "...";
    default: return nullptr;
  }
}

namespace {

thread_local normalizer_steps::Scratch t_scratch;

// Collapse (step 6) and the metaspace substitution (step 8), with steps 3
// and 4 folded in when `map34` is set. One pass, written through a raw
// pointer into a per-thread block buffer (appending character by character
// to a std::string costs a capacity check per character): each input block
// of kBlock bytes grows to at most six times its size (a one-byte
// space_char in the input becomes U+E000 U+E001).
//
// ASCII is read eight bytes at a time. A word without a space is stored
// whole; in the common configuration (no collapsing, a space_char outside
// ASCII) a word with spaces is written byte by byte without a branch, each
// byte storing either itself or space_char's bytes. Everything else takes
// the character-by-character path.
class FinalPass {
 public:
  static constexpr size_t kBlock = 16 * 1024;
  // Slack for word stores and for the shuffled copy, which may end up to
  // 15 input bytes past the block.
  static constexpr size_t kRoom = kBlock * 6 + 256;

  FinalPass(const NormalizerOptions& o, bool map34, std::string& out)
      : out_(out), expansion_(o.space_char) {
    char sc[4] = {};
    k_.sc_len = utf8::encode(o.space_char, sc);
    std::memcpy(&k_.sc_word, sc, 4);
    k_.space_char = o.space_char;
    k_.sc_lead = static_cast<unsigned char>(sc[0]);
    k_.collapse = o.collapse_whitespaces;
    k_.plain_spaces = !o.collapse_whitespaces && o.space_char >= 0x80;
    k_.shuffles = k_.plain_spaces && expansion_.available();
    k_.map34 = map34 && (o.normalize_unicode_spaces || o.normalize_punctuation);
    k_.spaces = o.normalize_unicode_spaces;
    k_.punctuation = o.normalize_punctuation;
  }

  // With `stable` set, gives up (returning false, `out` unspecified) at
  // the first character that is not a stable starter: the text is then
  // not known to be its own NFKC.
  bool run(std::string_view t, const unicode::StableStarters* stable = nullptr) {
    out_.clear();
    // Each space may grow to the width of space_char (three bytes for U+2581).
    out_.reserve(t.size() + (k_.sc_len > 1 ? t.size() / 2 : 0) + 4);
    thread_local std::unique_ptr<char[]> block;
    if (!block) block.reset(new char[kRoom]);
    // Everything the loop reads lives in locals: the stores through `w`
    // may alias any memory, so members would be loaded again after each.
    const Knobs k = k_;
    const char* p = t.data();
    const size_t n = t.size();
    bool in_run = false;  // inside a run of spaces (only read when collapsing)
    auto space = [&](char* w) {
      if (k.collapse) {
        if (in_run) return w;
        in_run = true;
      }
      if (k.space_char == ' ') return escaped_space(w);
      std::memcpy(w, &k.sc_word, 4);
      return w + k.sc_len;
    };
    auto other = [&](char* w, uint32_t c) {
      in_run = false;
      if (c == METASPACE_ESCAPE) {
        w += utf8::encode(METASPACE_ESCAPE, w);
        return w + utf8::encode(METASPACE_ESCAPE, w);
      }
      if (c == k.space_char) return escaped_space(w);
      return w + utf8::encode(c, w);
    };
    // Lead bytes of the characters that the space and punctuation maps and
    // the metaspace rules look at: U+00A0 (C2), U+1680 (E1), U+2000..U+2212
    // (E2), U+3000 (E3), U+E000 (EE), and space_char's.
    auto rule_lead = [&](unsigned char b) {
      return b == 0xEE || b == k.sc_lead ||
             (k.map34 && (b == 0xC2 || b == 0xE1 || b == 0xE2 || b == 0xE3));
    };
    // A non-ASCII character that some rule changes (the characters of
    // rule_lead, decoded).
    auto has_rule = [&](uint32_t c) {
      if (c > 0x3000 && c != METASPACE_ESCAPE && c != k.space_char) return false;
      return c == METASPACE_ESCAPE || c == k.space_char ||
             (k.map34 && ((k.spaces && is_unicode_space(c)) ||
                          (k.punctuation && punctuation_replacement(c) != nullptr)));
    };
    size_t i = 0;
    while (i < n) {
      size_t stop = std::min(n, i + kBlock);
      char* w = block.get();
      while (i < stop) {
        if (k.shuffles && static_cast<unsigned char>(p[i]) < 0x80) {
          w = expansion_.run(p, i, stop, n, w);
          if (i >= stop) break;  // else p[i] is not ASCII
        }
        if (i + 8 <= stop) {
          uint64_t x;
          std::memcpy(&x, p + i, 8);
          if ((x & kHigh) == 0) {
            uint64_t m = special_in_ascii_word(x, k);
            if (m == 0) {
              std::memcpy(w, &x, 8);
              w += 8;
              i += 8;
              in_run = false;
              continue;
            }
            if (k.plain_spaces) {
              w = expand_spaces(w, x, k);
              i += 8;
              continue;
            }
          }
        }
        unsigned char b = static_cast<unsigned char>(p[i]);
        if (b < 0x80) {
          ++i;
          if (b == ' ' || (b == '\t' && k.collapse)) {
            w = space(w);
          } else if (b == k.space_char) {
            in_run = false;
            w = escaped_space(w);
          } else {
            in_run = false;
            *w++ = static_cast<char>(b);
          }
          continue;
        }
        // Non-ASCII characters that no rule touches are copied in runs;
        // only characters whose lead byte some rule may need are decoded
        // (all of them when checking for stable starters).
        size_t e = i;
        if (stable == nullptr) {
          while (e < stop) {
            unsigned char c = static_cast<unsigned char>(p[e]);
            if (c < 0x80 || rule_lead(c)) break;
            e += utf8::seq_len(c);  // may run past `stop` by up to 3 bytes
          }
        } else {
          while (e < stop) {
            unsigned char c = static_cast<unsigned char>(p[e]);
            if (c < 0x80) break;
            size_t j = e;
            uint32_t x = utf8::decode(t, j);
            if (!stable->contains(x)) {
              char a[3];
              if (nfkc_ascii_of(x, a) != 0) break;
              return false;
            }
            if (has_rule(x)) break;
            e = j;
          }
        }
        if (e > i) {
          std::memcpy(w, p + i, e - i);
          w += e - i;
          in_run = false;
          i = e;
          continue;
        }
        size_t at = i;
        uint32_t c = utf8::decode(t, i);
        if (stable != nullptr) {
          char a[3];
          if (size_t r = nfkc_ascii_of(c, a)) {
            for (size_t j = 0; j < r; ++j) {
              w = a[j] == ' ' ? space(w) : other(w, static_cast<unsigned char>(a[j]));
            }
            continue;
          }
        }
        if (k.map34) {
          if (k.spaces && is_unicode_space(c)) {
            w = space(w);
            continue;
          }
          if (k.punctuation) {
            if (const char* r = punctuation_replacement(c)) {
              for (; *r != 0; ++r) w = other(w, static_cast<unsigned char>(*r));
              continue;
            }
          }
        }
        if (c == METASPACE_ESCAPE || c == k.space_char) {
          w = other(w, c);
        } else {
          std::memcpy(w, p + at, i - at);
          w += i - at;
          in_run = false;
        }
      }
      out_.append(block.get(), static_cast<size_t>(w - block.get()));
    }
    return true;
  }

 private:
  static constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;

  struct Knobs {
    uint32_t sc_word = 0;  // space_char's UTF-8 bytes, little-endian
    uint32_t space_char = 0;
    size_t sc_len = 0;
    unsigned char sc_lead = 0;
    bool collapse = false;
    bool plain_spaces = false;  // a space always becomes space_char's bytes
    bool shuffles = false;      // ... and expansion_ does ASCII sixteen bytes at a time
    bool map34 = false;         // steps 3 and 4 folded in
    bool spaces = false, punctuation = false;
  };

  // The eight ASCII bytes of x, each space replaced by space_char (more
  // than one byte: plain_spaces). Whole words are stored and the pointer
  // advanced by the bytes that count.
  static char* expand_spaces(char* w, uint64_t x, const Knobs& k) {
    for (int j = 0; j < 8; ++j) {
      auto b = static_cast<uint32_t>((x >> (8 * j)) & 0xFF);
      bool sp = b == ' ';
      uint32_t v = sp ? k.sc_word : b;
      std::memcpy(w, &v, 4);
      w += sp ? k.sc_len : 1;
    }
    return w;
  }
  // Whether the ASCII word x holds a byte with a rule (a mark in the high
  // bit of such bytes; only the lowest mark is exact).
  static uint64_t special_in_ascii_word(uint64_t x, const Knobs& k) {
    auto eq = [&](uint64_t b) {
      uint64_t v = x ^ (b * kOnes);
      return (v - kOnes) & ~v & kHigh;
    };
    uint64_t m = eq(' ');
    if (k.collapse) m |= eq('\t');
    if (k.space_char < 0x80) m |= eq(k.space_char);
    return m;
  }
  static char* escaped_space(char* w) {
    w += utf8::encode(METASPACE_ESCAPE, w);
    return w + utf8::encode(METASPACE_ESCAPED_SPACE, w);
  }

  std::string& out_;
  SpaceExpansion expansion_;
  Knobs k_;
};

}  // namespace

bool normalize_without_nfkc(std::string_view text, const NormalizerOptions& options,
                            std::string& out) {
  if (options.lowercase || options.strip_whitespace) return false;
  return FinalPass(options, true, out)
      .run(text, options.normalize_unicode ? &unicode::stable_starters() : nullptr);
}

namespace {

// `known_nfkc`: NFKC(text), when the caller has it (only read when NFKC is
// switched on).
Status normalize_impl(std::string_view text, const std::string_view* known_nfkc,
                      const NormalizerOptions& options, std::string& out) {
  if (options.space_char == METASPACE_ESCAPE || options.space_char == METASPACE_ESCAPED_SPACE) {
    return Fail(kSpaceCharConflict);
  }
  if (overlaps(text, out) ||
      (known_nfkc != nullptr && options.normalize_unicode && overlaps(*known_nfkc, out))) {
    std::string copy(options.normalize_unicode && known_nfkc != nullptr ? *known_nfkc : text);
    return normalize_impl(copy, nullptr, options, out);  // NFKC of NFKC text is itself
  }
  // Text made of stable starters is its own NFKC: without lowercasing and
  // stripping, one pass checks that and writes the result. Any other
  // character sends the text the whole way below.
  if (options.normalize_unicode && known_nfkc == nullptr &&
      normalize_without_nfkc(text, options, out)) {
    return Ok{};
  }
  normalizer_steps::Scratch& sc = t_scratch;
  std::string_view t = text;
  if (options.normalize_unicode) {
    if (known_nfkc != nullptr) {
      t = *known_nfkc;
    } else if (unicode::nfkc(t, sc.nfkc)) {
      t = sc.nfkc;
    }
  }
  // Stripping first gives the same text as stripping after steps 3 to 6:
  // those steps map whitespace to whitespace and everything else to
  // non-whitespace, and whitespace is neither cased nor case-ignorable, so
  // the ends they would strip are the same characters and Final_Sigma sees
  // the same context.
  if (options.strip_whitespace) t = strip(t);
  bool map34 = true;
  if (options.lowercase) {
    if ((options.normalize_unicode_spaces || options.normalize_punctuation) &&
        map_spaces_and_punctuation(t, options, sc.mapped)) {
      t = sc.mapped;
    }
    unicode::to_lower(t, sc.lower);
    t = sc.lower;
    map34 = false;
  }
  FinalPass(options, map34, out).run(t);
  sc.trim();
  return Ok{};
}

}  // namespace

Status normalize(std::string_view text, const NormalizerOptions& options, std::string& out) {
  return normalize_impl(text, nullptr, options, out);
}

Status normalize_with_nfkc(std::string_view text, std::string_view nfkc_text,
                           const NormalizerOptions& options, std::string& out) {
  return normalize_impl(text, &nfkc_text, options, out);
}

Result<std::string> normalize(std::string_view text, const NormalizerOptions& options) {
  std::string out;
  RETURN_IF_FAILED(normalize(text, options, out));
  return out;
}

}  // namespace velmora

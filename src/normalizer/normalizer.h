// The normalizer: raw text to the normalized text that pre-tokenization and
// decoding work on.
//
//   NormalizerOptions opts;              // NFKC and exotic spaces on
//   opts.lowercase = true;
//   Result<std::string> r = normalize("Hello  World", opts);
//   // *r == "hello\u2581\u2581world"
//
// Steps, in this order, each under its switch: NFKC; the listed exotic spaces
// to U+0020; typographic dashes, quotes and the ellipsis to ASCII; full
// lowercase (Final_Sigma, as Python's str.lower); each run of spaces and tabs
// to one space; strip whitespace (the set of Python's str.isspace) at both
// ends. Then always the metaspace substitution: U+E000 -> U+E000 U+E000,
// `space_char` -> U+E000 U+E001, U+0020 -> `space_char`, first rule that
// fits. A U+E001 of the input stays as it is.
//
// Pure functions over valid UTF-8; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace velmora {

// The metaspace escape characters (Private Use Area).
inline constexpr uint32_t METASPACE_ESCAPE = 0xE000;
inline constexpr uint32_t METASPACE_ESCAPED_SPACE = 0xE001;

inline constexpr char kSpaceCharConflict[] =
    "space_char conflicts with reserved metaspace escape characters";

struct NormalizerOptions {
  uint32_t space_char = 0x2581;  // replaces each U+0020; not U+E000 or U+E001
  bool normalize_unicode = true;
  bool normalize_unicode_spaces = true;
  bool normalize_punctuation = false;
  bool lowercase = false;
  bool collapse_whitespaces = false;
  bool strip_whitespace = false;
};

// Writes the normalized form of `text` to `out` (its contents are replaced;
// its capacity is reused). Fails only with kSpaceCharConflict, checked before
// anything else, also for the empty text.
Status normalize(std::string_view text, const NormalizerOptions& options, std::string& out);

Result<std::string> normalize(std::string_view text, const NormalizerOptions& options);

// The same result, for a caller that already holds `nfkc_text`, the NFKC
// form of `text`: it stands in for the NFKC step (when that is switched
// on) instead of computing it again.
Status normalize_with_nfkc(std::string_view text, std::string_view nfkc_text,
                           const NormalizerOptions& options, std::string& out);

// The shortcut of normalize() for text that NFKC leaves alone: when
// neither lowercasing nor stripping is on and the text is made of stable
// starters (unicode.h) or normalize_unicode is off, writes the result to
// `out` and returns true; otherwise returns false (`out` unspecified). The
// space_char check is the caller's.
bool normalize_without_nfkc(std::string_view text, const NormalizerOptions& options,
                            std::string& out);

// Characters of CJK and typeset text that NFKC maps to ASCII on their own,
// whatever precedes them (each has an NFKC boundary before it): the
// fullwidth forms of ASCII, the ideographic, no-break and typographic
// spaces (to U+0020) and the ellipsis (to three full stops). Writes the
// ASCII text to `out` and returns its length; 0 for any other character.
// What follows them can only interact with them if it is not a stable
// starter.
inline size_t nfkc_ascii_of(uint32_t c, char out[3]) {
  if (c >= 0xFF01 && c <= 0xFF5E) {
    out[0] = static_cast<char>(c - 0xFEE0);
    return 1;
  }
  if (c == 0x3000 || c == 0x00A0 || (c >= 0x2000 && c <= 0x200A)) {
    out[0] = ' ';
    return 1;
  }
  if (c == 0x2026) {
    out[0] = out[1] = out[2] = '.';
    return 3;
  }
  return 0;
}

// The exotic spaces that normalize_unicode_spaces maps to U+0020.
inline bool is_unicode_space(uint32_t c) {
  return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}
// The whitespace that strip_whitespace removes (Python's str.isspace).
bool is_strip_space(uint32_t c);
// The ASCII replacement of a typographic character, or nullptr.
const char* punctuation_replacement(uint32_t c);

}  // namespace velmora

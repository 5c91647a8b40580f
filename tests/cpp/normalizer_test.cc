// The normalizer and its aligned variant: each step under its switch, the
// step order where it shows, the metaspace escapes, and the alignment map.
#include "normalizer/normalizer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "normalizer/alignment.h"
#include "unicode.h"
#include "utf8.h"

namespace velmora {
namespace {

constexpr NormalizerOptions kDefaults{};
constexpr NormalizerOptions kNothing{.normalize_unicode = false, .normalize_unicode_spaces = false};

struct Case {
  const char* name;
  NormalizerOptions options;
  std::string in;
  std::string out;
};

const Case kCases[] = {
    {"space between letters", kDefaults, "a b", "a\u2581b"},
    {"outer spaces kept", kDefaults, "  a  ", "\u2581\u2581a\u2581\u2581"},
    {"strip", {.strip_whitespace = true}, "  a  ", "a"},
    {"collapse", {.collapse_whitespaces = true}, "  a  ", "\u2581a\u2581"},
    {"metaspace in input is escaped", kDefaults, "\u2581", "\ue000\ue001"},
    {"escape char doubled", kDefaults, "\ue000", "\ue000\ue000"},
    {"lone escaped-space char passes", kDefaults, "\ue001", "\ue001"},
    {"low line as space_char", {.space_char = '_'}, "a_b c", "a\ue000\ue001b_c"},
    {"space as space_char", {.space_char = ' '}, "a b  c", "a\ue000\ue001b\ue000\ue001\ue000\ue001c"},
    {"empty", kDefaults, "", ""},
    {"NFKC ligature, fullwidth, circled", kDefaults, "\ufb01\uff21\u2460", "fiA1"},
    {"NFKC ellipsis", kDefaults, "\u2026", "..."},
    {"NFKC composes", kDefaults, "e\u0301", "\u00e9"},
    {"ogham space only through the space map", {.normalize_unicode_spaces = false}, "a\u1680b",
     "a\u1680b"},
    {"ogham space mapped", kDefaults, "a\u1680b", "a\u2581b"},
    {"NBSP through NFKC alone", {.normalize_unicode_spaces = false}, "a\u00a0b", "a\u2581b"},
    {"NBSP untouched with both off", kNothing, "a\u00a0b", "a\u00a0b"},
    {"listed spaces", {.normalize_unicode = false},
     "\u00a0\u1680\u2000\u2005\u200a\u202f\u205f\u3000",
     "\u2581\u2581\u2581\u2581\u2581\u2581\u2581\u2581"},
    {"unlisted spaces stay", kNothing, "\u2028\u2029\u200b\ufeff\u180e", "\u2028\u2029\u200b\ufeff\u180e"},
    {"collapse only spaces and tabs", {.collapse_whitespaces = true}, "a\t \tb\n\nc",
     "a\u2581b\n\nc"},
    {"strip isspace set", {.strip_whitespace = true}, "\x1c a \u3000", "a"},
    {"strip keeps inner whitespace", {.strip_whitespace = true}, "\n a\u2028b \u0085", "a\u2028b"},
    {"strip all", {.strip_whitespace = true}, " \t\n\u2029\u00a0 ", ""},
    {"final sigma", {.lowercase = true}, "\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},
    {"sigma alone", {.lowercase = true}, "\u03a3", "\u03c3"},
    {"dotted capital I", {.lowercase = true}, "\u0130", "i\u0307"},
    {"final sigma before stripped space", {.lowercase = true, .strip_whitespace = true},
     " \u039f\u03a3 ", "\u03bf\u03c2"},
    {"exotic spaces merge with a run", {.collapse_whitespaces = true}, "a \u3000 b", "a\u2581b"},
    {"punctuation", {.normalize_unicode = false, .normalize_punctuation = true},
     "\u2013\u2014\u2212\u2018\u2019\u201a\u201c\u201d\u201e\u2026", "---'''\"\"\"..."},
    {"unmapped punctuation", {.normalize_unicode = false, .normalize_punctuation = true},
     "\u2015\u2016\u2017\u201b\u201f\u2020\u2025", "\u2015\u2016\u2017\u201b\u201f\u2020\u2025"},
    // U+201A is not case-ignorable but the "'" it becomes is, so mapping
    // before lowercasing changes the sigma.
    {"punctuation before lowercase", {.normalize_punctuation = true, .lowercase = true},
     "\u0391\u03a3\u201a\u03b1", "\u03b1\u03c3'\u03b1"},
    {"lowercase without punctuation", {.lowercase = true}, "\u0391\u03a3\u201a\u03b1",
     "\u03b1\u03c2\u201a\u03b1"},
    {"replacement equal to space_char", {.space_char = '-', .normalize_punctuation = true},
     "a\u2013b c", "a\ue000\ue001b-c"},
    {"lowercase yields space_char", {.space_char = 'a', .lowercase = true}, "A b",
     "\ue000\ue001ab"},
    {"tab as space_char, collapsed", {.space_char = '\t', .collapse_whitespaces = true}, "a\t b",
     "a\tb"},
    {"tab as space_char", {.space_char = '\t'}, "a\t b", "a\ue000\ue001\tb"},
    {"exotic space before lowercase", {.lowercase = true, .collapse_whitespaces = true},
     "A\u00a0 \u2003B", "a\u2581b"},
    {"astral space_char", {.space_char = 0x1F600}, "a b\U0001F600", "a\U0001F600b\ue000\ue001"},
};

TEST(Normalize, Cases) {
  for (const Case& c : kCases) {
    Result<std::string> r = normalize(c.in, c.options);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(*r, c.out) << c.name;
  }
}

TEST(Normalize, ReservedSpaceCharFailsFirst) {
  for (uint32_t sc : {0xE000u, 0xE001u}) {
    for (const char* text : {"", "a b"}) {
      Result<std::string> r = normalize(text, {.space_char = sc});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.message(), "space_char conflicts with reserved metaspace escape characters");
      Result<AlignedText> a = normalize_with_alignment(text, {.space_char = sc});
      ASSERT_FALSE(a.ok());
      EXPECT_EQ(a.message(), r.message());
    }
  }
}

TEST(Normalize, OutputBufferIsReusedAndMayHoldTheInput) {
  std::string out = "left over from before";
  ASSERT_TRUE(normalize("x y", kDefaults, out).ok());
  EXPECT_EQ(out, "x\u2581y");
  // The text may be a view of the output buffer itself.
  ASSERT_TRUE(normalize(out, {.lowercase = true}, out).ok());
  EXPECT_EQ(out, "x\ue000\ue001y");
}

// With the NFKC form handed in (the fused encoders' guard computes it), the
// result is the same as computing it here, for every case and option set.
TEST(Normalize, KnownNfkcGivesTheSameText) {
  for (const Case& c : kCases) {
    std::string folded;
    std::string_view nfkc = unicode::nfkc(c.in, folded) ? std::string_view(folded) : c.in;
    Result<std::string> plain = normalize(c.in, c.options);
    std::string out = "left over";
    Status st = normalize_with_nfkc(c.in, nfkc, c.options, out);
    ASSERT_EQ(st.ok(), plain.ok()) << c.name;
    if (plain.ok()) {
      EXPECT_EQ(out, *plain) << c.name;
    }
  }
}

// The aligned variant gives the same text as normalize() except for the
// final sigma.
TEST(Alignment, TextEqualsNormalize) {
  for (const Case& c : kCases) {
    if (c.options.lowercase && c.in.find("\u03a3") != std::string::npos) continue;
    Result<std::string> plain = normalize(c.in, c.options);
    Result<AlignedText> aligned = normalize_with_alignment(c.in, c.options);
    ASSERT_TRUE(aligned.ok()) << c.name;
    EXPECT_EQ(aligned->text, *plain) << c.name;
    EXPECT_EQ(aligned->ranges.size(), utf8::count(aligned->text)) << c.name;
  }
}

using Ranges = std::vector<std::pair<size_t, size_t>>;

TEST(Alignment, Cases) {
  struct ACase {
    const char* name;
    NormalizerOptions options;
    std::string in;
    std::string out;
    Ranges ranges;
  } cases[] = {
      {"empty", kDefaults, "", "", {}},
      {"unchanged", kDefaults, "abc", "abc", {{0, 1}, {1, 2}, {2, 3}}},
      {"space", kDefaults, "a ", "a\u2581", {{0, 1}, {1, 2}}},
      {"ligature", kDefaults, "\ufb01x", "fix", {{0, 1}, {0, 1}, {1, 2}}},
      {"composition", kDefaults, "a\u0301", "\u00e1", {{0, 2}}},
      {"hangul", kDefaults, "\u1100\u1161\u11a8", "\uac01", {{0, 3}}},
      {"two marks", kDefaults, "e\u0301\u0301", "\u00e9\u0301", {{0, 2}, {2, 3}}},
      // The normalized prefix shrinks at the last mark (L, macron: two
      // characters; then dot below reorders and all three compose).
      {"shrinking prefix", kDefaults, "L\u0304\u0323", "\u1e38", {{0, 1}}},
      {"ellipsis mapped", {.normalize_unicode = false, .normalize_punctuation = true}, "\u2026",
       "...", {{0, 1}, {0, 1}, {0, 1}}},
      {"collapsed run", {.collapse_whitespaces = true}, "abc  \td", "abc\u2581d",
       {{0, 1}, {1, 2}, {2, 3}, {3, 6}, {6, 7}}},
      {"strip keeps input offsets", {.strip_whitespace = true}, "  ab ", "ab", {{2, 3}, {3, 4}}},
      {"metaspace escape", kDefaults, "x\u2581", "x\ue000\ue001", {{0, 1}, {1, 2}, {1, 2}}},
      {"escape doubled", kDefaults, "\ue000", "\ue000\ue000", {{0, 1}, {0, 1}}},
      {"no final sigma", {.lowercase = true}, "\u039f\u03a3", "\u03bf\u03c3", {{0, 1}, {1, 2}}},
      {"dotted I", {.lowercase = true}, "\u0130x", "i\u0307x", {{0, 1}, {0, 1}, {1, 2}}},
      {"NFKC then collapse", {.collapse_whitespaces = true}, "\ufb01 \u3000b",
       "fi\u2581b", {{0, 1}, {0, 1}, {1, 3}, {3, 4}}},
  };
  for (const ACase& c : cases) {
    Result<AlignedText> r = normalize_with_alignment(c.in, c.options);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r->text, c.out) << c.name;
    EXPECT_EQ(r->ranges, c.ranges) << c.name;
  }
}

}  // namespace
}  // namespace velmora

// UTF-8 validation against its literal form, byte by byte: random texts of
// mostly ASCII with multi-byte sequences, each byte of them replaced by
// every troublesome value and each text cut at every length.
#include "utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace velmora {
namespace {

// The rules as written: one sequence at a time, its second byte's bounds
// narrowed for E0, ED, F0 and F4.
bool literal_valid(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char b = p[i];
    size_t len;
    unsigned lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (len > 1 && (p[i + 1] < lo || p[i + 1] > hi)) return false;
    for (size_t k = 2; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

TEST(Utf8Valid, AgreesWithTheLiteralRules) {
  const std::string pieces[] = {"a", "hello world ", "0123456789abcdef", "\xc3\xa9", "\xe6\x97\xa5",
                                "\xf0\x9f\x91\x8d", "\xed\x9f\xbf", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf"};
  const unsigned char bad[] = {0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xE0, 0xED, 0xF0, 0xF4, 0xF5, 0xFF, 0x00, 0x7F};
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    while (text.size() < 40 + rng() % 60) text += pieces[rng() % std::size(pieces)];
    ASSERT_TRUE(utf8::valid(text));
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      std::string_view head(text.data(), cut);
      ASSERT_EQ(utf8::valid(head), literal_valid(head)) << round << " cut " << cut;
    }
    for (size_t at = 0; at < text.size(); ++at) {
      for (unsigned char b : bad) {
        std::string t = text;
        t[at] = static_cast<char>(b);
        ASSERT_EQ(utf8::valid(t), literal_valid(t)) << round << " byte " << at << " = " << int(b);
      }
    }
  }
}

}  // namespace
}  // namespace velmora

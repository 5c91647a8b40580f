#include "quoted.h"

#include <cstdio>

#include "unicode.h"
#include "utf8.h"

namespace velmora {

namespace {

bool needs_hex(uint32_t c) {
  using unicode::Category;
  if (c < 0x80) return c < 0x20 || c == 0x7F;  // Cc; no ASCII character is Grapheme_Extend
  if (unicode::is_grapheme_extend(c)) return true;
  switch (unicode::category(c)) {
    case Category::Cc:
    case Category::Cf:
    case Category::Cs:
    case Category::Co:
    case Category::Cn:
    case Category::Zl:
    case Category::Zp:
    case Category::Zs:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    uint32_t c = utf8::decode(text, i);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (needs_hex(c)) {
      char buf[16];
      int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out.append(buf, static_cast<size_t>(n));
    } else {
      out.append(text.data() + at, i - at);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace velmora

// The quoted form in which messages show a token or a word: between double
// quotes, with backslash escapes for the backslash, the double quote, tab,
// CR, LF and NUL, and \u{hex} for characters that would be invisible or
// would merge with their neighbours (Grapheme_Extend; categories Cc, Cf, Cs,
// Co, Cn, Zl, Zp, and Zs other than U+0020). Everything else, the single
// quote and U+2581 included, stands as itself.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// `text` is valid UTF-8. Where <iomanip> is visible, a std::string argument
// also finds std::quoted by argument-dependent lookup: pass a string_view
// or write velmora::quoted.
std::string quoted(std::string_view text);

}  // namespace velmora

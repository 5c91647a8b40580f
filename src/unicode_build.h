// The Unicode properties that unicode.h reads from a generated table,
// computed from ICU itself: what `make unicode-tables` writes to
// unicode_property_table.inc and a test compares with it. Not used by the
// library at run time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::unicode {

// One value per code point 0..U+10FFFF: the general category in bits 0-4
// (ICU's numbering, as Category), White_Space in bit 5, Grapheme_Extend in
// bit 6, Case_Ignorable in bit 7, the canonical combining class in bits
// 8-15.
inline constexpr uint16_t kWhiteSpaceBit = 1 << 5, kGraphemeExtendBit = 1 << 6,
                          kCaseIgnorableBit = 1 << 7;
std::vector<uint16_t> property_values();

// The C++ text of unicode_property_table.inc.
std::string property_table_source();

}  // namespace velmora::unicode

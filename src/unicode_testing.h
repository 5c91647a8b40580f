// Test hook: the largest piece handed to the Unicode library at once.
// Texts longer than this are processed in pieces; tests lower it to run
// that path on small inputs. Not for production use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::unicode::testing {

void set_max_piece(size_t bytes);
size_t max_piece();

// NFKC computed by the Unicode library alone, on the whole text at once,
// exactly as nfkc() is defined (same return value and output): the
// reference that nfkc()'s shortcuts are checked against. Quadratic in the
// length of a run of combining marks.
bool nfkc_by_engine(std::string_view text, std::string& out);

}  // namespace velmora::unicode::testing

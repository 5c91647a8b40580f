// The hand-written matcher of the two pre-tokenizer patterns: the same
// leftmost-first matches as the regular-expression engine, found by running
// the alternatives in their order directly over the character class table.
//
//   Scanner s(text, /*full=*/true);
//   for (size_t at = 0; at < text.size();) {
//     size_t end = s.match_end(at);   // the match that starts at `at`
//     ...
//     at = end;
//   }
//   bool adjust = s.saw_joiner();
//
// Both patterns match at every position (some alternative takes any single
// character), so each match starts where the previous one ended and none is
// empty. Every alternative is covered; the engine is needed only as the
// oracle of the tests. Text is valid UTF-8; offsets are bytes. A Scanner
// holds a view of the text and belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "pipeline/char_classes.h"

namespace velmora {

struct WordSpan;

class Scanner {
 public:
  Scanner(std::string_view text, bool full);

  // The end of the match that starts at `at` (a character start before the
  // end of the text); always beyond `at`.
  size_t match_end(size_t at) { return full_ ? full_match(at) : simple_match(at); }

  // True once a character that can join a grapheme cluster has been read.
  // Every character of the matches returned so far has been read.
  bool saw_joiner() const { return (seen_ & CharClasses::kJoiner) != 0; }

  // Appends every match of the text, from its start, to `out`, in order:
  // most of them decided 64 bytes at a time (pipeline/block_starts.h), the
  // rest one at a time as match_end() does.
  void scan_all(std::vector<WordSpan>& out);

 private:
  template <bool kFull>
  void scan(std::vector<WordSpan>& out);
  template <bool kFull>
  size_t blocks(size_t at, std::vector<WordSpan>& out, size_t& stop);
  size_t full_next(size_t at);
  bool at_sign_from(size_t i);
  size_t full_match(size_t at);
  size_t simple_match(size_t at);

  // The classes of the character at i, with its end in `next`.
  uint16_t read(size_t i, size_t& next);
  bool meta_at(size_t i) const;

  size_t control_token(size_t at);
  size_t url(size_t at);
  size_t email(size_t at, size_t from);
  size_t maybe_email(size_t at);
  size_t tag(size_t at);
  size_t emoji(size_t at);
  size_t cjk_run(size_t at);
  size_t word(size_t at, uint16_t cls);
  size_t word_rest(size_t i);
  size_t literal(size_t at) const;
  size_t digits(size_t at, uint16_t cls, size_t most);
  size_t space_run(size_t at, uint16_t cls);
  size_t meta_run(size_t at) const;
  size_t after_meta(size_t at);
  size_t symbol_run(size_t at);

  const CharClasses& k_;
  const unsigned char* p_;
  size_t n_;
  bool full_;
  uint16_t seen_ = 0;
  // The e-mail alternative's verdict for the run of local-part characters
  // [local_start, local_end): its match end, or 0.
  size_t local_start_ = 1, local_end_ = 0, email_end_ = 0;
  // The first '@' at or after some earlier position (n_ for none).
  size_t next_at_sign_ = 0;
  bool at_sign_known_ = false;
};

}  // namespace velmora

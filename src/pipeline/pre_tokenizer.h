// The pre-tokenizer: splits normalized text (spaces already turned into
// U+2581) into words that never share a token.
//
//   std::vector<std::string> words = pre_tokenize(u8"Hello\u2581world",
//                                                 PreTokenizer::full());
//   // {"Hello", "\u2581world"}
//
//   std::vector<WordSpan> spans;   // the same, as byte spans into the text
//   pre_tokenize_spans(text, PreTokenizer::full(), spans);
//
// Two fixed patterns, each compiled once per process on first use and then
// shared read-only by all threads:
//   full():   control tokens <|...|>, URLs, e-mail addresses, hashtags and
//             mentions, emoji sequences, CJK runs, words with inner
//             apostrophes, 0x/0b literals, digit groups of at most three,
//             metaspace runs, whitespace runs, single symbols; a leading
//             U+2581 goes with hashtags, mentions, CJK runs, words, literals,
//             digits and symbols.
//   simple(): control tokens, letter runs with inner apostrophes, one to
//             three numbers, symbol runs, metaspace runs, whitespace runs.
// Matching is leftmost-first; both patterns cover every character, so the
// raw matches tile the text without gaps and none is empty. Classes follow
// Unicode: whitespace is White_Space, digits are Nd, and \b in the URL
// alternative is the Unicode word boundary (word characters: Alphabetic,
// marks, Nd, Pc, Join_Control).
//
// The grapheme adjustment then moves word ends forward to the next extended
// grapheme cluster boundary, swallowing the words they overlap, and glues a
// combining mark at the very start of the text to the word after it. It
// runs only when the text holds a character that can join a cluster, or a
// CR LF pair falls on a word edge; otherwise the raw matches are the words.
//
// The matches come from a hand-written scanner (pipeline/scanner.h); the
// compiled patterns stay as its oracle, reachable through `engine_only`
// and pre_tokenize_spans_by_engine().
//
// Text is valid UTF-8; offsets are bytes. Everything here is thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/scanner.h"

namespace velmora {

class Regex;

// [start, end) in bytes of the text; both on character boundaries.
struct WordSpan {
  size_t start = 0;
  size_t end = 0;
  friend bool operator==(const WordSpan&, const WordSpan&) = default;
};

class PreTokenizer {
 public:
  // The two process-wide patterns, built on first use.
  static const PreTokenizer& full();
  static const PreTokenizer& simple();

  ~PreTokenizer();
  PreTokenizer(const PreTokenizer&) = delete;
  PreTokenizer& operator=(const PreTokenizer&) = delete;

 private:
  friend class RawMatches;
  explicit PreTokenizer(bool full);

  bool full_;
  std::unique_ptr<Regex> regex_;
  // The full pattern without its e-mail alternative: used at positions
  // where that alternative cannot match (see RawMatches).
  std::unique_ptr<Regex> without_email_;
};

// Raw match iteration: the successive leftmost-first, non-overlapping
// matches of a pattern over a text, each search starting where the previous
// match ended.
//
//   RawMatches it(PreTokenizer::full(), text);
//   for (WordSpan s; it.next(s);) { ... }
//
// Holds a view of the text and a reference to the pattern; one iterator per
// thread at a time, any number of iterators at once.
class RawMatches {
 public:
  // `engine_only` asks the compiled pattern instead of the scanner (the
  // oracle, for tests and benchmarks that compare the two).
  RawMatches(const PreTokenizer& pattern, std::string_view text, bool engine_only = false);
  bool next(WordSpan& out);
  // Appends the remaining matches to `out`.
  void collect(std::vector<WordSpan>& out);
  // False while the matches so far hold no character that can join a
  // grapheme cluster (always true for the engine).
  bool may_hold_joiner() const { return engine_only_ || scanner_.saw_joiner(); }

 private:
  bool email_possible(size_t at);
  bool engine_next(WordSpan& out);

  const PreTokenizer& p_;
  std::string_view text_;
  bool engine_only_;
  Scanner scanner_;
  size_t pos_ = 0;
  // The run of e-mail local-part characters around the current position,
  // and whether an '@' follows it.
  size_t run_start_ = 0, run_end_ = 0;
  bool run_then_at_ = false;
};

// Appends the raw matches of `pattern` over `text` to `out` (after clearing).
void raw_matches(std::string_view text, const PreTokenizer& pattern, std::vector<WordSpan>& out);

// True when the grapheme adjustment may change the raw matches `spans` of
// `text`: a character above U+007F that can join a cluster, or a span edge
// between CR and LF. Pure ASCII text is recognised a machine word at a time.
bool needs_grapheme_adjustment(std::string_view text, const std::vector<WordSpan>& spans);

// Adjusts raw matches so that no extended grapheme cluster is split between
// two spans (the walk described at the top of this file). `spans` are in
// text order and do not overlap.
void adjust_to_graphemes(std::string_view text, const std::vector<WordSpan>& spans,
                         std::vector<WordSpan>& out);

// The word spans of `text`: raw matches, then the grapheme adjustment when
// the check asks for it. `out` is cleared first.
void pre_tokenize_spans(std::string_view text, const PreTokenizer& pattern,
                        std::vector<WordSpan>& out);

// The same words from the compiled pattern alone and the check as
// written: the oracle of the scanner and its skipped adjustment.
void pre_tokenize_spans_by_engine(std::string_view text, const PreTokenizer& pattern,
                                  std::vector<WordSpan>& out);

// The words themselves, copied out of the text.
std::vector<std::string> pre_tokenize(std::string_view text, const PreTokenizer& pattern);

}  // namespace velmora

// The encode road's failures: their texts name no caller, and their kinds
// let each caller add its own prefix.
#include "pipeline/encode.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct Case {
  const char* what;
  std::string message;
  FailureKind kind;
};

TEST(EncodeFailures, CarryAKindAndNoCallerName) {
  PrefixTrie trie;
  ASSERT_TRUE(trie.insert("a", -1.0, 1).ok());
  ASSERT_TRUE(trie.insert(" ", -1.0, 2).ok());
  ASSERT_TRUE(trie.insert("\u2581", -1.0, 3).ok());
  ASSERT_TRUE(trie.insert("b", -1.0, std::nullopt).ok());
  const std::string disconnected =
      "lattice disconnected at character index 2; enable byte fallback or provide complete "
      "vocabulary coverage";
  const NormalizerOptions defaults;
  auto failure = [](const auto& r) {
    return r.ok() ? Case{"", "ok", FailureKind::kOther} : Case{"", r.message(), r.kind()};
  };
  const Case cases[] = {
      {"a piece without id", "decoded token \"b\" has no integer ID", FailureKind::kMissingId},
      {"a byte piece without id", "decoded token \"<0x78>\" has no integer ID",
       FailureKind::kMissingId},
      {"an undecodable word", disconnected, FailureKind::kOther},
      {"the guard", "text contains control-token syntax after NFKC; use the Python pipeline",
       FailureKind::kOther},
      {"light: a piece without id", "decoded token \"b\" has no integer ID",
       FailureKind::kMissingId},
      {"light: an undecodable word",
       "Viterbi decode failed for input #7 (chunk \"ax\"): " + disconnected,
       FailureKind::kBatchDecode},
  };
  const Case got[] = {
      failure(encode_text_to_ids("a b", trie, true, defaults)),
      failure(encode_text_to_ids("ax", trie, true, defaults)),
      failure(encode_text_to_ids("ax", trie, false, defaults)),
      failure(encode_text_to_ids("a<|", trie, true, defaults)),
      failure(encode_text_light("a b", 0, trie, true, ' ')),
      failure(encode_text_light("a ax", 7, trie, false, ' ')),
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(got[i].message, cases[i].message);
    EXPECT_EQ(got[i].kind, cases[i].kind);
  }
  // The tokens road has no ids to miss.
  auto tokens = encode_text_to_tokens("a b", trie, true, defaults);
  ASSERT_TRUE(tokens.ok());
  EXPECT_EQ(*tokens, (std::vector<std::string>{"a", "\u2581", "b"}));
}

}  // namespace
}  // namespace velmora

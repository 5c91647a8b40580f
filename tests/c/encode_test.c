/* velmora_encode: the order of its checks, its out values, and what it
 * encodes (no eligibility guard, raw pre-tokenizer matches, unknown-token id
 * per unknown byte), plus the life of the ids it hands out. */
#define _POSIX_C_SOURCE 200809L
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "velmora.h"

/* \u2581 is the metaspace; ids are listed in the order of the cases. */
static const char kVocab[] =
    "[[\"<|unk|>\", 0, 0], [\"\\u2581\", -2, 1], [\"a\", -3, 2], [\"b\", -3, 3], [\"ab\", -4, 4],"
    " [\"x\", -3, 5], [\"<0x41>\", -5, 6], [\"<0xC3>\", -6, 7], [\"\\ue000\", -3, 8],"
    " [\"<|\", -3, 9], [\"x\\u0301\", -1, 10], [\"\\u2581b\", -2, 11]]";

static uint32_t *ids;
static size_t count;

static int32_t encode(const velmora_tokenizer *tok, const char *text, size_t len) {
  return velmora_encode(tok, text, len, &ids, &count);
}

/* The checks, in order: out pointers, then handle and text, then UTF-8. */
static void check_order(const velmora_tokenizer *tok) {
  uint32_t sentinel = 7;
  uint32_t *p = &sentinel;
  size_t n = 77;

  CHECK(velmora_encode(tok, "a", 1, NULL, &n) == -1 && n == 77, "null out_ids writes nothing");
  CHECK(velmora_encode(tok, "a", 1, &p, NULL) == -1 && p == &sentinel,
        "null out_count writes nothing");
  CHECK(velmora_encode(NULL, NULL, 0, NULL, NULL) == -1, "all null");

  struct {
    const char *name;
    const velmora_tokenizer *tok;
    const char *text;
    size_t len;
    int32_t rc;
  } cases[] = {
      {"null handle", NULL, "a", 1, -1},
      {"null handle before invalid UTF-8", NULL, "\xff", 1, -1},
      {"null text", tok, NULL, 3, -1},
      {"null text, length 0", tok, NULL, 0, -1},
      {"byte 0xFF", tok, "\xff", 1, -6},
      {"truncated sequence", tok, "a\xe2\x82", 3, -6},
      {"encoded surrogate", tok, "\xed\xa0\x80", 3, -6},
      {"overlong NUL", tok, "\xc0\x80", 2, -6},
      {"above U+10FFFF", tok, "\xf4\x90\x80\x80", 4, -6},
      {"cut inside a character by text_len", tok, "\xc3\xa9", 1, -6},
      {"empty text", tok, "", 0, 0},
      {"empty normalized text", tok, "abc", 0, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    p = &sentinel;
    n = 77;
    int32_t rc = velmora_encode(cases[i].tok, cases[i].text, cases[i].len, &p, &n);
    CHECK(rc == cases[i].rc, "%s: status %d", cases[i].name, (int)rc);
    CHECK(p == NULL && n == 0, "%s: out values not reset", cases[i].name);
  }
  velmora_free_tokens(NULL, 0);
  velmora_free_tokens(NULL, 5);
}

struct Case {
  const char *name;
  const char *text;
  size_t len; /* 0: strlen */
  uint32_t want[8];
  size_t want_count;
};

static const struct Case kCases[] = {
    {"one token", "ab", 0, {4}, 1},
    {"space becomes the metaspace", "ab ab", 0, {4, 1, 4}, 3},
    {"metaspace word", " b", 0, {11}, 1},
    {"text_len counts", "abab", 2, {4}, 1},
    {"NFKC: fullwidth b", "\xef\xbd\x82", 0, {3}, 1},
    {"ideographic space is a space", "a\xe3\x80\x80" "b", 0, {2, 11}, 2},
    {"NUL is an ordinary character", "a\0b", 3, {2, 0, 3}, 3},
    /* Unknown characters: the unknown id once per UTF-8 byte, unless the
     * byte token is in the vocabulary. */
    {"unknown 3-byte character", "\xe2\x82\xac", 0, {0, 0, 0}, 3},
    {"unknown 4-byte character", "\xf0\x9f\x98\x80", 0, {0, 0, 0, 0}, 4},
    {"byte token present for the first byte", "\xc3\xa9", 0, {7, 0}, 2},
    {"unknown ASCII with its byte token", "A", 0, {6}, 1},
    {"unknown ASCII without its byte token", "B", 0, {0}, 1},
    /* No guard: escape characters and control-token syntax are encoded.
     * U+E000 is escaped by doubling. */
    {"U+E000", "\xee\x80\x80", 0, {8, 8}, 2},
    {"U+E001 alone", "\xee\x80\x81", 0, {0, 0, 0}, 3},
    {"control-token syntax, split into symbols", "<|x", 0, {0, 0, 5}, 3},
    {"whole control token", "<|x|>", 0, {9, 5, 0, 0}, 4},
    /* Raw matches: x + U+0301 does not compose, and the mark is a word of
     * its own here, so the token "x\u0301" is not used. */
    {"x + combining acute", "x\xcc\x81", 0, {5, 0, 0}, 3},
};

static void check_cases(const velmora_tokenizer *tok) {
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; i++) {
    const struct Case *c = &kCases[i];
    size_t len = c->len != 0 ? c->len : strlen(c->text);
    int32_t rc = encode(tok, c->text, len);
    CHECK(rc == 0, "%s: status %d", c->name, (int)rc);
    int same = count == c->want_count && ids != NULL;
    for (size_t k = 0; same && k < count; k++) same = ids[k] == c->want[k];
    if (!same) {
      fprintf(stderr, "%s: got", c->name);
      for (size_t k = 0; k < count; k++) fprintf(stderr, " %u", (unsigned)ids[k]);
      fputc('\n', stderr);
    }
    CHECK(same, "%s: ids differ", c->name);
    velmora_free_tokens(ids, count);
  }
}

/* Words longer than the memo's limit, and words seen before. */
static void check_long_and_repeated(const velmora_tokenizer *tok) {
  size_t n = 3000;
  char *text = malloc(n);
  memset(text, 'b', n);
  for (int round = 0; round < 2; round++) {
    CHECK(encode(tok, text, n) == 0 && count == n, "long word: %zu ids", count);
    size_t wrong = 0;
    for (size_t k = 0; k < count; k++) wrong += ids[k] != 3;
    CHECK(wrong == 0, "long word: %zu wrong ids", wrong);
    velmora_free_tokens(ids, count);
  }
  free(text);
}

/* Ids belong to the caller: they outlive the tokenizer. */
static void check_ids_outlive_handle(void) {
  velmora_tokenizer *tok = velmora_create(kVocab);
  CHECK(tok != NULL, "vocabulary refused");
  uint32_t *kept;
  size_t kept_count;
  CHECK(velmora_encode(tok, "ab ab", 5, &kept, &kept_count) == 0, "encode");
  velmora_destroy(tok);
  CHECK(kept_count == 3 && kept[0] == 4 && kept[1] == 1 && kept[2] == 4, "ids after destroy");
  velmora_free_tokens(kept, kept_count);
}

/* The last "<|unk|>" entry gives the unknown id; the earlier id of a
 * repeated token is never produced. */
static void check_unknown_id_choice(void) {
  velmora_tokenizer *tok = velmora_create(
      "[[\"<|unk|>\", 0, 2], [\"a\", -1, 0], [\"<|unk|>\", 0, 1], [\"a\", -1, 3]]");
  CHECK(tok != NULL, "vocabulary refused");
  CHECK(encode(tok, "a\xe2\x82\xac", 4) == 0 && count == 4 && ids[0] == 3 && ids[1] == 1 &&
            ids[2] == 1 && ids[3] == 1,
        "last entries win");
  velmora_free_tokens(ids, count);
  velmora_destroy(tok);
}

int main(void) {
  velmora_tokenizer *tok = velmora_create(kVocab);
  CHECK(tok != NULL, "vocabulary refused");
  if (tok == NULL) return check_exit();
  check_order(tok);
  check_cases(tok);
  check_long_and_repeated(tok);
  velmora_destroy(tok);
  check_ids_outlive_handle();
  check_unknown_id_choice();
  return check_exit();
}

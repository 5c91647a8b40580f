/* velmora_encode_batch: the same ids as velmora_encode per document (the C
 * road, the corpus as a buffer of lines and as an array of texts), how a
 * buffer is cut into lines, the first failing document in input order
 * (invalid UTF-8 at every position of a short buffer, pieces without id on
 * the tokenizer road), the argument checks, and several threads calling at
 * once on one tokenizer. Run under the sanitizers too. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "velmora.h"

/* The outputs of one velmora_encode_batch call. ids holds all documents back to back, and ends[i]
   is the index in ids just past document i, so document i spans ends[i-1] to ends[i], with
   document 0 starting at 0. */
struct flat {
  int32_t status;
  uint32_t *ids;
  size_t count;
  uint64_t *ends;
  size_t docs;
  size_t failed;
};

/* Every out pointer goes to a field of a local struct that is returned by value. The fields are
   not preset, so after a failing call they hold whatever the library wrote. */
static struct flat batch(const velmora_tokenizer *tok, const char *const *texts, const size_t *lens,
                         size_t n, uint32_t flags) {
  struct flat r;
  r.status = velmora_encode_batch(tok, texts, lens, n, flags, &r.ids, &r.count, &r.ends, &r.docs, &r.failed);
  return r;
}

/* Frees with the sizes the library reported, the ends as docs times eight bytes. Tests also call
   it after failing calls, where the checks expect NULL arrays and zero counts. */
static void release(struct flat *r) {
  velmora_free_tokens(r->ids, r->count);
  velmora_free_buffer((uint8_t *)r->ends, r->docs * sizeof *r->ends);
}

/* Document i of a result equals velmora_encode of `text`. */
static int doc_is(const velmora_tokenizer *tok, const struct flat *r, size_t i, const char *text, size_t len) {
  /* Encodes the text alone and compares its ids with the slice of document i, and a failing
     velmora_encode counts as a mismatch. Example: ends {3, 3, 7} with i = 2 gives begin 3 and a
     slice of 4 ids. */
  uint32_t *ids;
  size_t count;
  if (velmora_encode(tok, text, len, &ids, &count) != VELMORA_OK) return 0;
  size_t begin = i == 0 ? 0 : (size_t)r->ends[i - 1];
  int same = (size_t)r->ends[i] - begin == count &&
             (count == 0 || memcmp(r->ids + begin, ids, count * sizeof *ids) == 0);
  velmora_free_tokens(ids, count);
  return same;
}

/* The lines of a buffer, cut here independently of the library. */
static size_t cut_lines(const char *buf, size_t len, const char **starts, size_t *lens, size_t max) {
  /* Cuts only at LF and drops one CR that ends a line, with or without an LF after it. Example
     "a\r\nb\n": "a" loses its CR, then comes "b", then i reaches the length 5, so a final LF adds
     no empty line. */
  size_t n = 0;
  size_t i = 0;
  while (i < len && n < max) {
    size_t j = i;
    while (j < len && buf[j] != '\n') j++;
    size_t l = j - i;
    if (l > 0 && buf[i + l - 1] == '\r') l--;
    starts[n] = buf + i;
    lens[n] = l;
    n++;
    i = j + 1;
  }
  return n;
}

/* A corpus of more than 8192 lines would be cut short here and fail the document-count checks. */
enum { kMaxLines = 8192 };
static const char *line_starts[kMaxLines];
static size_t line_lens[kMaxLines];

/* The same corpus is encoded three ways: as one buffer cut by the library, as the lines of
   cut_lines passed as separate texts, and on the tokenizer road. The tokenizer road must match the
   C road only on ASCII lines. */
static void corpus_equals_per_document(const velmora_tokenizer *tok, const char *corpus, size_t len) {
  size_t n = cut_lines(corpus, len, line_starts, line_lens, kMaxLines);
  CHECK(n > 1000, "corpus: %zu lines", n);
  const char *whole[1] = {corpus};
  size_t whole_len[1] = {len};
  struct flat as_lines = batch(tok, whole, whole_len, 1, VELMORA_BATCH_LINES);
  struct flat as_texts = batch(tok, line_starts, line_lens, n, 0);
  CHECK(as_lines.status == VELMORA_OK && as_texts.status == VELMORA_OK, "status %d / %d",
        (int)as_lines.status, (int)as_texts.status);
  CHECK(as_lines.docs == n && as_texts.docs == n, "%zu / %zu documents, %zu lines", as_lines.docs,
        as_texts.docs, n);
  /* Only with both counts right can ends be read up to n without running past either array. */
  if (as_lines.docs == n && as_texts.docs == n) {
    size_t bad = 0;
    for (size_t i = 0; i < n; i++) {
      if (!doc_is(tok, &as_lines, i, line_starts[i], line_lens[i])) bad++;
    }
    CHECK(bad == 0, "%zu lines differ from velmora_encode", bad);
    CHECK(as_lines.count == as_texts.count &&
              memcmp(as_lines.ids, as_texts.ids, as_lines.count * sizeof(uint32_t)) == 0 &&
              memcmp(as_lines.ends, as_texts.ends, n * sizeof(uint64_t)) == 0,
          "lines and texts give different arrays");
  }
  /* The tokenizer road cuts words only differently where a grapheme
   * cluster or CR LF straddles a match: on ASCII lines it is the C road. */
  struct flat road = batch(tok, whole, whole_len, 1, VELMORA_BATCH_LINES | VELMORA_BATCH_TOKENIZER_ROAD);
  CHECK(road.status == VELMORA_OK && road.docs == n, "tokenizer road: %d, %zu documents", (int)road.status,
        road.docs);
  if (road.status == VELMORA_OK && road.docs == n) {
    size_t ascii = 0, bad = 0;
    for (size_t i = 0; i < n; i++) {
      int is_ascii = 1;
      for (size_t k = 0; k < line_lens[i]; k++) is_ascii &= (unsigned char)line_starts[i][k] < 0x80;
      if (!is_ascii) continue;
      ascii++;
      if (!doc_is(tok, &road, i, line_starts[i], line_lens[i])) bad++;
    }
    /* More than 100 ASCII lines are required so that the comparison cannot pass vacuously. */
    CHECK(ascii > 100 && bad == 0, "%zu of %zu ASCII lines differ", bad, ascii);
  }
  release(&as_lines);
  release(&as_texts);
  release(&road);
}

/* How buffers are cut into documents. */
static void lines_are_cut_as_the_tool_cuts_them(const velmora_tokenizer *tok) {
  /* The table fixes the cutting rules. A final LF adds no document, but a lone LF is one empty
     document. One CR before a line end is dropped even without an LF, and inner CRs stay. Lines
     never join across buffers, and an empty buffer yields no document. */
  static const struct {
    const char *buffers[2];
    const char *docs[4];
    size_t ndocs;
  } cases[] = {
      {{"", NULL}, {NULL}, 0},
      {{"hello", NULL}, {"hello"}, 1},
      {{"hello\n", NULL}, {"hello"}, 1},
      {{"hello\nworld", NULL}, {"hello", "world"}, 2},
      {{"\n", NULL}, {""}, 1},
      {{"\n\n", NULL}, {"", ""}, 2},
      {{"hello\r\nworld\r\n", NULL}, {"hello", "world"}, 2},
      {{"hello\r", NULL}, {"hello"}, 1},
      {{"\r", NULL}, {""}, 1},
      {{"he\rllo\r\r\n", NULL}, {"he\rllo\r"}, 1},
      {{"hello\n\nworld", NULL}, {"hello", "", "world"}, 3},
      {{"hello\nwor", "ld\n!"}, {"hello", "wor", "ld", "!"}, 4},
      {{"", "hello"}, {"hello"}, 1},
  };
  for (size_t c = 0; c < sizeof cases / sizeof cases[0]; c++) {
    const char *texts[2];
    size_t lens[2], n = 0;
    for (; n < 2 && cases[c].buffers[n] != NULL; n++) {
      texts[n] = cases[c].buffers[n];
      lens[n] = strlen(texts[n]);
    }
    /* road runs from 0, the C road, up to the tokenizer-road flag, so each case meets the same
       expectations on both roads. */
    for (uint32_t road = 0; road <= VELMORA_BATCH_TOKENIZER_ROAD; road++) {
      struct flat r = batch(tok, texts, lens, n, VELMORA_BATCH_LINES | road);
      CHECK(r.status == VELMORA_OK && r.docs == cases[c].ndocs, "case %zu: status %d, %zu documents", c,
            (int)r.status, r.docs);
      CHECK((r.docs == 0) == (r.ends == NULL), "case %zu: ends %p for %zu documents", c, (void *)r.ends, r.docs);
      CHECK((r.count == 0) == (r.ids == NULL), "case %zu: ids %p for %zu ids", c, (void *)r.ids, r.count);
      /* Bounded by both counts, so a wrong document count, already reported above, reads past
         neither array. */
      for (size_t i = 0; r.status == VELMORA_OK && i < r.docs && i < cases[c].ndocs; i++) {
        CHECK(doc_is(tok, &r, i, cases[c].docs[i], strlen(cases[c].docs[i])), "case %zu, document %zu", c, i);
      }
      release(&r);
    }
  }
}

/* One invalid byte at every position of a short buffer of lines: -6, the
 * document holding it, nothing stored. */
static void invalid_utf8_names_the_first_failing_document(const velmora_tokenizer *tok) {
  static const char good[] = "hello\r\nw\xc3\xa9rld\n\n\xe6\x97\xa5\xe6\x9c\xac\nlast";
  const size_t len = sizeof good - 1;
  char buf[sizeof good];
  for (uint32_t road = 0; road <= VELMORA_BATCH_TOKENIZER_ROAD; road++) {
    for (size_t p = 0; p < len; p++) {
      memcpy(buf, good, sizeof good);
      buf[p] = (char)0xFF;
      size_t doc = 0;
      /* The expected document is the number of LFs before the bad byte. At p = 6 the LF after
         "hello\r" is itself replaced and none precedes it, so document 0 fails. At p = 7 one LF
         precedes it, so document 1 fails. */
      for (size_t k = 0; k < p; k++) doc += buf[k] == '\n';
      const char *texts[1] = {buf};
      size_t lens[1] = {len};
      struct flat r = batch(tok, texts, lens, 1, VELMORA_BATCH_LINES | road);
      CHECK(r.status == VELMORA_ERR_TEXT_NOT_UTF8 && r.failed == doc, "byte %zu: status %d at %zu, want %zu", p,
            (int)r.status, r.failed, doc);
      /* Failure stores nothing, though failed is still set. */
      CHECK(r.ids == NULL && r.count == 0 && r.ends == NULL && r.docs == 0, "byte %zu: something stored", p);
    }
  }
  /* A sequence cut short by the line feed. */
  const char *texts[1] = {"ok\nc\xc3\nd"};
  size_t lens[1] = {strlen(texts[0])};
  struct flat r = batch(tok, texts, lens, 1, VELMORA_BATCH_LINES);
  CHECK(r.status == VELMORA_ERR_TEXT_NOT_UTF8 && r.failed == 1, "cut sequence: %d at %zu", (int)r.status,
        r.failed);
}

/* On the tokenizer road a piece without id fails; the first failing
 * document in input order is named whatever ran first. */
static void first_failure_in_input_order(void) {
  /* Only these four tokens have entries, so every text below except the one with the two-byte
     character is covered piece by piece. */
  velmora_tokenizer *tok =
      velmora_create("[[\"<|unk|>\", 0, 0], [\"a\", -1, 1], [\"\\u2581\", -1, 2], [\"b\", -1, 3]]");
  CHECK(tok != NULL, "vocabulary refused");
  if (tok == NULL) return;
  enum { n = 300 };
  const char *texts[n];
  size_t lens[n];
  /* In missing or invalid, n means none. Case 0 expects 30 though 250 comes first in the list.
     Case 2 names document 0 with MISSING_ID although document 31 is invalid. The lowest index
     wins, whatever its error. */
  static const struct {
    size_t missing[2], invalid;
    int32_t status;
    size_t failed;
  } cases[] = {
      {{250, 30}, n, VELMORA_ERR_MISSING_ID, 30},
      {{250, 299}, 31, VELMORA_ERR_TEXT_NOT_UTF8, 31},
      {{0, 299}, 31, VELMORA_ERR_MISSING_ID, 0},
      {{n, n}, 299, VELMORA_ERR_TEXT_NOT_UTF8, 299},
  };
  for (size_t c = 0; c < sizeof cases / sizeof cases[0]; c++) {
    for (size_t i = 0; i < n; i++) {
      texts[i] = i % 3 == 0 ? "ab ba" : "a b";
      if (i == cases[c].missing[0] || i == cases[c].missing[1]) texts[i] = "a \xc3\xa9";
      if (i == cases[c].invalid) texts[i] = "a \xc3";
      lens[i] = strlen(texts[i]);
    }
    /* Fifty repetitions, so that a result depending on which document happened to be encoded first
       shows up. */
    for (int rep = 0; rep < 50; rep++) {
      struct flat r = batch(tok, texts, lens, n, VELMORA_BATCH_TOKENIZER_ROAD);
      CHECK(r.status == cases[c].status && r.failed == cases[c].failed, "case %zu: %d at %zu", c, (int)r.status,
            r.failed);
      release(&r);
    }
    /* The C road gives the unknown id instead. */
    struct flat r = batch(tok, texts, lens, n, 0);
    /* The C road gives the character without a piece the unknown id, so it fails only on the
       invalid text. Case 2 therefore fails at 31 there, not at 0. */
    if (cases[c].invalid == n) {
      CHECK(r.status == VELMORA_OK && r.docs == n, "case %zu, C road: %d", c, (int)r.status);
    } else {
      CHECK(r.status == VELMORA_ERR_TEXT_NOT_UTF8 && r.failed == cases[c].invalid, "case %zu, C road: %d at %zu",
            c, (int)r.status, r.failed);
    }
    release(&r);
  }
  velmora_destroy(tok);
}

static void argument_checks(const velmora_tokenizer *tok) {
  const char *texts[2] = {"a", NULL};
  size_t lens[2] = {1, 0};
  /* Each pointer aims at itself, a non-NULL value, so a reset to NULL shows. The counts start at 7
     for the same reason. */
  uint32_t *ids = (uint32_t *)&ids;
  uint64_t *ends = (uint64_t *)&ends;
  size_t count = 7, docs = 7, failed = 7;
  CHECK(velmora_encode_batch(tok, texts, lens, 1, 0, NULL, &count, &ends, &docs, &failed) ==
            VELMORA_ERR_NULL_ARGUMENT,
        "null out_ids");
  CHECK(count == 7 && docs == 7 && failed == 7, "written before the output checks");
  CHECK(velmora_encode_batch(tok, texts, lens, 1, 0, &ids, &count, NULL, &docs, &failed) ==
            VELMORA_ERR_NULL_ARGUMENT,
        "null out_ends");
  CHECK(velmora_encode_batch(NULL, texts, lens, 1, 0, &ids, &count, &ends, &docs, &failed) ==
            VELMORA_ERR_NULL_ARGUMENT,
        "null handle");
  /* The refused calls above must leave every output reset: NULL arrays, zero counts, and SIZE_MAX
     for failed, which names no document. */
  CHECK(ids == NULL && count == 0 && ends == NULL && docs == 0 && failed == SIZE_MAX, "outputs not reset");
  CHECK(velmora_encode_batch(tok, NULL, lens, 1, 0, &ids, &count, &ends, &docs, &failed) ==
            VELMORA_ERR_NULL_ARGUMENT,
        "null texts");
  CHECK(velmora_encode_batch(tok, texts, NULL, 1, 0, &ids, &count, &ends, &docs, NULL) ==
            VELMORA_ERR_NULL_ARGUMENT,
        "null lengths");
  /* Two texts with the second NULL: document 1 is named. */
  CHECK(velmora_encode_batch(tok, texts, lens, 2, VELMORA_BATCH_LINES, &ids, &count, &ends, &docs, &failed) ==
                VELMORA_ERR_NULL_ARGUMENT &&
            failed == 1,
        "null text: failed %zu", failed);
  CHECK(velmora_encode_batch(tok, texts, lens, 1, 4, &ids, &count, &ends, &docs, &failed) == VELMORA_ERR_FLAGS,
        "unknown flag");
  /* An empty batch needs no texts or lengths, and out_failed may be NULL. */
  CHECK(velmora_encode_batch(tok, NULL, NULL, 0, 0, &ids, &count, &ends, &docs, NULL) == VELMORA_OK &&
            ids == NULL && ends == NULL && count == 0 && docs == 0,
        "empty batch");
}

/* Several threads at once on one tokenizer, both roads, each getting the
 * arrays of a sequential call. */
enum { kThreads = 4, kRounds = 3 };
/* Written before pthread_create and afterwards only read by the threads. */
static const velmora_tokenizer *shared;
static const char *corpus_text;
static size_t corpus_len;
static struct flat expected[2];

/* Returns a heap-allocated count of results that differ from the sequential ones, and the joiner
   frees it. The road alternates per round starting from the thread index, so thread 1 uses roads
   1, 0, 1 and thread 2 uses 0, 1, 0, and both roads run at once. */
static void *worker(void *arg) {
  size_t *mismatches = calloc(1, sizeof *mismatches);
  for (int round = 0; round < kRounds; round++) {
    uint32_t road = (uint32_t)(((size_t)arg + (size_t)round) % 2);
    const char *texts[1] = {corpus_text};
    size_t lens[1] = {corpus_len};
    struct flat r = batch(shared, texts, lens, 1, VELMORA_BATCH_LINES | road);
    const struct flat *want = &expected[road];
    if (r.status != VELMORA_OK || r.count != want->count || r.docs != want->docs ||
        memcmp(r.ids, want->ids, r.count * sizeof *r.ids) != 0 ||
        memcmp(r.ends, want->ends, r.docs * sizeof *r.ends) != 0) {
      ++*mismatches;
    }
    release(&r);
  }
  return mismatches;
}

/* The expected arrays come from a second handle built from the same vocabulary, so the shared
   handle meets its first calls from threads running together. */
static void threads_at_once(const char *vocab, const char *corpus, size_t len) {
  velmora_tokenizer *sequential = velmora_create(vocab);
  velmora_tokenizer *tok = velmora_create(vocab);
  if (sequential == NULL || tok == NULL) return;
  const char *texts[1] = {corpus};
  size_t lens[1] = {len};
  for (uint32_t road = 0; road < 2; road++) expected[road] = batch(sequential, texts, lens, 1, VELMORA_BATCH_LINES | road);
  shared = tok;
  corpus_text = corpus;
  corpus_len = len;
  pthread_t threads[kThreads];
  for (size_t t = 0; t < kThreads; t++) pthread_create(&threads[t], NULL, worker, (void *)t);
  for (size_t t = 0; t < kThreads; t++) {
    void *result;
    pthread_join(threads[t], &result);
    CHECK(*(size_t *)result == 0, "thread %zu: %zu results differ from a sequential call", t, *(size_t *)result);
    free(result);
  }
  for (uint32_t road = 0; road < 2; road++) release(&expected[road]);
  velmora_destroy(tok);
  velmora_destroy(sequential);
}

int main(void) {
  size_t vocab_len, len;
  char *vocab = read_file(VELMORA_SOURCE_DIR "/examples/data/vocab-strict.json", &vocab_len);
  char *corpus = read_file(VELMORA_SOURCE_DIR "/tests/data/corpus.txt", &len);
  CHECK(vocab != NULL && corpus != NULL, "cannot read the test data");
  if (vocab == NULL || corpus == NULL) return check_exit();
  velmora_tokenizer *tok = velmora_create(vocab);
  CHECK(tok != NULL, "vocabulary refused");
  if (tok == NULL) return check_exit();

  corpus_equals_per_document(tok, corpus, len);
  lines_are_cut_as_the_tool_cuts_them(tok);
  invalid_utf8_names_the_first_failing_document(tok);
  first_failure_in_input_order();
  argument_checks(tok);
  velmora_destroy(tok);
  threads_at_once(vocab, corpus, len);

  free(vocab);
  free(corpus);
  return check_exit();
}

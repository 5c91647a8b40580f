/* One tokenizer, eight threads: every thread encodes every text, each
 * starting at a different place, and gets the ids of sequential calls on a
 * tokenizer of its own. Run under ThreadSanitizer too (the word memo is the
 * shared state). */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "velmora.h"

enum { kThreads = 8, kRounds = 2, kMaxTexts = 600 };

struct Text {
  char *bytes;
  size_t len;
  uint32_t *ids; /* sequential result */
  size_t count;
};

static struct Text texts[kMaxTexts];
static size_t num_texts;
static velmora_tokenizer *shared;

static void add_text(const char *bytes, size_t len) {
  if (num_texts == kMaxTexts) return;
  texts[num_texts].bytes = malloc(len + 1);
  memcpy(texts[num_texts].bytes, bytes, len);
  texts[num_texts].len = len;
  num_texts++;
}

/* The sample lines, their words and pairs of words (many repeats across
 * texts, so threads race on the same memo entries), and some texts of other
 * scripts, byte fallback and escapes. */
static void build_texts(const char *sample, size_t len) {
  static const char *extra[] = {
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87",
      "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80",
      "x\xcc\x81 \xee\x80\x80 \xe2\x96\x81 <|im_start|> \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
      "https://example.com/a?b=c 0x1F 12345 #tag @name",
      "\xef\xac\x81 \xe2\x91\xa0 \xef\xbc\xa1 \xe2\x80\x83 tab\there",
  };
  for (size_t i = 0; i < sizeof extra / sizeof extra[0]; i++) add_text(extra[i], strlen(extra[i]));
  const char *end = sample + len;
  for (const char *line = sample; line < end;) {
    const char *nl = memchr(line, '\n', (size_t)(end - line));
    const char *stop = nl != NULL ? nl : end;
    add_text(line, (size_t)(stop - line));
    const char *w = line;
    while (w < stop) {
      const char *sp = memchr(w, ' ', (size_t)(stop - w));
      const char *we = sp != NULL ? sp : stop;
      add_text(w, (size_t)(we - w));
      const char *sp2 = we < stop ? memchr(we + 1, ' ', (size_t)(stop - we - 1)) : NULL;
      add_text(w, (size_t)((sp2 != NULL ? sp2 : stop) - w));
      w = we + 1;
    }
    line = stop + 1;
  }
}

static void *worker(void *arg) {
  size_t start = (size_t)arg * num_texts / kThreads;
  size_t *mismatches = calloc(1, sizeof *mismatches);
  for (int round = 0; round < kRounds; round++) {
    for (size_t k = 0; k < num_texts; k++) {
      struct Text *t = &texts[(start + k) % num_texts];
      uint32_t *ids;
      size_t count;
      int32_t rc = velmora_encode(shared, t->bytes, t->len, &ids, &count);
      if (rc != 0 || count != t->count ||
          (count != 0 && memcmp(ids, t->ids, count * sizeof *ids) != 0)) {
        ++*mismatches;
      }
      velmora_free_tokens(ids, count);
    }
  }
  return mismatches;
}

int main(void) {
  size_t vocab_len, sample_len;
  char *vocab = read_file(VELMORA_SOURCE_DIR "/examples/data/vocab-strict.json", &vocab_len);
  char *sample = read_file(VELMORA_SOURCE_DIR "/examples/data/sample.txt", &sample_len);
  CHECK(vocab != NULL && sample != NULL, "cannot read the example data");
  if (vocab == NULL || sample == NULL) return check_exit();
  build_texts(sample, sample_len);

  velmora_tokenizer *sequential = velmora_create(vocab);
  shared = velmora_create(vocab);
  CHECK(sequential != NULL && shared != NULL, "vocabulary refused");
  if (sequential == NULL || shared == NULL) return check_exit();
  for (size_t i = 0; i < num_texts; i++) {
    int32_t rc = velmora_encode(sequential, texts[i].bytes, texts[i].len, &texts[i].ids,
                                &texts[i].count);
    CHECK(rc == 0, "text %zu: status %d", i, (int)rc);
  }
  velmora_destroy(sequential);

  pthread_t threads[kThreads];
  for (size_t t = 0; t < kThreads; t++) pthread_create(&threads[t], NULL, worker, (void *)t);
  for (size_t t = 0; t < kThreads; t++) {
    void *result;
    pthread_join(threads[t], &result);
    size_t mismatches = *(size_t *)result;
    CHECK(mismatches == 0, "thread %zu: %zu results differ from sequential calls", t, mismatches);
    free(result);
  }
  velmora_destroy(shared);

  for (size_t i = 0; i < num_texts; i++) {
    velmora_free_tokens(texts[i].ids, texts[i].count);
    free(texts[i].bytes);
  }
  free(vocab);
  free(sample);
  fprintf(stderr, "%zu texts, %d threads x %d rounds\n", num_texts, kThreads, kRounds);
  return check_exit();
}

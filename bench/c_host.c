/* A plain C host of libvelmora.so: the corpus encoded line by line with
 * velmora_encode, or whole with velmora_encode_batch, each twice on one
 * fresh tokenizer (a first pass with an empty word memo, then a warm one).
 * Prints one JSON object of MB/s (bytes of the lines, line feeds and the
 * carriage returns before them not counted), and the ids' count and sum so
 * that two roads can be compared. bench/c_face.py runs it beside the
 * Python module.
 *
 *   c_host VOCAB_JSON CORPUS lines|batch|batch-tokenizer
 *
 * The batch modes hand the whole file to one call as a buffer of lines;
 * VELMORA_NUM_THREADS sets the pool's size. */
#define _POSIX_C_SOURCE 199309L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "velmora.h"

static char *read_all(const char *path, size_t *len) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) {
    perror(path);
    exit(2);
  }
  size_t cap = 1 << 20, used = 0;
  char *buf = malloc(cap + 1);
  for (;;) {
    if (used == cap) buf = realloc(buf, (cap *= 2) + 1);
    size_t got = fread(buf + used, 1, cap - used, f);
    if (got == 0) break;
    used += got;
  }
  fclose(f);
  buf[used] = '\0';
  *len = used;
  return buf;
}

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

struct line {
  const char *text;
  size_t len;
};

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s VOCAB_JSON CORPUS lines|batch|batch-tokenizer\n", argv[0]);
    return 2;
  }
  size_t vocab_len, corpus_len;
  char *vocab = read_all(argv[1], &vocab_len);
  char *corpus = read_all(argv[2], &corpus_len);
  const char *mode = argv[3];

  /* Lines as the tool cuts them: between line feeds, without a carriage
   * return before one; a last line without a line feed counts. */
  size_t n = 0, cap = 1024, nbytes = 0;
  struct line *lines = malloc(cap * sizeof *lines);
  for (const char *p = corpus, *end = corpus + corpus_len; p < end;) {
    const char *lf = memchr(p, '\n', (size_t)(end - p));
    const char *stop = lf ? lf : end;
    size_t len = (size_t)(stop - p);
    if (len > 0 && p[len - 1] == '\r') len--;
    if (n == cap) lines = realloc(lines, (cap *= 2) * sizeof *lines);
    lines[n].text = p;
    lines[n].len = len;
    n++;
    nbytes += len;
    p = lf ? lf + 1 : end;
  }

  velmora_tokenizer *tok = velmora_create(vocab);
  if (tok == NULL) {
    fprintf(stderr, "%s: vocabulary refused\n", argv[1]);
    return 1;
  }
  double secs[2];
  uint64_t count = 0, sum = 0;
  for (int pass = 0; pass < 2; pass++) {
    count = sum = 0;
    double t0 = now();
    if (strcmp(mode, "lines") == 0) {
      for (size_t i = 0; i < n; i++) {
        uint32_t *ids;
        size_t k;
        if (velmora_encode(tok, lines[i].text, lines[i].len, &ids, &k) != VELMORA_OK) {
          fprintf(stderr, "line %zu: encode failed\n", i + 1);
          return 1;
        }
        count += k;
        for (size_t j = 0; j < k; j++) sum += ids[j];
        velmora_free_tokens(ids, k);
      }
    } else {
#ifdef VELMORA_BATCH_LINES /* absent from an older header: lines only */
      const uint32_t flags = VELMORA_BATCH_LINES |
                             (strcmp(mode, "batch-tokenizer") == 0 ? VELMORA_BATCH_TOKENIZER_ROAD : 0);
      const char *texts[1] = {corpus};
      size_t lens[1] = {corpus_len};
      uint32_t *ids;
      uint64_t *ends;
      size_t k, docs, failed;
      int32_t st = velmora_encode_batch(tok, texts, lens, 1, flags, &ids, &k, &ends, &docs, &failed);
      if (st != VELMORA_OK) {
        fprintf(stderr, "batch failed: %d at document %zu\n", (int)st, failed);
        return 1;
      }
      if (docs != n) {
        fprintf(stderr, "batch: %zu documents, %zu lines\n", docs, n);
        return 1;
      }
      count = k;
      for (size_t j = 0; j < k; j++) sum += ids[j];
      velmora_free_tokens(ids, k);
      velmora_free_buffer((uint8_t *)ends, docs * sizeof *ends);
#else
      fprintf(stderr, "this build has no velmora_encode_batch\n");
      return 2;
#endif
    }
    secs[pass] = now() - t0;
  }
  velmora_destroy(tok);
  printf("{\"cold\": %.3f, \"warm\": %.3f, \"ids\": %llu, \"sum\": %llu}\n", (double)nbytes / secs[0] / 1e6,
         (double)nbytes / secs[1] / 1e6, (unsigned long long)count, (unsigned long long)sum);
  free(lines);
  free(corpus);
  free(vocab);
  return 0;
}

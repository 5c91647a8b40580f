/* encode_lines: tokenizes standard input with a JSON vocabulary.
 *
 *   encode_lines VOCAB.json < text.txt
 *
 * Reads the vocabulary (an array of [token, log_p, token_id] entries with
 * "<|unk|>" among them), then encodes each line of standard input, without
 * its line feed, and prints its ids separated by spaces, one line of ids per
 * line of text. Exit status: 0 on success, 1 on a usage or input error. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "velmora.h"

static char *read_all(const char *path) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) return NULL;
  size_t cap = 1 << 16, len = 0;
  char *buf = malloc(cap);
  while (buf != NULL) {
    len += fread(buf + len, 1, cap - len - 1, f);
    if (len < cap - 1) break;
    char *bigger = realloc(buf, cap * 2);
    if (bigger == NULL) {
      free(buf);
      buf = NULL;
      break;
    }
    buf = bigger;
    cap *= 2;
  }
  int failed = ferror(f);
  fclose(f);
  if (buf == NULL || failed) {
    free(buf);
    return NULL;
  }
  buf[len] = '\0';
  return buf;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s VOCAB.json < text\n", argv[0]);
    return 1;
  }
  char *json = read_all(argv[1]);
  if (json == NULL) {
    fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  velmora_tokenizer *tok = velmora_create(json);
  free(json);
  if (tok == NULL) {
    fprintf(stderr, "%s: vocabulary refused\n", argv[0]);
    return 1;
  }

  int status = 0;
  char *line = NULL;
  size_t line_cap = 0;
  ssize_t n;
  while ((n = getline(&line, &line_cap, stdin)) >= 0) {
    size_t len = (size_t)n;
    if (len > 0 && line[len - 1] == '\n') len--;
    uint32_t *ids;
    size_t count;
    int32_t rc = velmora_encode(tok, line, len, &ids, &count);
    if (rc != VELMORA_OK) {
      fprintf(stderr, "%s: encode failed with status %d\n", argv[0], (int)rc);
      status = 1;
      break;
    }
    for (size_t i = 0; i < count; i++) printf(i == 0 ? "%u" : " %u", (unsigned)ids[i]);
    putchar('\n');
    velmora_free_tokens(ids, count);
  }
  free(line);
  velmora_destroy(tok);
  return status;
}

/* The seven C functions taken from the Python extension module with dlopen()
 * (RTLD_NOW) and dlsym(), in a process without Python. Linked into each C
 * test in place of libvelmora.so, so the same tests run against both files
 * that carry the C face. The module is opened before main() runs: the one
 * this build made, or the file named by VELMORA_MODULE (an installed
 * wheel's, say). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "velmora.h"

static void *module;

static void *find(const char *name) {
  void *f = dlsym(module, name);
  if (f == NULL) {
    fprintf(stderr, "%s: %s\n", name, dlerror());
    abort();
  }
  return f;
}

typedef velmora_tokenizer *create_fn(const char *);
typedef void destroy_fn(velmora_tokenizer *);
typedef int32_t encode_fn(const velmora_tokenizer *, const char *, size_t, uint32_t **, size_t *);
typedef void free_tokens_fn(uint32_t *, size_t);
typedef int32_t encode_batch_fn(const velmora_tokenizer *, const char *const *, const size_t *, size_t,
                                uint32_t, uint32_t **, size_t *, uint64_t **, size_t *, size_t *);
typedef int32_t export_fn(const char *, uint8_t **, size_t *);
typedef void free_buffer_fn(uint8_t *, size_t);

static create_fn *create;
static destroy_fn *destroy;
static encode_fn *encode;
static free_tokens_fn *free_tokens;
static encode_batch_fn *encode_batch;
static export_fn *export_gguf;
static free_buffer_fn *free_buffer;

__attribute__((constructor)) static void open_module(void) {
  const char *path = getenv("VELMORA_MODULE");
  if (path == NULL || *path == '\0') path = VELMORA_MODULE;
  module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    exit(1);
  }
  create = (create_fn *)find("velmora_create");
  destroy = (destroy_fn *)find("velmora_destroy");
  encode = (encode_fn *)find("velmora_encode");
  free_tokens = (free_tokens_fn *)find("velmora_free_tokens");
  encode_batch = (encode_batch_fn *)find("velmora_encode_batch");
  export_gguf = (export_fn *)find("velmora_export_gguf_vocab");
  free_buffer = (free_buffer_fn *)find("velmora_free_buffer");
}

velmora_tokenizer *velmora_create(const char *vocab_json) { return create(vocab_json); }
void velmora_destroy(velmora_tokenizer *handle) { destroy(handle); }
int32_t velmora_encode(const velmora_tokenizer *handle, const char *text, size_t text_len,
                       uint32_t **out_ids, size_t *out_count) {
  return encode(handle, text, text_len, out_ids, out_count);
}
void velmora_free_tokens(uint32_t *ids, size_t count) { free_tokens(ids, count); }
int32_t velmora_encode_batch(const velmora_tokenizer *handle, const char *const *texts,
                             const size_t *text_lens, size_t n_texts, uint32_t flags, uint32_t **out_ids,
                             size_t *out_count, uint64_t **out_ends, size_t *out_docs, size_t *out_failed) {
  return encode_batch(handle, texts, text_lens, n_texts, flags, out_ids, out_count, out_ends, out_docs,
                      out_failed);
}
int32_t velmora_export_gguf_vocab(const char *json_path, uint8_t **out_buf, size_t *out_len) {
  return export_gguf(json_path, out_buf, out_len);
}
void velmora_free_buffer(uint8_t *buf, size_t buf_len) { free_buffer(buf, buf_len); }

/* velmora_export_gguf_vocab: the lenient vocabulary form, token types,
 * special ids, the byte layout and the status codes. */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"
#include "velmora.h"

/* The temporary directory made in main, and the one file inside it that every export rewrites. The
   directory itself is also exported once to get a read failure. */
static char dir[64];
static char path[128];

/* Writes `len` bytes to the test file and exports it. */
static int32_t export_bytes(const char *bytes, size_t len, uint8_t **buf, size_t *buf_len) {
  /* Writes an explicit length, so a NUL inside or after the JSON reaches the file. Each call
     truncates the file, then exports it. */
  FILE *f = fopen(path, "wb");
  fwrite(bytes, 1, len, f);
  fclose(f);
  return velmora_export_gguf_vocab(path, buf, buf_len);
}

static int32_t export_json(const char *json, uint8_t **buf, size_t *buf_len) {
  return export_bytes(json, strlen(json), buf, buf_len);
}

/* A reader of the fixed layout, enough to check what was written. */
struct Gguf {
  size_t n;
  const uint8_t *tokens; /* first token string */
  const uint8_t *scores;
  const uint8_t *types;
  uint32_t bos, eos, unk, pad;
};

/* Reads bytes little-endian, from the highest address down: {0x34, 0x12} with bytes 2 gives
   0x1234. */
static uint64_t le(const uint8_t *p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

/* The offsets follow the layout built in check_single_entry_layout. The header takes 24 bytes and
   the model pair 45. The tokens pair then has its key, a 4-byte type and a 4-byte element type, so
   its 8-byte count sits at 106 and the first string starts at 114. Each later pair skips an 8-byte
   key length, the key's bytes, and its type fields. */
static struct Gguf parse(const uint8_t *b) {
  struct Gguf g;
  g.n = (size_t)le(b + 106, 8);
  g.tokens = b + 114;
  const uint8_t *p = g.tokens;
  /* Each token is an 8-byte length followed by that many bytes, so the strings are walked to find
     where the scores pair begins. */
  for (size_t i = 0; i < g.n; i++) p += 8 + le(p, 8);
  g.scores = p + 8 + 21 + 16;
  g.types = g.scores + 4 * g.n + 8 + 25 + 16;
  p = g.types + 4 * g.n;
  /* The value sits after the key length, the 27-byte key and the 4-byte type. p then moves past
     the whole pair. */
  g.bos = (uint32_t)le(p + 8 + 27 + 4, 4);
  p += 8 + 27 + 8;
  g.eos = (uint32_t)le(p + 8 + 27 + 4, 4);
  p += 8 + 27 + 8;
  g.unk = (uint32_t)le(p + 8 + 31 + 4, 4);
  p += 8 + 31 + 8;
  g.pad = (uint32_t)le(p + 8 + 31 + 4, 4);
  return g;
}

/* Token i as a NUL-terminated copy (tokens here hold no NUL). */
static const char *token(const struct Gguf *g, size_t i, char *out, size_t cap) {
  const uint8_t *p = g->tokens;
  for (size_t k = 0; k < i; k++) p += 8 + le(p, 8);
  size_t len = (size_t)le(p, 8);
  if (len >= cap) len = cap - 1;
  memcpy(out, p + 8, len);
  out[len] = '\0';
  return out;
}

static float score(const struct Gguf *g, size_t i) {
  uint32_t bits = (uint32_t)le(g->scores + 4 * i, 4);
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

static int32_t type(const struct Gguf *g, size_t i) { return (int32_t)le(g->types + 4 * i, 4); }

/* Exports `json` and checks the token texts in id order ("a,b,c"), or a
 * refusal when `tokens` is NULL. */
struct LenientCase {
  const char *name;
  const char *json;
  const char *tokens;
};

/* The lenient form is a bare array, or an object whose last "vocab" member is that array; earlier
   "vocab" and other members may be any value. Entries need a token and a score. The id is optional
   and positional when left out, and items past the third are ignored. Together the ids must fill 0
   to n-1, so a lone id 4294967295 leaves every id below it missing. */
static const struct LenientCase kLenient[] = {
    {"bare array, positional ids", "[[\"a\", -1], [\"b\", -2]]", "a,b"},
    {"object with vocab", "{\"vocab\": [[\"a\", -1], [\"b\", -2]], \"model\": {\"x\": [null]}}", "a,b"},
    {"explicit ids out of order", "[[\"b\", -2, 1], [\"a\", -1, 0]]", "a,b"},
    {"mixed explicit and positional", "[[\"a\", 0], [\"b\", 0, 1]]", "a,b"},
    {"extra items ignored", "[[\"a\", -1, 0, \"x\", {\"k\": [1, {}]}]]", "a"},
    {"last vocab counts", "{\"vocab\": [[\"a\", 0]], \"vocab\": [[\"b\", 0], [\"c\", 0]]}", "b,c"},
    {"earlier vocab may be anything", "{\"vocab\": 1, \"vocab\": [[\"a\", 0]]}", "a"},
    {"empty token", "[[\"\", 0], [\"a\", 0]]", ",a"},
    {"escaped member name", "{\"voc\\u0061b\": [[\"a\", 0]]}", "a"},
    {"id 4294967295 alone is a gap", "[[\"a\", 0, 4294967295]]", NULL},
    {"both ids 0", "[[\"a\", -1], [\"b\", -2, 0]]", NULL},
    {"explicit id collides with position", "[[\"a\", 0, 1], [\"b\", 0]]", NULL},
    {"gap", "[[\"a\", 0, 0], [\"b\", 0, 2]]", NULL},
    {"later vocab not an array", "{\"vocab\": [[\"a\", 0]], \"vocab\": 1}", NULL},
    {"object without vocab", "{\"tokens\": [[\"a\", 0]]}", NULL},
    {"vocab an empty object", "{\"vocab\": {}}", NULL},
    {"empty array", "[]", NULL},
    {"top-level string", "\"a\"", NULL},
    {"top-level number", "5", NULL},
    {"entry with one item", "[[\"a\"]]", NULL},
    {"entry not an array", "[\"a\"]", NULL},
    {"token not a string", "[[1, 0]]", NULL},
    {"score not a number", "[[\"a\", \"0\"]]", NULL},
    {"score null", "[[\"a\", null]]", NULL},
    {"id negative", "[[\"a\", 0, -1]]", NULL},
    {"id with fraction", "[[\"a\", 0, 0.0]]", NULL},
    {"id with exponent", "[[\"a\", 0, 0e0]]", NULL},
    {"id above 32 bits", "[[\"a\", 0, 4294967296]]", NULL},
    {"id a string", "[[\"a\", 0, \"0\"]]", NULL},
    {"id null", "[[\"a\", 0, null]]", NULL},
    {"trailing comma", "[[\"a\", 0],]", NULL},
    {"byte-order mark", "\xef\xbb\xbf[[\"a\", 0]]", NULL},
    {"second value", "[[\"a\", 0]] 1", NULL},
    {"score too large for a double", "[[\"a\", 1e999]]", NULL},
};

static void check_lenient(void) {
  for (size_t i = 0; i < sizeof kLenient / sizeof kLenient[0]; i++) {
    const struct LenientCase *c = &kLenient[i];
    uint8_t *buf = (uint8_t *)"untouched";
    /* len starts at 12345 and must keep that value on a refusal. */
    size_t len = 12345;
    int32_t rc = export_json(c->json, &buf, &len);
    if (c->tokens == NULL) {
      CHECK(rc == VELMORA_ERR_VOCABULARY, "%s: status %d", c->name, (int)rc);
      CHECK(len == 12345, "%s: out_len written on failure", c->name);
      continue;
    }
    CHECK(rc == VELMORA_OK, "%s: status %d", c->name, (int)rc);
    if (rc != VELMORA_OK) continue;
    struct Gguf g = parse(buf);
    /* Token texts are joined with commas in id order for comparison with the case's string, and an
       empty token leaves an empty field, as ",a" shows. */
    char joined[256] = "", tok[64];
    for (size_t k = 0; k < g.n; k++) {
      if (k > 0) strcat(joined, ",");
      strcat(joined, token(&g, k, tok, sizeof tok));
    }
    CHECK(strcmp(joined, c->tokens) == 0, "%s: tokens %s", c->name, joined);
    velmora_free_buffer(buf, len);
  }
}

/* The buffer of [["<|unk|>", 0]], byte for byte. */
static void check_single_entry_layout(void) {
  static const char kKeys[][40] = {
      "tokenizer.ggml.model", "tokenizer.ggml.tokens", "tokenizer.ggml.scores",
      "tokenizer.ggml.token_type", "tokenizer.ggml.bos_token_id",
      "tokenizer.ggml.eos_token_id", "tokenizer.ggml.unknown_token_id",
      "tokenizer.ggml.padding_token_id"};
  /* want is built by hand. PUT writes a value little-endian in the given byte count, and PUTS
     writes an 8-byte length followed by the bytes without a NUL. The CHECK after the build
     confirms that the hand-made layout is exactly 411 bytes. */
  uint8_t want[411], *w = want;
#define PUT(v, bytes)                                                       \
  do {                                                                      \
    uint64_t v_ = (v);                                                      \
    for (int i_ = 0; i_ < (bytes); i_++) *w++ = (uint8_t)(v_ >> (8 * i_)); \
  } while (0)
#define PUTS(s)                  \
  do {                           \
    PUT(strlen(s), 8);           \
    memcpy(w, s, strlen(s));     \
    w += strlen(s);              \
  } while (0)
  memcpy(w, "GGUF", 4);
  w += 4;
  PUT(3, 4);
  PUT(0, 8);
  /* 8 matches the number of key-value pairs written below, one per entry of kKeys. */
  PUT(8, 8);
  PUTS(kKeys[0]); PUT(8, 4); PUTS("llama");
  PUTS(kKeys[1]); PUT(9, 4); PUT(8, 4); PUT(1, 8); PUTS("<|unk|>");
  PUTS(kKeys[2]); PUT(9, 4); PUT(6, 4); PUT(1, 8); PUT(0, 4);
  PUTS(kKeys[3]); PUT(9, 4); PUT(5, 4); PUT(1, 8); PUT(2, 4);
  /* With no token for them, bos, eos and pad are 0xFFFFFFFF, while the single entry gives the
     unknown id 0. */
  PUTS(kKeys[4]); PUT(4, 4); PUT(0xFFFFFFFFu, 4);
  PUTS(kKeys[5]); PUT(4, 4); PUT(0xFFFFFFFFu, 4);
  PUTS(kKeys[6]); PUT(4, 4); PUT(0, 4);
  PUTS(kKeys[7]); PUT(4, 4); PUT(0xFFFFFFFFu, 4);
  CHECK(w == want + sizeof want, "expected layout is %zu bytes", (size_t)(w - want));

  uint8_t *buf;
  size_t len;
  int32_t rc = export_json("[[\"<|unk|>\", 0]]", &buf, &len);
  CHECK(rc == VELMORA_OK, "status %d", (int)rc);
  CHECK(len == 411, "length %zu", len);
  CHECK(len == 411 && memcmp(buf, want, 411) == 0, "bytes differ");
  velmora_free_buffer(buf, len);
}

struct TypeCase {
  const char *token;
  int32_t type;
};

/* The type number each token must get. "<0x" with exactly two hex digits of either case and a
   closing ">" gives 6. "<unk>" and "<|unk|>" give 2. The "<|user_" and "<|custom_" prefixes give
   4, ahead of the next rule. "<s>", "</s>", "<pad>" and tokens that start "<|" and end "|>", even
   "<|>", give 3. Everything else gives 1, "<S>" and "" included. */
static const struct TypeCase kTypes[] = {
    {"<0x0A>", 6}, {"<0xe2>", 6}, {"<0xfF>", 6}, {"<0x0A", 1}, {"<0xZZ>", 1},
    {"<0x0A>x", 1}, {"<0x0AB>", 1}, {"<unk>", 2}, {"<|unk|>", 2}, {"<s>", 3},
    {"</s>", 3}, {"<pad>", 3}, {"<|bos|>", 3}, {"<|eos|>", 3}, {"<|pad|>", 3},
    {"<|user_", 4}, {"<|user_1>", 4}, {"<|custom_x|>", 4}, {"<|custom", 1},
    {"<|im_start|>", 3}, {"<|>", 3}, {"<||>", 3}, {"<|", 1}, {"|>", 1},
    {"<|a", 1}, {"a|>", 1}, {"", 1}, {"hello", 1}, {"<S>", 1}, {"<0x0g>", 1},
};

static void check_types_and_ids(void) {
  /* Every type case as one vocabulary, in id order. */
  char json[2048] = "[";
  /* Tokens go into the JSON unescaped, which works because none holds a quote or backslash, and
     2048 bytes hold them all. */
  for (size_t i = 0; i < sizeof kTypes / sizeof kTypes[0]; i++) {
    if (i > 0) strcat(json, ",");
    strcat(json, "[\"");
    strcat(json, kTypes[i].token);
    strcat(json, "\", 0]");
  }
  strcat(json, "]");
  uint8_t *buf;
  size_t len;
  int32_t rc = export_json(json, &buf, &len);
  CHECK(rc == VELMORA_OK, "status %d", (int)rc);
  if (rc == VELMORA_OK) {
    struct Gguf g = parse(buf);
    size_t bytes = 0;
    for (size_t i = 0; i < g.n; i++) {
      CHECK(type(&g, i) == kTypes[i].type, "type of \"%s\": %d", kTypes[i].token, (int)type(&g, i));
      bytes += strlen(kTypes[i].token);
    }
    /* Each token costs 16 bytes besides its text (an 8-byte length, a 4-byte score and a 4-byte
       type) on top of 388 fixed bytes. The single 7-byte "<|unk|>" gives 388 + 16 + 7 = 411, the
       layout checked above. */
    CHECK(len == 388 + 16 * g.n + bytes, "length %zu", len);
    /* Both texts present: the highest id wins. */
    CHECK(g.bos == 12, "bos %u", (unsigned)g.bos); /* <|bos|> after <s> */
    CHECK(g.eos == 13, "eos %u", (unsigned)g.eos);
    CHECK(g.unk == 8, "unk %u", (unsigned)g.unk);
    CHECK(g.pad == 14, "pad %u", (unsigned)g.pad);
    velmora_free_buffer(buf, len);
  }

  /* Special ids are chosen by text, and the highest id wins. In the second case "<|bos|>" has
     explicit id 1 and beats "<s>" at 0. In the third case the later "<unk>" at 3 wins, and the
     missing bos text gives 0xFFFFFFFF. */
  struct {
    const char *json;
    uint32_t bos, eos, unk, pad;
  } ids[] = {
      {"[[\"x\",0],[\"<s>\",0],[\"x\",0],[\"x\",0],[\"x\",0],[\"<|bos|>\",0]]", 5, 0xFFFFFFFFu,
       0xFFFFFFFFu, 0xFFFFFFFFu},
      {"[[\"<|bos|>\",0,1],[\"<s>\",0,0]]", 1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"[[\"<pad>\",0],[\"<unk>\",0],[\"</s>\",0],[\"<unk>\",0]]", 0xFFFFFFFFu, 2, 3, 0},
  };
  for (size_t i = 0; i < sizeof ids / sizeof ids[0]; i++) {
    rc = export_json(ids[i].json, &buf, &len);
    CHECK(rc == VELMORA_OK, "ids case %zu: status %d", i, (int)rc);
    if (rc != VELMORA_OK) continue;
    struct Gguf g = parse(buf);
    CHECK(g.bos == ids[i].bos && g.eos == ids[i].eos && g.unk == ids[i].unk && g.pad == ids[i].pad,
          "ids case %zu: %u %u %u %u", i, (unsigned)g.bos, (unsigned)g.eos, (unsigned)g.unk,
          (unsigned)g.pad);
    velmora_free_buffer(buf, len);
  }
}

static void check_scores(void) {
  uint8_t *buf;
  size_t len;
  /* Scores are stored as 32-bit floats. Values beyond float range become signed infinities, tiny
     ones become zero, and the sign of zero is kept. */
  int32_t rc = export_json(
      "[[\"a\", 1e39], [\"b\", -1e39], [\"c\", -0.1], [\"d\", 3], [\"e\", 1e-50], "
      "[\"f\", 3.4028235677973366e38], [\"g\", 3.4028235677973362e38], [\"h\", -9223372036854775808], "
      "[\"i\", 0e40], [\"j\", -0.0e38], [\"k\", 0.001e-322]]",
      &buf, &len);
  CHECK(rc == VELMORA_OK, "status %d", (int)rc);
  if (rc != VELMORA_OK) return;
  struct Gguf g = parse(buf);
  CHECK(isinf(score(&g, 0)) && score(&g, 0) > 0, "1e39 -> %g", score(&g, 0));
  CHECK(isinf(score(&g, 1)) && score(&g, 1) < 0, "-1e39 -> %g", score(&g, 1));
  CHECK(score(&g, 2) == (float)-0.1, "-0.1 -> %.9g", score(&g, 2));
  CHECK(score(&g, 3) == 3.0f, "3 -> %g", score(&g, 3));
  CHECK(score(&g, 4) == 0.0f, "1e-50 -> %g", score(&g, 4));
  /* Halfway between FLT_MAX and 2^128 rounds to even, that is infinity;
   * just below it rounds to FLT_MAX. */
  CHECK(isinf(score(&g, 5)), "halfway -> %g", score(&g, 5));
  CHECK(score(&g, 6) == 3.4028234663852886e38f, "below halfway -> %g", score(&g, 6));
  CHECK(score(&g, 7) == -9223372036854775808.0f, "int64 min -> %g", score(&g, 7));
  /* Zero with a large exponent is zero (regression: it was read as 2.4e21). */
  CHECK(score(&g, 8) == 0.0f && !signbit(score(&g, 8)), "0e40 -> %g", score(&g, 8));
  CHECK(score(&g, 9) == 0.0f && signbit(score(&g, 9)), "-0.0e38 -> %g", score(&g, 9));
  CHECK(score(&g, 10) == 0.0f, "0.001e-322 -> %g", score(&g, 10));
  velmora_free_buffer(buf, len);
}

static void check_failures_and_codes(void) {
  /* buf points at a literal and len starts at 7, so any write by the failing calls below shows in
     the final check. */
  uint8_t *buf = (uint8_t *)"untouched";
  size_t len = 7;
  uint8_t *const untouched = buf;

  CHECK(velmora_export_gguf_vocab(NULL, &buf, &len) == VELMORA_ERR_NULL_ARGUMENT, "null path");
  CHECK(velmora_export_gguf_vocab(path, NULL, &len) == VELMORA_ERR_NULL_ARGUMENT, "null out_buf");
  CHECK(velmora_export_gguf_vocab(path, &buf, NULL) == VELMORA_ERR_NULL_ARGUMENT, "null out_len");
  CHECK(velmora_export_gguf_vocab("/tmp/\xff.json", &buf, &len) == VELMORA_ERR_PATH_NOT_UTF8,
        "path not UTF-8");
  CHECK(velmora_export_gguf_vocab("/nonexistent/vocab.json", &buf, &len) == VELMORA_ERR_READ,
        "missing file");
  CHECK(velmora_export_gguf_vocab(dir, &buf, &len) == VELMORA_ERR_READ, "a directory");
  CHECK(velmora_export_gguf_vocab("", &buf, &len) == VELMORA_ERR_READ, "empty path");
  /* Content that is not UTF-8 fails at the read step with VELMORA_ERR_READ, before any JSON rule
     applies. The empty file reads fine and fails as a vocabulary. */
  CHECK(export_json("[[\"a\xff\", 0]]", &buf, &len) == VELMORA_ERR_READ, "content not UTF-8");
  CHECK(export_json("[[\"\xed\xa0\x80\", 0]]", &buf, &len) == VELMORA_ERR_READ, "encoded surrogate");
  CHECK(export_json("", &buf, &len) == VELMORA_ERR_VOCABULARY, "empty file");
  /* A NUL byte is no JSON whitespace, also after the value. */
  CHECK(export_bytes("[[\"a\", 0]]\0", 11, &buf, &len) == VELMORA_ERR_VOCABULARY, "NUL after");
  CHECK(export_bytes("[[\"a\0\", 0]]", 11, &buf, &len) == VELMORA_ERR_VOCABULARY, "raw NUL in string");
  CHECK(buf == untouched && len == 7, "out values written on failure");

  velmora_free_buffer(NULL, 0);
  velmora_free_buffer(NULL, 10);
}

/* Nesting: 127 levels pass (here inside an ignored member), 128 refuse,
 * and very deep nesting is refused without exhausting the stack. */
static void check_nesting(void) {
  size_t depths[] = {127, 128, 10000, 1000000};
  for (size_t i = 0; i < sizeof depths / sizeof depths[0]; i++) {
    size_t d = depths[i];
    /* The object is level 1; the member value has d - 1 levels. */
    size_t cap = 2 * d + 64;
    char *json = malloc(cap), *p = json;
    p += sprintf(p, "{\"x\": ");
    memset(p, '[', d - 1), p += d - 1;
    memset(p, ']', d - 1), p += d - 1;
    sprintf(p, ", \"vocab\": [[\"a\", 0]]}");
    uint8_t *buf;
    size_t len;
    int32_t rc = export_json(json, &buf, &len);
    /* d thus counts the total depth: 127 is the deepest accepted, and the "vocab" member after the
       deep one is still read. */
    int32_t want = d <= 127 ? VELMORA_OK : VELMORA_ERR_VOCABULARY;
    CHECK(rc == want, "depth %zu: status %d", d, (int)rc);
    if (rc == VELMORA_OK) velmora_free_buffer(buf, len);
    free(json);
  }
}

int main(void) {
  /* mkdtemp replaces the six X's. Exit status 2 keeps a setup failure apart from check_exit's 0
     and 1. */
  strcpy(dir, "/tmp/velmora-gguf-XXXXXX");
  if (mkdtemp(dir) == NULL) return 2;
  snprintf(path, sizeof path, "%s/vocab.json", dir);

  check_lenient();
  check_single_entry_layout();
  check_types_and_ids();
  check_scores();
  check_failures_and_codes();
  check_nesting();

  /* The file goes first, since rmdir removes only an empty directory. */
  unlink(path);
  rmdir(dir);
  return check_exit();
}

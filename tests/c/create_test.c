/* velmora_create: the strict vocabulary form and the JSON text rules. */
#define _POSIX_C_SOURCE 200809L
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "velmora.h"

/* The entry the other cases build on: "<|unk|>" with log_p 0 and id 0, spliced into larger texts. */
#define UNK "[\"<|unk|>\", 0, 0]"

/* accepted is 1 when velmora_create must return a handle and 0 when it must return NULL. It is
   compared directly with (tok != NULL), so only 0 and 1 work. */
struct Case {
  const char *name;
  const char *json;
  int accepted;
};

/* The table fixes the strict form: a top-level array of [token, log_p, id] triples that includes
   "<|unk|>". Ids must be exactly 0 to n-1, each once, in any order, written as plain integers:
   "ids 0 and 2" leaves a gap, 1.0 and 1e0 are refused, and -0 passes. log_p may be any JSON number
   within double range, with underflow read as zero. Only JSON's four whitespace bytes are allowed.
   Repeated tokens pass with distinct ids, and an empty token fails. */
static const struct Case kCases[] = {
    /* Shape and vocabulary rules. */
    {"single unk entry", "[" UNK "]", 1},
    {"ids in any order, integer log_p", "[[\"a\", -1.5, 1], [\"<|unk|>\", -10, 0]]", 1},
    {"duplicate token, distinct ids", "[" UNK ", [\"<|unk|>\", 0, 1]]", 1},
    {"empty array", "[]", 0},
    {"no unk", "[[\"a\", -1, 0]]", 0},
    {"unk spelled otherwise", "[[\"<unk>\", 0, 0]]", 0},
    {"ids 0 and 2", "[" UNK ", [\"a\", 0, 2]]", 0},
    {"ids 0 and 0", "[" UNK ", [\"a\", 0, 0]]", 0},
    {"id written 1.0", "[" UNK ", [\"a\", 0, 1.0]]", 0},
    {"id written 1e0", "[" UNK ", [\"a\", 0, 1e0]]", 0},
    {"id -1", "[[\"a\", 0, -1], " UNK "]", 0},
    {"id 2^32", "[" UNK ", [\"a\", 0, 4294967296]]", 0},
    {"id string", "[" UNK ", [\"a\", 0, \"1\"]]", 0},
    {"four items", "[[\"<|unk|>\", 0, 0, 0]]", 0},
    {"two items", "[[\"<|unk|>\", 0]]", 0},
    {"entry not an array", "[" UNK ", \"a\"]", 0},
    {"entry is an object", "[" UNK ", {\"a\": 1}]", 0},
    {"token not a string", "[" UNK ", [1, 0, 1]]", 0},
    {"log_p a string", "[[\"<|unk|>\", \"0\", 0]]", 0},
    {"log_p null", "[[\"<|unk|>\", null, 0]]", 0},
    {"log_p true", "[[\"<|unk|>\", true, 0]]", 0},
    {"top level object", "{\"vocab\": [" UNK "]}", 0},
    {"top level string", "\"<|unk|>\"", 0},
    {"empty token refused at insertion", "[" UNK ", [\"\", 0, 1]]", 0},
    {"nested array item", "[[\"<|unk|>\", [0], 0]]", 0},

    /* Numbers. */
    {"log_p exponent", "[[\"<|unk|>\", -1.5e2, 0]]", 1},
    {"log_p exponent sign", "[[\"<|unk|>\", 1E+2, 0]]", 1},
    {"log_p -0", "[[\"<|unk|>\", -0, 0]]", 1},
    {"log_p beyond int64", "[[\"<|unk|>\", 123456789012345678901234567890, 0]]", 1},
    {"log_p int64 min", "[[\"<|unk|>\", -9223372036854775808, 0]]", 1},
    {"log_p too small becomes zero", "[[\"<|unk|>\", 1e-400, 0]]", 1},
    {"log_p too large", "[[\"<|unk|>\", 1e400, 0]]", 0},
    {"log_p just beyond double", "[[\"<|unk|>\", -1.8e308, 0]]", 0},
    {"leading zero", "[[\"<|unk|>\", 01, 0]]", 0},
    {"leading plus", "[[\"<|unk|>\", +1, 0]]", 0},
    {"NaN literal", "[[\"<|unk|>\", NaN, 0]]", 0},
    {"Infinity literal", "[[\"<|unk|>\", -Infinity, 0]]", 0},
    {"bare fraction", "[[\"<|unk|>\", .5, 0]]", 0},
    {"missing fraction digits", "[[\"<|unk|>\", 1., 0]]", 0},
    {"missing exponent digits", "[[\"<|unk|>\", 1e, 0]]", 0},
    {"id -0 is zero", "[[\"<|unk|>\", 0, -0]]", 1},

    /* Text around the value. */
    {"whitespace set", " \t\r\n[ \t\r\n" UNK " \t\r\n] \t\r\n", 1},
    {"form feed", "\f[" UNK "]", 0},
    {"vertical tab", "[" UNK "]\v", 0},
    {"no-break space", "\xc2\xa0[" UNK "]", 0},
    {"byte-order mark", "\xef\xbb\xbf[" UNK "]", 0},
    {"trailing comma in array", "[" UNK ",]", 0},
    {"trailing comma in entry", "[[\"<|unk|>\", 0, 0,]]", 0},
    {"second value", "[" UNK "] []", 0},
    {"stray character", "[" UNK "]x", 0},
    {"block comment", "[/* c */" UNK "]", 0},
    {"line comment", "[" UNK "] // c", 0},
    {"unclosed", "[" UNK, 0},
    {"empty text", "", 0},

    /* Strings. */
    {"escaped unk", "[[\"\\u003c|unk|\\u003E\", 0, 0]]", 1},
    {"all simple escapes", "[" UNK ", [\"\\\"\\\\\\/\\b\\f\\n\\r\\t\", 0, 1]]", 1},
    {"surrogate pair", "[" UNK ", [\"\\ud83d\\ude00\", 0, 1]]", 1},
    {"escaped NUL inside a token", "[" UNK ", [\"a\\u0000b\", 0, 1]]", 1},
    {"lone high surrogate", "[" UNK ", [\"\\ud83d\", 0, 1]]", 0},
    {"high surrogate then letter", "[" UNK ", [\"\\ud83dx\", 0, 1]]", 0},
    {"lone low surrogate", "[" UNK ", [\"\\ude00\", 0, 1]]", 0},
    {"reversed pair", "[" UNK ", [\"\\ude00\\ud83d\", 0, 1]]", 0},
    {"invalid escape", "[" UNK ", [\"\\x41\", 0, 1]]", 0},
    {"short unicode escape", "[" UNK ", [\"\\u41\", 0, 1]]", 0},
    {"raw tab in string", "[" UNK ", [\"a\tb\", 0, 1]]", 0},
    {"raw line feed in string", "[" UNK ", [\"a\nb\", 0, 1]]", 0},
    {"raw DEL in string", "[" UNK ", [\"a\x7f" "b\", 0, 1]]", 1},
    {"single quotes", "[['<|unk|>', 0, 0]]", 0},

    /* UTF-8 of the text itself. */
    {"multi-byte token", "[" UNK ", [\"\xe2\x96\x81h\xc3\xa9\xf0\x9f\x98\x80\", 0, 1]]", 1},
    {"invalid byte in token", "[" UNK ", [\"a\xff\", 0, 1]]", 0},
    {"overlong slash", "[" UNK ", [\"\xc0\xaf\", 0, 1]]", 0},
    {"encoded surrogate", "[" UNK ", [\"\xed\xa0\x80\", 0, 1]]", 0},
    {"truncated sequence", "[" UNK ", [\"\xe2\x96\", 0, 1]]", 0},
    {"invalid byte outside strings", "[" UNK "]\xff", 0},
};

/* "[[[[...]]]]" with `depth` levels. */
static char *nested(size_t depth) {
  /* Holds depth opening brackets, as many closing ones, and the NUL, so depth 2 gives "[[]]". */
  char *s = malloc(2 * depth + 1);
  memset(s, '[', depth);
  memset(s + depth, ']', depth);
  s[2 * depth] = '\0';
  return s;
}

int main(void) {
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; i++) {
    /* Each case gets a fresh handle. A refused case passes its NULL on to velmora_destroy, which
       accepts NULL as shown below. */
    velmora_tokenizer *tok = velmora_create(kCases[i].json);
    CHECK((tok != NULL) == kCases[i].accepted, "%s: expected %s", kCases[i].name,
          kCases[i].accepted ? "a handle" : "null");
    velmora_destroy(tok);
  }

  CHECK(velmora_create(NULL) == NULL, "null pointer");
  velmora_destroy(NULL);

  /* The text ends at its first NUL: what follows is not read. */
  static const char with_nul[] = "[" UNK "]\0garbage";
  /* velmora_create takes no length, so the embedded NUL ends its text, and whatever follows must
     not change the outcome. */
  velmora_tokenizer *tok = velmora_create(with_nul);
  CHECK(tok != NULL, "bytes after the terminator are ignored");
  velmora_destroy(tok);

  /* Deep nesting is refused without exhausting the stack. */
  size_t depths[] = {127, 128, 10000, 1000000};
  /* Even 127 levels are refused here, since nested empty arrays are no vocabulary at any depth.
     What is checked is that each call returns NULL, up to a million levels. */
  for (size_t i = 0; i < sizeof depths / sizeof depths[0]; i++) {
    char *s = nested(depths[i]);
    CHECK(velmora_create(s) == NULL, "nesting %zu", depths[i]);
    free(s);
  }
  return check_exit();
}

/* A few checking macros for the C tests: a failed check prints where and
 * what, and the test goes on; main returns check_exit(). */
#ifndef VELMORA_TESTS_C_CHECK_H_
#define VELMORA_TESTS_C_CHECK_H_

#include <stdio.h>

static int check_failures = 0;

#define CHECK(cond, ...)                                        \
  do {                                                          \
    if (!(cond)) {                                              \
      check_failures++;                                         \
      fprintf(stderr, "%s:%d: CHECK(%s) failed: ", __FILE__, __LINE__, #cond); \
      fprintf(stderr, __VA_ARGS__);                             \
      fputc('\n', stderr);                                      \
    }                                                           \
  } while (0)

static int check_exit(void) {
  if (check_failures != 0) fprintf(stderr, "%d check(s) failed\n", check_failures);
  return check_failures != 0;
}

#endif

// Tests that fork() a process whose other threads keep working. The
// sanitizer runtimes of this toolchain cannot follow every such fork: the
// address sanitizer's allocator lock may be inherited held by a thread that
// does not exist in the child (the child then hangs in malloc), and the
// thread sanitizer refuses threads started after it. The behaviour under
// test is ours and runs in the plain builds.
#pragma once

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_FORK_UNSUPPORTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_FORK_UNSUPPORTED 1
#endif
#endif

#ifdef VELMORA_FORK_UNSUPPORTED
#define SKIP_FORK_UNDER_SANITIZERS() \
  GTEST_SKIP() << "fork() of a multi-threaded process under a sanitizer runtime"
#else
#define SKIP_FORK_UNDER_SANITIZERS() (void)0
#endif

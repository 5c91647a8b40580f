// The parallel map: order, all-or-nothing failures, the stop rule, fatal
// exceptions, concurrent callers and fork().
#include "pipeline/worker_pool.h"

#include "fork_testing.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace velmora {
namespace {

Result<std::vector<uint32_t>> square_list(size_t i) {
  return std::vector<uint32_t>(i % 5, static_cast<uint32_t>(i * i));
}

TEST(ParallelTryMap, KeepsInputOrder) {
  for (size_t n : {0u, 1u, 2u, 31u, 32u, 1000u, 10007u}) {
    auto r = parallel_try_map<std::vector<uint32_t>>(n, square_list);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), n);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ((*r)[i], square_list(i).value()) << i;
  }
}

TEST(ParallelTryMap, OneErrorNoPartialResult) {
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    const size_t n = 1 + rng() % 500;
    std::set<size_t> failing;
    for (size_t k = 1 + rng() % 4; k > 0; --k) failing.insert(rng() % n);
    std::atomic<size_t> calls{0};
    auto r = parallel_try_map<std::string>(n, [&](size_t i) -> Result<std::string> {
      calls.fetch_add(1);
      if (failing.count(i)) return Fail("bad #" + std::to_string(i), FailureKind::kMissingId);
      return std::to_string(i);
    });
    ASSERT_FALSE(r.ok());
    // The failure is that of one of the failing texts, kind included.
    size_t reported = std::stoul(r.message().substr(5));
    EXPECT_TRUE(failing.count(reported)) << r.message();
    EXPECT_EQ(r.kind(), FailureKind::kMissingId);
    EXPECT_LE(calls.load(), n);
  }
}

TEST(ParallelTryMap, NoTextStartsAfterTheStopIsSeen) {
  // The first text fails while the others are busy: once it has failed,
  // each other worker may start at most one text (one whose check of the
  // flag came before the flag went up), however the runs were handed out.
  // The slack covers the failing worker being preempted between its
  // failure and raising the flag; a worker that ignored the flag within
  // its run would start hundreds (runs are n / (64 * workers) texts long).
  const size_t n = 65536;
  std::atomic<size_t> calls{0}, at_failure{0};
  auto r = parallel_try_map<int>(n, [&](size_t i) -> Result<int> {
    calls.fetch_add(1);
    if (i == 0) {
      // Long enough for the other workers to be inside their runs.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      at_failure = calls.load();
      return Fail("first");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return 1;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "first");
  EXPECT_LE(calls.load() - at_failure.load(), WorkerPool::instance().size() - 1 + 32);
}

TEST(ParallelTryMap, FatalExceptionReachesTheCaller) {
  EXPECT_THROW((void)parallel_try_map<int>(100,
                                           [](size_t i) -> Result<int> {
                                             if (i == 57) throw std::bad_alloc();
                                             return 0;
                                           }),
               std::bad_alloc);
  // The pool keeps working afterwards.
  auto r = parallel_try_map<std::vector<uint32_t>>(64, square_list);
  EXPECT_TRUE(r.ok());
}

TEST(ParallelTryMap, ConcurrentCallersShareThePool) {
  std::vector<std::thread> callers;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      for (int k = 0; k < 20; ++k) {
        size_t n = 50 + static_cast<size_t>(t * 37 + k);
        auto r = parallel_try_map<std::vector<uint32_t>>(n, square_list);
        bool ok = r.ok() && r->size() == n;
        for (size_t i = 0; ok && i < n; ++i) ok = (*r)[i] == square_list(i).value();
        good += ok;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(good.load(), 6 * 20);
}

// Runs `body` in a forked child and expects exit status 0 within a few
// seconds (a hang on a lock inherited from the parent fails the test).
void expect_child_ok(const std::function<int()>& body) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(body());
  int status = 0;
  for (int waited = 0; waited < 300; ++waited) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  FAIL() << "child hung";
}

int map_in_child() {
  auto r = parallel_try_map<std::vector<uint32_t>>(300, square_list);
  return r.ok() && r->size() == 300 && (*r)[299] == square_list(299).value() ? 0 : 1;
}

TEST(WorkerPoolFork, ChildBuildsAFreshPool) {
  SKIP_FORK_UNDER_SANITIZERS();
  ASSERT_TRUE((parallel_try_map<std::vector<uint32_t>>(100, square_list)).ok());
  expect_child_ok(map_in_child);

  // Fork while another thread is inside a map.
  std::atomic<bool> done{false};
  std::thread busy([&] {
    while (!done) (void)parallel_try_map<std::vector<uint32_t>>(5000, square_list);
  });
  for (int i = 0; i < 5; ++i) expect_child_ok(map_in_child);
  done = true;
  busy.join();
}

TEST(WorkerPoolSize, HonoursTheAffinityMask) {
  SKIP_FORK_UNDER_SANITIZERS();
  expect_child_ok([] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return 2;
    return usable_cpus() == 1 && WorkerPool::instance().size() == 1 && map_in_child() == 0 ? 0 : 1;
  });
}

TEST(WorkerPoolSize, ThreadCountFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    size_t expected;    // 0: the default, usable_cpus()
  } cases[] = {
      {nullptr, 0}, {"", 0},  {"0", 0},     {"-2", 0},   {"+2", 0},         {" 2", 0},
      {"2 ", 0},    {"2x", 0}, {"1.5", 0},  {"abc", 0},  {"1", 1},          {"3", 3},
      {"007", 7},   {"1024", kMaxWorkers},  {"1025", kMaxWorkers},          {"99999999999999999999999", kMaxWorkers},
  };
  for (const Case& c : cases) {
    if (c.value) {
      setenv("VELMORA_NUM_THREADS", c.value, 1);
    } else {
      unsetenv("VELMORA_NUM_THREADS");
    }
    EXPECT_EQ(worker_count(), c.expected ? c.expected : usable_cpus()) << (c.value ? c.value : "unset");
  }
  unsetenv("VELMORA_NUM_THREADS");
}

}  // namespace
}  // namespace velmora

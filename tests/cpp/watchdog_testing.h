// A bound on how long a test body may take: a call that never returns (a
// lost wake-up in the pool) ends the test binary with a message instead of
// stalling the run until the CI's own timeout.
//
//   with_watchdog(std::chrono::seconds(120), "id batches with failures", [&] { ... });
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace velmora::testing {

template <typename F>
void with_watchdog(std::chrono::seconds bound, const char* what, F&& body) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread dog([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, bound, [&] { return done; })) {
      std::fprintf(stderr, "watchdog: %s did not finish within %lld s (a call that never returns)\n",
                   what, static_cast<long long>(bound.count()));
      std::fflush(stderr);
      std::_Exit(3);
    }
  });
  auto stand_down = [&] {
    {
      std::lock_guard<std::mutex> lock(mu);
      done = true;
    }
    cv.notify_one();
    dog.join();
  };
  try {
    body();
  } catch (...) {
    stand_down();
    throw;
  }
  stand_down();
}

}  // namespace velmora::testing

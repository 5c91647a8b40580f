// The process-wide worker pool and the all-or-nothing parallel map that
// every batch function runs on.
//
//   auto r = parallel_try_map<std::vector<uint32_t>>(
//       texts.size(), [&](size_t i) -> Result<std::vector<uint32_t>> { ... });
//   if (!r.ok()) ... r.message() is the first failure recorded (first in time)
//
// The pool has one worker per CPU this process may use (affinity mask and
// cgroup CPU quota), is created on first use and never shut down. After
// fork() the child never touches the parent's pool or its locks: the first
// use in the child builds a fresh pool.
//
// Why every wait ends. Each wait below sleeps on a condition variable with
// a predicate that it tests under the variable's lock, and each state the
// predicate reads is changed either under that lock or before the signaller
// takes it; so no signal can fall between a test and the sleep.
//  - A worker waits for a job in the queue: run_and_wait queues the job
//    under the pool's lock before it notifies. Workers never wait for
//    anything else (no task blocks: a task holds no lock while it works,
//    and never waits for the caller or for another job).
//  - run_and_wait waits for its job's copies: every copy is taken by some
//    worker, since the job stays queued until all are taken and the pool
//    has at least one worker; a task cannot throw (the maps below catch
//    what f throws), so every taken copy counts itself finished, under the
//    job's lock, and the last one notifies. If `meanwhile` throws, the
//    caller still waits for the copies before it rethrows, since they read
//    the job on its stack.
//  - The calling thread of a streaming map waits for a run to complete or
//    for the map to stop (id_rows.h: RunBoard). Each worker either
//    completes every run it takes, or gives it up only after raising the
//    stop flag (its own failure or exception), or on seeing it raised (by
//    another worker, which signalled); raising it is always followed by a
//    signal.
//  - A failure or an exception of f never skips a count or a signal: it is
//    recorded, the stop raised and signalled, and the copy returns as on
//    any other path.
//  - fork(): the child forgets the pool (its workers do not exist there);
//    a wait in progress in the parent belongs to a thread the child does
//    not have. Lazily built objects (lazy.h) are safe across fork().
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "result.h"

namespace velmora {

// CPUs this process may run on: the affinity mask, further limited by a
// cgroup CPU quota where one is set. At least 1.
size_t usable_cpus();

// The pool's size: VELMORA_NUM_THREADS when it holds a positive decimal
// integer (at most kMaxWorkers; larger values are lowered to it), else
// usable_cpus(). Read when the pool is built, so once per process (and again
// in a child after fork()).
inline constexpr size_t kMaxWorkers = 1024;
size_t worker_count();

class WorkerPool {
 public:
  // The process-wide pool.
  static WorkerPool& instance();

  size_t size() const { return threads_; }

  // Runs `task` on `copies` workers at once (or as they become free) and
  // returns when all copies have returned; meanwhile the calling thread
  // runs `meanwhile`, if given (what it throws is rethrown once the
  // copies have returned). Tasks must not throw.
  void run_and_wait(size_t copies, const std::function<void()>& task,
                    const std::function<void()>& meanwhile = nullptr);

 private:
  explicit WorkerPool(size_t threads);
  void worker_loop();

  struct Job;
  size_t threads_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::vector<Job*> queue_;  // oldest first
};

// The length of the runs of consecutive indices that the maps below hand
// out: about 64 runs per worker, so that a worker that finishes its last run
// early waits for at most one short run of another (at the end of a batch,
// a long run left to one worker is time the other workers stand idle), while
// taking a run stays rare next to the work in it.
inline size_t run_length(size_t n, size_t workers) {
  return std::max<size_t>(1, n / (workers * 64));
}

// What a parallel loop tells its caller while it runs (the default: nothing).
// `run_done(begin, end)` is called on the worker that completed a run, every
// index of it having succeeded; `stopped()` on the worker that stopped the
// loop (a failure or an exception); `meanwhile(stop)` on the calling thread
// while the workers work, which should return soon after `stop` is set.
struct NoProgress {
  void run_done(size_t, size_t) {}
  void stopped() {}
  void meanwhile(const std::atomic<bool>&) {}
};

// Calls f(i) -> Status for the indices 0..n-1 on the pool, in runs of `run`
// consecutive indices (each run in index order on one worker), and returns
// the first failure recorded in time, or Ok. After a failure no worker
// starts another index; indices already running finish. An exception thrown
// by f (exhausted memory, a defect) reaches the caller once every worker
// has stopped.
template <typename F, typename Progress = NoProgress>
Status parallel_try_for(size_t n, size_t run, F&& f, Progress&& progress = Progress{}) {
  if (n == 0) return Ok{};
  WorkerPool& pool = WorkerPool::instance();
  // Workers take runs by raising `next`; its line is written once per run.
  alignas(64) std::atomic<size_t> next{0};
  alignas(64) std::atomic<bool> stop{false};
  std::mutex error_mu;
  std::optional<Failure> error;
  std::exception_ptr fatal;  // exhausted memory or a defect inside f

  auto record = [&](Failure failure) {
    // Never wait for the slot: a failure that finds it taken is dropped,
    // since another one is being recorded.
    if (error_mu.try_lock()) {
      if (!error && !fatal) error = std::move(failure);
      error_mu.unlock();
    }
    stop.store(true, std::memory_order_release);
    progress.stopped();
  };
  auto work_runs = [&] {
    for (;;) {
      if (stop.load(std::memory_order_acquire)) return;
      size_t begin = next.fetch_add(run, std::memory_order_relaxed);
      if (begin >= n) return;
      size_t end = std::min(n, begin + run);
      for (size_t i = begin; i < end; ++i) {
        Status st = f(i);
        if (!st.ok()) {
          record(std::move(st).failure());
          return;
        }
        if (stop.load(std::memory_order_acquire)) return;
      }
      progress.run_done(begin, end);
    }
  };
  auto work = [&]() noexcept {
    try {
      work_runs();
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(error_mu);
        if (!fatal) fatal = std::current_exception();
        stop.store(true, std::memory_order_release);
      }
      progress.stopped();
    }
  };
  const size_t copies = std::min(pool.size(), (n + run - 1) / run);
  if constexpr (std::is_same_v<std::decay_t<Progress>, NoProgress>) {
    pool.run_and_wait(copies, work);
  } else {
    pool.run_and_wait(copies, work, [&] { progress.meanwhile(stop); });
  }
  if (fatal) std::rethrow_exception(fatal);
  if (error) return std::move(*error);
  return Ok{};
}

// Maps f over the indices 0..n-1 on the pool. Results come back in index
// order, one per index, or the call fails with one failure: the first
// recorded in time. After a failure no worker starts another text;
// texts already running finish and their results are dropped.
template <typename R, typename F>
Result<std::vector<R>> parallel_try_map(size_t n, F&& f) {
  std::vector<R> results(n);
  RETURN_IF_FAILED(parallel_try_for(n, run_length(n, WorkerPool::instance().size()),
                                    [&](size_t i) -> Status {
                                      Result<R> r = f(i);
                                      if (!r.ok()) return std::move(r).failure();
                                      results[i] = std::move(r).value();
                                      return Ok{};
                                    }));
  return results;
}

}  // namespace velmora

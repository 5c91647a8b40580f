// The ids of many texts, one row per text, kept in a few flat buffers, and
// the parallel map that fills them.
//
//   Result<IdRows> r = parallel_try_map_ids(texts.size(),
//       [&](size_t i, std::vector<uint32_t>& out) -> Status { ...append text i's ids...; });
//   for (size_t i = 0; i < r->size(); ++i) use((*r)[i]);   // a span of ids
//
// Why not one vector per text: a batch's results all stay alive until the
// caller has read them, so each text's vector is a fresh allocation that the
// allocator cannot take from the block the previous text just gave back,
// and the caller then frees them one by one on its own thread. Over a corpus
// of short lines that was the largest cost the workers had beyond the work
// of one thread (docs/performance.md, "The batch on two cores").
#pragma once

#include <atomic>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "pipeline/worker_pool.h"
#include "result.h"

namespace velmora {

class IdRows {
 public:
  IdRows() = default;
  // `n` rows to be filled in runs of `run` consecutive rows, each run into
  // a buffer of its own.
  IdRows(size_t n, size_t run) : run_(run), pieces_((n + run - 1) / run), ends_(n) {}

  size_t size() const { return ends_.size(); }
  std::span<const uint32_t> operator[](size_t i) const {
    const std::vector<uint32_t>& piece = pieces_[i / run_];
    const size_t begin = i % run_ == 0 ? 0 : ends_[i - 1];
    return {piece.data() + begin, ends_[i] - begin};
  }
  // The buffer that holds row i and the rows after it in its run (to read
  // ahead of a row).
  std::span<const uint32_t> run_buffer(size_t i) const { return pieces_[i / run_]; }

  // Filling, row by row in index order within each run (a run from one
  // thread at a time): the buffer that row i's ids are appended to, and
  // closing row i once they are.
  std::vector<uint32_t>& buffer_of(size_t i) { return pieces_[i / run_]; }
  void end_row(size_t i) { ends_[i] = pieces_[i / run_].size(); }

 private:
  size_t run_ = 1;
  std::vector<std::vector<uint32_t>> pieces_;
  std::vector<size_t> ends_;  // row i ends here in its run's buffer
};

namespace id_rows_internal {

// The task of index i: text i's ids appended to its run's buffer, then its
// row closed.
template <typename F>
auto filling(IdRows& rows, F& f) {
  return [&rows, &f](size_t i) -> Status {
    RETURN_IF_FAILED(f(i, rows.buffer_of(i)));
    rows.end_row(i);
    return Ok{};
  };
}

}  // namespace id_rows_internal

// Calls f(i, out) -> Status for every index 0..n-1 on the pool, where f
// appends text i's ids to `out`, with the order, failure and stop rules of
// parallel_try_map (what a failing or dropped text appended is dropped with
// the whole result).
template <typename F>
Result<IdRows> parallel_try_map_ids(size_t n, F&& f) {
  const size_t run = run_length(n, WorkerPool::instance().size());
  IdRows rows(n, run);
  RETURN_IF_FAILED(parallel_try_for(n, run, id_rows_internal::filling(rows, f)));
  return rows;
}

namespace id_rows_internal {

// Which runs of a map are complete, and a wake-up for the thread that
// waits on them. The protocol that makes every wait end: a worker first
// publishes what it did (a run complete, or the map's stop flag raised),
// then signals, taking the board's lock; the waiter tests "run complete or
// stopped" under that lock and sleeps only by releasing it. So a signal
// either comes after the waiter has fallen asleep (and wakes it) or before
// its test (which then sees what was published); none is lost. Every path
// on which a worker gives up its runs raises the stop flag and signals
// (a failure, an exception), and every other path completes its run.
class RunBoard {
 public:
  explicit RunBoard(size_t runs) : done_(runs) {}

  void complete(size_t run) {
    done_[run].store(true, std::memory_order_release);
    signal();
  }
  // After the stop flag has been raised.
  void signal() {
    { std::lock_guard<std::mutex> lock(mu_); }
    cv_.notify_one();
  }
  bool done(size_t run) const { return done_[run].load(std::memory_order_acquire); }
  // Sleeps until `run` is complete or `stop` is raised.
  void wait_for(size_t run, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return done(run) || stop.load(std::memory_order_acquire); });
  }

 private:
  std::vector<std::atomic<bool>> done_;
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace id_rows_internal

// The same, and while the workers go on, the calling thread is handed the
// rows as they are filled: `consume(rows, begin, end)` for rows [begin, end)
// once they and every row before them are complete, in order, until it
// returns false or the map stops (after a failure it is not called again).
// Rows it was not handed before the map returned are the caller's to read
// afterwards, as with parallel_try_map_ids. It must not throw.
template <typename F, typename Consume>
Result<IdRows> parallel_try_map_ids_streaming(size_t n, F&& f, Consume&& consume) {
  const size_t run = run_length(n, WorkerPool::instance().size());
  const size_t runs = (n + run - 1) / run;
  IdRows rows(n, run);
  id_rows_internal::RunBoard board(runs);
  struct Progress {
    void run_done(size_t begin, size_t) { board.complete(begin / run); }
    void stopped() { board.signal(); }
    void meanwhile(const std::atomic<bool>& stop) {
      size_t next = 0;  // the first run not yet handed over
      while (next < runs) {
        board.wait_for(next, stop);
        if (stop.load(std::memory_order_acquire)) return;
        const size_t first = next;
        while (next < runs && board.done(next)) ++next;
        if (!consume(static_cast<const IdRows&>(rows), first * run, std::min(n, next * run))) return;
      }
    }
    id_rows_internal::RunBoard& board;
    IdRows& rows;
    Consume& consume;
    size_t n, run, runs;
  } progress{board, rows, consume, n, run, runs};
  RETURN_IF_FAILED(parallel_try_for(n, run, id_rows_internal::filling(rows, f), progress));
  return rows;
}

// The same on the calling thread, in index order, stopping at the first
// failure.
template <typename F>
Result<IdRows> serial_try_map_ids(size_t n, F&& f) {
  IdRows rows(n, n == 0 ? 1 : n);
  for (size_t i = 0; i < n; ++i) {
    RETURN_IF_FAILED(f(i, rows.buffer_of(i)));
    rows.end_row(i);
  }
  return rows;
}

}  // namespace velmora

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

#include <cstddef>
#include <cstdint>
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

// Calls f(i, out) -> Status for every index 0..n-1 on the pool, where f
// appends text i's ids to `out`, with the order, failure and stop rules of
// parallel_try_map (what a failing or dropped text appended is dropped with
// the whole result).
template <typename F>
Result<IdRows> parallel_try_map_ids(size_t n, F&& f) {
  const size_t run = run_length(n, WorkerPool::instance().size());
  IdRows rows(n, run);
  RETURN_IF_FAILED(parallel_try_for(n, run, [&](size_t i) -> Status {
    RETURN_IF_FAILED(f(i, rows.buffer_of(i)));
    rows.end_row(i);
    return Ok{};
  }));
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

// Batch arguments: reading a batch of str into native texts, and building
// nested result lists.
#pragma once

#include "python/python_api.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "function_ref.h"
#include "pipeline/id_rows.h"
#include "pipeline/worker_pool.h"
#include "python/entry.h"
#include "python/py_ref.h"
#include "result.h"

namespace velmora::py {

// UTF-8 views of the batch's texts, valid while the batch lives, also
// without the interpreter lock (each view's owner is referenced in `keep`).
// Drop it with the lock held.
struct Batch {
  std::vector<std::string_view> texts;
  std::vector<PyRef> keep;
};

// Reads `obj` by the batch rules: a list, a tuple, any
// collections.abc.Sequence, or any other iterable of str; a str or bytes is
// refused. On a refusal returns false with the message in `error` (raised
// as ValueError by the caller); when the interpreter failed in a way that
// must propagate (the import of collections.abc), returns false with a
// Python error set and `error` empty.
bool read_batch(PyObject* obj, Batch& out, std::string& error);

// collections.abc.Sequence, imported on first use and kept; nullptr with
// the import error set when that fails.
PyObject* sequence_abc();

// The current Python error as "<qualified type name>: <str(exc)>" (or
// "<name>: <exception str() failed>"); clears the error.
std::string take_exception_text();

// [row(0), ..., row(n - 1)], failing (nullptr, error set) with the first
// row that fails. Rows must not be able to form reference cycles: a list
// of 1,024 rows or more is built with the cyclic collector paused.
PyObject* new_nested_list(size_t n, FunctionRef<PyObject*(size_t)> row);

// [[str, ...], ...] and [[int, ...], ...] from native results.
PyObject* new_nested_str_list(const std::vector<std::vector<std::string>>& rows);
PyObject* new_nested_id_list(const IdRows& rows);
PyObject* new_str_list(const std::vector<std::string>& items);
PyObject* new_id_list(std::span<const uint32_t> items);

// Batches of this many texts or more go to the worker pool (where the
// function has a threshold at all).
inline constexpr size_t kPoolThreshold = 32;

// Runs f(i) -> Result<R> for i in 0..n-1. On the pool: with the interpreter
// lock released, all-or-nothing, the first failure in time wins. Otherwise
// on the calling thread with the lock held, in order, stopping at the first
// failure.
template <typename R, typename F>
Result<std::vector<R>> run_texts(size_t n, bool on_pool, F&& f) {
  if (on_pool) {
    GilRelease release;
    return parallel_try_map<R>(n, f);
  }
  std::vector<R> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Result<R> r = f(i);
    if (!r.ok()) return std::move(r).failure();
    out.push_back(std::move(r).value());
  }
  return out;
}

// The cyclic collector's switch for building a result of `rows` rows: a
// no-op below kMinRows rows.
class GcSwitch {
 public:
  static constexpr size_t kMinRows = 1024;
  explicit GcSwitch(size_t rows);
  // Disables the collector if it is enabled; true when it did.
  bool pause();
  // Enables it again (after a pause that returned true).
  void resume();

 private:
  PyRef isenabled_, disable_, enable_;
};

// The collector paused for a scope (if it was enabled).
class GcPause {
 public:
  explicit GcPause(GcSwitch& gc) : gc_(gc), paused_(gc.pause()) {}
  ~GcPause() {
    if (paused_) gc_.resume();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  GcSwitch& gc_;
  bool paused_;
};

// The nested ids list of a batch, built row by row (with the interpreter
// lock held) while the rows come in. Building failures (exhausted memory)
// are kept until finish().
class IdListBuilder {
 public:
  explicit IdListBuilder(size_t n);
  ~IdListBuilder();
  IdListBuilder(const IdListBuilder&) = delete;
  IdListBuilder& operator=(const IdListBuilder&) = delete;

  // Builds rows [begin, end), which continue the rows built so far; false
  // once building has failed.
  bool add(const IdRows& rows, size_t begin, size_t end);
  // Builds the rest and returns the list, or null with the building's
  // error set.
  PyRef finish(const IdRows& rows);

 private:
  GcSwitch gc_;
  PyRef list_;
  size_t n_;
  size_t built_ = 0;
  PyObject* error_[3] = {nullptr, nullptr, nullptr};  // type, value, traceback
};

// Texts mapped to ids, f(i, out) appending text i's ids to `out`
// (pipeline/id_rows.h), as [[int, ...], ...]. The texts' failure comes
// first (on the pool the first in time, else the first in order): then no
// list is returned. Otherwise the list, or null with a Python error set
// when building it failed. On the pool the rows become lists on the
// calling thread while the workers go on with later texts, the
// interpreter lock taken for each stretch of finished rows and released
// while waiting for more: the lists of a batch are built by one thread, so
// building them after the workers' end would leave the workers' cores idle
// meanwhile.
template <typename F>
Result<PyRef> run_texts_to_id_lists(size_t n, bool on_pool, F&& f) {
  if (!on_pool) {
    Result<IdRows> rows = serial_try_map_ids(n, f);
    if (!rows.ok()) return std::move(rows).failure();
    return PyRef(new_nested_id_list(*rows));
  }
  IdListBuilder lists(n);
  Result<IdRows> rows = [&] {
    GilRelease release;
    return parallel_try_map_ids_streaming(
        n, f, [&](const IdRows& done, size_t begin, size_t end) {
          GilRelease::Reacquire gil(release);
          return lists.add(done, begin, end);
        });
  }();
  if (!rows.ok()) return std::move(rows).failure();
  return lists.finish(*rows);
}

}  // namespace velmora::py

// Batch arguments: reading a batch of str into native texts, and building
// nested result lists.
#pragma once

#include "python/python_api.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"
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
PyObject* new_nested_list(size_t n, absl::FunctionRef<PyObject*(size_t)> row);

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

// The same for texts mapped to ids, f(i, out) appending text i's ids to
// `out` (pipeline/id_rows.h).
template <typename F>
Result<IdRows> run_texts_ids(size_t n, bool on_pool, F&& f) {
  if (on_pool) {
    GilRelease release;
    return parallel_try_map_ids(n, f);
  }
  return serial_try_map_ids(n, f);
}

}  // namespace velmora::py

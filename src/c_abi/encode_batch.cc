#include "c_abi/encode_batch.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "c_abi/c_door.h"
#include "c_abi/roads.h"
#include "c_abi/velmora.h"
#include "pipeline/id_rows.h"
#include "utf8.h"

namespace velmora::c_abi {

std::vector<std::string_view> split_documents(const char* const* texts, const size_t* lens,
                                              size_t n, bool lines) {
  std::vector<std::string_view> docs;
  if (!lines) {
    docs.reserve(n);
    for (size_t i = 0; i < n; ++i) docs.emplace_back(texts[i], lens[i]);
    return docs;
  }
  for (size_t i = 0; i < n; ++i) {
    const char* p = texts[i];
    const char* const end = p + lens[i];
    while (p < end) {
      const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* stop = lf != nullptr ? lf : end;
      size_t len = static_cast<size_t>(stop - p);
      if (len > 0 && p[len - 1] == '\r') --len;
      docs.emplace_back(p, len);
      p = lf != nullptr ? lf + 1 : end;
    }
  }
  return docs;
}

namespace {

// The failing document that comes first in input order, and its status.
// Workers skip documents after the first failure found so far (they cannot
// come first), so a batch that fails early stops early.
class FirstFailure {
 public:
  size_t index() const { return index_.load(std::memory_order_relaxed); }
  void record(size_t i, int32_t status) {
    std::lock_guard<std::mutex> lock(mu_);
    if (i < index_.load(std::memory_order_relaxed)) {
      index_.store(i, std::memory_order_relaxed);
      status_ = status;
    }
  }
  int32_t status() const { return status_; }  // once the map has returned

 private:
  std::atomic<size_t> index_{SIZE_MAX};
  std::mutex mu_;
  int32_t status_ = VELMORA_OK;
};

int32_t status_of(const Failure& f) {
  return f.kind == FailureKind::kMissingId ? VELMORA_ERR_MISSING_ID : VELMORA_ERR_ENCODE;
}

}  // namespace

int32_t encode_documents(const velmora_tokenizer& handle, const std::vector<std::string_view>& docs,
                         bool tokenizer_road, FlatIds& out, size_t& failed) {
  FirstFailure first;
  Result<IdRows> rows =
      parallel_try_map_ids(docs.size(), [&](size_t i, std::vector<uint32_t>& ids) -> Status {
        if (i > first.index()) return Ok{};
        if (!utf8::valid(docs[i])) {
          first.record(i, VELMORA_ERR_TEXT_NOT_UTF8);
          return Ok{};
        }
        Status st = tokenizer_road ? append_tokenizer_road(handle, docs[i], ids)
                                   : append_c_road(handle, docs[i], ids);
        if (!st.ok()) first.record(i, status_of(st.failure()));
        return Ok{};
      });
  // No document fails the map itself; exhausted memory is thrown.
  if (first.index() != SIZE_MAX) {
    failed = first.index();
    return first.status();
  }
  size_t count = 0;
  for (size_t i = 0; i < rows->size(); ++i) count += (*rows)[i].size();
  FlatIds flat;
  flat.count = count;
  flat.docs = rows->size();
  if (count > 0) flat.ids = static_cast<uint32_t*>(checked_malloc(count * sizeof(uint32_t)));
  if (flat.docs > 0) {
    try {
      flat.ends = static_cast<uint64_t*>(checked_malloc(flat.docs * sizeof(uint64_t)));
    } catch (...) {
      std::free(flat.ids);
      throw;
    }
  }
  size_t at = 0;
  for (size_t i = 0; i < flat.docs; ++i) {
    const std::span<const uint32_t> row = (*rows)[i];
    if (!row.empty()) std::memcpy(flat.ids + at, row.data(), row.size() * sizeof(uint32_t));
    at += row.size();
    flat.ends[i] = at;
  }
  out = flat;
  return VELMORA_OK;
}

}  // namespace velmora::c_abi

// Ids of many texts in flat buffers: rows in input order across the runs'
// buffers, empty rows, failures, and the serial form giving the same rows.
#include "pipeline/id_rows.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

// Text i has i % 7 ids (so every run holds empty rows), each i * 31 + k.
std::vector<uint32_t> expected_row(size_t i) {
  std::vector<uint32_t> row;
  for (size_t k = 0; k < i % 7; ++k) row.push_back(static_cast<uint32_t>(i * 31 + k));
  return row;
}

Status append_row(size_t i, std::vector<uint32_t>& out) {
  for (uint32_t id : expected_row(i)) out.push_back(id);
  return Ok{};
}

void expect_rows(const IdRows& rows, size_t n) {
  ASSERT_EQ(rows.size(), n);
  for (size_t i = 0; i < n; ++i) {
    std::vector<uint32_t> got(rows[i].begin(), rows[i].end());
    ASSERT_EQ(got, expected_row(i)) << "row " << i << " of " << n;
  }
}

TEST(IdRows, RowsInInputOrder) {
  for (size_t n : {0u, 1u, 2u, 6u, 7u, 31u, 32u, 127u, 128u, 129u, 1000u, 10007u, 100003u}) {
    auto parallel = parallel_try_map_ids(n, append_row);
    ASSERT_TRUE(parallel.ok());
    expect_rows(*parallel, n);
    auto serial = serial_try_map_ids(n, append_row);
    ASSERT_TRUE(serial.ok());
    expect_rows(*serial, n);
  }
}

TEST(IdRows, RunsMayHoldOnlyEmptyRows) {
  auto r = parallel_try_map_ids(5000, [](size_t i, std::vector<uint32_t>& out) -> Status {
    if (i == 4999) out.push_back(7);
    return Ok{};
  });
  ASSERT_TRUE(r.ok());
  for (size_t i = 0; i < 4999; ++i) ASSERT_TRUE((*r)[i].empty()) << i;
  ASSERT_EQ((*r)[4999].size(), 1u);
  EXPECT_EQ((*r)[4999][0], 7u);
}

TEST(IdRows, AFailureIsTheWholeResult) {
  // The failing text has appended part of its ids: nothing of it, nor of
  // the others, comes back, and the failure keeps its kind.
  for (size_t n : {1u, 31u, 5000u}) {
    const size_t bad = n / 2;
    auto fails = [&](size_t i, std::vector<uint32_t>& out) -> Status {
      out.push_back(1);
      if (i == bad) return Fail("no id at #" + std::to_string(i), FailureKind::kMissingId);
      return Ok{};
    };
    for (auto r : {parallel_try_map_ids(n, fails), serial_try_map_ids(n, fails)}) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.message(), "no id at #" + std::to_string(bad));
      EXPECT_EQ(r.kind(), FailureKind::kMissingId);
    }
  }
}

}  // namespace
}  // namespace velmora

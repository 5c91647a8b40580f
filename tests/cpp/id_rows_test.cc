// Ids of many texts in flat buffers: rows in input order across the runs'
// buffers, empty rows, failures, and the serial form giving the same rows.
#include "pipeline/id_rows.h"

#include "watchdog_testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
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

// The streaming form hands the calling thread every row once, in order, in
// stretches that begin where the last one ended, each row complete when
// handed over; what it was not handed (it stopped taking rows) is in the
// result all the same.
TEST(IdRows, StreamedRowsComeInOrderWhileTheWorkersGoOn) {
  for (size_t n : {0u, 1u, 7u, 128u, 129u, 10007u}) {
    for (size_t take : {SIZE_MAX, size_t{1}}) {  // every stretch / only the first
      std::vector<std::vector<uint32_t>> seen;
      size_t calls = 0;
      auto r = parallel_try_map_ids_streaming(
          n,
          [](size_t i, std::vector<uint32_t>& out) -> Status {
            if (i % 97 == 0) std::this_thread::yield();  // let runs finish out of order
            return append_row(i, out);
          },
          [&](const IdRows& rows, size_t begin, size_t end) {
            EXPECT_EQ(begin, seen.size());
            EXPECT_LT(begin, end);
            for (size_t i = begin; i < end; ++i) seen.emplace_back(rows[i].begin(), rows[i].end());
            return ++calls < take;
          });
      ASSERT_TRUE(r.ok());
      expect_rows(*r, n);
      for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], expected_row(i)) << i;
      if (take == 1) {
        EXPECT_LE(calls, 1u);
      } else {
        EXPECT_EQ(seen.size(), n);
      }
    }
  }
}

TEST(IdRows, StreamingStopsHandingOverAtAFailure) {
  // No stretch at or after the failing row is handed over, and the
  // failure is the result.
  const size_t n = 20000, bad = 12345;
  size_t handed = 0;
  auto r = parallel_try_map_ids_streaming(
      n,
      [&](size_t i, std::vector<uint32_t>& out) -> Status {
        if (i == bad) return Fail("no id at #" + std::to_string(i), FailureKind::kMissingId);
        return append_row(i, out);
      },
      [&](const IdRows&, size_t begin, size_t end) {
        EXPECT_EQ(begin, handed);
        handed = end;
        return true;
      });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "no id at #12345");
  EXPECT_LE(handed, bad);
}

// Every batch ends, whatever the timing of its failures: thousands of small
// batches (where the calling thread races the workers' first failure most
// often) with one to three failing texts at random places, failures of
// every kind and exceptions, the calling thread taking every stretch or
// giving up early. A lost wake-up on any of these paths hangs a call; the
// watchdog turns that into a failed test.
TEST(IdRows, EveryBatchWithFailuresEnds) {
  const int rounds = 20000;
  const FailureKind kinds[] = {FailureKind::kMissingId, FailureKind::kBatchDecode, FailureKind::kOther};
  velmora::testing::with_watchdog(std::chrono::seconds(120), "id batches with failures", [&] {
    std::mt19937 rng(2112);
    for (int round = 0; round < rounds; ++round) {
      const size_t n = 1 + rng() % 64;
      std::set<size_t> failing;
      for (size_t k = 1 + rng() % 3; k > 0; --k) failing.insert(rng() % n);
      const FailureKind kind = kinds[rng() % 3];
      const bool throws = rng() % 8 == 0;
      const size_t take = rng() % 3 == 0 ? 1 : SIZE_MAX;
      auto f = [&](size_t i, std::vector<uint32_t>& out) -> Status {
        out.push_back(static_cast<uint32_t>(i));
        if (failing.count(i)) {
          if (throws) throw std::runtime_error("defect at #" + std::to_string(i));
          return Fail("bad #" + std::to_string(i), kind);
        }
        return Ok{};
      };
      auto check = [&](const Result<IdRows>& r) {
        ASSERT_FALSE(r.ok()) << "round " << round;
        EXPECT_EQ(r.kind(), kind);
        EXPECT_TRUE(failing.count(std::stoul(r.message().substr(5)))) << r.message();
      };
      auto expect_throw = [&](auto&& call) {
        try {
          call();
          ADD_FAILURE() << "round " << round << ": no exception";
        } catch (const std::runtime_error& e) {
          EXPECT_TRUE(failing.count(std::stoul(std::string(e.what()).substr(11)))) << e.what();
        }
      };
      size_t handed = 0, calls = 0;
      auto consume = [&](const IdRows& rows, size_t begin, size_t end) {
        EXPECT_EQ(begin, handed);
        for (size_t i = begin; i < end; ++i) {
          EXPECT_FALSE(failing.count(i)) << "failing row " << i << " handed over";
          EXPECT_EQ(rows[i].size(), 1u);
        }
        handed = end;
        return ++calls < take;
      };
      switch (round % 3) {
        case 0:
          if (throws) {
            expect_throw([&] { (void)parallel_try_map_ids_streaming(n, f, consume); });
          } else {
            check(parallel_try_map_ids_streaming(n, f, consume));
          }
          break;
        case 1:
          if (throws) {
            expect_throw([&] { (void)parallel_try_map_ids(n, f); });
          } else {
            check(parallel_try_map_ids(n, f));
          }
          break;
        default: {
          auto g = [&](size_t i) -> Result<std::vector<uint32_t>> {
            std::vector<uint32_t> row;
            RETURN_IF_FAILED(f(i, row));
            return row;
          };
          if (throws) {
            expect_throw([&] { (void)parallel_try_map<std::vector<uint32_t>>(n, g); });
          } else {
            auto r = parallel_try_map<std::vector<uint32_t>>(n, g);
            ASSERT_FALSE(r.ok());
            EXPECT_TRUE(failing.count(std::stoul(r.message().substr(5)))) << r.message();
          }
        }
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
  });
}

}  // namespace
}  // namespace velmora

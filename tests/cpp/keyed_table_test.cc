// The keyed hash sets and maps against the standard containers: random
// inserts, lookups of present and absent keys (by the key type and by a
// view), growth from empty and from a reservation, iteration visiting each
// entry once; and the inline vector's two storages.
#include "inline_vector.h"
#include "keyed_table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

namespace velmora {
namespace {

TEST(KeyedTable, MapAgreesWithStdMap) {
  std::mt19937 rng(5);
  for (size_t reserve : {size_t{0}, size_t{7}, size_t{1000}}) {
    KeyedMap<std::string, uint64_t, BytesHash, BytesEq> got(reserve);
    std::map<std::string, uint64_t> want;
    for (int i = 0; i < 20000; ++i) {
      std::string k(1 + rng() % 20, 'a');
      for (char& c : k) c = static_cast<char>('a' + rng() % 3);
      const uint64_t v = rng() % 100;
      if (rng() % 2) {
        auto [it, inserted] = got.try_emplace(std::string_view(k), v);
        auto [wit, winserted] = want.try_emplace(k, v);
        ASSERT_EQ(inserted, winserted) << k;
        it->second += 1;
        wit->second += 1;
      } else {
        got.insert_or_assign(std::string_view(k), v);
        want.insert_or_assign(k, v);
      }
      ASSERT_EQ(got.size(), want.size());
    }
    EXPECT_GE(got.capacity() - got.capacity() / 8, got.size());
    std::map<std::string, uint64_t> seen;
    for (const auto& [k, v] : got) ASSERT_TRUE(seen.emplace(k, v).second) << "visited twice: " << k;
    EXPECT_EQ(seen, want);
    for (const auto& [k, v] : want) {
      auto it = got.find(std::string_view(k));
      ASSERT_NE(it, got.end());
      EXPECT_EQ(it->second, v);
    }
    EXPECT_FALSE(got.contains(std::string_view("absent key")));
    EXPECT_EQ(got.find(std::string_view("d")), got.end());
  }
}

TEST(KeyedTable, SetOfIntegers) {
  KeyedSet<uint64_t, IntHash, IntEq> got;
  std::set<uint64_t> want;
  EXPECT_FALSE(got.contains(uint64_t{0}));
  std::mt19937_64 rng(9);
  for (int i = 0; i < 50000; ++i) {
    const uint64_t v = rng() % 30000 * (i % 2 ? 1 : 1ull << 40);  // high bits alone too
    ASSERT_EQ(got.insert(v), want.insert(v).second);
  }
  EXPECT_EQ(got.size(), want.size());
  std::set<uint64_t> seen(got.begin(), got.end());
  EXPECT_EQ(seen, want);
}

struct Cell {
  double score = -1.0;
  uint32_t back = 7;
};

TEST(InlineVector, InlineAndOnTheHeap) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{1000}}) {
    InlineVector<Cell, 16> cells(n);
    ASSERT_EQ(cells.size(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(cells[i].score == -1.0 && cells[i].back == 7u);
    InlineVector<Cell, 16> filled(n, Cell{2.5, 3});
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(filled[i].score == 2.5 && filled[i].back == 3u);
  }
  InlineVector<uint32_t, 4> v;
  for (uint32_t i = 0; i < 100; ++i) v.push_back(i * 3);
  ASSERT_EQ(v.size(), 100u);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(v.data()[i], i * 3);
}

}  // namespace
}  // namespace velmora

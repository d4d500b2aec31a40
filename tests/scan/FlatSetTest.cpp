// The open-addressing set the tree walks use, checked against std::set over
// keys that make it grow many times, with the key that marks empty slots.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "scan/FlatSet.h"

namespace {

template <class Key>
void CheckAgainstStdSet(const std::vector<Key>& keys) {
  FlatSet<Key> flat;
  std::set<Key> reference;
  for (Key k : keys) {
    const bool fresh = reference.insert(k).second;
    ASSERT_EQ(flat.Insert(k), fresh);
    ASSERT_TRUE(flat.Contains(k));
  }
  EXPECT_EQ(flat.Size(), reference.size());
  for (Key k : keys) EXPECT_TRUE(flat.Contains(k));
}

}  // namespace

TEST(FlatSet, AnswersAsAnOrderedSetThroughGrowth) {
  std::mt19937_64 random(7);
  std::vector<uint64_t> sectors;
  // Neighbouring sectors (as record runs give them), repeats, and the empty key.
  for (uint64_t s = 0; s < 30000; ++s) sectors.push_back(2048 + 2 * s);
  for (int i = 0; i < 30000; ++i) sectors.push_back(random() % 100000);
  sectors.push_back(0);
  sectors.push_back(0);
  CheckAgainstStdSet(sectors);

  std::vector<int> storage(20000);
  std::vector<const int*> pointers;
  for (size_t i = 0; i < storage.size(); ++i) pointers.push_back(&storage[random() % storage.size()]);
  pointers.push_back(nullptr);
  CheckAgainstStdSet(pointers);
}

TEST(FlatSet, HoldsNothingUntilToldAndReservesRoom) {
  FlatSet<uint64_t> empty;
  EXPECT_FALSE(empty.Contains(0));
  EXPECT_FALSE(empty.Contains(5));
  EXPECT_EQ(empty.Size(), 0u);

  FlatSet<uint64_t> reserved(1000);
  for (uint64_t k = 1; k <= 1000; ++k) EXPECT_TRUE(reserved.Insert(k * 4096));
  EXPECT_FALSE(reserved.Contains(4095));
  EXPECT_FALSE(reserved.Insert(4096));
  EXPECT_EQ(reserved.Size(), 1000u);
}

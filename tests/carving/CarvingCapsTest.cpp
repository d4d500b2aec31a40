// Caps of the carving analysers: the counts belong to the thread that
// noted them, and taking them leaves the table empty.
#include <gtest/gtest.h>

#include <thread>

#include "CarvingCaps.h"

TEST(CarvingCaps, CountsBelongToTheThreadThatNoted) {
  static const char kOne[] = "one";
  static const char kTwo[] = "two";
  TakeCarvingCaps();
  NoteCarvingCap(kOne);
  NoteCarvingCap(kTwo);
  NoteCarvingCap(kOne);
  std::thread([] {
    NoteCarvingCap(kTwo);
    EXPECT_EQ(TakeCarvingCaps(), (CarvingCapCounts{{kTwo, 1}}));
  }).join();
  CarvingCapCounts sum = {{kTwo, 5}};
  AddCarvingCaps(sum, TakeCarvingCaps());
  EXPECT_EQ(sum, (CarvingCapCounts{{kTwo, 6}, {kOne, 2}}));
  EXPECT_TRUE(TakeCarvingCaps().empty());
}

// The zero test every engine shares: a non-zero byte anywhere, the first
// and the last included, and runs of any length.
#include <gtest/gtest.h>

#include <vector>

#include "include/ZeroBytes.h"

TEST(ZeroBytes, ANonZeroByteAnywhereIsSeen) {
  EXPECT_TRUE(AllZeroBytes(nullptr, 0));
  for (size_t n : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, size_t{97}, size_t{4096}}) {
    std::vector<uint8_t> bytes(n, 0);
    EXPECT_TRUE(AllZeroBytes(bytes.data(), n)) << n;
    for (size_t at : {size_t{0}, n / 2, n - 1}) {
      bytes[at] = 0x80;
      EXPECT_FALSE(AllZeroBytes(bytes.data(), n)) << n << " at " << at;
      bytes[at] = 0;
    }
  }
  // Only the bytes asked for count.
  const uint8_t tail[] = {0, 0, 0, 1};
  EXPECT_TRUE(AllZeroBytes(tail, 3));
}

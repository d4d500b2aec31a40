// The read-back of filler files: what counts as not read back as written
// (whole 512-byte sectors, bytes past a file's end, a file that is not
// there), where the first such byte lies, the progress, and a cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "erasure/runs/FillerReadBack.h"
#include "tests/support/TestUtil.h"

namespace {

TEST(FillerReadBack, CountsWhatDoesNotReadBackAsWritten) {
  testutil::TempDir dir("readback");
  const std::string ff(3u << 20, '\xFF');
  struct Case {
    const char* name;
    std::string content;  // the file (none when `missing`)
    bool missing;
    uint64_t written;  // what was written to it
    uint64_t mismatched, unread, firstAt;
    int error;
  } cases[] = {
      {"as written", ff.substr(0, 10000), false, 10000, 0, 0, 0, 0},
      {"one byte", ff.substr(0, 5000) + '\0' + ff.substr(0, 4999), false, 10000, 512, 0, 4608, 0},
      {"a byte in a last sector cut short", ff.substr(0, 999) + 'x', false, 1000, 488, 0, 512, 0},
      {"a byte past the first chunk", ff.substr(0, (2u << 20) + 700) + 'x' + ff.substr(0, (1u << 20) - 701), false,
       3u << 20, 512, 0, (2u << 20) + 512, 0},
      {"shorter than written", ff.substr(0, 8192), false, 10000, 1808, 0, 8192, 0},
      {"not there", "", true, 4096, 0, 4096, 0, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".norvanta");
    if (!c.missing) testutil::WriteFile(path, c.content);
    std::vector<uint64_t> progress;
    FillerReadBack reader(0xFF, nullptr, [&](uint64_t checked) { progress.push_back(checked); });
    EXPECT_TRUE(reader.Check(path, c.written));
    EXPECT_EQ(reader.Checked(), c.written);
    EXPECT_EQ(reader.Mismatched(), c.mismatched);
    EXPECT_EQ(reader.Unread(), c.unread);
    EXPECT_EQ(reader.Clean(), c.mismatched == 0 && c.unread == 0);
    EXPECT_EQ(reader.FirstBad(), reader.Clean() ? "" : path);
    EXPECT_EQ(reader.FirstBadAt(), c.firstAt);
    EXPECT_EQ(reader.FirstError(), c.error);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), c.written);
  }
}

TEST(FillerReadBack, ACancelStopsIt) {
  testutil::TempDir dir("readback");
  const std::string path = dir.file("filler");
  testutil::WriteFile(path, std::string(3u << 20, '\xFF'));
  std::atomic<int> cancel{0};
  FillerReadBack reader(0xFF, &cancel, [&](uint64_t) { cancel.store(1); });
  EXPECT_FALSE(reader.Check(path, 3u << 20));
  EXPECT_EQ(reader.Checked(), FillerReadBack::kChunkBytes);
  EXPECT_FALSE(reader.Check(path, 3u << 20));
  EXPECT_EQ(reader.Checked(), FillerReadBack::kChunkBytes);
}

}  // namespace

// The failing disk the recovery tests read and the wipe tests write: the
// badsectors FUSE file, as it is and under loop devices of 512- and
// 4096-byte sectors, read and written sector by sector with O_DIRECT
// against the image it serves.
#include "tests/support/BadSectorDisk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using testutil::BadSectorDisk;
using testutil::ByteRange;

// A 512-byte range inside the second 4 KiB sector, a 12 KiB run, and one
// byte in the middle of a sector.
const std::vector<ByteRange> kBad = {{4096 + 3 * 512, 512}, {65536, 12288}, {200000, 1}};

bool Touches(uint64_t offset, uint64_t length) {
  for (const ByteRange& r : kBad)
    if (offset < r.start + r.length && r.start < offset + length) return true;
  return false;
}

std::string MakeImage(const testutil::TempDir& dir) {
  std::mt19937 random(7);
  std::string bytes(1 << 20, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  const std::string path = dir.file("image");
  testutil::WriteFile(path, bytes);
  return path;
}

struct Reading {
  const char* name;
  int loopSectorSize;  // 0: the file itself
  size_t unit;         // the size of each read
};

class BadSectorDiskTest : public ::testing::TestWithParam<Reading> {};

// Every read of one unit outside the bad ranges gives the image's bytes,
// every read touching one fails with EIO, and each failed read is counted
// once; the unit is the device's own sector, so a 512-byte bad range fails
// the whole 4 KiB sector of a 4096-byte-sector loop device.
TEST_P(BadSectorDiskTest, ReadsFailExactlyWhereTheyTouchABadRangeAndAreCounted) {
  const Reading& r = GetParam();
  VT_REQUIRE_BAD_SECTOR_DISK(r.loopSectorSize);
  testutil::TempDir dir("badsectortest");
  const std::string image = MakeImage(dir);
  const std::string bytes = testutil::ReadFile(image);
  BadSectorDisk disk(image, kBad, r.loopSectorSize);
  ASSERT_TRUE(disk.ok()) << disk.error();
  EXPECT_EQ(disk.SectorSize(), r.loopSectorSize ? r.loopSectorSize : 512);
  ASSERT_EQ(disk.FailedReads(), 0) << disk.ServerLog();

  const int fd = open(disk.Path().c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  ASSERT_GE(fd, 0) << disk.Path() << ": " << strerror(errno);
  void* raw = nullptr;
  ASSERT_EQ(posix_memalign(&raw, 4096, r.unit), 0);
  const std::unique_ptr<char, decltype(&free)> buffer(static_cast<char*>(raw), &free);
  int64_t failed = 0;
  size_t badUnits = 0;
  for (uint64_t at = 0; at < bytes.size(); at += r.unit) {
    const bool bad = Touches(at, r.unit);
    const ssize_t n = pread(fd, buffer.get(), r.unit, static_cast<off_t>(at));
    const int error = n < 0 ? errno : 0;
    if (bad) {
      ++failed;
      ++badUnits;
      EXPECT_EQ(n, -1) << "the read at byte " << at << " gave bytes";
      EXPECT_EQ(error, EIO) << "at byte " << at << ": " << strerror(error);
    } else {
      ASSERT_EQ(n, static_cast<ssize_t>(r.unit)) << "at byte " << at << ": " << strerror(error);
      EXPECT_EQ(memcmp(buffer.get(), bytes.data() + at, r.unit), 0) << "other bytes at byte " << at;
    }
    ASSERT_EQ(disk.FailedReads(), failed) << "at byte " << at;
  }
  close(fd);
  // 512-byte sectors: the sector of the 512-byte range, 24 of the run, the
  // one-byte range's; 4096-byte ones: 1, 3 and 1.
  EXPECT_EQ(badUnits, r.unit == 512 ? 26u : 5u);
}

// The 512-byte range fails the whole 4 KiB sector that holds it, and only
// that one: its neighbours and the other 512-byte parts of its own sector
// read on the file itself.
TEST(BadSectorDisk, AFourKiBSectorFailsWholeForOneBadPartOfIt) {
  VT_REQUIRE_BAD_SECTOR_DISK(4096);
  testutil::TempDir dir("badsectortest");
  const std::string image = MakeImage(dir);
  BadSectorDisk loop(image, kBad, 4096);
  ASSERT_TRUE(loop.ok()) << loop.error();
  BadSectorDisk file(image, kBad);
  ASSERT_TRUE(file.ok()) << file.error();
  std::string error;
  for (const std::string& path : {loop.Path(), file.File()}) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    void* raw = nullptr;
    ASSERT_EQ(posix_memalign(&raw, 4096, 4096), 0);
    const std::unique_ptr<char, decltype(&free)> buffer(static_cast<char*>(raw), &free);
    const size_t unit = path == loop.Path() ? 4096 : 512;
    for (uint64_t at = 4096; at < 8192; at += unit) {
      const bool bad = unit == 4096 || at == 4096 + 3 * 512;
      EXPECT_EQ(pread(fd, buffer.get(), unit, static_cast<off_t>(at)) < 0, bad) << path << " at byte " << at;
    }
    EXPECT_EQ(pread(fd, buffer.get(), unit, 0), static_cast<ssize_t>(unit)) << path;
    EXPECT_EQ(pread(fd, buffer.get(), unit, 8192), static_cast<ssize_t>(unit)) << path;
    close(fd);
  }
  EXPECT_EQ(loop.FailedReads(), 1);
  EXPECT_EQ(file.FailedReads(), 1);
}

// Without bad ranges the disk reads whole, in one read, as the image; once
// it goes, neither its mount nor its loop device is left.
TEST(BadSectorDisk, WithoutBadRangesItReadsAsTheImageAndLeavesNothingBehind) {
  VT_REQUIRE_BAD_SECTOR_DISK(512);
  testutil::TempDir dir("badsectortest");
  const std::string image = MakeImage(dir);
  std::string file, loop;
  {
    BadSectorDisk disk(image, {}, 512);
    ASSERT_TRUE(disk.ok()) << disk.error();
    file = disk.File();
    loop = disk.Path();
    EXPECT_TRUE(testutil::ReadFile(file) == testutil::ReadFile(image));
    EXPECT_TRUE(testutil::ReadFile(loop) == testutil::ReadFile(image));
    EXPECT_EQ(disk.FailedReads(), 0);
    EXPECT_NE(testutil::ReadFile("/proc/self/mountinfo").find(file.substr(0, file.rfind('/'))), std::string::npos);
  }
  const std::string mountFolder = file.substr(0, file.rfind('/'));
  EXPECT_EQ(testutil::ReadFile("/proc/self/mountinfo").find(mountFolder), std::string::npos) << "still mounted";
  EXPECT_EQ(access(mountFolder.c_str(), F_OK), -1) << "its folder is left";
  const std::string backing = testutil::ReadFile("/sys/block/" + loop.substr(loop.rfind('/') + 1) + "/loop/backing_file");
  EXPECT_EQ(backing.find(file), std::string::npos) << loop << " still reads " << backing;
}

// A writable disk takes writes into its image, except those that touch a
// bad range (which fail reads too) or a bad-write range (which still reads):
// those fail whole with EIO, change no byte and are counted, on the file
// and through a loop device, sector by sector with O_DIRECT. A write that
// touches a drop-write range succeeds, is counted, and writes all but the
// bytes inside the range.
TEST(BadSectorDisk, WritableDiskFailsWritesExactlyAtItsBadRanges) {
  VT_REQUIRE_BAD_SECTOR_DISK(512);
  testutil::TempDir dir("badsectortest");
  const std::string image = MakeImage(dir);
  const std::vector<ByteRange> badWrites = {{8192, 1024}};
  // Two whole sectors, and 100 bytes inside a third.
  const std::vector<ByteRange> drops = {{12288, 1024}, {15000, 100}};
  const auto failsWrite = [&](uint64_t at) { return Touches(at, 512) || (at >= 8192 && at < 9216); };
  const auto dropped = [&](uint64_t byte) {
    for (const ByteRange& r : drops)
      if (byte >= r.start && byte < r.start + r.length) return true;
    return false;
  };
  testutil::BadSectorOptions options;
  options.loopSectorSize = 512;
  options.writable = true;
  options.badWrites = badWrites;
  options.dropWrites = drops;
  for (bool throughLoop : {false, true}) {
    SCOPED_TRACE(throughLoop ? "loop device" : "file");
    testutil::WriteFile(image, testutil::ReadFile(image));  // a fresh copy of the same bytes
    const std::string before = testutil::ReadFile(image);
    BadSectorDisk disk(image, kBad, options);
    ASSERT_TRUE(disk.ok()) << disk.error();
    const std::string path = throughLoop ? disk.Path() : disk.File();
    const int fd = open(path.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
    void* raw = nullptr;
    ASSERT_EQ(posix_memalign(&raw, 4096, 512), 0);
    const std::unique_ptr<char, decltype(&free)> buffer(static_cast<char*>(raw), &free);
    memset(buffer.get(), 0xA5, 512);
    int64_t failed = 0;
    for (uint64_t at = 0; at < 16384; at += 512) {
      const ssize_t n = pwrite(fd, buffer.get(), 512, static_cast<off_t>(at));
      if (failsWrite(at)) {
        ++failed;
        EXPECT_EQ(n, -1) << "the write at byte " << at << " was taken";
        EXPECT_EQ(errno, EIO) << "at byte " << at;
      } else {
        EXPECT_EQ(n, 512) << "at byte " << at << ": " << strerror(errno);
      }
    }
    // A range that takes no writes still reads.
    EXPECT_EQ(pread(fd, buffer.get(), 512, 8192), 512) << strerror(errno);
    close(fd);
    EXPECT_EQ(disk.FailedWrites(), failed) << disk.ServerLog();
    EXPECT_EQ(disk.FailedReads(), 0);
    EXPECT_EQ(disk.DroppedWrites(), 3) << disk.ServerLog();
    const std::string after = testutil::ReadFile(image);
    ASSERT_EQ(after.size(), before.size());
    for (uint64_t at = 0; at < 16384; at += 512) {
      std::string expected = failsWrite(at) ? before.substr(at, 512) : std::string(512, '\xA5');
      for (uint64_t byte = at; byte < at + 512; ++byte)
        if (dropped(byte)) expected[byte - at] = before[byte];
      EXPECT_EQ(after.compare(at, 512, expected), 0) << "at byte " << at;
    }
    EXPECT_EQ(after.compare(16384, std::string::npos, before, 16384, std::string::npos), 0);
  }
  // A read-only disk refuses to be opened for writing at all.
  BadSectorDisk readOnly(image, kBad);
  ASSERT_TRUE(readOnly.ok()) << readOnly.error();
  EXPECT_LT(open(readOnly.File().c_str(), O_WRONLY | O_CLOEXEC), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, BadSectorDiskTest,
                         ::testing::Values(Reading{"File512", 0, 512}, Reading{"File4096", 0, 4096},
                                           Reading{"Loop512", 512, 512}, Reading{"Loop4096", 4096, 4096}),
                         [](const ::testing::TestParamInfo<Reading>& info) { return std::string(info.param.name); });

}  // namespace

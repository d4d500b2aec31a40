// The free clusters of FAT12, FAT16 and FAT32 volumes made by mkfs.fat and
// filled by mtools, counted from their own bytes and checked against what
// fsck.fat counts; the table in use when a FAT32 volume does not mirror its
// tables; and boot sectors that do not describe a FAT inside their volume,
// or a table that cannot be read, are refused with a reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "include/ByteOrder.h"
#include "platform/FatAllocation.h"
#include "platform/RawDisk.h"
#include "tests/support/TestUtil.h"

namespace {

// A volume in memory; reads of [failFrom, failTo) fail with EIO.
class MemoryVolume : public platform::IRawDisk {
 public:
  explicit MemoryVolume(std::string bytes) : m_bytes(std::move(bytes)) {}
  int ReadAt(void* buffer, uint64_t offset, size_t length) override {
    if (offset > m_bytes.size() || length > m_bytes.size() - offset) return ERANGE;
    if (offset < failTo && failFrom < offset + length) return EIO;
    memcpy(buffer, m_bytes.data() + offset, length);
    return 0;
  }
  int SectorSize() const override { return 512; }
  uint64_t ByteSize() const override { return m_bytes.size(); }
  const std::string& Path() const override { return m_path; }
  uint64_t failFrom = 0, failTo = 0;

 private:
  std::string m_bytes;
  std::string m_path = "memory";
};

struct Made {
  const char* name;
  std::vector<std::string> mkfs;  // the image is appended
  int mib;
  int bits;
  uint64_t clusterBytes;
};

const Made kMade[] = {
    {"fat12", {"mkfs.fat", "-F", "12", "-s", "4"}, 4, 12, 2048},
    {"fat16", {"mkfs.fat", "-F", "16", "-s", "2"}, 12, 16, 1024},
    {"fat32", {"mkfs.fat", "-F", "32", "-s", "1"}, 36, 32, 512},
};

// fsck.fat's count of free clusters ("N files, used/total clusters").
uint64_t FsckFree(const std::string& image) {
  const auto check = testutil::Run({"fsck.fat", "-n", image});
  const size_t at = check.output.find(" files, ");
  unsigned long long used = 0, total = 0;
  if (at == std::string::npos || sscanf(check.output.c_str() + at, " files, %llu/%llu clusters", &used, &total) != 2) {
    ADD_FAILURE() << check.output;
    return 0;
  }
  return total - used;
}

class FatAllocation : public ::testing::TestWithParam<Made> {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "fsck.fat", "mcopy", "mdel"})
      if (!testutil::HaveTool(tool)) GTEST_SKIP() << "needs " << tool;
  }
  testutil::TempDir m_dir{"fatalloc"};
};

// Empty, after files were copied in, and after one of them was deleted:
// the count is fsck.fat's, on the image file read as a disk would be. A
// count stopped at the first free cluster finds one.
TEST_P(FatAllocation, CountsTheFreeClustersFsckCounts) {
  const Made& m = GetParam();
  const std::string image = m_dir.file("volume.img");
  ASSERT_EQ(testutil::Run({"truncate", "-s", std::to_string(m.mib) + "M", image}).exitCode, 0);
  std::vector<std::string> mkfs = m.mkfs;
  mkfs.push_back(image);
  const auto made = testutil::Run(mkfs);
  ASSERT_EQ(made.exitCode, 0) << made.output;
  testutil::WriteFile(m_dir.file("a"), std::string(700000, 'a'));
  testutil::WriteFile(m_dir.file("b"), std::string(5000, 'b'));
  const std::vector<std::string> steps = {
      "true",
      "mcopy -i '" + image + "' '" + m_dir.file("a") + "' ::/a && mcopy -i '" + image + "' '" + m_dir.file("b") +
          "' ::/b",
      "mdel -i '" + image + "' ::/a",
  };
  for (const std::string& step : steps) {
    SCOPED_TRACE(step);
    ASSERT_EQ(testutil::Shell("export MTOOLS_SKIP_CHECK=1; " + step).exitCode, 0);
    int error = 0;
    auto disk = platform::RawDisk::Open(image, &error);
    ASSERT_TRUE(disk) << strerror(error);
    platform::FatGeometry g;
    uint64_t free = 0;
    std::string why;
    ASSERT_TRUE(platform::CountFatFreeClusters(*disk, 0, &g, &free, &why)) << why;
    EXPECT_EQ(g.bits, m.bits);
    EXPECT_EQ(g.ClusterBytes(), m.clusterBytes);
    EXPECT_EQ(free, FsckFree(image));
    uint64_t first = 0;
    ASSERT_TRUE(platform::CountFatFreeClusters(*disk, 1, &g, &first, &why)) << why;
    EXPECT_GE(first, 1u);
    EXPECT_LE(first, free);
  }
}

INSTANTIATE_TEST_SUITE_P(Types, FatAllocation, ::testing::ValuesIn(kMade),
                         [](const ::testing::TestParamInfo<Made>& info) { return std::string(info.param.name); });

// A FAT32 volume that does not mirror its tables uses the one its flags
// name: the other table, whatever it says, is not counted.
TEST(FatAllocationTables, AFat32VolumeWithoutMirroringIsCountedInTheTableInUse) {
  if (!testutil::HaveTool("mkfs.fat")) GTEST_SKIP() << "needs mkfs.fat";
  testutil::TempDir dir("fatalloc");
  const std::string image = dir.file("volume.img");
  ASSERT_EQ(testutil::Run({"truncate", "-s", "36M", image}).exitCode, 0);
  ASSERT_EQ(testutil::Run({"mkfs.fat", "-F", "32", "-s", "1", image}).exitCode, 0);
  std::string bytes = testutil::ReadFile(image);
  auto* b = reinterpret_cast<uint8_t*>(bytes.data());
  const uint64_t bps = ReadLE16(b + 11), reserved = ReadLE16(b + 14), fatSectors = ReadLE32(b + 36);
  // The first table marks every cluster used.
  for (uint64_t at = reserved * bps + 8; at < (reserved + fatSectors) * bps; at += 4) WriteLE32(b + at, 0x0FFFFFFF);
  MemoryVolume mirrored(bytes);
  platform::FatGeometry g;
  uint64_t free = 0;
  std::string why;
  ASSERT_TRUE(platform::CountFatFreeClusters(mirrored, 0, &g, &free, &why)) << why;
  EXPECT_EQ(free, 0u) << "the first table is the one in use while the tables are mirrored";
  WriteLE16(b + 40, 0x81);  // mirroring off, the second table in use
  MemoryVolume second(bytes);
  ASSERT_TRUE(platform::CountFatFreeClusters(second, 0, &g, &free, &why)) << why;
  EXPECT_EQ(g.fatOffset, (reserved + fatSectors) * bps);
  EXPECT_EQ(free, g.clusters - 1) << "all but the root folder's cluster";
  WriteLE16(b + 40, 0x82);  // a third table, which the volume does not have
  MemoryVolume none(bytes);
  EXPECT_FALSE(platform::CountFatFreeClusters(none, 0, &g, &free, &why));
  EXPECT_FALSE(why.empty());
}

// Boot sectors that describe no FAT inside their volume, and a table that
// does not read, give no count, and say why.
TEST(FatAllocationTables, BootSectorsThatDoNotFitAndFailedReadsAreRefused) {
  if (!testutil::HaveTool("mkfs.fat")) GTEST_SKIP() << "needs mkfs.fat";
  testutil::TempDir dir("fatalloc");
  const std::string image = dir.file("volume.img");
  ASSERT_EQ(testutil::Run({"truncate", "-s", "16M", image}).exitCode, 0);
  ASSERT_EQ(testutil::Run({"mkfs.fat", "-F", "16", "-s", "4", image}).exitCode, 0);
  const std::string sound = testutil::ReadFile(image);
  const uint64_t tableStart = ReadLE16(reinterpret_cast<const uint8_t*>(sound.data()) + 14) * 512;
  {
    MemoryVolume volume(sound);
    platform::FatGeometry g;
    uint64_t free = 0;
    std::string why;
    ASSERT_TRUE(platform::CountFatFreeClusters(volume, 0, &g, &free, &why)) << why;
    EXPECT_EQ(g.bits, 16);
  }
  struct Case {
    const char* name;
    size_t at;
    int width;  // 1, 2 or 4 bytes
    uint32_t value;
  } cases[] = {
      {"no signature", 510, 2, 0},
      {"no jump", 0, 1, 0},
      {"sector size 768", 11, 2, 768},
      {"sector size 8192", 11, 2, 8192},
      {"three sectors a cluster", 13, 1, 3},
      {"no reserved sectors", 14, 2, 0},
      {"no tables", 16, 1, 0},
      {"five tables", 16, 1, 5},
      {"no sectors", 19, 2, 0},
      {"more sectors than the volume", 19, 2, 0xFFFF},
      {"no table sectors", 22, 2, 0},
      {"a table too small for its clusters", 22, 2, 1},
      {"tables past the end", 22, 2, 0x7FFF},
      {"no root folder entries", 17, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = sound;
    auto* p = reinterpret_cast<uint8_t*>(bytes.data()) + c.at;
    if (c.width == 1) *p = static_cast<uint8_t>(c.value);
    if (c.width == 2) WriteLE16(p, static_cast<uint16_t>(c.value));
    if (c.width == 4) WriteLE32(p, c.value);
    MemoryVolume volume(bytes);
    platform::FatGeometry g;
    uint64_t free = 0;
    std::string why;
    EXPECT_FALSE(platform::CountFatFreeClusters(volume, 0, &g, &free, &why));
    EXPECT_FALSE(why.empty());
  }
  // A sector of the table that does not read fails the count; so does the
  // boot sector.
  for (uint64_t bad : {tableStart + 512, uint64_t{0}}) {
    MemoryVolume volume(sound);
    volume.failFrom = bad;
    volume.failTo = bad + 512;
    platform::FatGeometry g;
    uint64_t free = 0;
    std::string why;
    EXPECT_FALSE(platform::CountFatFreeClusters(volume, 0, &g, &free, &why)) << bad;
    EXPECT_NE(why.find("could not be read"), std::string::npos) << why;
  }
}

}  // namespace

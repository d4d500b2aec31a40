// The disk table over image files named by VANTOREL_DISKS.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/DiskTable.h"
#include "storage/CDiskDevice.h"
#include "storage/VolumeAnalyserRegistry.h"
#include "tests/support/FaultInjectingDevice.h"
#include "tests/support/TestUtil.h"

namespace {

void WriteImage(const std::string& path, uint64_t bytes) {
  std::vector<uint8_t> data = testutil::PatternBytes(0, static_cast<size_t>(bytes));
  testutil::WriteFile(path, std::string(data.begin(), data.end()));
}

class EnvGuard {
 public:
  explicit EnvGuard(const std::string& value) { setenv("VANTOREL_DISKS", value.c_str(), 1); }
  ~EnvGuard() { unsetenv("VANTOREL_DISKS"); }
};

}  // namespace

TEST(DiskTable, ListsExactlyTheNamedDisksWithStickyNumbers) {
  testutil::TempDir dir("disks");
  const std::string a = dir.file("a.img"), b = dir.file("b.img");
  WriteImage(a, 1 << 20);
  WriteImage(b, 3 << 20);
  EnvGuard env(a + ":" + dir.file("missing.img") + ":" + b);

  auto disks = platform::RefreshDiskTable();
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0].number, 0);
  EXPECT_EQ(disks[0].path, a);
  EXPECT_EQ(disks[0].model, "a.img");
  EXPECT_TRUE(disks[0].isImageFile);
  EXPECT_EQ(disks[0].sectorSize, 512);
  EXPECT_EQ(disks[0].sectorCount, 2048u);
  EXPECT_EQ(disks[0].identity.kind, platform::DiskIdentity::Kind::ImageFile);
  EXPECT_EQ(disks[1].number, 1);
  EXPECT_EQ(disks[1].path, b);
  EXPECT_EQ(disks[1].sectorCount, 6144u);
  EXPECT_NE(disks[0].identity, disks[1].identity);

  // a goes away: b keeps its number; a new file at a's path is another disk
  // and does not take a's remembered number.
  // (A second link keeps a's inode from being given to the new file.)
  ASSERT_EQ(link(a.c_str(), dir.file("a.keep").c_str()), 0);
  unlink(a.c_str());
  disks = platform::RefreshDiskTable();
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0].number, 1);
  WriteImage(a + ".new", 1 << 20);
  rename((a + ".new").c_str(), a.c_str());
  disks = platform::RefreshDiskTable();
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0].number, 1);
  EXPECT_EQ(disks[0].path, b);
  EXPECT_EQ(disks[1].number, 2);
  EXPECT_EQ(disks[1].path, a);

  platform::DiskEntry entry;
  EXPECT_TRUE(platform::GetDiskEntry(2, &entry));
  EXPECT_FALSE(platform::GetDiskEntry(0, &entry));
  EXPECT_FALSE(platform::GetDiskEntry(20, &entry));
  int error = 0;
  EXPECT_EQ(platform::OpenDisk(0, &error), nullptr);

  // A device opened by number reads the table's file.
  CDiskDevice disk(1);
  ASSERT_TRUE(disk.IsOpen());
  EXPECT_EQ(disk.GetSectorCount(), 6144u);
  std::vector<uint8_t> buf(3 * 512);
  ASSERT_EQ(disk.ReadSectors(buf.data(), 7, 3), 1);
  EXPECT_EQ(buf, testutil::PatternBytes(7 * 512, 3 * 512));

  // The file behind number 1 is swapped: opening by number refuses it.
  WriteImage(b + ".new", 3 << 20);
  rename((b + ".new").c_str(), b.c_str());
  EXPECT_EQ(platform::OpenDisk(1, &error), nullptr);
  EXPECT_EQ(error, ENXIO);
  EXPECT_EQ(disk.Open(), 0);
}

TEST(DiskTable, ANewListStartsAFreshTable) {
  testutil::TempDir dir("disks");
  const std::string a = dir.file("a.img"), b = dir.file("b.img");
  WriteImage(a, 4096);
  WriteImage(b, 4096);
  {
    EnvGuard env(a);
    ASSERT_EQ(platform::ListDisks().size(), 1u);
  }
  EnvGuard env(b + ":" + a);
  auto disks = platform::ListDisks();
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0].path, b);
  EXPECT_EQ(disks[0].number, 0);
  EXPECT_EQ(disks[1].number, 1);
}

TEST(DiskTable, IdentityTexts) {
  platform::DiskIdentity id;
  EXPECT_EQ(id.ToString(), "none");
  id.kind = platform::DiskIdentity::Kind::BlockDevice;
  id.first = makedev(7, 3);
  id.second = 8388608;
  EXPECT_EQ(id.ToString(), "dev 7:3 size 8388608");
}

// A read-only recovery reads an image file in the sectors its content
// names; the table, and every other opener of the disk, keep 512. Here the
// content is told by a stand-in analyser whose boot sectors name 2048.
TEST(DiskTable, ARecoveryReadsAnImageInTheSectorsItsContentNames) {
  testutil::TempDir dir("disks");
  const std::string a = dir.file("a.img");
  WriteImage(a, 1 << 20);
  EnvGuard env(a);
  ASSERT_EQ(platform::RefreshDiskTable().size(), 1u);
  EXPECT_EQ(CDiskDevice::OpenForRecovery(0)->GetSectorSize(), 512);  // nothing names a size

  VolumeAnalyser standIn;
  standIn.order = 99;
  standIn.analyse = [](IStorageDevice*, uint64_t) -> IVolume* { return nullptr; };
  standIn.bootSectorSectorSize = [](const uint8_t*) -> uint32_t { return 2048; };
  RegisterVolumeAnalyser(standIn);
  const std::unique_ptr<CDiskDevice> recovery = CDiskDevice::OpenForRecovery(0);
  // A volume (the table's sectors) is counted in the sectors it names when
  // it begins on one; else it keeps the table's.
  const struct {
    uint64_t start, sectors;
    int read;
    uint64_t readStart, readSectors;
  } volumes[] = {{8, 100, 2048, 2, 25}, {12, 8, 2048, 3, 2}, {3, 100, 512, 3, 100}, {2040, 100, 2048, 510, 2}};
  for (const auto& v : volumes) {
    SCOPED_TRACE(v.start);
    uint64_t start = v.start, sectors = v.sectors;
    EXPECT_EQ(CDiskDevice::OpenForRecovery(0, &start, &sectors)->GetSectorSize(), v.read);
    EXPECT_EQ(start, v.readStart);
    EXPECT_EQ(sectors, v.readSectors);
  }
  VolumeAnalyser none;
  none.order = 99;
  RegisterVolumeAnalyser(none);
  EXPECT_EQ(recovery->GetSectorSize(), 2048);
  EXPECT_EQ(recovery->GetSectorCount(), 512u);
  std::vector<uint8_t> buf(2 * 2048);
  ASSERT_EQ(recovery->ReadSectors(buf.data(), 5, 2), 1);
  EXPECT_EQ(buf, testutil::PatternBytes(5 * 2048, 2 * 2048));

  CDiskDevice plain(0);
  EXPECT_EQ(plain.GetSectorSize(), 512);
  platform::DiskEntry entry;
  ASSERT_TRUE(platform::GetDiskEntry(0, &entry));
  EXPECT_EQ(entry.sectorSize, 512);
  EXPECT_EQ(platform::OpenDisk(0, nullptr, 4096)->SectorSize(), 4096);
}

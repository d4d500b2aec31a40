// Reads through image files and loop devices with 512- and 4096-byte
// sectors, through every kind of device, against what dd reads at the same
// offsets.
#include <gtest/gtest.h>

#include <cstdlib>

#include "storage/CBasicPartitionDevice.h"
#include "storage/CDiskDevice.h"
#include "storage/CPartitionVirtualVolumeDevice.h"
#include "storage/CStorageDeviceWithCache.h"
#include "storage/CVolumeDevice.h"
#include "platform/DiskTable.h"
#include "tests/support/BadSectorDisk.h"
#include "tests/support/FaultInjectingDevice.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TestUtil.h"

using testutil::Run;

namespace {

constexpr uint64_t kImageBytes = 8u << 20;
constexpr uint64_t kPartStartBytes = 1u << 20;
constexpr uint64_t kPartBytes = 4u << 20;

class EnvGuard {
 public:
  explicit EnvGuard(const std::string& value) { setenv("VANTOREL_DISKS", value.c_str(), 1); }
  ~EnvGuard() { unsetenv("VANTOREL_DISKS"); }
};

// What dd reads: `count` blocks of `bs` bytes at block `skip` of `path`.
std::vector<uint8_t> Dd(const std::string& path, int bs, uint64_t skip, uint64_t count, const std::string& scratch,
                        bool direct) {
  std::vector<std::string> argv = {"dd",
                                   "if=" + path,
                                   "of=" + scratch,
                                   "bs=" + std::to_string(bs),
                                   "skip=" + std::to_string(skip),
                                   "count=" + std::to_string(count),
                                   "status=none"};
  if (direct) argv.push_back("iflag=direct");
  auto r = Run(argv);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::string bytes = testutil::ReadFile(scratch);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> ReadDevice(IStorageDevice& d, uint64_t first, uint64_t count) {
  std::vector<uint8_t> buf(static_cast<size_t>(count * static_cast<uint64_t>(d.GetSectorSize())), 0xCC);
  EXPECT_EQ(d.ReadSectors(buf.data(), first, count), 1) << "sector " << first;
  return buf;
}

// The pattern image.
std::string MakeImage(const testutil::TempDir& dir, int sectorSize) {
  std::string image = dir.file("disk" + std::to_string(sectorSize) + ".img");
  std::vector<uint8_t> data = testutil::PatternBytes(0, kImageBytes);
  testutil::WriteFile(image, std::string(data.begin(), data.end()));
  return image;
}

// One MBR partition at 1 MiB of 4 MiB, written by sfdisk in the sectors of
// `target` (the image, or the loop device with its own sector size).
void Partition(const testutil::TempDir& dir, const std::string& target, int sectorSize) {
  const uint64_t ss = static_cast<uint64_t>(sectorSize);
  std::string layout = "label: dos\nstart=" + std::to_string(kPartStartBytes / ss) +
                       ", size=" + std::to_string(kPartBytes / ss) + ", type=83\n";
  testutil::WriteFile(dir.file("layout"), layout);
  // A loop device's nodes are made by its own partition wait: a re-read by
  // sfdisk fails while another process briefly holds the device.
  auto r = testutil::Shell("sfdisk -q --no-reread '" + target + "' < '" + dir.file("layout") + "'");
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

// Compares every kind of device over `diskPath` (disk number 0 of the
// table) and `volumePath` (the partition's own node, or empty) with dd.
void CompareAllDevices(const std::string& diskPath, const std::string& volumePath, const std::string& image,
                       int sectorSize, const testutil::TempDir& dir) {
  EnvGuard env(diskPath);
  platform::RefreshDiskTable();
  const uint64_t ss = static_cast<uint64_t>(sectorSize);
  const uint64_t diskSectors = kImageBytes / ss;
  const uint64_t partStart = kPartStartBytes / ss, partSectors = kPartBytes / ss;
  const std::string scratch = dir.file("dd.out");
  const bool blockDevice = diskPath != image;

  CDiskDevice disk(0, true);
  ASSERT_TRUE(disk.IsOpen());
  ASSERT_EQ(disk.GetSectorSize(), sectorSize);
  ASSERT_EQ(disk.GetSectorCount(), diskSectors);

  const std::vector<std::pair<uint64_t, uint64_t>> diskReads = {
      {0, 1}, {1, 3}, {partStart - 1, 2}, {diskSectors / 2 + 3, 17}, {diskSectors - 2, 2}};
  for (auto [first, count] : diskReads)
    EXPECT_EQ(ReadDevice(disk, first, count), Dd(diskPath, sectorSize, first, count, scratch, blockDevice))
        << "disk at " << first;
  // More than the 4 MiB bounce buffer in one read.
  EXPECT_EQ(ReadDevice(disk, 1, diskSectors - 1), Dd(diskPath, sectorSize, 1, diskSectors - 1, scratch, false));
  std::vector<uint8_t> one(static_cast<size_t>(ss));
  EXPECT_EQ(disk.ReadSectors(one.data(), diskSectors, 1), 0);

  CBasicPartitionDevice part(&disk, partStart, partSectors);
  CPartitionVirtualVolumeDevice window(&disk, partStart, partSectors);
  CVolumeDevice imageWindow(image, kPartStartBytes, kPartBytes, sectorSize, true);
  std::vector<IStorageDevice*> volumes = {&part, &window, &imageWindow};
  std::unique_ptr<CVolumeDevice> volumeNode;
  if (!volumePath.empty()) {
    volumeNode = std::make_unique<CVolumeDevice>(volumePath, true);
    volumes.push_back(volumeNode.get());
  }
  const std::vector<std::pair<uint64_t, uint64_t>> volumeReads = {
      {0, 1}, {5, 9}, {partSectors / 3, 4}, {partSectors - 1, 1}};
  for (IStorageDevice* v : volumes) {
    ASSERT_EQ(v->GetSectorSize(), sectorSize);
    ASSERT_EQ(v->GetSectorCount(), partSectors);
    for (auto [first, count] : volumeReads)
      EXPECT_EQ(ReadDevice(*v, first, count), Dd(diskPath, sectorSize, partStart + first, count, scratch, false))
          << "volume at " << first;
  }

  CStorageDeviceWithCache cache(&disk);
  cache.SetBlockSectors(static_cast<uint32_t>((1u << 20) / ss));  // 1 MiB blocks
  cache.StartCache();
  const uint64_t block = (1u << 20) / ss;
  for (uint32_t k = 0; k < 8; ++k) {
    ASSERT_EQ(cache.SetCurCacheBlock(k), 1);
    EXPECT_EQ(ReadDevice(cache, k * block + 3, 5), Dd(diskPath, sectorSize, k * block + 3, 5, scratch, false))
        << "cached block " << k;
  }
  cache.StopCache();

  IStorageDevice* view = disk.Get512ByteDevice();
  ASSERT_EQ(view->GetSectorSize(), 512);
  ASSERT_EQ(view->GetSectorCount(), kImageBytes / 512);
  for (auto [first, count] : std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}, {3, 2}, {7, 9}, {2049, 30}})
    EXPECT_EQ(ReadDevice(*view, first, count), Dd(diskPath, 512, first, count, scratch, false))
        << "512-byte view at " << first;
}

}  // namespace

TEST(ImageReads, ImageFile) {
  VT_REQUIRE_TOOL("sfdisk");
  testutil::TempDir dir("imgread");
  std::string image = MakeImage(dir, 512);
  Partition(dir, image, 512);
  CompareAllDevices(image, "", image, 512, dir);
}

class LoopReads : public ::testing::TestWithParam<int> {};

TEST_P(LoopReads, LoopDevice) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("losetup");
  VT_REQUIRE_TOOL("sfdisk");
  const int sectorSize = GetParam();
  testutil::TempDir dir("loopread");
  std::string image = MakeImage(dir, sectorSize);
  testutil::LoopDevice loop(image, sectorSize);
  ASSERT_TRUE(loop.ok()) << loop.error();
  Partition(dir, loop.Path(), sectorSize);
  const bool partitioned = loop.WaitForPartition();
  EXPECT_TRUE(partitioned) << loop.error();
  CompareAllDevices(loop.Path(), partitioned ? loop.Part1() : std::string(), image, sectorSize, dir);
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, LoopReads, ::testing::Values(512, 4096));

TEST(ImageReads, APartialLastSectorIsReadByScansAndLeftOutOfStrictDevices) {
  testutil::TempDir dir("partial");
  const std::string image = dir.file("odd.img");
  const std::vector<uint8_t> data = testutil::PatternBytes(0, 3 * 512 + 100);
  testutil::WriteFile(image, std::string(data.begin(), data.end()));
  EnvGuard env(image);
  platform::RefreshDiskTable();
  // A scan's devices (not strict): a fourth sector of the 100 bytes and
  // zeros, alone or with the sectors before it; nothing past it.
  std::vector<uint8_t> tail(data.begin() + 3 * 512, data.end());
  tail.resize(512, 0);
  CDiskDevice disk(0);
  CVolumeDevice volume(image);
  for (IStorageDevice* d : std::vector<IStorageDevice*>{&disk, &volume}) {
    ASSERT_EQ(d->GetSectorCount(), 4u);
    EXPECT_EQ(ReadDevice(*d, 3, 1), tail);
    std::vector<uint8_t> lastTwo(data.begin() + 2 * 512, data.begin() + 3 * 512);
    lastTwo.insert(lastTwo.end(), tail.begin(), tail.end());
    EXPECT_EQ(ReadDevice(*d, 2, 2), lastTwo);
    std::vector<uint8_t> buffer(1024);
    EXPECT_EQ(d->ReadSectors(buffer.data(), 3, 2), 0);
    EXPECT_EQ(d->ReadSectors(buffer.data(), 4, 1), 0);
  }
  // A strict device (wipes, verification) ends before it.
  CDiskDevice strict(0, true);
  EXPECT_EQ(strict.GetSectorCount(), 3u);
  std::vector<uint8_t> buffer(512);
  EXPECT_EQ(strict.ReadSectors(buffer.data(), 3, 1), 0);
}

TEST(ImageReads, VtctlDisksPrintsTheTable) {
  testutil::TempDir dir("vtctl");
  std::string image = dir.file("x.img");
  testutil::WriteFile(image, std::string(1 << 20, 'x'));
  EnvGuard env(image);
  auto r = testutil::Run({std::string(VANTOREL_BIN_DIR) + "/vtctl", "disks"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find(image), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("x.img"), std::string::npos);
  EXPECT_NE(r.output.find("2048"), std::string::npos);
  EXPECT_NE(r.output.find("file "), std::string::npos);
}

// A raw read that fails costs no sector beside it: each sector of a page
// that holds a bad one reads, on the file and on a loop device of 512-byte
// sectors over it. Read in the node's own units, the bad sector's page is
// never asked for; a reader in whole pages (a scrub's) takes the page in
// first, and when that fails reads the sector asked for in those units.
TEST(RawDiskFaults, ASectorBesideABadOneInItsPageReads) {
  VT_REQUIRE_BAD_SECTOR_DISK(512);
  testutil::TempDir dir("rawdisk-faults");
  const std::string image = dir.file("disk.img");
  const std::vector<uint8_t> bytes = testutil::PatternBytes(0, 64 << 10);
  testutil::WriteFile(image, std::string(bytes.begin(), bytes.end()));
  const uint64_t bad = 4096 + 1024;  // the third 512-byte sector of the second page
  for (int loop : {0, 512}) {
    testutil::BadSectorDisk disk(image, {{bad, 512}}, loop);
    ASSERT_TRUE(disk.ok()) << disk.error();
    for (bool pages : {false, true}) {
      SCOPED_TRACE(std::string(loop ? "on a loop device of 512-byte sectors" : "on the file") +
                   (pages ? ", in whole pages" : ""));
      int error = 0;
      auto raw = platform::RawDisk::Open(disk.Path(), &error);
      ASSERT_TRUE(raw) << strerror(error);
      if (pages) raw->ReadInWholePages();
      const int64_t failedBefore = disk.FailedReads();
      std::vector<uint8_t> sector(512);
      for (uint64_t at = 4096; at < 8192; at += 512) {
        const int err = raw->ReadAt(sector.data(), at, 512);
        if (at == 4096) {
          EXPECT_EQ(disk.FailedReads() > failedBefore, pages) << "the bad sector's page was read";
        }
        if (at == bad) {
          EXPECT_EQ(err, EIO) << at;
          continue;
        }
        ASSERT_EQ(err, 0) << at;
        EXPECT_TRUE(std::equal(sector.begin(), sector.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at))) << at;
      }
    }
  }
}

// A bad sector costs one failed read of the node, however often it is asked
// for: a direct read of a file goes out in the least units its file system
// takes (never a page around a single sector), and a read that needs bytes
// whose read failed fails again without a read. Each sector of the page
// read alone, the bad one once more, then the whole page: on the file and
// on a loop device of 512-byte sectors over it.
TEST(RawDiskFaults, ABadSectorCostsOneFailedReadHoweverOftenItIsAskedFor) {
  VT_REQUIRE_BAD_SECTOR_DISK(512);
  testutil::TempDir dir("rawdisk-once");
  const std::string image = dir.file("disk.img");
  const std::vector<uint8_t> bytes = testutil::PatternBytes(0, 64 << 10);
  testutil::WriteFile(image, std::string(bytes.begin(), bytes.end()));
  const uint64_t bad = 4096 + 1024;
  for (int loop : {0, 512}) {
    SCOPED_TRACE(loop ? "on a loop device of 512-byte sectors" : "on the file");
    testutil::BadSectorDisk disk(image, {{bad, 512}}, loop);
    ASSERT_TRUE(disk.ok()) << disk.error();
    int error = 0;
    auto raw = platform::RawDisk::Open(disk.Path(), &error);
    ASSERT_TRUE(raw) << strerror(error);
    std::vector<uint8_t> buffer(4096);
    for (uint64_t at = 4096; at < 8192; at += 512) EXPECT_EQ(raw->ReadAt(buffer.data(), at, 512), at == bad ? EIO : 0);
    EXPECT_EQ(raw->ReadAt(buffer.data(), bad, 512), EIO);
    EXPECT_EQ(raw->ReadAt(buffer.data(), 4096, 4096), EIO);
    EXPECT_EQ(raw->ReadAt(buffer.data(), bad + 512, 3 * 512), 0);
    EXPECT_EQ(disk.FailedReads(), 1);
  }
}

// A run of bad sectors found through a disk's node is known through its
// partition's node: lenient volume devices over the two nodes of a loop
// device over the failing file share what they could not read, so the
// second reads the run as zeros without a failed read of its own and tells
// it unread in its own sectors. A block device says how much one request
// of it may ask for; a file, that nothing splits its reads.
TEST(RawDiskFaults, ARunFoundThroughAPartitionIsKnownThroughItsDisk) {
  VT_REQUIRE_BAD_SECTOR_DISK(512);
  VT_REQUIRE_TOOL("sfdisk");
  testutil::TempDir dir("rawdisk-shared");
  const std::string image = MakeImage(dir, 512);
  Partition(dir, image, 512);
  const uint64_t part = kPartStartBytes / 512, first = 2048, count = 512;  // the run, in the partition
  testutil::BadSectorDisk disk(image, {{kPartStartBytes + first * 512, count * 512}}, 512, true);
  ASSERT_TRUE(disk.ok()) << disk.error();
  int error = 0;
  auto raw = platform::RawDisk::Open(disk.Path(), &error);
  ASSERT_TRUE(raw) << strerror(error);
  EXPECT_GT(raw->LargestRequestBytes(), 0u);
  EXPECT_EQ(raw->LargestRequestBytes() % 512, 0u);
  raw = platform::RawDisk::Open(disk.File(), &error);
  ASSERT_TRUE(raw) << strerror(error);
  EXPECT_EQ(raw->LargestRequestBytes(), 0u);
  raw.reset();

  CVolumeDevice partition(disk.Part(1), false);
  CVolumeDevice whole(disk.Path(), false);
  std::vector<uint8_t> buf(4096 * 512);
  ASSERT_EQ(partition.ReadSectors(buf.data(), first - 1024, 4096), 1);
  const int64_t failed = disk.FailedReads();
  EXPECT_GT(failed, 0);
  ASSERT_EQ(partition.UnreadRanges().size(), 1u);
  EXPECT_EQ(partition.UnreadRanges()[0].startSector, first);
  EXPECT_EQ(partition.UnreadRanges()[0].endSector, first + count - 1);

  std::fill(buf.begin(), buf.end(), 0xCC);
  ASSERT_EQ(whole.ReadSectors(buf.data(), part + first - 1024, 4096), 1);
  EXPECT_EQ(disk.FailedReads(), failed);
  std::vector<uint8_t> expect = testutil::PatternBytes((part + first - 1024) * 512, buf.size());
  std::fill_n(expect.begin() + 1024 * 512, count * 512, 0);
  EXPECT_TRUE(buf == expect);
  ASSERT_EQ(whole.UnreadRanges().size(), 1u);
  EXPECT_EQ(whole.UnreadRanges()[0].startSector, part + first);
  EXPECT_EQ(whole.UnreadRanges()[0].endSector, part + first + count - 1);
}

// What could not be read is known of one medium only: a loop device
// attached to another file keeps its device number, and a lenient device
// over the new file reads every sector of it, though a device that met a
// bad sector of the old one is still there (kept, as the disk list keeps
// its devices, holding no descriptor).
TEST(RawDiskFaults, UnreadSectorsOfAMediumAreNotTakenForThoseOfTheNext) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("losetup");
  testutil::TempDir dir("rawdisk-medium");
  constexpr uint64_t kSectors = 2048, kBad = 100;
  const std::string before = dir.file("before.img"), after = dir.file("after.img");
  const std::vector<uint8_t> next = testutil::PatternBytes(kSectors * 512, kSectors * 512);
  testutil::WriteFile(before, std::string(kSectors * 512, '\x5A'));
  testutil::WriteFile(after, std::string(next.begin(), next.end()));
  auto loop = std::make_unique<testutil::LoopDevice>(before, 512, 0);
  ASSERT_TRUE(loop->ok()) << loop->error();
  const std::string node = loop->Path();

  auto plan = std::make_shared<testutil::FaultPlan>();
  plan->SetBadSector(kBad);
  CVolumeDevice old(testutil::MakeFaultOpener(
                        plan, [node]() -> std::unique_ptr<platform::IRawDisk> { return platform::RawDisk::Open(node); }),
                    false);
  std::vector<uint8_t> buf(kSectors * 512);
  ASSERT_EQ(old.ReadSectors(buf.data(), 0, kSectors), 1);
  ASSERT_EQ(old.UnreadSectors(0, kSectors), 1u);
  old.ReleaseUntilUsed();

  ASSERT_TRUE(loop->Detach()) << loop->error();
  loop.reset();
  testutil::LoopRequest request;
  request.image = after;
  request.device = node;
  testutil::LoopDevice again(request);
  if (!again.ok()) GTEST_SKIP() << node << " was taken meanwhile: " << again.error();

  CVolumeDevice fresh(node, false);
  std::fill(buf.begin(), buf.end(), 0xCC);
  ASSERT_EQ(fresh.ReadSectors(buf.data(), 0, kSectors), 1);
  EXPECT_EQ(fresh.UnreadSectors(0, kSectors), 0u);
  EXPECT_TRUE(buf == next) << "sector " << kBad << " of the new file read as zeros";
}

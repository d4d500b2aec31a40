// Read faults under the disk and volume devices: media errors and the
// bad-sector map, not-ready re-opens, strict mode, vanished and short devices.
#include <gtest/gtest.h>

#include <functional>

#include "storage/CDiskDevice.h"
#include "storage/CScanOptions.h"
#include "storage/CVolumeDevice.h"
#include "tests/support/FaultInjectingDevice.h"
#include "tests/support/ScanOptionsGuard.h"

using namespace testutil;

namespace {

constexpr uint64_t kSectors = 32768;  // 16 MiB of 512-byte sectors

struct FaultCase {
  const char* name;
  bool volume;     // CVolumeDevice (one attempt) instead of CDiskDevice
  bool strict;     // the device is opened strict
  int skipOption;  // the scan options' skip-bad-sectors value
  uint64_t diskBytes;
  std::function<void(FaultPlan&)> arrange;
  uint64_t first, count;
  int expectOk;
  bool expectZeros;       // success with zeros for the bad sector 100 alone
  uint32_t expectRanges;  // bad ranges recorded
  int expectOpens;        // opens asked of the opener, construction included
};

}  // namespace

TEST(DeviceFaults, Table) {
  const uint64_t full = kSectors * 512;
  const std::vector<FaultCase> cases = {
      {"media error, skipping on", false, false, 1, full, [](FaultPlan& p) { p.SetBadSector(100, EIO); }, 96, 8, 1,
       true, 1, 1},
      {"media error ENODATA, skipping on (volume)", true, false, 1, full,
       [](FaultPlan& p) { p.SetBadSector(100, ENODATA); }, 96, 8, 1, true, 1, 1},
      {"media error, skipping off", false, false, 0, full, [](FaultPlan& p) { p.SetBadSector(100, EIO); }, 96, 8, 0,
       false, 0, 1},
      {"media error, strict device ignores skipping", false, true, 1, full,
       [](FaultPlan& p) { p.SetBadSector(100, EBADMSG); }, 96, 8, 0, false, 0, 1},
      {"media error, strict volume", true, true, 1, full, [](FaultPlan& p) { p.SetBadSector(100, EILSEQ); }, 96, 8, 0,
       false, 0, 1},
      {"plain failure is never skipped", false, false, 1, full, [](FaultPlan& p) { p.SetBadSector(100, EACCES); }, 96,
       8, 0, false, 0, 1},
      {"not ready once: re-opened and read", false, false, 1, full, [](FaultPlan& p) { p.SetNotReadyReads(1); }, 40, 8,
       1, false, 0, 2},
      {"not ready three times: gives up", false, false, 1, full, [](FaultPlan& p) { p.SetNotReadyReads(3); }, 40, 8, 0,
       false, 0, 4},
      {"not ready on a volume: no retry", true, false, 1, full, [](FaultPlan& p) { p.SetNotReadyReads(1); }, 40, 8, 0,
       false, 0, 1},
      {"vanished disk", false, false, 1, full, [](FaultPlan& p) { p.SetVanished(true); }, 40, 8, 0, false, 0, 2},
      {"vanished volume", true, false, 1, full, [](FaultPlan& p) { p.SetVanished(true); }, 40, 8, 0, false, 0, 1},
      {"past the end", false, false, 1, full, nullptr, kSectors - 4, 8, 0, false, 0, 1},
      {"past the end (volume)", true, false, 1, full, nullptr, kSectors, 1, 0, false, 0, 1},
      {"zero-length disk", false, false, 1, 0, nullptr, 0, 1, 0, false, 0, 1},
      {"zero-length volume", true, true, 1, 0, nullptr, 0, 1, 0, false, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::ScanOptionsGuard options;
    options->skipBadSectors = c.skipOption;
    auto plan = std::make_shared<FaultPlan>();
    const uint64_t bytes = c.diskBytes;
    RawDiskOpener opener = MakeFaultOpener(plan, [bytes]() -> std::unique_ptr<platform::IRawDisk> {
      return std::make_unique<MemoryRawDisk>(PatternBytes(0, static_cast<size_t>(bytes)), 512);
    });
    std::unique_ptr<CRawBackedDevice> device;
    if (c.volume)
      device = std::make_unique<CVolumeDevice>(opener, c.strict);
    else
      device = std::make_unique<CDiskDevice>(0, opener, c.strict);
    ASSERT_TRUE(device->IsOpen());
    EXPECT_EQ(device->GetSectorCount(), bytes / 512);
    if (c.arrange) c.arrange(*plan);

    std::vector<uint8_t> buf(static_cast<size_t>(c.count * 512), 0xCC);
    EXPECT_EQ(device->ReadSectors(buf.data(), c.first, c.count), c.expectOk);
    if (c.expectOk) {
      std::vector<uint8_t> expect = PatternBytes(c.first * 512, static_cast<size_t>(c.count * 512));
      if (c.expectZeros) std::fill_n(expect.begin() + static_cast<std::ptrdiff_t>((100 - c.first) * 512), 512, 0);
      EXPECT_EQ(buf, expect);
    }
    EXPECT_EQ(device->GetBadSectorMap().GetCount(), c.expectRanges);
    EXPECT_EQ(plan->Opens(), c.expectOpens);
    EXPECT_GT(device->GetSectorSize(), 0);

    if (c.expectRanges) {
      // The recorded range is the bad sector alone; a later read over it
      // reads the sectors around it and does not try it again.
      EXPECT_TRUE(device->GetBadSectorMap().Intersects(100, 100));
      EXPECT_FALSE(device->GetBadSectorMap().Intersects(99, 99));
      EXPECT_FALSE(device->GetBadSectorMap().Intersects(101, 101));
      const int failedBefore = plan->FailedReads();
      std::vector<uint8_t> around(4 * 512, 0xCC);
      EXPECT_EQ(device->ReadSectors(around.data(), 98, 4), 1);
      EXPECT_EQ(plan->FailedReads(), failedBefore);
      std::vector<uint8_t> expect = PatternBytes(98 * 512, 4 * 512);
      std::fill(expect.begin() + 2 * 512, expect.begin() + 3 * 512, 0);
      EXPECT_EQ(around, expect);
      // Strict reads of the same sectors still fail.
      options->skipBadSectors = 0;
      EXPECT_EQ(device->ReadSectors(buf.data(), 98, 4), 0);
    }
  }
}

// A read that meets bad sectors costs only those: every other sector of the
// request is read and used, the map holds exactly the sectors that fail,
// and a run of them, however long, costs a bounded number of failed reads
// (8 MiB of them under 50, as LINUX.md says).
TEST(DeviceFaults, OnlyTheSectorsThatFailAreLost) {
  const struct {
    const char* name;
    int sectorSize;
    uint64_t diskSectors;
    std::vector<std::pair<uint64_t, uint64_t>> bad;  // first, count
    uint64_t readCount;                              // sectors a read asks for
    // The ranges recorded, as first..last; the sectors between probes of a
    // run with good sectors inside it count as unread too.
    std::vector<std::pair<uint64_t, uint64_t>> recorded;
    int maxFailedReads;
  } cases[] = {
      {"one bad sector in a read", 512, 65536, {{1000, 1}}, 2048, {{1000, 1000}}, 13},
      {"two bad sectors in one read", 512, 65536, {{1000, 1}, {1500, 1}}, 2048, {{1000, 1000}, {1500, 1500}}, 26},
      {"the first and last sectors of a read", 512, 65536, {{0, 1}, {2047, 1}}, 2048, {{0, 0}, {2047, 2047}}, 26},
      {"a bad last sector of the disk", 512, 4096, {{4095, 1}}, 2048, {{4095, 4095}}, 13},
      {"8 MiB of bad 512-byte sectors", 512, 65536, {{5000, 16384}}, 2048, {{5000, 21383}}, 49},
      {"8 MiB of bad 4096-byte sectors", 4096, 8192, {{300, 2048}}, 256, {{300, 2347}}, 49},
      {"a run to the disk's end", 512, 65536, {{60000, 5536}}, 2048, {{60000, 65535}}, 49},
      {"a run of three", 512, 65536, {{7000, 3}}, 2048, {{7000, 7002}}, 20},
      {"two runs apart", 512, 65536, {{9000, 8}, {9010, 8}}, 2048, {{9000, 9007}, {9010, 9017}}, 40},
      // The probes step over the readable sector: it is skipped with the run.
      {"a run with a readable sector inside", 512, 65536, {{9000, 5}, {9006, 10}}, 2048, {{9000, 9015}}, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::ScanOptionsGuard options;
    options->skipBadSectors = 1;
    auto plan = std::make_shared<FaultPlan>();
    const uint64_t ss = static_cast<uint64_t>(c.sectorSize);
    const uint64_t bytes = c.diskSectors * ss;
    const int sectorSize = c.sectorSize;
    CDiskDevice device(0, MakeFaultOpener(plan, [bytes, sectorSize]() -> std::unique_ptr<platform::IRawDisk> {
                         return std::make_unique<MemoryRawDisk>(PatternBytes(0, static_cast<size_t>(bytes)),
                                                                sectorSize);
                       }));
    ASSERT_TRUE(device.IsOpen());
    std::vector<bool> isBad(c.diskSectors, false);
    for (const auto& [first, count] : c.bad)
      for (uint64_t s = first; s < first + count; ++s) {
        plan->SetBadSector(s, EIO);
        isBad[s] = true;
      }
    // The whole disk, read as a search reads it.
    std::vector<uint8_t> buf(static_cast<size_t>(c.readCount * ss));
    for (uint64_t first = 0; first < c.diskSectors; first += c.readCount) {
      const uint64_t n = std::min(c.readCount, c.diskSectors - first);
      ASSERT_EQ(device.ReadSectors(buf.data(), first, n), 1) << first;
      const std::vector<uint8_t> pattern = PatternBytes(first * ss, static_cast<size_t>(n * ss));
      for (uint64_t s = 0; s < n; ++s) {
        const bool unread = device.GetBadSectorMap().Intersects(first + s, first + s);
        if (isBad[first + s]) {
          ASSERT_TRUE(unread) << "bad sector " << first + s << " not recorded";
        }
        const auto at = buf.begin() + static_cast<std::ptrdiff_t>(s * ss);
        const std::vector<uint8_t> got(at, at + static_cast<std::ptrdiff_t>(ss));
        if (unread)
          ASSERT_EQ(got, std::vector<uint8_t>(ss, 0)) << "sector " << first + s;
        else
          ASSERT_TRUE(std::equal(got.begin(), got.end(), pattern.begin() + static_cast<std::ptrdiff_t>(s * ss)))
              << "sector " << first + s;
      }
    }
    std::vector<std::pair<uint64_t, uint64_t>> recorded;
    for (const BadSectorRange& r : device.GetBadSectorMap().Ranges()) recorded.emplace_back(r.startSector, r.endSector);
    EXPECT_EQ(recorded, c.recorded);
    EXPECT_LE(plan->FailedReads(), c.maxFailedReads);
    EXPECT_EQ(device.FailedReads(), static_cast<uint64_t>(plan->FailedReads()));
    // What the device tells of its unread sectors, as views ask for it.
    uint64_t unread = 0;
    for (const auto& [first, last] : c.recorded) unread += last - first + 1;
    EXPECT_EQ(device.UnreadSectors(0, c.diskSectors), unread);
  }
}

TEST(DeviceFaults, ClosedAndOutOfRangeDisks) {
  CDiskDevice tooHigh(25);
  EXPECT_FALSE(tooHigh.IsOpen());
  EXPECT_EQ(tooHigh.GetDiskNumber(), -1);
  EXPECT_EQ(tooHigh.GetSectorSize(), 512);
  EXPECT_EQ(tooHigh.GetSectorCount(), 0u);
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(tooHigh.ReadSectors(buf.data(), 0, 1), 0);

  auto plan = std::make_shared<FaultPlan>();
  CDiskDevice disk(
      3, MakeFaultOpener(plan, [] {
        return std::unique_ptr<platform::IRawDisk>(std::make_unique<MemoryRawDisk>(PatternBytes(0, 64 * 4096), 4096));
      }));
  EXPECT_EQ(disk.GetSectorSize(), 4096);
  EXPECT_EQ(disk.GetDiskNumber(), 3);
  disk.Close();
  EXPECT_FALSE(disk.IsOpen());
  EXPECT_EQ(disk.ReadSectors(buf.data(), 0, 0), 0);
  EXPECT_EQ(disk.Open(), 1);
  std::vector<uint8_t> sector(4096);
  EXPECT_EQ(disk.ReadSectors(sector.data(), 5, 1), 1);
  EXPECT_EQ(sector, PatternBytes(5 * 4096, 4096));

  CVolumeDevice noLetter('Q');
  EXPECT_FALSE(noLetter.IsOpen());
  EXPECT_EQ(noLetter.GetSectorCount(), 0u);
  EXPECT_EQ(noLetter.GetSectorSize(), 512);
  CVolumeDevice badLetter('?');
  EXPECT_FALSE(badLetter.IsOpen());
}

// A batch of reads on a strict volume device (one batch to the raw disk):
// the pieces before a failed one hold their sectors, nothing after it
// counts, and the failure is the device's last read error.
TEST(DeviceFaults, StrictBatchReadStopsAtTheFirstFailedPiece) {
  auto plan = std::make_shared<FaultPlan>();
  CVolumeDevice volume(MakeFaultOpener(plan,
                                       [] {
                                         return std::unique_ptr<platform::IRawDisk>(
                                             std::make_unique<MemoryRawDisk>(PatternBytes(0, kSectors * 512), 512));
                                       }),
                       true);
  std::vector<std::vector<uint8_t>> buffers(4, std::vector<uint8_t>(8 * 512));
  const uint64_t firsts[] = {16, 0, 200, 300};
  std::vector<SectorRead> reads(4);
  for (size_t i = 0; i < reads.size(); ++i) {
    reads[i].buffer = buffers[i].data();
    reads[i].first = firsts[i];
    reads[i].count = 8;
  }
  EXPECT_EQ(volume.ReadSectorsBatch(reads.data(), reads.size()), reads.size());
  for (size_t i = 0; i < reads.size(); ++i) {
    EXPECT_TRUE(reads[i].ok) << i;
    EXPECT_EQ(buffers[i], PatternBytes(firsts[i] * 512, 8 * 512)) << i;
  }

  // A media error, then a piece that passes the end.
  plan->SetBadSector(203);
  EXPECT_EQ(volume.ReadSectorsBatch(reads.data(), reads.size()), 2u);
  EXPECT_TRUE(reads[0].ok && reads[1].ok);
  EXPECT_FALSE(reads[2].ok || reads[3].ok);
  EXPECT_EQ(volume.GetLastReadError(), EIO);
  plan->ClearBadSectors();
  reads[2].first = kSectors - 4;
  EXPECT_EQ(volume.ReadSectorsBatch(reads.data(), reads.size()), 2u);
  EXPECT_FALSE(reads[2].ok || reads[3].ok);
  EXPECT_EQ(volume.GetLastReadError(), ERANGE);
}

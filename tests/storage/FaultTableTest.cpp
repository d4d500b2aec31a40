// Read faults under the disk and volume devices: media errors and the
// bad-sector map, not-ready re-opens, strict mode, vanished and short devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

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
    EXPECT_EQ(device->UnreadRanges().size(), c.expectRanges);
    EXPECT_EQ(plan->Opens(), c.expectOpens);
    EXPECT_GT(device->GetSectorSize(), 0);

    if (c.expectRanges) {
      // The recorded range is the bad sector alone; a later read over it
      // reads the sectors around it and does not try it again.
      EXPECT_EQ(device->UnreadSectors(100, 1), 1u);
      EXPECT_EQ(device->UnreadSectors(99, 1), 0u);
      EXPECT_EQ(device->UnreadSectors(101, 1), 0u);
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
// request is read and used, the record holds exactly the sectors that fail,
// and a run of them, however long and wherever a read meets it first, is
// found whole at once for a bounded number of failed reads (8 MiB of them
// under 40, as LINUX.md says). Once a read failed, the reads that look for
// the failing sectors ask for no more than the disk takes as one request.
TEST(DeviceFaults, OnlyTheSectorsThatFailAreLost) {
  constexpr uint64_t kNone = UINT64_MAX;
  constexpr uint64_t kOneRequest = 256;  // sectors the disk takes in one request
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
    uint64_t metFirst = UINT64_MAX;  // a read there before the disk is read in order
  } cases[] = {
      {"one bad sector in a read", 512, 65536, {{1000, 1}}, 2048, {{1000, 1000}}, 6},
      {"two bad sectors in one read", 512, 65536, {{1000, 1}, {1500, 1}}, 2048, {{1000, 1000}, {1500, 1500}}, 12},
      {"the first and last sectors of a read", 512, 65536, {{0, 1}, {2047, 1}}, 2048, {{0, 0}, {2047, 2047}}, 12},
      {"a bad last sector of the disk", 512, 4096, {{4095, 1}}, 2048, {{4095, 4095}}, 6},
      {"8 MiB of bad 512-byte sectors", 512, 65536, {{5000, 16384}}, 2048, {{5000, 21383}}, 39},
      {"8 MiB of bad 4096-byte sectors", 4096, 8192, {{300, 2048}}, 256, {{300, 2347}}, 39},
      {"8 MiB met in their middle first", 512, 65536, {{5000, 16384}}, 2048, {{5000, 21383}}, 39, 13001},
      {"8 MiB met at their last sector first", 512, 65536, {{5000, 16384}}, 8, {{5000, 21383}}, 39, 21383},
      {"a run from the disk's start met at its end", 512, 65536, {{0, 3000}}, 2048, {{0, 2999}}, 39, 2999},
      {"a run to the disk's end", 512, 65536, {{60000, 5536}}, 2048, {{60000, 65535}}, 39},
      {"a run of three", 512, 65536, {{7000, 3}}, 2048, {{7000, 7002}}, 10},
      {"two runs apart", 512, 65536, {{9000, 8}, {9010, 8}}, 2048, {{9000, 9007}, {9010, 9017}}, 20},
      // The probes step over the readable sector: it is skipped with the run.
      {"a run with a readable sector inside", 512, 65536, {{9000, 5}, {9006, 10}}, 2048, {{9000, 9015}}, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::ScanOptionsGuard options;
    options->skipBadSectors = 1;
    auto plan = std::make_shared<FaultPlan>();
    plan->SetLargestRequest(kOneRequest * static_cast<size_t>(c.sectorSize));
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
    std::vector<uint8_t> buf(static_cast<size_t>(c.readCount * ss));
    // Every sector of a read: zeros where recorded, its bytes elsewhere; a
    // bad sector is recorded.
    const auto check = [&](uint64_t first, uint64_t n) {
      const std::vector<uint8_t> pattern = PatternBytes(first * ss, static_cast<size_t>(n * ss));
      for (uint64_t s = 0; s < n; ++s) {
        const bool unread = device.UnreadSectors(first + s, 1) != 0;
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
    };
    std::vector<std::pair<uint64_t, uint64_t>> recorded;
    const auto recordedNow = [&] {
      recorded.clear();
      for (const BadSectorRange& r : device.UnreadRanges()) recorded.emplace_back(r.startSector, r.endSector);
      return recorded;
    };
    int failedBefore = 0;
    if (c.metFirst != kNone) {
      // The run met there is found whole, the part before that read too: the
      // reads in order cost nothing more.
      const uint64_t n = std::min(c.readCount, c.diskSectors - c.metFirst);
      ASSERT_EQ(device.ReadSectors(buf.data(), c.metFirst, n), 1);
      check(c.metFirst, n);
      EXPECT_EQ(recordedNow(), c.recorded);
      failedBefore = plan->FailedReads();
    }
    // The whole disk, read as a search reads it.
    for (uint64_t first = 0; first < c.diskSectors; first += c.readCount) {
      const uint64_t n = std::min(c.readCount, c.diskSectors - first);
      ASSERT_EQ(device.ReadSectors(buf.data(), first, n), 1) << first;
      check(first, n);
    }
    EXPECT_EQ(recordedNow(), c.recorded);
    if (c.metFirst != kNone) {
      EXPECT_EQ(plan->FailedReads(), failedBefore);
    }
    EXPECT_LE(plan->FailedReads(), c.maxFailedReads);
    EXPECT_EQ(device.FailedReads(), static_cast<uint64_t>(plan->FailedReads()));
    for (uint64_t length : plan->FailedReadLengths())
      EXPECT_TRUE(length == c.readCount || length <= kOneRequest) << length;
    // What the device tells of its unread sectors, as views ask for it.
    uint64_t unread = 0;
    for (const auto& [first, last] : c.recorded) unread += last - first + 1;
    EXPECT_EQ(device.UnreadSectors(0, c.diskSectors), unread);
  }
}

// Readers of one disk through different devices (its disk device, a second
// one, the volume device of a partition's node over part of it) read the
// same sectors at once, each in a thread of its own, with a pause in every
// failed read so that they overlap: whichever meets a run first finds it
// whole and the others read around it, so the failed reads add up to those
// of one reader alone, and every device tells the same unread sectors, in
// its own numbering.
TEST(DeviceFaults, ReadersOfOneDiskFindEachRunOnce) {
  constexpr uint64_t kDiskSectors = 65536, kPartitionStart = 2048, kRead = 2048;
  const auto bytes = std::make_shared<const std::vector<uint8_t>>(PatternBytes(0, kDiskSectors * 512));
  const std::vector<std::pair<uint64_t, uint64_t>> bad = {{5000, 16384}, {30000, 3}, {40001, 1}};
  const auto node = [bytes](uint64_t start) {
    return [bytes, start]() -> std::unique_ptr<platform::IRawDisk> {
      return std::make_unique<MemoryRawDisk>(bytes, 512, start * 512, (kDiskSectors - start) * 512, "memory disk");
    };
  };
  testutil::ScanOptionsGuard options;
  options->skipBadSectors = 1;
  const auto planned = [&bad] {
    auto plan = std::make_shared<FaultPlan>();
    for (const auto& [first, count] : bad)
      for (uint64_t s = first; s < first + count; ++s) plan->SetBadSector(s);
    return plan;
  };
  // Sectors from the partition's start to the disk's end, in order, as
  // `device` counts them from `start`: zeros where it tells they were not
  // read, the disk's bytes elsewhere.
  const auto readAll = [&](CRawBackedDevice& device, uint64_t start, std::string* fault) {
    std::vector<uint8_t> buf(kRead * 512);
    for (uint64_t at = kPartitionStart; at < kDiskSectors && fault->empty(); at += kRead) {
      const uint64_t n = std::min(kRead, kDiskSectors - at);
      if (device.ReadSectors(buf.data(), at - start, n) != 1) *fault = "read at " + std::to_string(at) + " failed";
      for (uint64_t s = 0; s < n && fault->empty(); ++s) {
        const bool unread = device.UnreadSectors(at - start + s, 1) != 0;
        const uint8_t* got = buf.data() + s * 512;
        const uint8_t* want = bytes->data() + (at + s) * 512;
        if (unread ? std::any_of(got, got + 512, [](uint8_t b) { return b != 0; }) : !std::equal(got, got + 512, want))
          *fault = "sector " + std::to_string(at + s);
      }
    }
  };
  const auto ranges = [](CRawBackedDevice& device, uint64_t start) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const BadSectorRange& r : device.UnreadRanges()) out.emplace_back(r.startSector + start, r.endSector + start);
    return out;
  };

  const std::vector<std::pair<uint64_t, uint64_t>> expected = {{5000, 21383}, {30000, 30002}, {40001, 40001}};
  auto alonePlan = planned();
  {
    // Gone before the others come: what it recorded goes with it.
    CDiskDevice alone(0, MakeFaultOpener(alonePlan, node(0)));
    std::string fault;
    readAll(alone, 0, &fault);
    ASSERT_EQ(fault, "");
    ASSERT_EQ(ranges(alone, 0), expected);
  }

  auto plan = planned();
  plan->SetFailurePause(std::chrono::milliseconds(2));
  CDiskDevice disk(0, MakeFaultOpener(plan, node(0)));
  CDiskDevice again(0, MakeFaultOpener(plan, node(0)));
  CVolumeDevice partition(MakeFaultOpener(plan, node(kPartitionStart)), false);
  const std::vector<std::pair<CRawBackedDevice*, uint64_t>> readers = {
      {&disk, 0}, {&again, 0}, {&partition, kPartitionStart}};
  std::vector<std::string> faults(readers.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < readers.size(); ++i)
    threads.emplace_back([&, i] { readAll(*readers[i].first, readers[i].second, &faults[i]); });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < readers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(faults[i], "");
    EXPECT_EQ(ranges(*readers[i].first, readers[i].second), expected);
  }
  EXPECT_EQ(plan->FailedReads(), alonePlan->FailedReads());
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

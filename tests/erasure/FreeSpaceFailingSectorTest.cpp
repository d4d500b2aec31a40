// The free-space wipe on a disk with a sector in the free space that takes
// neither reads nor writes (the badsectors FUSE file, writable, under a
// loop device with its partition), for FAT32 (fusefat), exFAT (exfat-fuse),
// NTFS (ntfs-3g) and ext4 (the kernel's own driver), run by `vtctl
// wipe-free-space` as a user would. The volume's free space holds old data
// lines (the partition was filled with them before it was formatted).
//
// The same volume without the bad sector is wiped whole: "Completed!", a
// successful history row. With it, the run is no success: code 3 with the
// part of the free space it could not overwrite in its reason and its
// history row, and that figure covers every sector the run left with old
// data that the healthy run overwrote (read from the image the disk serves,
// past the failing sector). Neither run changes a byte outside the
// partition, and both remove their filler.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "erasure/runs/CHistoryDataBase.h"
#include "erasure/runs/EraseResult.h"
#include "tests/support/BadSectorDisk.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VolumeFixtures.h"

namespace {

const std::string kOld = "VtFill-Old-7d2c-";
constexpr uint64_t kPartStart = 1u << 20;  // sector 2048 of 512 bytes

struct FillCase {
  const char* name;
  std::vector<std::string> mkfs;   // the partition's file is appended
  int mib;                         // the partition's size
  std::vector<std::string> check;  // its checker, changing nothing; the file is appended
  std::vector<std::string> list;   // lists its root folder, live entries only; the file is appended
};

const FillCase kCases[] = {
    // fls takes fusefat's deleted entries for live ones (it leaves their
    // long names): mtools lists FAT.
    {"fat32", {"mkfs.fat", "-F", "32", "-s", "1"}, 40, {"fsck.fat", "-n"}, {"mdir", "-a", "-b", "-i"}},
    {"exfat", {"mkfs.exfat"}, 16, {"fsck.exfat", "-n"}, {"fls", "-u"}},
    {"ntfs", {"mkntfs", "-Q", "-F", "-q"}, 16, {"ntfsfix", "-n"}, {"fls", "-u"}},
    // Inode tables written whole: what the free-space fill cannot reach is
    // the file system's, and holds no old data.
    {"ext4", {"mkfs.ext4", "-q", "-F", "-E", "nodiscard,lazy_itable_init=0"}, 16, {"e2fsck", "-fn"}, {"fls", "-u"}},
};

void PrintTo(const FillCase& c, std::ostream* os) {
  *os << c.name;
}

// The 512-byte sectors of the partition (offsets from its start) that hold
// old data.
std::set<uint64_t> OldSectors(const std::string& disk) {
  std::set<uint64_t> out;
  for (uint64_t at = kPartStart; at < disk.size(); at += 512)
    if (std::string_view(disk).substr(at, 512).find(kOld) != std::string_view::npos) out.insert(at - kPartStart);
  return out;
}

// A command line of `argv`, each word quoted for the shell.
std::string Quoted(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "'" : " '") + a + "'";
  return line;
}

struct Outcome {
  testutil::CommandResult vtctl;
  std::vector<EraseItem> rows;
  std::string disk;  // the image after the run
  int64_t failedWrites = 0, failedReads = 0;
};

class FailingSectorFill : public ::testing::TestWithParam<FillCase> {
 protected:
  void SetUp() override {
    VT_REQUIRE_BAD_SECTOR_DISK(512);
    for (const char* tool : {"sfdisk", "fls"})
      if (!testutil::HaveTool(tool)) GTEST_SKIP() << "needs " << tool;
    for (const std::string& tool : {GetParam().mkfs[0], GetParam().check[0]})
      if (!testutil::HaveTool(tool)) GTEST_SKIP() << "needs " << tool;
  }

  // A disk image with one partition at 1 MiB, formatted over old data; the
  // file system leaves the partition's last `tail` bytes out.
  std::string MakeDisk(size_t tail = 0) {
    const FillCase& c = GetParam();
    const std::string part = m_dir.file("part.img");
    std::string old;
    while (old.size() < static_cast<size_t>(c.mib) << 20) old += kOld + std::to_string(old.size()) + "\n";
    old.resize(static_cast<size_t>(c.mib) << 20);
    testutil::WriteFile(part, old.substr(0, old.size() - tail));
    std::vector<std::string> mkfs = c.mkfs;
    mkfs.push_back(part);
    const auto formatted = testutil::Run(mkfs);
    EXPECT_EQ(formatted.exitCode, 0) << formatted.output;
    const std::string image = m_dir.file("disk.img");
    EXPECT_TRUE(volfix::MakePartitionedImage(image, c.mib + 1, {"start=2048, type=83"}));
    std::string disk = testutil::ReadFile(image);
    disk.replace(kPartStart, old.size(), old);
    const std::string made = testutil::ReadFile(part);
    disk.replace(kPartStart, made.size(), made);
    m_fsBytes = made.size();
    return disk;
  }

  // `disk` served with the sector at `at` (an offset in the partition)
  // reading but taking no writes, wiped as Wipe does.
  Outcome WipeBadWrite(const std::string& disk, uint64_t at, const std::string& name) {
    return Wipe(disk, {}, name, {at});
  }

  // `disk` served with the bad sectors `bad` and the sectors that take no
  // writes `badWrites` (offsets in the partition), wiped by vtctl with a
  // history of its own.
  Outcome Wipe(const std::string& disk, const std::vector<uint64_t>& bad, const std::string& name,
               const std::vector<uint64_t>& badWrites = {}) {
    Outcome out;
    const std::string image = m_dir.file(name + ".img");
    testutil::WriteFile(image, disk);
    std::vector<testutil::ByteRange> ranges;
    for (uint64_t at : bad) ranges.push_back({kPartStart + at, 512});
    testutil::BadSectorOptions options;
    options.loopSectorSize = 512;
    options.partitions = true;
    options.writable = true;
    for (uint64_t at : badWrites) options.badWrites.push_back({kPartStart + at, 512});
    {
      testutil::BadSectorDisk served(image, ranges, options);
      if (!served.ok()) {
        ADD_FAILURE() << served.error();
        return out;
      }
      volfix::EnvGuard env(served.Path());
      const std::string vtctl = testutil::BuildDir() + "/bin/vtctl";
      const auto letters = testutil::Run({vtctl, "letters"});
      const size_t at = letters.output.find(served.Part(1));
      if (at == std::string::npos) {
        ADD_FAILURE() << letters.output;
        return out;
      }
      const size_t line = letters.output.rfind('\n', at);
      const std::string letter(1, letters.output[line == std::string::npos ? 0 : line + 1]);
      const std::string history = m_dir.file(name + ".db");
      out.vtctl = testutil::Run({vtctl, "wipe-free-space", "--history", history, letter});
      for (const auto& [time, rows] : CHistoryDataBase(history).ReadAll())
        out.rows.insert(out.rows.end(), rows.begin(), rows.end());
      out.failedWrites = served.FailedWrites();
      out.failedReads = served.FailedReads();
    }
    out.disk = testutil::ReadFile(image);
    return out;
  }

  // What must hold after every run: nothing outside the partition changed,
  // the filler is gone, and the file system's checker finds it whole. With
  // `unreached` the checker may find clusters in use that no file holds, as
  // many bytes as that at most: fusefat marks a cluster in use before it
  // writes into it, and leaves it so when the write fails.
  void CheckVolume(const std::string& before, const Outcome& after, uint64_t unreached = 0) {
    ASSERT_EQ(after.disk.size(), before.size());
    EXPECT_EQ(after.disk.compare(0, kPartStart, before, 0, kPartStart), 0) << "a byte before the partition changed";
    const std::string part = m_dir.file("after.img");
    testutil::WriteFile(part, after.disk.substr(kPartStart, m_fsBytes));
    std::vector<std::string> list = GetParam().list;
    list.push_back(part);
    const auto listed = testutil::Shell("MTOOLS_SKIP_CHECK=1 " + Quoted(list) + (list[0] == "mdir" ? " ::/" : ""));
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_EQ(listed.output.find("norvanta"), std::string::npos) << "filler left: " << listed.output;
    std::vector<std::string> check = GetParam().check;
    check.push_back(part);
    const auto checked = testutil::Run(check);
    if (checked.exitCode == 0) return;
    uint64_t reclaimed = 0;
    std::istringstream lines(checked.output);
    for (std::string line; std::getline(lines, line);) {
      unsigned long long clusters = 0, bytes = 0;
      if (sscanf(line.c_str(), "Reclaimed %llu unused clusters (%llu bytes)", &clusters, &bytes) == 2) {
        reclaimed += bytes;
        continue;
      }
      const bool said = line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.rfind(part, 0) == 0 ||
                        line.rfind("Free cluster summary wrong", 0) == 0 || line == "  Auto-correcting." ||
                        line == "Leaving filesystem unchanged.";
      EXPECT_TRUE(said) << "the checker finds more than clusters no file holds: " << checked.output;
    }
    EXPECT_GT(reclaimed, 0u) << checked.output;
    EXPECT_LE(reclaimed, unreached) << checked.output;
  }

  testutil::TempDir m_dir{"failingfill"};
  size_t m_fsBytes = 0;  // the file system's bytes at the partition's start
};

// The reason line vtctl printed for a run that did not complete (empty
// when there is none).
std::string ReasonOf(const std::string& output) {
  const size_t at = output.find("reason: ");
  if (at == std::string::npos) return std::string();
  const size_t end = output.find('\n', at);
  return output.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
}

// The number after `lead` in `text` (0 when it is not there).
uint64_t NumberAfter(const std::string& text, const std::string& lead) {
  const size_t at = text.find(lead);
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + lead.size()));
}

TEST_P(FailingSectorFill, AFillThatCannotReachAllTheFreeSpaceSaysHowMuchAndIsNoSuccess) {
  const std::string disk = MakeDisk();
  const std::set<uint64_t> before = OldSectors(disk);
  ASSERT_GT(before.size(), 1000u);

  const Outcome healthy = Wipe(disk, {}, "healthy");
  EXPECT_EQ(healthy.vtctl.exitCode, 0) << healthy.vtctl.output;
  EXPECT_NE(healthy.vtctl.output.find(": Completed!"), std::string::npos) << healthy.vtctl.output;
  ASSERT_EQ(healthy.rows.size(), 1u);
  EXPECT_TRUE(EraseResultSucceeded(ERASE_MODE_FREESPACE, healthy.rows[0].result)) << healthy.rows[0].reason;
  CheckVolume(disk, healthy);
  // The free space it overwrote; the bad sector goes in the middle of it.
  const std::set<uint64_t> kept = OldSectors(healthy.disk);
  std::vector<uint64_t> reached;
  for (uint64_t at : before)
    if (!kept.count(at)) reached.push_back(at);
  ASSERT_GT(reached.size(), before.size() / 2) << "the healthy fill overwrote little of the free space";
  const uint64_t bad = reached[reached.size() / 2];

  const Outcome failing = Wipe(disk, {bad}, "failing");
  EXPECT_EQ(failing.vtctl.exitCode, 1) << failing.vtctl.output;
  EXPECT_EQ(failing.vtctl.output.find("Completed"), std::string::npos) << failing.vtctl.output;
  EXPECT_NE(failing.vtctl.output.find("result 3: Operation failed!"), std::string::npos) << failing.vtctl.output;
  EXPECT_GT(failing.failedWrites + failing.failedReads, 0) << "the run never met the bad sector";
  const std::string reason = ReasonOf(failing.vtctl.output);
  ASSERT_FALSE(reason.empty()) << failing.vtctl.output;
  const uint64_t unreached = NumberAfter(reason, "up to ");
  const uint64_t free = NumberAfter(reason, " of the ");
  EXPECT_NE(reason.find("bytes of free space"), std::string::npos) << reason;
  EXPECT_NE(reason.find("could not be overwritten"), std::string::npos) << reason;
  // Every sector the failing run left with old data, that the healthy run
  // overwrote, is in the figure; and the figure is no blanket "all of it".
  std::vector<uint64_t> left;
  for (uint64_t at : OldSectors(failing.disk))
    if (!kept.count(at)) left.push_back(at);
  EXPECT_GE(left.size(), 1u) << "the bad sector kept its old data";
  EXPECT_GE(unreached, left.size() * 512) << reason;
  EXPECT_GT(free, 0u) << reason;
  EXPECT_LE(unreached, free / 4) << reason;
  // The history says the same.
  ASSERT_EQ(failing.rows.size(), 1u);
  EXPECT_EQ(failing.rows[0].result, ERASE_FREESPACE_WRITE_FAILED);
  EXPECT_STREQ(HistoryResultText(failing.rows[0].result), "Failed");
  EXPECT_EQ(failing.rows[0].reason, reason);
  CheckVolume(disk, failing, unreached);
}

// A sector past the file system's end that does not read (the last of the
// partition, beyond the file system's size) is no part of its free space:
// the fill is whole. Probes for other signatures read there, and the volume
// is no less the file system it holds for them.
TEST_P(FailingSectorFill, ASectorPastTheFileSystemThatDoesNotReadLeavesTheFillWhole) {
  const std::string disk = MakeDisk(64 << 10);
  const uint64_t last = (static_cast<uint64_t>(GetParam().mib) << 20) - 512;
  const Outcome wiped = Wipe(disk, {last}, "pastend");
  EXPECT_EQ(wiped.vtctl.exitCode, 0) << wiped.vtctl.output;
  EXPECT_NE(wiped.vtctl.output.find(": Completed!"), std::string::npos) << wiped.vtctl.output;
  EXPECT_GT(wiped.failedReads, 0) << "nothing read the sector";
  ASSERT_EQ(wiped.rows.size(), 1u);
  EXPECT_TRUE(EraseResultSucceeded(ERASE_MODE_FREESPACE, wiped.rows[0].result)) << wiped.rows[0].reason;
  CheckVolume(disk, wiped);
}

// File systems whose writes reach the disk at a flush (the kernel's ext4,
// and the FUSE drivers of exFAT and NTFS, which write through the disk's
// cache): a flush that fails says only that some of what it wrote did not
// reach the disk. The fill writes that again in halves until it finds the
// pages that do not take it: the rest of the free space around each bad
// sector is overwritten, and the figure is what stayed as it was.
using FlushedFill = FailingSectorFill;

TEST_P(FlushedFill, AFailedFlushCostsOnlyThePagesThatDoNotTakeTheWrite) {
  const std::string disk = MakeDisk();
  const std::set<uint64_t> before = OldSectors(disk);
  const Outcome healthy = Wipe(disk, {}, "healthy");
  ASSERT_EQ(healthy.vtctl.exitCode, 0) << healthy.vtctl.output;
  const std::set<uint64_t> kept = OldSectors(healthy.disk);
  std::vector<uint64_t> reached;
  for (uint64_t at : before)
    if (!kept.count(at)) reached.push_back(at);
  ASSERT_GT(reached.size(), before.size() / 2) << "the healthy fill overwrote little of the free space";
  // Three bad sectors far apart, in the free space the fill reaches.
  const std::vector<uint64_t> bad = {reached[reached.size() / 5], reached[reached.size() / 2],
                                     reached[reached.size() * 4 / 5]};
  const Outcome failing = Wipe(disk, bad, "failing");
  EXPECT_EQ(failing.vtctl.exitCode, 1) << failing.vtctl.output;
  EXPECT_NE(failing.vtctl.output.find("result 3: Operation failed!"), std::string::npos) << failing.vtctl.output;
  const std::string reason = ReasonOf(failing.vtctl.output);
  ASSERT_FALSE(reason.empty()) << failing.vtctl.output;
  const uint64_t unreached = NumberAfter(reason, "up to ");
  std::vector<uint64_t> left;
  for (uint64_t at : OldSectors(failing.disk))
    if (!kept.count(at)) left.push_back(at);
  // Each bad sector costs the page that holds it, no more; the figure
  // covers what stayed and is no larger than those pages.
  EXPECT_GE(left.size(), bad.size()) << "a bad sector took the write";
  EXPECT_LE(left.size(), bad.size() * 8) << reason;
  EXPECT_GE(unreached, left.size() * 512) << reason;
  EXPECT_LE(unreached, bad.size() * 4096) << reason;
  ASSERT_EQ(failing.rows.size(), 1u);
  EXPECT_EQ(failing.rows[0].reason, reason);
  CheckVolume(disk, failing, unreached);
}

INSTANTIATE_TEST_SUITE_P(Types, FlushedFill, ::testing::Values(kCases[1], kCases[2], kCases[3]),
                         [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

// ext4 and a block bitmap that fails: one that does not read makes the
// kernel stop counting its group's free clusters as free and answer "full"
// before the fill reached them; one that takes no writes aborts the journal
// and leaves the file system read-only, with the filler on it. Neither run
// is a success: the file system's own count of errors tells, the figure
// covers what the fill left, and a filler that stays is said.
using Ext4BitmapFill = FailingSectorFill;

TEST_P(Ext4BitmapFill, ABlockBitmapThatFailsIsNoFullVolume) {
  const std::string disk = MakeDisk();
  // Each group's block bitmap, from the file system's own description.
  const auto described = testutil::Run({"dumpe2fs", m_dir.file("part.img")});
  ASSERT_EQ(described.exitCode, 0) << described.output;
  uint64_t blockBytes = 0;
  std::vector<uint64_t> bitmaps;
  for (const std::string& line : testutil::Lines(described.output)) {
    unsigned long long n = 0;
    if (sscanf(line.c_str(), "Block size: %llu", &n) == 1) blockBytes = n;
    if (sscanf(line.c_str(), "  Block bitmap at %llu", &n) == 1) bitmaps.push_back(n);
  }
  ASSERT_GT(blockBytes, 0u) << described.output;
  ASSERT_GE(bitmaps.size(), 2u) << described.output;
  const Outcome healthy = Wipe(disk, {}, "healthy");
  ASSERT_EQ(healthy.vtctl.exitCode, 0) << healthy.vtctl.output;
  const std::set<uint64_t> kept = OldSectors(healthy.disk);
  const struct {
    const char* name;
    const char* file;
    uint64_t bitmap;
    bool readable;     // the sector reads, and takes no writes
    bool fillerStays;  // the file system turns read-only
  } cases[] = {
      {"a bitmap that does not read", "unread", bitmaps[1], false, false},
      {"a bitmap that takes no writes", "unwritten", bitmaps[0], true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t at = c.bitmap * blockBytes;
    const Outcome failing = c.readable ? WipeBadWrite(disk, at, c.file) : Wipe(disk, {at}, c.file);
    EXPECT_EQ(failing.vtctl.exitCode, 1) << failing.vtctl.output;
    EXPECT_EQ(failing.vtctl.output.find("Completed"), std::string::npos) << failing.vtctl.output;
    const std::string reason = ReasonOf(failing.vtctl.output);
    ASSERT_FALSE(reason.empty()) << failing.vtctl.output;
    EXPECT_NE(reason.find("the file system recorded "), std::string::npos) << reason;
    std::vector<uint64_t> left;
    for (uint64_t sector : OldSectors(failing.disk))
      if (!kept.count(sector)) left.push_back(sector);
    EXPECT_GE(NumberAfter(reason, "up to "), left.size() * 512) << reason;
    EXPECT_EQ(reason.find("the filler stays on the volume, in its folder .norvanta-") != std::string::npos,
              c.fillerStays)
        << reason;
    ASSERT_EQ(failing.rows.size(), 1u);
    EXPECT_EQ(failing.rows[0].reason, reason);
    EXPECT_EQ(failing.disk.compare(0, kPartStart, disk, 0, kPartStart), 0) << "a byte before the partition changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Ext4, Ext4BitmapFill, ::testing::Values(kCases[3]),
                         [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

// fusefat: the first free cluster shares its disk block with the root
// folder's cluster, so no entry can be made in the root folder, and the
// run's own folder cannot be made. The driver's EPERM there is a failed
// write, not a volume in use or read-only: the run says none of the free
// space was overwritten.
using FuseRootFill = FailingSectorFill;

TEST_P(FuseRootFill, ARootFolderThatTakesNoEntryIsAFailedWriteOfAllTheFreeSpace) {
  const std::string disk = MakeDisk();
  const std::set<uint64_t> before = OldSectors(disk);
  ASSERT_FALSE(before.empty());
  const Outcome failing = Wipe(disk, {*before.begin()}, "root");
  EXPECT_EQ(failing.vtctl.exitCode, 1) << failing.vtctl.output;
  EXPECT_NE(failing.vtctl.output.find("result 3: Operation failed!"), std::string::npos) << failing.vtctl.output;
  const std::string reason = ReasonOf(failing.vtctl.output);
  ASSERT_FALSE(reason.empty()) << failing.vtctl.output;
  const uint64_t free = NumberAfter(reason, " of the ");
  EXPECT_GT(free, 0u) << reason;
  EXPECT_EQ(NumberAfter(reason, "up to "), free) << reason;
  EXPECT_NE(reason.find("(100%) could not be overwritten"), std::string::npos) << reason;
  ASSERT_EQ(failing.rows.size(), 1u);
  EXPECT_EQ(failing.rows[0].result, ERASE_FREESPACE_WRITE_FAILED);
  EXPECT_EQ(failing.rows[0].reason, reason);
  CheckVolume(disk, failing);
}

INSTANTIATE_TEST_SUITE_P(Fat32, FuseRootFill, ::testing::Values(kCases[0]),
                         [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Types, FailingSectorFill, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

}  // namespace

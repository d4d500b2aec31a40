// The partition wipe on loop devices this test attached (as root; skipped
// otherwise), with MBR and GPT tables and 512- and 4096-byte sectors: the
// whole partition becomes 0xFF, then a valid NTFS; the table and the other
// partition stay byte-identical; writes outside the locked volume are
// refused; cancel and a busy volume.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "storage/CMountDriverDevice.h"
#include "erasure/runs/CWipePartitionRun.h"
#include "platform/DriveLetters.h"
#include "erasure/runs/EraseResult.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VolumeFixtures.h"
#include "platform/WinError.h"
#include "tests/erasure/WipeTestSupport.h"

using wipetest::AllPattern;

namespace {

const char kBasicData[] = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

// The bytes of `image` once sfdisk has set partition `part`'s type to
// `type`, worked on a copy attached with the disk's sector size (the
// independent writer the format's own marking is held against). Empty
// when sfdisk could not do it.
std::string MarkedBySfdisk(const testutil::TempDir& dir, const std::string& image, int sectorSize, int part,
                           const std::string& type) {
  const std::string copy = dir.file("sfdisk-copy.img");
  testutil::WriteFile(copy, image);
  {
    testutil::LoopDevice loop(copy, sectorSize, 0);
    if (!loop.ok()) {
      ADD_FAILURE() << "no loop device for the copy: " << loop.error();
      return std::string();
    }
    const auto set = testutil::Run({"sfdisk", "--part-type", loop.Path(), std::to_string(part), type});
    if (set.exitCode != 0) {
      ADD_FAILURE() << "sfdisk --part-type failed: " << set.output;
      return std::string();
    }
  }
  return testutil::ReadFile(copy);
}

// What independent readers say of partition `part` of the loop device: its
// table entry names NTFS (blkid's probe of the entry, fdisk's type name,
// sgdisk's check of both GPT copies), and it holds NTFS.
void ExpectTableSaysNtfs(const testutil::LoopDevice& loop, int part, const std::string& label) {
  const auto probe = testutil::Run({"blkid", "-p", "-o", "export", loop.Part(part)});
  EXPECT_NE(probe.output.find("TYPE=ntfs"), std::string::npos) << probe.output;
  const std::string entryType =
      label == "gpt" ? "PART_ENTRY_TYPE=ebd0a0a2-b9e5-4433-87c0-68b6b72699c7\n" : "PART_ENTRY_TYPE=0x7\n";
  EXPECT_NE(probe.output.find(entryType), std::string::npos) << probe.output;
  const auto listed = testutil::Run({"fdisk", "-l", loop.Path()});
  const std::string name = label == "gpt" ? "Microsoft basic data" : "HPFS/NTFS/exFAT";
  const std::string line = loop.Part(part) + " ";
  const size_t at = listed.output.find(line);
  ASSERT_NE(at, std::string::npos) << listed.output;
  const std::string row = listed.output.substr(at, listed.output.find('\n', at) - at);
  EXPECT_NE(row.find(name), std::string::npos) << row;
  if (label == "gpt") {
    const auto verified = testutil::Run({"sgdisk", "-v", loop.Path()});
    EXPECT_NE(verified.output.find("No problems found"), std::string::npos) << verified.output;
  }
}

struct Layout {
  const char* name;
  const char* label;  // sfdisk label
  int sectorSize;
  int imageMib;
  uint64_t p1, p1Count, p2, p2Count;
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

const Layout kLayouts[] = {
    {"mbr512", "dos", 512, 10, 2048, 10000, 12288, 4096},
    {"gpt512", "gpt", 512, 10, 2048, 10000, 12288, 4096},
    {"gpt4096", "gpt", 4096, 28, 256, 5000, 5376, 1024},
};

#define VT_REQUIRE_WIPE_TOOLS() \
  VT_REQUIRE_ROOT();            \
  VT_REQUIRE_TOOL("losetup");   \
  VT_REQUIRE_TOOL("sfdisk");    \
  VT_REQUIRE_TOOL("mkntfs")

class WipeOnLoop : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    platform::ForgetDriveLettersForTest();
    L = GetParam();
    ss = static_cast<uint64_t>(L.sectorSize);
  }
  void TearDown() override { platform::ForgetDriveLettersForTest(); }

  // A patterned image attached with the layout's sector size, partitioned
  // through the loop device, its two partitions registered.
  // Attaches and partitions the image; on failure `why` says which step.
  bool Build() {
    image = dir.file("disk.img");
    testutil::WriteFile(image, wipetest::PatternBytes(static_cast<size_t>(L.imageMib) << 20, 3));
    loop = std::make_unique<testutil::LoopDevice>(image, L.sectorSize);
    if (!loop->ok()) return Why("no loop device: " + loop->error());
    std::ostringstream script;
    script << "label: " << L.label << "\nstart=" << L.p1 << ", size=" << L.p1Count << "\nstart=" << L.p2
           << ", size=" << L.p2Count << "\n";
    testutil::WriteFile(dir.file("table"), script.str());
    // The kernel's copy of the table is read again by WaitForPartition: a
    // re-read by sfdisk fails while another process briefly holds the device.
    const auto written = testutil::Shell("sfdisk -q --no-reread " + loop->Path() + " < " + dir.file("table"));
    if (written.exitCode != 0) return Why("sfdisk failed: " + written.output);
    if (!loop->WaitForPartition(2)) return Why("no partition nodes on " + loop->Path());
    env = std::make_unique<volfix::EnvGuard>(loop->Path());
    disk = volfix::DiskNumberOf(loop->Path());
    if (disk < 0) return Why("disk table does not list " + loop->Path());
    letter = platform::RegisterVolume(disk, L.p1, L.p1Count, platform::VolumeFsKind::Unknown);
    if (letter == 0 || platform::RegisterVolume(disk, L.p2, L.p2Count, platform::VolumeFsKind::Unknown) == 0)
      return Why("no letter for the partitions");
    return true;
  }
  bool Why(const std::string& text) {
    why = text;
    return false;
  }
  void Prepare(CWipePartitionRun& run, int passes) {
    run.SetParams(0, letter, disk, L.p1, L.p1Count, L.sectorSize, L.p1 + L.p1Count);
    run.SetPasses(passes);
    run.SetFormatter(format.Get());
    run.SetObserver(&observer);
  }
  std::string Image() {
    sync();
    return testutil::ReadFile(image);
  }
  // The bytes outside partition 1 (the tables, partition 2, the rest).
  std::string Outside(const std::string& bytes) {
    return bytes.substr(0, L.p1 * ss) + bytes.substr((L.p1 + L.p1Count) * ss);
  }
  // The table's type of NTFS as sfdisk names it.
  std::string NtfsType() const { return std::string(L.label) == "gpt" ? kBasicData : "7"; }

  Layout L;
  uint64_t ss = 512;
  testutil::TempDir dir{"wipeloop"};
  std::string image;
  std::unique_ptr<testutil::LoopDevice> loop;
  std::unique_ptr<volfix::EnvGuard> env;
  int disk = -1;
  char letter = 0;
  std::string why;
  wipetest::WriteLog log;
  wipetest::RecordingObserver observer;
  wipetest::FormatCounter format;
};

TEST_P(WipeOnLoop, FillsTheWholeExtentThenFormatsAndKeepsTheRest) {
  VT_REQUIRE_WIPE_TOOLS();
  VT_REQUIRE_TOOL("ntfsinfo");
  VT_REQUIRE_TOOL("ntfsfix");
  ASSERT_TRUE(Build()) << why;
  const std::string before = Image();
  std::vector<uint32_t> outsideWrites;
  {
    wipetest::WriterSeam seam(&log);
    CWipePartitionRun run;
    Prepare(run, 3);
    // While the run holds partition 1 locked, writes sent straight to the
    // writer anywhere else are refused.
    observer.onProgress = [&](const wipetest::RecordingObserver::Step& s) {
      if (s.pass != 0 || s.done != 0) return;
      CMountDriverDevice writer;
      ASSERT_TRUE(writer.Open(disk));
      const std::string junk(2 * ss, '\x5a');
      outsideWrites.push_back(writer.WriteAt(0, junk.data(), ss, nullptr));
      outsideWrites.push_back(writer.WriteAt(L.p2 * ss, junk.data(), ss, nullptr));
      outsideWrites.push_back(writer.WriteAt((L.p1 - 1) * ss, junk.data(), 2 * ss, nullptr));
      outsideWrites.push_back(writer.WriteAt((L.p1 + L.p1Count - 1) * ss, junk.data(), 2 * ss, nullptr));
    };
    run.Run();
    ASSERT_EQ(run.Result(), ERASE_COMPLETED) << run.Message();
  }
  EXPECT_EQ(outsideWrites, std::vector<uint32_t>(4, platform::kWinWriteRefused));
  // Three passes: three full writes of the partition, all inside it.
  EXPECT_EQ(log.SectorsWritten(), 3 * L.p1Count);
  for (const auto& w : log.writes) {
    EXPECT_GE(w.first, L.p1);
    EXPECT_LE(w.first + w.count, L.p1 + L.p1Count);
  }
  EXPECT_EQ(format.calls, 1);
  const std::string wiped = Image();
  EXPECT_TRUE(AllPattern(wiped, L.p1 * ss, L.p1Count * ss));
  EXPECT_TRUE(Outside(wiped) == Outside(before));

  // The same through vtctl, with the real format.
  auto listed = testutil::Run({VANTOREL_BIN_DIR "/vtctl", "wipe-partition", "--list"});
  ASSERT_EQ(listed.exitCode, 0) << listed.output;
  const size_t at = listed.output.find(": " + loop->Part1() + " ");
  ASSERT_NE(at, std::string::npos) << listed.output;
  ASSERT_GE(at, 1u);
  const std::string cliLetter(1, listed.output[at - 1]);
  auto wipe = testutil::Run({VANTOREL_BIN_DIR "/vtctl", "wipe-partition", cliLetter});
  ASSERT_EQ(wipe.exitCode, 0) << wipe.output;
  EXPECT_NE(wipe.output.find("formatted: yes"), std::string::npos) << wipe.output;
  auto info = testutil::Run({"ntfsinfo", "-m", loop->Part1()});
  EXPECT_EQ(info.exitCode, 0) << info.output;
  auto fix = testutil::Run({"ntfsfix", "-n", loop->Part1()});
  EXPECT_EQ(fix.exitCode, 0) << fix.output;
  // The format has marked partition 1's own entry as NTFS, as sfdisk marks
  // it, and changed nothing else outside the partition.
  const std::string expected = MarkedBySfdisk(dir, before, L.sectorSize, 1, NtfsType());
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(Outside(Image()) == Outside(expected));
  ExpectTableSaysNtfs(*loop, 1, L.label);
}

TEST_P(WipeOnLoop, CancelWritesOneChunkMoreAndDoesNotFormat) {
  VT_REQUIRE_WIPE_TOOLS();
  ASSERT_TRUE(Build()) << why;
  const std::string before = Image();
  wipetest::WriterSeam seam(&log);
  CWipePartitionRun run;
  Prepare(run, 1);
  observer.onProgress = [&run](const wipetest::RecordingObserver::Step&) { run.Cancel(); };
  run.Start();
  run.Join();
  EXPECT_EQ(run.Result(), ERASE_PARTITION_CANCELLED);
  EXPECT_EQ(format.calls, 0);
  const uint64_t chunk = std::min<uint64_t>(CWipePartitionRun::kChunkSectors, L.p1Count);
  EXPECT_EQ(log.SectorsWritten(), chunk);
  const std::string after = Image();
  EXPECT_TRUE(AllPattern(after, L.p1 * ss, chunk * ss));
  const size_t rest = (L.p1 + chunk) * ss;
  EXPECT_TRUE(after.compare(rest, std::string::npos, before, rest, std::string::npos) == 0);
  EXPECT_TRUE(after.compare(0, L.p1 * ss, before, 0, L.p1 * ss) == 0);
}

TEST_P(WipeOnLoop, BusyVolumeIsDeniedAndUntouched) {
  VT_REQUIRE_WIPE_TOOLS();
  VT_REQUIRE_TOOL("mke2fs");
  ASSERT_TRUE(Build()) << why;
  auto mk = testutil::Run({"mke2fs", "-q", "-F", "-t", "ext2", loop->Part1()});
  ASSERT_EQ(mk.exitCode, 0) << mk.output;
  const std::string point = dir.file("mnt");
  volfix::TestMount mounted(point, {"mount", "-t", "ext2", "-o", "noatime", loop->Part1(), point});
  ASSERT_TRUE(mounted.ok()) << mounted.output();
  testutil::WriteFile(point + "/held", "held open");
  const int held = open((point + "/held").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  const std::string before = Image();
  {
    wipetest::WriterSeam seam(&log);
    CWipePartitionRun run;
    Prepare(run, 1);
    run.Run();
    EXPECT_EQ(run.Result(), ERASE_PARTITION_ACCESS_DENIED) << run.Message();
  }
  close(held);
  EXPECT_TRUE(log.writes.empty());
  EXPECT_EQ(format.calls, 0);
  EXPECT_TRUE(volfix::IsMountedAt(point));
  // The mounted ext2 may write its own metadata; the run wrote nothing (the
  // log above) and nothing outside the partition changed.
  EXPECT_TRUE(Outside(Image()) == Outside(before));

  // Once nothing holds it, the run unmounts it and wipes it; the wiped file
  // system does not come back.
  {
    CWipePartitionRun run;
    Prepare(run, 1);
    run.Run();
    EXPECT_EQ(run.Result(), ERASE_COMPLETED) << run.Message();
  }
  EXPECT_FALSE(volfix::IsMountedAt(point));
  const std::string wiped = Image();
  EXPECT_TRUE(AllPattern(wiped, L.p1 * ss, L.p1Count * ss));
  EXPECT_TRUE(Outside(wiped) == Outside(before));
}

// A volume that holds an active swap area is the system's: refused before
// anything is locked or written.
TEST_P(WipeOnLoop, ActiveSwapAreaIsRefused) {
  VT_REQUIRE_WIPE_TOOLS();
  VT_REQUIRE_TOOL("mkswap");
  VT_REQUIRE_TOOL("swapon");
  ASSERT_TRUE(Build()) << why;
  ASSERT_EQ(testutil::Run({"mkswap", loop->Part1()}).exitCode, 0);
  auto on = testutil::Run({"swapon", loop->Part1()});
  if (on.exitCode != 0) GTEST_SKIP() << "swapon is not allowed here: " << on.output;
  struct SwapOff {
    std::string node;
    ~SwapOff() { testutil::Run({"swapoff", node}); }
  } off{loop->Part1()};
  const std::string before = Image();
  wipetest::WriterSeam seam(&log);
  CWipePartitionRun run;
  Prepare(run, 1);
  run.Run();
  EXPECT_EQ(run.Result(), ERASE_PARTITION_ACCESS_DENIED);
  EXPECT_NE(run.Message().find("active swap area"), std::string::npos) << run.Message();
  EXPECT_TRUE(log.writes.empty());
  // The kernel pages out into an active swap area whenever memory runs
  // short (a loaded machine's does): its page slots may change, its header
  // page and everything outside the partition stay as they were.
  const std::string after = Image();
  const size_t header = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_TRUE(Outside(after) == Outside(before));
  EXPECT_TRUE(after.compare(L.p1 * ss, header, before, L.p1 * ss, header) == 0) << "the swap area's header changed";
}

// A logical partition whose entry says FAT32 (0x0c) in its extended boot
// record: the wipe's format marks that entry, and only it, as NTFS; the
// master boot record and the other entries stay as they were.
TEST(WipeLogicalPartition, FormatMarksItsOwnEntryNtfs) {
  VT_REQUIRE_WIPE_TOOLS();
  VT_REQUIRE_TOOL("blkid");
  VT_REQUIRE_TOOL("fdisk");
  platform::ForgetDriveLettersForTest();
  testutil::TempDir dir("wipelogical");
  const std::string image = dir.file("disk.img");
  testutil::WriteFile(image, wipetest::PatternBytes(16u << 20, 7));
  testutil::LoopDevice loop(image, 512);
  ASSERT_TRUE(loop.ok()) << loop.error();
  testutil::WriteFile(dir.file("table"),
                      "label: dos\nstart=2048, size=4096, type=83\nstart=8192, size=20480, type=5\n"
                      "start=10240, size=12288, type=c\n");
  const auto written = testutil::Shell("sfdisk -q --no-reread " + loop.Path() + " < " + dir.file("table"));
  ASSERT_EQ(written.exitCode, 0) << written.output;
  ASSERT_TRUE(loop.WaitForPartition(5)) << "no node of the logical partition";
  volfix::EnvGuard env(loop.Path());
  const int disk = volfix::DiskNumberOf(loop.Path());
  ASSERT_GE(disk, 0);
  const char letter = platform::RegisterVolume(disk, 10240, 12288, platform::VolumeFsKind::Unknown);
  ASSERT_NE(letter, 0);
  sync();
  const std::string before = testutil::ReadFile(image);
  {
    CWipePartitionRun run;
    run.SetParams(0, letter, disk, 10240, 12288, 512, 10240 + 12288);
    run.SetPasses(1);
    run.Run();
    ASSERT_EQ(run.Result(), ERASE_COMPLETED) << run.Message();
    EXPECT_TRUE(run.Formatted());
  }
  sync();
  const std::string after = testutil::ReadFile(image);
  const std::string expected = MarkedBySfdisk(dir, before, 512, 5, "7");
  ASSERT_EQ(expected.size(), after.size());
  const size_t start = 10240u * 512, length = 12288u * 512;
  EXPECT_TRUE(after.compare(0, start, expected, 0, start) == 0);
  EXPECT_TRUE(after.compare(start + length, std::string::npos, expected, start + length, std::string::npos) == 0);
  // The marking changed the one byte sfdisk changes: the logical entry's type.
  size_t changed = 0;
  for (size_t i = 0; i < start; ++i) changed += before[i] != after[i];
  EXPECT_EQ(changed, 1u);
  ExpectTableSaysNtfs(loop, 5, "dos");
  const auto dump = testutil::Run({"sfdisk", "-d", loop.Path()});
  EXPECT_NE(dump.output.find("type=83"), std::string::npos) << dump.output;
  EXPECT_NE(dump.output.find("type=5"), std::string::npos) << dump.output;
  platform::ForgetDriveLettersForTest();
}

INSTANTIATE_TEST_SUITE_P(Layouts, WipeOnLoop, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

}  // namespace

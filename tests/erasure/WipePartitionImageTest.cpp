// The partition wipe on loop devices this test attached (as root; skipped
// otherwise), with MBR and GPT tables and 512- and 4096-byte sectors: the
// whole partition becomes 0xFF, then a valid NTFS; the table and the other
// partition stay byte-identical; writes outside the locked volume are
// refused; cancel and a busy volume.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "erasure/runs/CWipeFreeSpaceRun.h"
#include "erasure/runs/CWipePartitionRun.h"
#include "erasure/runs/EraseResult.h"
#include "platform/DriveLetters.h"
#include "platform/VolumeIdentity.h"
#include "platform/WinError.h"
#include "storage/CMountDriverDevice.h"
#include "tests/erasure/WipeTestSupport.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VolumeFixtures.h"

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

// The disk the user chose is the disk a run writes. Its identity is taken
// when the volume is chosen (as the page and vtctl take it); then the loop
// device's image is swapped at the same node before the run. A copy of the
// image in another file, or another image of the same size, is another disk,
// and a new file system on the chosen partition is another volume: nothing
// is written to either image, and the run says the disk changed. The same
// image attached again is the same disk, and is wiped.
class WipeChosenDisk : public ::testing::Test {
 protected:
  static constexpr uint64_t kP1 = 2048, kP1Count = 10240;

  void SetUp() override {
    for (const char* tool : {"losetup", "sfdisk", "mkfs.fat"})
      if (!testutil::HaveTool(tool)) GTEST_SKIP() << "missing " << tool;
    if (!testutil::IsRoot()) GTEST_SKIP() << "needs root (loop devices)";
    platform::ForgetDriveLettersForTest();
  }
  void TearDown() override { platform::ForgetDriveLettersForTest(); }

  // 8 MiB: an MBR with disk signature `signature`, partition 1 holding FAT16
  // with volume serial `serial` and label `label`.
  std::string MakeImage(const std::string& name, const std::string& signature, const std::string& serial,
                        const std::string& label) {
    const std::string path = dir.file(name);
    testutil::WriteFile(path, std::string(8u << 20, '\0'));
    testutil::WriteFile(path + ".table", "label: dos\nlabel-id: 0x" + signature + "\nstart=2048, size=10240, type=6\n");
    EXPECT_EQ(testutil::Shell("sfdisk -q '" + path + "' < '" + path + ".table'").exitCode, 0);
    Format(path, serial, label);
    return testutil::ReadFile(path);
  }
  static void Format(const std::string& path, const std::string& serial, const std::string& label) {
    const auto made = testutil::Run(
        {"mkfs.fat", "-F", "16", "-s", "1", "-i", serial, "-n", label, "--offset", std::to_string(kP1), path, "5120"});
    EXPECT_EQ(made.exitCode, 0) << made.output;
  }
  // Attaches `image` (at `node` when given) and lists partition 1 with a letter.
  bool Attach(const std::string& image, const std::string& node = std::string()) {
    testutil::LoopRequest request;
    request.image = image;
    request.partitions = true;
    request.device = node;
    loop = std::make_unique<testutil::LoopDevice>(request);
    if (!loop->ok()) return false;
    env = std::make_unique<volfix::EnvGuard>(loop->Path());
    disk = volfix::DiskNumberOf(loop->Path());
    letter = platform::RegisterVolume(disk, kP1, kP1Count, platform::VolumeFsKind::FAT);
    return disk >= 0 && letter != 0;
  }
  // Detaches the chosen image and attaches `image` at the same node.
  void SwapTo(const std::string& image) {
    const std::string node = loop->Path();
    ASSERT_TRUE(loop->Detach()) << loop->error();
    // Another process may take the freed node first: nothing to test then.
    if (!Attach(image, node)) GTEST_SKIP() << "the loop device " << node << " was taken meanwhile: " << loop->error();
  }

  testutil::TempDir dir{"wipechosen"};
  std::unique_ptr<testutil::LoopDevice> loop;
  std::unique_ptr<volfix::EnvGuard> env;
  int disk = -1;
  char letter = 0;
};

TEST_F(WipeChosenDisk, APartitionWipeWritesOnlyToTheDiskChosen) {
  enum Swap { kCopy, kOther, kNewFileSystem, kSame };
  const struct Case {
    const char* name;
    Swap swap;
    int result;
    const char* says;
  } cases[] = {
      {"a copy of the image in another file", kCopy, ERASE_PARTITION_DISK_CHANGED, "the file behind the loop device"},
      {"another image of the same size", kOther, ERASE_PARTITION_DISK_CHANGED, "disk signature"},
      {"a new file system on the partition", kNewFileSystem, ERASE_PARTITION_DISK_CHANGED, "its serial number"},
      {"the same image attached again", kSame, ERASE_COMPLETED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string chosen = dir.file("chosen.img"), other = dir.file("other.img");
    MakeImage("chosen.img", "11111111", "1234ABCD", "CHOSEN");
    if (c.swap == kCopy) testutil::WriteFile(other, testutil::ReadFile(chosen));
    if (c.swap == kOther) MakeImage("other.img", "22222222", "5678CDEF", "OTHER");
    ASSERT_TRUE(Attach(chosen)) << loop->error();
    // Chosen: its identity as the page and vtctl take it.
    platform::VolumeExpectation expect;
    ASSERT_TRUE(platform::TakeVolumeExpectation(letter, &expect));
    if (c.swap == kCopy || c.swap == kOther) SwapTo(other);
    if (c.swap == kSame) SwapTo(chosen);
    if (c.swap == kNewFileSystem) Format(chosen, "0BADCAFE", "CHOSEN");
    if (IsSkipped()) return;
    const std::string chosenBefore = testutil::ReadFile(chosen);
    const std::string otherBefore = c.swap == kCopy || c.swap == kOther ? testutil::ReadFile(other) : std::string();

    wipetest::WriteLog log;
    {
      wipetest::WriterSeam seam(&log);
      CWipePartitionRun run;
      run.ExpectIdentity(expect);
      run.SetParams(0, letter, disk, kP1, kP1Count, 512, kP1 + kP1Count);
      run.SetFormatter(nullptr);
      run.Run();
      EXPECT_EQ(run.Result(), c.result) << run.Message();
      EXPECT_NE(run.Message().find(c.says), std::string::npos) << run.Message();
      if (c.result != ERASE_COMPLETED) {
        EXPECT_NE(run.Message().find("the disk changed since it was chosen"), std::string::npos) << run.Message();
      }
    }
    sync();
    if (c.result == ERASE_COMPLETED) {
      EXPECT_TRUE(AllPattern(testutil::ReadFile(chosen), kP1 * 512, kP1Count * 512));
    } else {
      EXPECT_TRUE(log.writes.empty());
      EXPECT_TRUE(testutil::ReadFile(chosen) == chosenBefore) << "the chosen image changed";
      if (!otherBefore.empty()) {
        EXPECT_TRUE(testutil::ReadFile(other) == otherBefore) << "the image swapped in changed";
      }
    }
    loop.reset();
    env.reset();
    platform::ForgetDriveLettersForTest();
  }
}

// A file system on the whole disk holds the disk's first sectors: its wipe
// overwrites what the disk showed there when chosen, and the format that
// follows still checks the disk (its node, size and the file behind it) and
// formats it.
TEST_F(WipeChosenDisk, AWholeDiskVolumeIsFormattedAfterItsWipe) {
  VT_REQUIRE_TOOL("mkntfs");
  VT_REQUIRE_TOOL("blkid");
  const std::string image = dir.file("whole.img");
  testutil::WriteFile(image, std::string(8u << 20, '\0'));
  ASSERT_EQ(testutil::Run({"mkfs.fat", "-F", "16", "-s", "1", "-n", "WHOLE", image}).exitCode, 0);
  testutil::LoopRequest request;
  request.image = image;
  loop = std::make_unique<testutil::LoopDevice>(request);
  ASSERT_TRUE(loop->ok()) << loop->error();
  env = std::make_unique<volfix::EnvGuard>(loop->Path());
  disk = volfix::DiskNumberOf(loop->Path());
  ASSERT_GE(disk, 0);
  const uint64_t sectors = (8u << 20) / 512;
  letter = platform::RegisterVolume(disk, 0, sectors, platform::VolumeFsKind::FAT);
  ASSERT_NE(letter, 0);
  platform::VolumeExpectation expect;
  ASSERT_TRUE(platform::TakeVolumeExpectation(letter, &expect));
  EXPECT_TRUE(expect.diskMarks.mbr) << "a FAT boot sector ends in 55 AA";
  CWipePartitionRun run;
  run.ExpectIdentity(expect);
  run.SetParams(0, letter, disk, 0, sectors, 512, sectors);
  run.Run();
  EXPECT_EQ(run.Result(), ERASE_COMPLETED) << run.Message();
  EXPECT_TRUE(run.Formatted());
  const auto probe = testutil::Run({"blkid", "-p", "-o", "export", loop->Path()});
  EXPECT_NE(probe.output.find("TYPE=ntfs"), std::string::npos) << probe.output;
}

// The free-space wipe of a volume whose image was swapped since it was
// chosen: refused before anything is mounted or written.
TEST_F(WipeChosenDisk, AFreeSpaceWipeWritesOnlyToTheVolumeChosen) {
  const std::string chosen = dir.file("chosen.img"), other = dir.file("other.img");
  MakeImage("chosen.img", "11111111", "1234ABCD", "CHOSEN");
  MakeImage("other.img", "11111111", "5678CDEF", "CHOSEN");
  ASSERT_TRUE(Attach(chosen)) << loop->error();
  CWipeFreeSpaceRun run;
  run.SetVolume(letter, EFileSystemType::FAT16);  // takes the identity now
  SwapTo(other);
  if (IsSkipped()) return;
  const std::string chosenBefore = testutil::ReadFile(chosen), otherBefore = testutil::ReadFile(other);
  run.Run();
  EXPECT_EQ(run.Result(), ERASE_FREESPACE_VOLUME_CHANGED) << run.Message();
  EXPECT_NE(run.Message().find("the volume changed since it was chosen"), std::string::npos) << run.Message();
  EXPECT_TRUE(run.MountPoint().empty());
  EXPECT_TRUE(run.PassBytes().empty());
  sync();
  EXPECT_TRUE(testutil::ReadFile(chosen) == chosenBefore);
  EXPECT_TRUE(testutil::ReadFile(other) == otherBefore);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WipeOnLoop, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& i) { return std::string(i.param.name); });

}  // namespace

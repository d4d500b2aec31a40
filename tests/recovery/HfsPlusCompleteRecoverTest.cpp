// vtctl recover over whole disks that hold HFS+ volumes
// (tests/fixtures/make-hfsplus-disks.sh) whose partition tables are gone:
// a generated journaled volume and the Mac-made real one on an MBR disk, a
// generated one at sector 40 of a GPT disk, the same with a primary volume
// header zeroed (placed and opened through the alternate header), and the MBR disk on a loop device of 4096-byte
// sectors, also with a read that fails there. Starts from mmls of the intact copies, sizes from fsstat, live trees from
// fls, the journal-deleted files at their folders and given back whole, and the starts testdisk finds.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/DiskTable.h"
#include "platform/RawDisk.h"
#include "recovery/RecoveryEngines.h"
#include "recovery/RecoveryRun.h"
#include "scan/ScanEngineRegistry.h"
#include "storage/CDiskDevice.h"
#include "tests/support/FaultInjectingDevice.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/RealVolumes.h"
#include "tests/support/RecoveryCapture.h"
#include "tests/support/TestUtil.h"
#include "tests/support/Testdisk.h"
#include "tests/support/VolumeFixtures.h"
#include "tests/support/VtctlRecover.h"

namespace {

using Listing = testutil::RecoverListing;

class HfsCompleteRecover : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const testutil::RealVolumeLookup real = testutil::RealVolume("hfsplus.raw");
    s_real = !real.path.empty();
    std::vector<std::string> args{std::string(VANTOREL_BIN_DIR) + "/hfsgen"};
    if (s_real) args.push_back(real.path);
    std::string error;
    s_folder = testutil::SharedFixture("make-hfsplus-disks.sh", args, "", error);
    s_error = error;
  }
  void SetUp() override {
    VT_REQUIRE_TOOL("sfdisk");
    VT_REQUIRE_TOOL("sgdisk");
    VT_REQUIRE_TOOL("fls");
    VT_REQUIRE_TOOL("mmls");
    ASSERT_FALSE(s_folder.empty()) << s_error;
  }
  std::string Fixture(const std::string& name) const { return s_folder + "/" + name; }

  Listing Recover(const std::string& disk, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"0", "--engines", "hfsplus"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Listing(testutil::RunVtctlRecover(m_dir, disk, args));
  }

  // The partitions mmls lists on an intact disk: their starts.
  static std::vector<uint64_t> MmlsStarts(const std::string& image) {
    std::vector<uint64_t> starts;
    std::istringstream lines(testutil::Run({"mmls", image}).output);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream f(line);
      std::string index, slot;
      uint64_t start = 0;
      if (!(f >> index >> slot >> start) || !std::isdigit(static_cast<unsigned char>(slot[0]))) continue;
      starts.push_back(start);
    }
    return starts;
  }
  // The volume's size in sectors of `sectorSize` bytes, from fsstat.
  static uint64_t FsstatSectors(const std::string& image, uint64_t start, int sectorSize) {
    std::istringstream lines(testutil::Run({"fsstat", "-f", "hfs", "-o", std::to_string(start), image}).output);
    uint64_t last = 0, blockSize = 0;
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("Block Range: ", 0) == 0) last = std::stoull(line.substr(line.find('-') + 1));
      if (line.rfind("Allocation Block Size: ", 0) == 0) blockSize = std::stoull(line.substr(23));
    }
    return (last + 1) * blockSize / static_cast<uint64_t>(sectorSize);
  }
  // fls -r -p of the intact copy: live entries as "d path" / "f path",
  // without the metadata files and the names the search hides (a leading
  // ".", "HFS+ Private Data") with what lies below them.
  static std::set<std::string> FlsLive(const std::string& image, uint64_t start) {
    std::set<std::string> out;
    std::istringstream lines(
        testutil::Run({"fls", "-f", "hfs", "-r", "-p", "-o", std::to_string(start), image}).output);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const std::string path = line.substr(tab + 1);
      if (path[0] == '$' || path[0] == '.' || path.find("/.") != std::string::npos ||
          path.find("HFS+ Private Data") != std::string::npos)
        continue;
      out.insert((line[2] == 'd' ? "d " : "f ") + path);
    }
    return out;
  }

  // The volume of `image` at `start` (512-byte sectors) is listed at
  // start / ratio with fsstat's size, chosen, its live tree fls's.
  const testutil::ListedPartition* ExpectVolume(const Listing& l, const std::string& image, uint64_t start,
                                                int sectorSize = 512) {
    const uint64_t ratio = static_cast<uint64_t>(sectorSize) / 512;
    const testutil::ListedPartition* p = l.At(start / ratio);
    EXPECT_NE(p, nullptr) << "no volume at " << start << "\n" << l.err;
    if (!p) return nullptr;
    EXPECT_EQ(p->type, "HFS+");
    EXPECT_EQ(p->sectors, FsstatSectors(image, start, sectorSize));
    EXPECT_GT(p->number, 0) << "not chosen";
    return p;
  }
  void ExpectTree(const Listing& l, const testutil::ListedPartition* p, const std::string& image, uint64_t start) {
    if (p) {
      EXPECT_EQ(l.Live(p->number), FlsLive(image, start)) << start;
    }
  }
  // The journal-deleted entries at their folders; gone.bin given back whole.
  void ExpectDeleted(const Listing& l, const testutil::ListedPartition* p, const std::string& disk) {
    if (!p) return;
    for (const char* name : {"docs/gone.bin", "olddir", "olddir/inner.txt"})
      EXPECT_NE(l.Deleted(p->number, name), nullptr) << name;
    const std::string out = m_dir.file("gone-" + std::to_string(++m_extracted) + ".bin");
    const Listing x = Recover(disk, {"--extract", std::to_string(p->number) + ":docs/gone.bin", out});
    EXPECT_EQ(x.exitCode, 0) << x.err;
    EXPECT_TRUE(testutil::ReadFile(out) == testutil::ReadFile(Fixture("gone/gone.bin")));
  }

  // The fields of an HFS+ volume header (its 512 bytes) a reader places
  // and opens the volume by.
  static std::string HeaderFields(const std::string& h) {
    if (h.size() < 512) return "(" + std::to_string(h.size()) + " bytes)";
    const auto be = [&h](size_t at, int bytes) {
      uint64_t v = 0;
      for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<uint8_t>(h[at + static_cast<size_t>(i)]);
      return v;
    };
    std::ostringstream s;
    s << "signature " << std::hex << be(0, 2) << std::dec << " version " << be(2, 2) << " created " << be(16, 4)
      << " block size " << be(40, 4) << " total blocks " << be(44, 4) << " extents file at " << be(208, 4) << "+"
      << be(212, 4) << " catalog at " << be(288, 4) << "+" << be(292, 4);
    return s.str();
  }
  // `length` bytes of `bytes` from `at` in hex.
  static std::string Hex(const std::string& bytes, size_t at, size_t length) {
    std::ostringstream s;
    for (size_t i = at; i < bytes.size() && i < at + length; ++i) {
      static const char kDigits[] = "0123456789abcdef";
      const auto b = static_cast<uint8_t>(bytes[i]);
      s << (i > at && (i - at) % 4 == 0 ? " " : "") << kDigits[b >> 4] << kDigits[b & 15];
    }
    return s.str();
  }
  // The volume header of each volume at `starts` (512-byte sectors) as
  // read through the device with O_DIRECT, next to the image's bytes there.
  static std::string HeadersSeen(const testutil::LoopDevice& loop, const std::string& image,
                                 const std::vector<uint64_t>& starts) {
    const std::string file = testutil::ReadFile(image);
    std::ostringstream s;
    for (uint64_t start : starts) {
      const uint64_t at = start * 512 + 1024;
      std::string error;
      const std::string read = loop.ReadDirect(at, 512, &error);
      const std::string held = at + 512 <= file.size() ? file.substr(static_cast<size_t>(at), 512) : std::string();
      s << "the volume header at byte " << at << " (volume at 512-byte sector " << start << "):\n";
      if (read.empty()) {
        s << "  not read: " << error << "\n";
      } else {
        s << "  device: " << HeaderFields(read) << "\n          " << Hex(read, 0, 48) << "\n";
      }
      s << "  image:  " << HeaderFields(held) << "\n          " << Hex(held, 0, 48) << "\n";
      if (read.empty()) continue;
      size_t differ = 0;
      while (differ < read.size() && differ < held.size() && read[differ] == held[differ]) ++differ;
      if (read == held) {
        s << "  equal\n";
      } else {
        const size_t from = differ / 16 * 16;
        s << "  NOT EQUAL from byte " << differ << " of the header; at " << from << ": device " << Hex(read, from, 32)
          << ", image " << Hex(held, from, 32) << "\n";
      }
    }
    return s.str();
  }

  // What a run over a loop device saw, for a failure's message: the device
  // as the kernel and vtctl take it, the partitions listed in its sectors,
  // what vtctl said and the errors and failed reads of its run log, and the header of each
  // volume at `starts` (512-byte sectors) as the device gives it against
  // the image's bytes behind it.
  std::string Seen(const testutil::LoopDevice& loop, const Listing& l, const std::string& image,
                   const std::vector<uint64_t>& starts) const {
    const std::string sys = "/sys/block/" + loop.Path().substr(loop.Path().rfind('/') + 1);
    std::ostringstream s;
    s << loop.Path() << (loop.StillAttached() ? " over its image" : " NO LONGER over its image") << ", sectors of "
      << testutil::ReadFile(sys + "/queue/logical_block_size") << "vtctl disks:\n"
      << testutil::VtctlDisks(m_dir, loop.Path()) << "partitions listed (number type start+sectors):";
    for (const testutil::ListedPartition& p : l.partitions)
      s << " " << p.number << " " << p.type << " " << p.start << "+" << p.sectors;
    s << "\nvtctl recover ended with " << l.exitCode << "; its standard error:\n"
      << l.err << "its run log's errors and failed reads:\n";
    std::istringstream log(testutil::ReadFile(m_dir.file("RunLog.log")));
    for (std::string line; std::getline(log, line);)
      if (line.find(" ERROR ") != std::string::npos || line.find(" failed") != std::string::npos ||
          line.find("ad sector") != std::string::npos)
        s << line << "\n";
    s << HeadersSeen(loop, image, starts);
    return s.str();
  }

  // What Sleuth Kit reads of a volume: its size (512-byte sectors), its
  // live tree as FlsLive gives it, and the bytes of each of its regular
  // files by fls's inode number and path.
  struct SleuthKitVolume {
    uint64_t sectors = 0;
    std::set<std::string> live;
    std::map<std::string, std::pair<std::string, std::string>> files;  // path: inode, bytes
  };
  static SleuthKitVolume ReadWithSleuthKit(const std::string& image, uint64_t start) {
    SleuthKitVolume v;
    v.sectors = FsstatSectors(image, start, 512);
    v.live = FlsLive(image, start);
    std::istringstream lines(
        testutil::Run({"fls", "-f", "hfs", "-r", "-p", "-o", std::to_string(start), image}).output);
    for (std::string line; std::getline(lines, line);) {
      const size_t tab = line.find('\t'), colon = line.find(':');
      if (line.rfind("r/r ", 0) != 0 || tab == std::string::npos || colon > tab) continue;
      const std::string path = line.substr(tab + 1), inode = line.substr(4, colon - 4);
      if (!v.live.count("f " + path)) continue;
      v.files[path] = {inode, testutil::Run({"icat", "-f", "hfs", "-o", std::to_string(start), image, inode}).output};
    }
    return v;
  }

  // The two volumes of `intact` (adjacent.img or twins.img: made in the
  // same second, one creation date, side by side at 2048 and 10240) as
  // vtctl recover finds them on `disk` (that image, one with a table or a
  // header zeroed, as a file or under a loop device of `sectorSize`-byte
  // sectors), against Sleuth Kit on `intact`: each at its own start with
  // its size, its tree, each of its files under fls's id with icat's
  // size, and its largest file given back by its id as icat reads it.
  void ExpectSideBySide(const std::string& disk, const std::string& intact, int sectorSize) {
    static std::map<std::pair<std::string, uint64_t>, SleuthKitVolume> s_read;
    const Listing l = Recover(disk);
    ASSERT_EQ(l.exitCode, 0) << l.err;
    EXPECT_EQ(l.partitions.size(), 2u);
    const uint64_t ratio = static_cast<uint64_t>(sectorSize) / 512;
    for (uint64_t start : {uint64_t(2048), uint64_t(10240)}) {
      SCOPED_TRACE(start);
      const auto key = std::make_pair(intact, start);
      if (!s_read.count(key)) s_read[key] = ReadWithSleuthKit(Fixture(intact), start);
      const SleuthKitVolume& want = s_read[key];
      const testutil::ListedPartition* p = l.At(start / ratio);
      ASSERT_NE(p, nullptr) << l.err;
      EXPECT_EQ(p->type, "HFS+");
      EXPECT_EQ(p->sectors * ratio, want.sectors);
      ASSERT_GT(p->number, 0) << "not chosen";
      EXPECT_EQ(l.Live(p->number), want.live);
      EXPECT_EQ(want.files.size(), 3u);
      const std::pair<std::string, std::string>* largest = nullptr;
      for (const auto& f : want.files) {
        SCOPED_TRACE(f.first);
        const testutil::ListedNode* n = l.At(p->number, f.first);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(std::to_string(n->id), f.second.first);
        EXPECT_EQ(n->size, f.second.second.size());
        if (!largest || f.second.second.size() > largest->second.size()) largest = &f.second;
      }
      ASSERT_NE(largest, nullptr);
      const std::string out = m_dir.file("adjacent-" + std::to_string(++m_extracted));
      const Listing x = Recover(disk, {"--extract-id", std::to_string(p->number) + ":" + largest->first, out});
      EXPECT_EQ(x.exitCode, 0) << x.err;
      EXPECT_TRUE(testutil::ReadFile(out) == largest->second);
    }
  }

  testutil::TempDir m_dir{"hfscomplete"};
  int m_extracted = 0;
  static std::string s_folder, s_error;
  static bool s_real;
};
std::string HfsCompleteRecover::s_folder, HfsCompleteRecover::s_error;
bool HfsCompleteRecover::s_real = false;

TEST_F(HfsCompleteRecover, MbrDiskWithoutItsTableGivesBothVolumesAndTheirTrees) {
  const std::vector<uint64_t> starts = MmlsStarts(Fixture("mbr.img"));
  ASSERT_EQ(starts, (std::vector<uint64_t>{2048, 51200}));
  const Listing l = Recover(Fixture("mbr-zeroed.img"));
  ASSERT_EQ(l.exitCode, 0) << l.err;
  EXPECT_EQ(l.partitions.size(), 2u);
  for (uint64_t start : starts) ExpectTree(l, ExpectVolume(l, Fixture("mbr.img"), start), Fixture("mbr.img"), start);
  ExpectDeleted(l, l.At(2048), Fixture("mbr-zeroed.img"));
  // Both start on 1 MiB boundaries: testdisk finds the same starts.
  if (!testutil::HaveTool("testdisk")) return;
  EXPECT_EQ(testutil::TestdiskFoundStarts(Fixture("mbr-zeroed.img")), starts);
}

TEST_F(HfsCompleteRecover, GptDiskWithoutItsTableGivesTheVolumeAtItsStart) {
  const std::vector<uint64_t> starts = MmlsStarts(Fixture("gpt.img"));
  ASSERT_EQ(starts, (std::vector<uint64_t>{40}));
  const Listing l = Recover(Fixture("gpt-zeroed.img"));
  ASSERT_EQ(l.exitCode, 0) << l.err;
  ASSERT_EQ(l.partitions.size(), 1u);
  const testutil::ListedPartition* p = ExpectVolume(l, Fixture("gpt.img"), 40);
  ExpectTree(l, p, Fixture("gpt.img"), 40);
  ExpectDeleted(l, p, Fixture("gpt-zeroed.img"));
}

TEST_F(HfsCompleteRecover, ZeroedPrimaryHeadersArePlacedThroughTheAlternateAndTheJournalInfoBlock) {
  const struct {
    const char* disk;
    const char* intact;
    std::vector<uint64_t> starts;
  } cases[] = {{"mbr-noprimary.img", "mbr.img", {2048, 51200}}, {"gpt-noprimary.img", "gpt.img", {40}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk);
    const Listing l = Recover(Fixture(c.disk));
    ASSERT_EQ(l.exitCode, 0) << l.err;
    EXPECT_EQ(l.partitions.size(), c.starts.size());
    for (uint64_t start : c.starts) ExpectTree(l, ExpectVolume(l, Fixture(c.intact), start), Fixture(c.intact), start);
    // The volume opens through the copy of its alternate header: its
    // journal's deleted files are there too.
    ExpectDeleted(l, l.At(c.starts[0]), Fixture(c.disk));
  }
}

TEST_F(HfsCompleteRecover, FourKiBSectorsGiveTheSameVolumesInTheirOwnSectors) {
  VT_REQUIRE_ROOT();
  const std::string before = testutil::ReadFile(Fixture("mbr-zeroed.img"));
  {
    testutil::LoopDevice loop(Fixture("mbr-zeroed.img"), 4096, testutil::LoopDevice::kReadOnly);
    ASSERT_TRUE(loop.ok()) << loop.error();
    const Listing l = Recover(loop.Path());
    const std::vector<uint64_t> starts{2048, 51200};
    SCOPED_TRACE(Seen(loop, l, Fixture("mbr-zeroed.img"), starts));
    ASSERT_EQ(l.exitCode, 0) << l.err;
    EXPECT_EQ(l.partitions.size(), 2u);
    for (uint64_t start : starts)
      ExpectTree(l, ExpectVolume(l, Fixture("mbr.img"), start, 4096), Fixture("mbr.img"), start);
    ExpectDeleted(l, l.At(2048 / 8), loop.Path());
  }
  EXPECT_TRUE(testutil::ReadFile(Fixture("mbr-zeroed.img")) == before) << "the disk was written";
}

// Two volumes made in the same second, the larger right after the smaller:
// the second's primary header lies 1024 bytes past the first's end, where
// the first's alternate header could lie were its partition larger than its
// blocks. Each is a volume of its own, with and without a table, and with
// the first's primary header gone; so are a volume and its copy side by
// side.
TEST_F(HfsCompleteRecover, VolumesOfOneCreationDateSideBySideEachGetTheirOwnTree) {
  VT_REQUIRE_TOOL("icat");
  ASSERT_EQ(MmlsStarts(Fixture("adjacent-mbr.img")), (std::vector<uint64_t>{2048, 10240}));
  const struct {
    const char* disk;
    const char* intact;
  } cases[] = {{"adjacent.img", "adjacent.img"},
               {"adjacent-mbr.img", "adjacent.img"},
               {"adjacent-noprimary.img", "adjacent.img"},
               {"twins.img", "twins.img"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disk);
    ExpectSideBySide(Fixture(c.disk), c.intact, 512);
  }
}

TEST_F(HfsCompleteRecover, VolumesOfOneCreationDateSideBySideOnFourKiBSectors) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("icat");
  for (const char* disk : {"adjacent.img", "adjacent-mbr4k.img"}) {
    SCOPED_TRACE(disk);
    const std::string before = testutil::ReadFile(Fixture(disk));
    {
      testutil::LoopDevice loop(Fixture(disk), 4096, testutil::LoopDevice::kReadOnly);
      ASSERT_TRUE(loop.ok()) << loop.error();
      ExpectSideBySide(loop.Path(), "adjacent.img", 4096);
    }
    EXPECT_TRUE(testutil::ReadFile(Fixture(disk)) == before) << "the disk was written";
  }
}

// A sector the disk cannot read (an error its loop device gave, say) costs
// that sector alone: the run names it, counts it and ends as a partial run,
// and the volume lying past it is found as on a healthy disk.
TEST_F(HfsCompleteRecover, ABadSectorOnAFourKiBDiskCostsThatSectorAlone) {
  VT_REQUIRE_ROOT();
  testutil::LoopDevice loop(Fixture("mbr-zeroed.img"), 4096, testutil::LoopDevice::kReadOnly);
  ASSERT_TRUE(loop.ok()) << loop.error();
  volfix::EnvGuard env(loop.Path());
  const int number = volfix::DiskNumberOf(loop.Path());
  ASSERT_GE(number, 0);
  // A sector of the first volume's data, before the second volume's.
  const uint64_t bad = 4096;
  auto plan = std::make_shared<testutil::FaultPlan>();
  plan->SetBadSector(bad, EIO);
  const std::string path = loop.Path();
  CDiskDevice disk(number, testutil::MakeFaultOpener(plan, [path] { return platform::RawDisk::Open(path); }));
  ASSERT_EQ(disk.GetSectorSize(), 4096);
  RecoveryRequest request;
  ASSERT_TRUE(platform::GetDiskEntry(number, &request.disk));
  request.device = &disk;
  request.volumeName = "disk 0";
  EngineSelection engines;
  ASSERT_TRUE(engines.Parse("hfsplus"));
  RegisterRecoveryEngines(engines);
  const testutil::RecoverOutcome outcome = testutil::RunRecoveryCaptured(request);
  const int code = outcome.exitCode;
  ClearScanEngineRegistry();
  const Listing l(outcome);
  EXPECT_GT(plan->FailedReads(), 0);
  EXPECT_EQ(code, kRecoverPartial) << outcome.err;
  EXPECT_NE(outcome.err.find("a read of sector " + std::to_string(bad) + " of the disk failed: sectors " +
                             std::to_string(bad) + " to " + std::to_string(bad) + " were not read"),
            std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.out.find("cap\tunread sectors searched as zeros\t1\n"), std::string::npos) << outcome.out;
  // Both volumes are found, the one past the bad sector too.
  EXPECT_NE(l.At(2048 / 8), nullptr);
  EXPECT_NE(l.At(51200 / 8), nullptr);
}

}  // namespace

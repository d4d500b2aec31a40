// vtctl recover over disks whose tables list more partitions than the
// complete recovery chooses by guessing, and over image files of sectors
// larger than 512 bytes (tests/fixtures/make-partition-tables-disks.sh),
// judged by sleuthkit: every partition mmls lists is chosen, marked listed,
// with the files fls lists and a file's bytes as icat reads them; FAT, NTFS
// and exFAT volumes of 1024-, 2048- and 4096-byte sectors and disks of
// 4096-byte sectors read from the plain file as through a loop device of
// that sector size; the cap on guesses still said, in the exit status too.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/LoopDevice.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

using Listing = testutil::RecoverListing;

// A partition line's flags (RecoveryListing.h).
constexpr unsigned kChosen = 1, kListed = 4;

// The partitions mmls lists (not its meta and unallocated lines).
std::vector<uint64_t> MmlsStarts(const std::string& image, int sectorSize) {
  std::vector<uint64_t> starts;
  const auto r = testutil::Run({"mmls", "-b", std::to_string(sectorSize), image});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string slot, kind;
    uint64_t start = 0;
    if (!(fields >> slot >> kind >> start)) continue;
    if (kind == "Meta" || kind.find('-') != std::string::npos || !isdigit(static_cast<unsigned char>(kind[0])))
      continue;
    starts.push_back(start);
  }
  return starts;
}

// The regular files fls lists in the volume at `start`, by path, without
// the file systems' own ($MFT..., $UPCASE_TABLE...) and volume labels; and
// their inode numbers.
std::map<std::string, std::string> FlsFiles(const std::string& image, int sectorSize, uint64_t start) {
  std::map<std::string, std::string> files;
  const auto r =
      testutil::Run({"fls", "-r", "-p", "-b", std::to_string(sectorSize), "-o", std::to_string(start), image});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.rfind("r/r ", 0) != 0) continue;
    const std::string path = line.substr(tab + 1);
    if (path[0] == '$' || path.find("(Volume Label Entry)") != std::string::npos) continue;
    std::string inode = line.substr(4, tab - 5);
    if (inode.rfind("* ", 0) == 0) continue;  // deleted
    files[path] = inode;
  }
  return files;
}

std::set<std::string> Names(const std::map<std::string, std::string>& files) {
  std::set<std::string> names;
  for (const auto& f : files) names.insert(f.first);
  return names;
}

// The live files of a tree, without the file systems' own.
std::set<std::string> TreeFiles(const Listing& l, int tree) {
  std::set<std::string> files;
  for (const testutil::ListedNode& n : l.nodes)
    if (n.tree == tree && !n.directory && !n.deleted && n.path[0] != '$') files.insert(n.path);
  return files;
}

// The flags of every partition line, in listing order.
std::vector<unsigned> Flags(const testutil::RecoverOutcome& r) {
  std::vector<unsigned> flags;
  for (const std::vector<std::string>& f : r.Records())
    if (f.size() >= 8 && f[0] == "partition") flags.push_back(static_cast<unsigned>(std::stoul(f[7], nullptr, 16)));
  return flags;
}

class PartitionTablesRecover : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testutil::IsRoot() || !testutil::HaveFuse()) return;
    s_folder = testutil::SharedFixture("make-partition-tables-disks.sh", {}, "", s_error);
  }
  void SetUp() override {
    VT_REQUIRE_ROOT();
    if (!testutil::HaveFuse()) GTEST_SKIP() << "needs /dev/fuse for the exFAT volumes";
    for (const char* tool : {"mmls", "fls", "icat", "sgdisk", "mkntfs", "ntfscp", "mcopy", "debugfs", "mkfs.exfat"})
      VT_REQUIRE_TOOL(tool);
    ASSERT_FALSE(s_folder.empty()) << s_error;
  }
  std::string Fixture(const std::string& name) const { return s_folder + "/" + name; }

  testutil::RecoverOutcome Recover(const std::string& disk, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return testutil::RunVtctlRecover(m_dir, disk, args);
  }

  // Every partition of `starts` is chosen and listed and its tree holds the
  // files fls lists there; the first file of the last partition and of the
  // first of each file system reads back as icat gives it, naming its disk
  // and start.
  void ExpectEveryVolume(const std::string& name, int sectorSize, const std::vector<uint64_t>& starts) {
    const std::string image = Fixture(name);
    const testutil::RecoverOutcome r = Recover(image);
    const Listing l(r);
    ASSERT_EQ(l.exitCode, 0) << l.err;
    EXPECT_EQ(r.out.find("cap\tpartitions"), std::string::npos);
    const bool saysSectors = l.err.find("read in " + std::to_string(sectorSize) + "-byte sectors") != std::string::npos;
    EXPECT_EQ(saysSectors, sectorSize != 512) << l.err;
    const std::vector<unsigned> flags = Flags(r);
    ASSERT_EQ(flags.size(), l.partitions.size());
    std::set<int> trees;
    std::set<std::string> read;
    for (uint64_t start : starts) {
      SCOPED_TRACE(name + " at " + std::to_string(start));
      size_t at = 0;
      while (at < l.partitions.size() && !(l.partitions[at].start == start && l.partitions[at].number > 0)) ++at;
      ASSERT_LT(at, l.partitions.size()) << "no tree";
      const testutil::ListedPartition* p = &l.partitions[at];
      EXPECT_EQ(flags[at] & (kChosen | kListed), kChosen | kListed);
      trees.insert(p->number);
      const std::map<std::string, std::string> fls = FlsFiles(image, sectorSize, start);
      ASSERT_FALSE(fls.empty());
      EXPECT_EQ(TreeFiles(l, p->number), Names(fls));
      if (!read.insert(p->type).second && start != starts.back()) continue;
      const std::string file = fls.begin()->first;
      const std::string out = m_dir.file(name + "-" + std::to_string(start));
      const auto x = Recover(image, {"--extract", std::to_string(p->number) + ":" + file, out});
      ASSERT_EQ(x.exitCode, 0) << x.err;
      const std::string bytes = testutil::ReadFile(out);
      EXPECT_EQ(bytes, testutil::Run({"icat", "-b", std::to_string(sectorSize), "-o", std::to_string(start), image,
                                      fls.begin()->second})
                           .output);
      EXPECT_EQ(bytes.rfind(name + " " + std::to_string(start) + " file ", 0), 0u) << bytes;
    }
    EXPECT_EQ(trees.size(), starts.size());
  }

  testutil::TempDir m_dir{"partitiontables"};
  static std::string s_folder, s_error;
};
std::string PartitionTablesRecover::s_folder, PartitionTablesRecover::s_error;

// GPTs of six and ten partitions, an MBR of one primary and four logical
// partitions and one of mixed file systems, and both kinds of table on
// 4096-byte sectors in plain image files.
TEST_F(PartitionTablesRecover, EveryPartitionATableListsGetsItsTree) {
  const struct {
    const char* image;
    int sectorSize;
    size_t partitions;
  } disks[] = {{"gpt6.img", 512, 6},   {"gpt10.img", 512, 10}, {"mbr5.img", 512, 5},
               {"mbrmix.img", 512, 6}, {"gpt4k.img", 4096, 4}, {"mbr4k.img", 4096, 3}};
  for (const auto& d : disks) {
    SCOPED_TRACE(d.image);
    const std::vector<uint64_t> starts = MmlsStarts(Fixture(d.image), d.sectorSize);
    ASSERT_EQ(starts.size(), d.partitions);
    ExpectEveryVolume(d.image, d.sectorSize, starts);
  }
}

// A volume of large logical sectors in a plain file, no table: the file
// has no sector size to ask; the boot sector names it.
TEST_F(PartitionTablesRecover, VolumesOfLargeSectorsInPlainFiles) {
  std::vector<std::pair<std::string, int>> volumes;
  for (int sectorSize : {1024, 2048, 4096}) {
    for (const char* fat : {"fat12", "fat16", "fat32"}) volumes.emplace_back(fat, sectorSize);
    volumes.emplace_back("ntfs", sectorSize);
  }
  volumes.emplace_back("exfat", 4096);
  for (const auto& [kind, sectorSize] : volumes) {
    const std::string name = kind + "-" + std::to_string(sectorSize) + ".img";
    SCOPED_TRACE(name);
    const Listing l(Recover(Fixture(name)));
    ASSERT_EQ(l.exitCode, 0) << l.err;
    ASSERT_EQ(l.partitions.size(), 1u);
    std::string type = kind;
    for (char& c : type) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(l.partitions[0].type, type);
    ASSERT_EQ(l.partitions[0].number, 1);
    EXPECT_EQ(l.partitions[0].start, 0u);
    const std::map<std::string, std::string> fls = FlsFiles(Fixture(name), sectorSize, 0);
    EXPECT_GE(fls.size(), 3u);
    EXPECT_EQ(TreeFiles(l, 1), Names(fls));
    const auto& [path, inode] = *fls.rbegin();
    const std::string out = m_dir.file(name + "-" + path);
    ASSERT_EQ(Recover(Fixture(name), {"--extract", "1:" + path, out}).exitCode, 0);
    const std::string bytes = testutil::ReadFile(out);
    EXPECT_EQ(bytes, testutil::Run({"icat", "-b", std::to_string(sectorSize), Fixture(name), inode}).output);
    EXPECT_EQ(bytes.rfind(name + " 0 file ", 0), 0u) << bytes;
  }
}

// The kernel's view of a 4096-byte-sector disk and the plain file's give
// the same listing: the same partitions in the same sectors, the same trees.
TEST_F(PartitionTablesRecover, FourKiBSectorDisksReadAsTheKernelReadsThem) {
  VT_REQUIRE_TOOL("losetup");
  for (const char* name : {"gpt4k.img", "mbr4k.img", "ntfs-4096.img", "exfat-4096.img", "fat16-4096.img"}) {
    SCOPED_TRACE(name);
    const testutil::RecoverOutcome file = Recover(Fixture(name));
    ASSERT_EQ(file.exitCode, 0) << file.err;
    testutil::LoopDevice loop(Fixture(name), 4096, testutil::LoopDevice::kReadOnly);
    ASSERT_TRUE(loop.ok()) << loop.error();
    const testutil::RecoverOutcome device = Recover(loop.Path());
    ASSERT_EQ(device.exitCode, 0) << device.err;
    // FAT ids are byte offsets and NTFS and Ext2 ids record numbers: the
    // same on both.
    EXPECT_EQ(file.out, device.out);
  }
}

// A lone NTFS volume of large sectors is that one volume, as one of
// 512-byte sectors is: one partition line, chosen and listed, with its
// files; the same when its letter chose it (no line of the sizes the
// volume list's 512-byte sectors would guess).
TEST_F(PartitionTablesRecover, LoneNtfsVolumeOfLargeSectorsIsOnePartition) {
  for (int sectorSize : {1024, 2048, 4096}) {
    const std::string image = Fixture("ntfs-" + std::to_string(sectorSize) + ".img");
    SCOPED_TRACE(image);
    const char letter = testutil::VtctlLetterOf(m_dir, image, image);
    ASSERT_NE(letter, 0);
    const testutil::RecoverOutcome disk = Recover(image);
    const testutil::RecoverOutcome volume =
        testutil::RunVtctlRecover(m_dir, image, {std::string(1, letter), "--complete"});
    for (const testutil::RecoverOutcome* r : {&disk, &volume}) {
      const Listing l(*r);
      ASSERT_EQ(l.exitCode, 0) << l.err;
      EXPECT_NE(l.err.find("read in " + std::to_string(sectorSize) + "-byte sectors"), std::string::npos) << l.err;
      ASSERT_EQ(l.partitions.size(), 1u) << r->out;
      EXPECT_EQ(l.partitions[0].start, 0u);
      EXPECT_EQ(l.partitions[0].number, 1);
      EXPECT_EQ(Flags(*r).at(0) & (kChosen | kListed), kChosen | kListed);
      EXPECT_EQ(TreeFiles(l, 1), Names(FlsFiles(image, sectorSize, 0)));
    }
    EXPECT_EQ(volume.out, disk.out);
  }
}

// Without its tables the six-partition disk is all guesses: four are
// built, the cap line counts the other two and the exit status says the
// run is partial.
TEST_F(PartitionTablesRecover, GuessesBeyondTheCapMakeAPartialRun) {
  const std::string disk = m_dir.file("untabled.img");
  ASSERT_EQ(testutil::Run({"cp", "--sparse=always", Fixture("gpt6.img"), disk}).exitCode, 0);
  const uint64_t sectors = 64 * 1024 * 1024 / 512;
  for (const auto& [first, count] : {std::pair<uint64_t, uint64_t>{0, 34}, {sectors - 33, 33}})
    ASSERT_EQ(testutil::Run({"dd", "if=/dev/zero", "of=" + disk, "bs=512", "seek=" + std::to_string(first),
                             "count=" + std::to_string(count), "conv=notrunc", "status=none"})
                  .exitCode,
              0);
  const testutil::RecoverOutcome r = Recover(disk);
  const Listing l(r);
  EXPECT_EQ(l.exitCode, 4) << l.err;
  EXPECT_NE(r.out.find("cap\tpartitions\t2\n"), std::string::npos) << r.out;
  EXPECT_NE(l.err.find("2 found partitions were left without their trees"), std::string::npos) << l.err;
  size_t built = 0;
  for (const testutil::ListedPartition& p : l.partitions) built += p.number > 0;
  EXPECT_EQ(built, 4u);
  for (unsigned f : Flags(r)) EXPECT_EQ(f & kListed, 0u);
}

}  // namespace

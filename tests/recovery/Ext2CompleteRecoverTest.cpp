// vtctl recover over whole disks that hold Ext2, Ext3 and Ext4 file systems
// (tests/fixtures/make-ext-disks.sh), found from their superblocks with or
// without a partition table: the starts and sizes fsstat gives for the
// intact copies, the live trees fls lists, deleted files given back whole,
// file systems found from a backup superblock, 4096-byte sectors, and
// testdisk's start on a disk whose MBR is gone. Then volumes the kernel
// filled (tests/fixtures/make-ext-spread-volumes.sh), whose folders lie
// across the block groups: every file fls lists with its size, the deleted
// files where fls -d puts them, bytes given back, the same through a backup
// superblock, and a GPT disk's partition.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/LoopDevice.h"
#include "tests/support/RealVolumes.h"
#include "tests/support/TestUtil.h"
#include "tests/support/Testdisk.h"
#include "tests/support/VtctlRecover.h"

namespace {

using Partition = testutil::ListedPartition;
using Listing = testutil::RecoverListing;

// The volumes sleuthkit does not read whole: on meta_bg volumes it gives up
// on the groups past the first meta groups ("descriptor block locations too
// large"; past the second with 64bit, past group 33 of the 1 KiB ext2 one),
// which the kernel's random choice of a folder's group may or may not use,
// and debugfs's copy of the tree stands in for its listings.
// Nor does it read bigalloc volumes at all.
bool SleuthkitReads(const std::string& image) {
  return image.find("-metabg") == std::string::npos && image.find("bigalloc") == std::string::npos;
}
// The tree debugfs copies out (rdump), as "d path" / "f path" and
// "path<TAB>size" for the regular files.
std::set<std::string> DebugfsTree(const std::string& image, bool sizes) {
  const testutil::TempDir copy("ext2rdump");
  testutil::Run({"debugfs", "-R", "rdump / " + copy.path(), image});
  std::set<std::string> out;
  const std::string format = sizes ? "%y %P\t%s\n" : "%y %P\n";
  for (const std::string& line :
       testutil::Lines(testutil::Run({"find", copy.path(), "-mindepth", "1", "-printf", format}).output))
    if (!sizes || line[0] == 'f') out.insert(sizes ? line.substr(2) : line);
  return out;
}

// The live entries of a tree as "d path" / "f path", without the folder of
// the removed inodes no entry names (no entry of fls's).
std::set<std::string> Live(const testutil::RecoverListing& l, int tree) {
  std::set<std::string> live = l.Live(tree);
  live.erase("d Other lost files");
  return live;
}

class Ext2CompleteRecover : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const testutil::RealVolumeLookup real = testutil::RealVolume("ext2.raw");
    s_real = !real.path.empty();
    std::vector<std::string> args;
    if (s_real) args.push_back(real.path);
    std::string error;
    s_folder = testutil::SharedFixture("make-ext-disks.sh", args, "", error);
    s_error = error;
  }
  void SetUp() override {
    VT_REQUIRE_TOOL("mke2fs");
    VT_REQUIRE_TOOL("debugfs");
    VT_REQUIRE_TOOL("fls");
    ASSERT_FALSE(s_folder.empty()) << s_error;
  }
  std::string Fixture(const std::string& name) const { return s_folder + "/" + name; }

  Listing Recover(const std::string& disk, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"0", "--engines", "ext2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Listing(testutil::RunVtctlRecover(m_dir, disk, args));
  }

  // fls -r -p -u of an intact copy: its live entries as "d path" / "f path".
  static std::set<std::string> FlsLive(const std::string& image) {
    if (!SleuthkitReads(image)) return DebugfsTree(image, false);
    std::set<std::string> out;
    std::istringstream lines(testutil::Run({"fls", "-r", "-p", "-u", image}).output);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos || line[0] == 'V' || line.find("$OrphanFiles") != std::string::npos) continue;
      out.insert((line[2] == 'd' ? "d " : "f ") + line.substr(tab + 1));
    }
    return out;
  }
  // The file system's size in sectors of `sectorSize` bytes, from fsstat.
  static uint64_t FsstatSectors(const std::string& image, int sectorSize) {
    const std::string out = testutil::Run({"fsstat", image}).output;
    uint64_t last = 0, blockSize = 0;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("Block Range: ", 0) == 0) last = std::stoull(line.substr(line.find('-') + 1));
      if (line.rfind("Block Size: ", 0) == 0) blockSize = std::stoull(line.substr(12));
      if (blockSize) break;
    }
    return (last + 1) * blockSize / static_cast<uint64_t>(sectorSize);
  }

  // The listing's tree of the file system at `start` equals fls of `image`.
  void ExpectTree(const Listing& l, uint64_t start, const std::string& image, const char* type) {
    const Partition* p = l.At(start);
    ASSERT_NE(p, nullptr) << "no partition at " << start << "\n" << l.err;
    EXPECT_EQ(p->type, type);
    ASSERT_GT(p->number, 0) << "not chosen";
    EXPECT_EQ(Live(l, p->number), FlsLive(image));
  }

  testutil::TempDir m_dir{"ext2complete"};
  static std::string s_folder, s_error;
  static bool s_real;
};
std::string Ext2CompleteRecover::s_folder, Ext2CompleteRecover::s_error;
bool Ext2CompleteRecover::s_real = false;

TEST_F(Ext2CompleteRecover, RawDiskWithoutTableGivesBothFileSystemsAndTheirTrees) {
  const Listing l = Recover(Fixture("raw.img"));
  ASSERT_EQ(l.exitCode, 0) << l.err;
  // The backup superblocks inside them make no further partition.
  EXPECT_EQ(l.partitions.size(), 2u);
  const struct {
    uint64_t start;
    const char* image;
    const char* type;
  } cases[] = {{2048, "ext2.img", "EXT2"}, {131072, "ext4.img", "EXT4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    const Partition* p = l.At(c.start);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sectors, FsstatSectors(Fixture(c.image), 512));
    ExpectTree(l, c.start, Fixture(c.image), c.type);
  }
  // The deleted files of the ext2 keep their block maps: given back whole.
  const Partition* ext2 = l.At(2048);
  ASSERT_NE(ext2, nullptr);
  for (const char* name : {"gone-big.bin", "gone-small.bin"}) {
    const testutil::ListedNode* n = l.Deleted(ext2->number, name);
    ASSERT_NE(n, nullptr) << name;
    const std::string out = m_dir.file(name);
    const Listing x = Recover(Fixture("raw.img"), {"--extract", std::to_string(ext2->number) + ":" + n->path, out});
    EXPECT_EQ(x.exitCode, 0) << x.err;
    EXPECT_EQ(testutil::ReadFile(out), testutil::ReadFile(Fixture(std::string("gone/") + name))) << name;
  }
  // A live file of the ext4 reads back as its source.
  const Partition* ext4 = l.At(131072);
  ASSERT_NE(ext4, nullptr);
  const std::string out = m_dir.file("blob.bin");
  const Listing x =
      Recover(Fixture("raw.img"), {"--extract", std::to_string(ext4->number) + ":docs/deep/er/blob.bin", out});
  EXPECT_EQ(x.exitCode, 0) << x.err;
  EXPECT_EQ(testutil::ReadFile(out), testutil::ReadFile(Fixture("src/docs/deep/er/blob.bin")));
}

TEST_F(Ext2CompleteRecover, ZeroedPrimarySuperBlocksAreFoundFromTheirBackups) {
  const Listing l = Recover(Fixture("noprimary.img"));
  ASSERT_EQ(l.exitCode, 0) << l.err;
  EXPECT_EQ(l.partitions.size(), 2u);
  ExpectTree(l, 2048, Fixture("ext2.img"), "EXT2");
  ExpectTree(l, 131072, Fixture("ext4.img"), "EXT4");
}

TEST_F(Ext2CompleteRecover, FourKiBSectorsGiveTheSameStartsInTheirOwnSectors) {
  VT_REQUIRE_ROOT();
  const std::string image = Fixture("raw.img");
  testutil::LoopDevice loop(image, 4096, testutil::LoopDevice::kReadOnly);
  ASSERT_TRUE(loop.ok()) << loop.error();
  const Listing l = Recover(loop.Path());
  ASSERT_EQ(l.exitCode, 0) << l.err;
  EXPECT_EQ(l.partitions.size(), 2u);
  const Partition* ext2 = l.At(2048 / 8);
  ASSERT_NE(ext2, nullptr);
  EXPECT_EQ(ext2->sectors, FsstatSectors(Fixture("ext2.img"), 4096));
  ExpectTree(l, 131072 / 8, Fixture("ext4.img"), "EXT4");
  const Partition* ext4 = l.At(131072 / 8);
  ASSERT_NE(ext4, nullptr);
  EXPECT_EQ(ext4->sectors, FsstatSectors(Fixture("ext4.img"), 4096));
  const std::string out = m_dir.file("blob.bin");
  const Listing x = Recover(loop.Path(), {"--extract", std::to_string(ext4->number) + ":docs/deep/er/blob.bin", out});
  EXPECT_EQ(x.exitCode, 0) << x.err;
  EXPECT_EQ(testutil::ReadFile(out), testutil::ReadFile(Fixture("src/docs/deep/er/blob.bin")));
}

TEST_F(Ext2CompleteRecover, DiskWithoutItsMbrGivesTheStartTestdiskFinds) {
  VT_REQUIRE_TOOL("testdisk");
  const std::vector<uint64_t> starts = testutil::TestdiskFoundStarts(Fixture("mbr.img"));
  ASSERT_EQ(starts, std::vector<uint64_t>{2048});
  const Listing l = Recover(Fixture("mbr.img"));
  ASSERT_EQ(l.exitCode, 0) << l.err;
  ASSERT_EQ(l.partitions.size(), 1u);
  EXPECT_EQ(l.partitions[0].start, starts[0]);
  EXPECT_EQ(l.partitions[0].sectors, FsstatSectors(Fixture("ext3.img"), 512));
  ExpectTree(l, 2048, Fixture("ext3.img"), "EXT3");
}

TEST_F(Ext2CompleteRecover, RealVolumeInsideALargerImage) {
  std::string raw;
  VT_REQUIRE_REAL_VOLUME(raw, testutil::RealVolume("ext2.raw"));
  ASSERT_TRUE(s_real);
  const Listing l = Recover(Fixture("real.img"));
  ASSERT_EQ(l.exitCode, 0) << l.err;
  ASSERT_EQ(l.partitions.size(), 1u);
  EXPECT_EQ(l.partitions[0].sectors, FsstatSectors(raw, 512));
  ExpectTree(l, 4096, raw, "EXT2");
}

// ---- volumes the kernel filled ----

// Regular files fls -r -p -u -l lists, as "path<TAB>size".
std::set<std::string> FlsFileSizes(const std::string& image) {
  if (!SleuthkitReads(image)) return DebugfsTree(image, true);
  std::set<std::string> out;
  for (const std::string& line : testutil::Lines(testutil::Run({"fls", "-r", "-p", "-u", "-l", image}).output)) {
    const std::vector<std::string> f = testutil::Fields(line);
    if (f.size() >= 7 && f[0].rfind("r/r", 0) == 0) out.insert(f[1] + "\t" + f[6]);
  }
  return out;
}

// fls -r -p -d: the deleted entries that still name their inode, as
// "d path" / "f path"; in `cleared` how many name none (the delete cleared
// it: the first entry of an inline folder's i_block or attribute), whose
// inodes stand among the lost files. Where sleuthkit does not read the
// volume, the entries the fixture deleted.
std::set<std::string> FlsDeleted(const std::string& image, size_t* cleared = nullptr) {
  if (cleared) *cleared = 0;
  if (!SleuthkitReads(image))
    return {"d eight/sub",          "f eight/sub/a.dat", "f eight/sub/b.dat", "f eight/sub/c.dat",
            "f eight/sub/gone.bin", "f one/notes.txt",   "f two/notes.txt"};
  std::set<std::string> out;
  for (const std::string& line : testutil::Lines(testutil::Run({"fls", "-r", "-p", "-d", image}).output)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.find("$OrphanFiles") != std::string::npos) continue;
    if (line[2] == '-') {
      if (cleared) ++*cleared;
      continue;
    }
    out.insert((line[2] == 'd' ? "d " : "f ") + line.substr(tab + 1));
  }
  return out;
}

std::set<std::string> ListedFileSizes(const Listing& l, int tree) {
  std::set<std::string> out;
  for (const testutil::ListedNode& n : l.nodes)
    if (n.tree == tree && !n.deleted && !n.directory) out.insert(n.path + "\t" + std::to_string(n.size));
  return out;
}

// The deleted entries of a tree as "d path" / "f path", and in `lost` how
// many deleted files stand among the lost files.
std::set<std::string> ListedDeleted(const Listing& l, int tree, size_t* lost = nullptr) {
  std::set<std::string> out;
  if (lost) *lost = 0;
  for (const testutil::ListedNode& n : l.nodes) {
    if (n.tree != tree || !n.deleted) continue;
    if (n.path.rfind("Other lost files/", 0) == 0) {
      if (lost) ++*lost;
      continue;
    }
    out.insert((n.directory ? "d " : "f ") + n.path);
  }
  return out;
}

class Ext2SpreadRecover : public Ext2CompleteRecover, public ::testing::WithParamInterface<const char*> {
 protected:
  static void SetUpTestSuite() {
    if (!testutil::IsRoot()) return;
    std::string error;
    s_spread = testutil::SharedFixture("make-ext-spread-volumes.sh", {}, "", error);
    s_spreadError = error;
  }
  void SetUp() override {
    VT_REQUIRE_ROOT();
    VT_REQUIRE_TOOL("mke2fs");
    VT_REQUIRE_TOOL("debugfs");
    VT_REQUIRE_TOOL("fls");
    ASSERT_FALSE(s_spread.empty()) << s_spreadError;
  }
  static std::string Spread(const std::string& name) { return s_spread + "/" + name; }

  // The files extracted from tree `tree` of `disk` read as their originals.
  void ExpectBytes(const std::string& disk, int tree, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, original] : files) {
      const std::string out = m_dir.file("x-" + std::to_string(m_extracted++));
      const Listing x = Recover(disk, {"--extract", std::to_string(tree) + ":" + path, out});
      EXPECT_EQ(x.exitCode, 0) << path << ": " << x.err;
      EXPECT_TRUE(testutil::ReadFile(out) == testutil::ReadFile(Spread(original))) << path;
    }
  }

  static std::string s_spread, s_spreadError;
  int m_extracted = 0;
};
std::string Ext2SpreadRecover::s_spread, Ext2SpreadRecover::s_spreadError;

// The live tree is fls's, every regular file with its size; the deleted
// entries stand where fls -d puts them (two deleted notes.txt of one/ and
// two/ apart, a deleted folder with its files); live and deleted files read
// back as their originals.
TEST_P(Ext2SpreadRecover, ListsEveryFileFlsListsWithItsSizeAndDeletedFilesInTheirFolders) {
  const std::string image = Spread(std::string(GetParam()) + ".img");
  const Listing l = Recover(image);
  ASSERT_EQ(l.exitCode, 0) << l.err;
  ASSERT_EQ(l.partitions.size(), 1u);
  ExpectTree(l, 0, image, l.partitions[0].type.c_str());
  const std::set<std::string> files = FlsFileSizes(image);
  EXPECT_EQ(files.size(), 161u);
  EXPECT_EQ(ListedFileSizes(l, 1), files);
  size_t cleared = 0, lost = 0;
  const std::set<std::string> deleted = FlsDeleted(image, &cleared);
  EXPECT_EQ(deleted.size() + cleared, 7u);
  EXPECT_EQ(ListedDeleted(l, 1, &lost), deleted);
  EXPECT_EQ(lost, cleared);
  ExpectBytes(image, 1,
              {{"five/file-15.bin", "src/five/file-15.bin"},
               {"seven/sub/b.dat", "src/seven/sub/b.dat"},
               {"three/spill.txt", "src/three/spill.txt"},
               {"eight/five/k4.txt", "src/eight/five/k4.txt"},
               {"one/notes.txt", "gone/one/notes.txt"},
               {"two/notes.txt", "gone/two/notes.txt"}});
}

// The files of the inline_data volumes read as icat gives them, by their
// ids: every small one (kept in its inode, past i_block too) and every
// tenth of the others.
class Ext2InlineSpreadRecover : public Ext2SpreadRecover {};

TEST_P(Ext2InlineSpreadRecover, SmallFilesReadAsIcatGivesThem) {
  const std::string name = GetParam();
  const std::string image = Spread(name + ".img");
  const Listing l = Recover(image);
  ASSERT_EQ(l.exitCode, 0) << l.err;
  int read = 0, others = 0;
  for (const testutil::ListedNode& n : l.nodes) {
    if (n.tree != 1 || n.deleted || n.directory || (n.size > 200 && others++ % 10 != 0)) continue;
    const std::string out = m_dir.file("id-" + std::to_string(n.id));
    const Listing x = Recover(image, {"--extract-id", "1:" + std::to_string(n.id), out});
    EXPECT_EQ(x.exitCode, 0) << n.path << ": " << x.err;
    EXPECT_TRUE(testutil::ReadFile(out) == testutil::Run({"icat", image, std::to_string(n.id)}).output) << n.path;
    ++read;
  }
  EXPECT_GT(read, 30);
}

// The volumes of more than one group (the others have no backup superblock).
class Ext2SpreadBackupRecover : public Ext2SpreadRecover {};

// With the primary superblock zeroed, the file system is found from its
// first backup and read with the descriptors that follow it: the same tree,
// and the run log and the partition's label name the copy that served,
// which debugfs -s opens.
TEST_P(Ext2SpreadBackupRecover, ZeroedPrimarySuperBlockListsTheSameTreeThroughItsBackup) {
  const std::string name = GetParam();
  const std::string zeroed = Spread(name + ".noprimary.img");
  const testutil::RecoverOutcome raw = testutil::RunVtctlRecover(m_dir, zeroed, {"0", "--engines", "ext2"});
  const Listing l(raw);
  ASSERT_EQ(l.exitCode, 0) << l.err;
  ASSERT_EQ(l.partitions.size(), 1u);
  EXPECT_EQ(l.partitions[0].start, 0u);
  EXPECT_EQ(Live(l, 1), FlsLive(Spread(name + ".img")));
  EXPECT_EQ(ListedFileSizes(l, 1), FlsFileSizes(Spread(name + ".img")));
  const uint64_t blockSize = name.find("-4k-") != std::string::npos ? 4096 : 1024;
  const uint64_t backup = blockSize == 1024 ? 8193 : 32768;
  const std::string log = testutil::ReadFile(m_dir.file("RunLog.log"));
  EXPECT_NE(log.find("backup superblock of group 1 (block " + std::to_string(backup) + ")"), std::string::npos) << log;
  // So does the partition line's label.
  const std::string label = l.partitions[0].type + " (backup superblock at block " + std::to_string(backup) + ")";
  EXPECT_NE(raw.out.find("\t" + label + "\n"), std::string::npos) << raw.out.substr(0, 200);
  const testutil::CommandResult debugfs = testutil::Run(
      {"debugfs", "-c", "-s", std::to_string(backup), "-b", std::to_string(blockSize), "-R", "ls -p /", zeroed});
  EXPECT_EQ(debugfs.exitCode, 0);
  EXPECT_NE(debugfs.output.find("/eight/"), std::string::npos) << debugfs.output;
  ExpectBytes(zeroed, 1, {{"three/file-09.bin", "src/three/file-09.bin"}, {"two/notes.txt", "gone/two/notes.txt"}});
}

// The primary group descriptor table's first sector reads as zeros (a
// sector that could not be read): the tree is read through the backup
// table of group 1, as fls reads the healthy volume. Zeroed descriptors
// used to pass for a table (with 4 KiB blocks every field 0 lies in the
// first group) and the tree was lost among phantom files.
TEST_P(Ext2SpreadBackupRecover, ZeroedDescriptorTableListsTheSameTreeThroughItsBackup) {
  const std::string name = GetParam();
  const uint64_t blockSize = name.find("-4k-") != std::string::npos ? 4096 : 1024;
  const std::string healthy = Spread(name + ".img");
  const std::string zeroed = m_dir.file("zeroed-descriptors.img");
  ASSERT_EQ(testutil::Run({"cp", "--sparse=always", healthy, zeroed}).exitCode, 0);
  {
    FILE* f = fopen(zeroed.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    const char zeros[512] = {};
    // The table follows the superblock's block: block 2 of 1 KiB, block 1 of 4 KiB.
    ASSERT_EQ(fseek(f, static_cast<long>(blockSize == 1024 ? 2048 : 4096), SEEK_SET), 0);
    ASSERT_EQ(fwrite(zeros, 1, sizeof zeros, f), sizeof zeros);
    fclose(f);
  }
  const Listing l(testutil::RunVtctlRecover(m_dir, zeroed, {"0", "--engines", "ext2"}));
  ASSERT_EQ(l.exitCode, 0) << l.err;
  ASSERT_EQ(l.partitions.size(), 1u);
  EXPECT_EQ(l.partitions[0].start, 0u);
  EXPECT_EQ(Live(l, 1), FlsLive(healthy));
  EXPECT_EQ(ListedFileSizes(l, 1), FlsFileSizes(healthy));
}

std::string SpreadName(const ::testing::TestParamInfo<const char*>& info) {
  std::string n = info.param;
  for (char& c : n)
    if (c == '-') c = '_';
  return n;
}
INSTANTIATE_TEST_SUITE_P(Volumes, Ext2SpreadRecover,
                         ::testing::Values("ext2-1k-64m", "ext2-4k-64m", "ext4-1k-64m", "ext4-4k-64m", "ext2-1k-256m",
                                           "ext2-4k-256m", "ext4-1k-256m", "ext4-4k-256m", "ext4-crc16-1k-64m",
                                           "ext2-metabg-1k-300m", "ext4-metabg-1k-300m", "ext4-inline-4k-64m",
                                           "ext4-inline-1k-64m"),
                         SpreadName);
INSTANTIATE_TEST_SUITE_P(Volumes, Ext2InlineSpreadRecover,
                         ::testing::Values("ext4-inline-4k-64m", "ext4-inline-1k-64m"), SpreadName);
INSTANTIATE_TEST_SUITE_P(Volumes, Ext2SpreadBackupRecover,
                         ::testing::Values("ext2-1k-64m", "ext4-1k-64m", "ext2-1k-256m", "ext2-4k-256m", "ext4-1k-256m",
                                           "ext4-4k-256m", "ext4-crc16-1k-64m", "ext2-metabg-1k-300m",
                                           "ext4-metabg-1k-300m", "ext4-inline-1k-64m"),
                         SpreadName);

// ---- deleted files the kernel wrote over ----

// The volumes of make-ext-reuse-volumes.sh: a/'s deleted files mostly
// written over by later/big.bin, b/'s deleted after it.
class Ext2ReuseRecover : public Ext2CompleteRecover, public ::testing::WithParamInterface<const char*> {
 protected:
  static void SetUpTestSuite() {
    if (!testutil::IsRoot()) return;
    std::string error;
    s_reuse = testutil::SharedFixture("make-ext-reuse-volumes.sh", {}, "", error);
    s_reuseError = error;
  }
  void SetUp() override {
    VT_REQUIRE_ROOT();
    VT_REQUIRE_TOOL("mke2fs");
    VT_REQUIRE_TOOL("debugfs");
    ASSERT_FALSE(s_reuse.empty()) << s_reuseError;
  }
  static std::string Reuse(const std::string& name) { return s_reuse + "/" + name; }
  // The volume's letter for its deleted-file recovery.
  std::string Letter(const std::string& image) {
    const std::string out = testutil::Shell("VANTOREL_DISKS='" + image + "' VANTOREL_PROGRAM_DIR='" + m_dir.path() +
                                            "' '" + VANTOREL_BIN_DIR + "/vtctl' letters 2>/dev/null")
                                .output;
    return out.empty() ? std::string("?") : out.substr(0, 1);
  }
  // Whether debugfs reads the deleted inode `id` of `image` (through the
  // block map its delete left) as the original of `path`.
  bool DebugfsReadsOriginal(const std::string& image, int64_t id, const std::string& path) {
    const std::string out = m_dir.file("dump-" + std::to_string(id));
    testutil::Run({"debugfs", "-R", "dump <" + std::to_string(id) + "> " + out, image});
    return testutil::ReadFile(out) == testutil::ReadFile(Reuse(std::string(GetParam()) + ".src/" + path));
  }
  // The deleted files of a/ and b/ listed in tree 1.
  static std::vector<testutil::ListedNode> DeletedFiles(const Listing& l) {
    std::vector<testutil::ListedNode> out;
    for (const testutil::ListedNode& n : l.nodes)
      if (n.tree == 1 && n.deleted && !n.directory && (n.path.rfind("a/", 0) == 0 || n.path.rfind("b/", 0) == 0))
        out.push_back(n);
    return out;
  }

  static std::string s_reuse, s_reuseError;
};
std::string Ext2ReuseRecover::s_reuse, Ext2ReuseRecover::s_reuseError;

// A deleted file is marked overwritten exactly where debugfs reads other
// bytes through its block map than it held (bigalloc: a bitmap bit is a
// cluster of blocks; a group uninitialised at mkfs and written since, whose
// backup descriptors still say uninitialised); the others read back as
// their originals, in the deleted-file search and the complete one.
TEST_P(Ext2ReuseRecover, DeletedFilesAreMarkedOverwrittenWhereDebugfsReadsOtherBytes) {
  const std::string name = GetParam();
  const std::string image = Reuse(name + ".img");
  for (const std::string& volume : {Letter(image), std::string("0")}) {
    SCOPED_TRACE(volume);
    const Listing d = volume == "0" ? Recover(image) : Listing(testutil::RunVtctlRecover(m_dir, image, {volume}));
    ASSERT_EQ(d.exitCode, 0) << d.err;
    size_t overwritten = 0, kept = 0;
    for (const testutil::ListedNode& n : DeletedFiles(d)) {
      SCOPED_TRACE(n.path);
      const bool original = DebugfsReadsOriginal(image, n.id, n.path);
      EXPECT_EQ(n.marks, original ? "" : "overwritten");
      (original ? kept : overwritten)++;
      if (!original || kept % 3 != 1) continue;
      const std::string out = m_dir.file("x" + volume + "-" + std::to_string(n.id));
      const Listing x =
          Listing(testutil::RunVtctlRecover(m_dir, image, {volume, "--extract-id", "1:" + std::to_string(n.id), out}));
      EXPECT_EQ(x.exitCode, 0) << x.err;
      EXPECT_TRUE(testutil::ReadFile(out) == testutil::ReadFile(Reuse(name + ".src/" + n.path)));
    }
    EXPECT_GT(overwritten, 0u);
    EXPECT_GE(kept, 3u);
  }
  // The live tree is the one debugfs or fls lists, and a live file reads
  // back as its source.
  const Listing l = Recover(image);
  EXPECT_EQ(ListedFileSizes(l, 1), FlsFileSizes(image));
  const std::string out = m_dir.file("k3.bin");
  const Listing x = Recover(image, {"--extract", "1:keep/k3.bin", out});
  EXPECT_EQ(x.exitCode, 0) << x.err;
  EXPECT_TRUE(testutil::ReadFile(out) == testutil::ReadFile(Reuse(name + ".src/keep/k3.bin")));
}

// With the primary's descriptors zeroed, the groups whose backups mark their
// bitmaps never written (as mkfs left them, though the kernel wrote them
// since) cannot tell whether a deleted file's blocks are in use: such files
// are marked clusters-unknown and the run log says why; no file is left
// unmarked whose bytes debugfs reads as other than its own.
class Ext2ReuseUninitRecover : public Ext2ReuseRecover {};

TEST_P(Ext2ReuseUninitRecover, LostPrimaryDescriptorsLeaveTheBlockUseOfUninitialisedGroupsAGuess) {
  const std::string name = GetParam();
  const std::string image = Reuse(name + ".notable.img");
  const Listing d(testutil::RunVtctlRecover(m_dir, image, {Letter(image)}));
  ASSERT_EQ(d.exitCode, 0) << d.err;
  size_t unknown = 0;
  const std::vector<testutil::ListedNode> deleted = DeletedFiles(d);
  EXPECT_GE(deleted.size(), 6u);
  for (const testutil::ListedNode& n : deleted) {
    SCOPED_TRACE(n.path);
    if (n.marks == "clusters-unknown")
      ++unknown;
    else if (n.marks.empty())
      EXPECT_TRUE(DebugfsReadsOriginal(Reuse(name + ".img"), n.id, n.path));
    else
      EXPECT_EQ(n.marks, "overwritten");
  }
  EXPECT_GT(unknown, 0u);
  const std::string log = testutil::ReadFile(m_dir.file("RunLog.log"));
  EXPECT_NE(log.find("are lost and their backups mark their block bitmaps never written"), std::string::npos);
}

// sparse_super2 keeps its copies in group 1 and the last group: with the
// primary superblock zeroed the volume is found through group 1's copy
// (the tree fls lists), and with the primary's descriptors and group 1's
// copy zeroed the deleted-file search reads the last group's descriptors
// (no sparse_super group holds a copy) and lists the deleted files it
// lists on the intact volume.
class Ext2ReuseSparse2Recover : public Ext2ReuseRecover {};

TEST_P(Ext2ReuseSparse2Recover, BackupsInGroupOneAndTheLastGroupServe) {
  const std::string name = GetParam();
  const Listing l = Recover(Reuse(name + ".noprimary.img"));
  ASSERT_EQ(l.exitCode, 0) << l.err;
  ASSERT_EQ(l.partitions.size(), 1u);
  EXPECT_EQ(l.partitions[0].start, 0u);
  EXPECT_EQ(Live(l, 1), FlsLive(Reuse(name + ".img")));
  std::set<std::string> intact, lastOnly;
  const std::string whole = Reuse(name + ".img"), last = Reuse(name + ".lastonly.img");
  for (const testutil::ListedNode& n : DeletedFiles(Listing(testutil::RunVtctlRecover(m_dir, whole, {Letter(whole)}))))
    intact.insert(n.path);
  const Listing d(testutil::RunVtctlRecover(m_dir, last, {Letter(last)}));
  ASSERT_EQ(d.exitCode, 0) << d.err;
  for (const testutil::ListedNode& n : DeletedFiles(d)) lastOnly.insert(n.path);
  EXPECT_EQ(lastOnly, intact);
  EXPECT_GE(intact.size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Volumes, Ext2ReuseRecover,
                         ::testing::Values("bigalloc-4k-c16k", "bigalloc-1k-c16k", "bigalloc-4k-c64k", "uninit-1k",
                                           "uninit-4k-crc16", "uninit-1k-noflex", "ss2-1k", "ss2-4k"),
                         SpreadName);
INSTANTIATE_TEST_SUITE_P(Volumes, Ext2ReuseUninitRecover,
                         ::testing::Values("uninit-1k", "uninit-4k-crc16", "uninit-1k-noflex"), SpreadName);
INSTANTIATE_TEST_SUITE_P(Volumes, Ext2ReuseSparse2Recover, ::testing::Values("ss2-1k", "ss2-4k"), SpreadName);

// A file system with a feature the reader does not read is listed as a
// partition, and the run says which feature on standard error and fails:
// neither "nothing found" nor a find.
TEST_F(Ext2CompleteRecover, FileSystemsWithFeaturesNotReadFailTheRunWithTheirNames) {
  std::string error;
  const std::string folder = testutil::SharedFixture("make-ext-images.sh", {}, "", error);
  ASSERT_FALSE(folder.empty()) << error;
  for (auto [image, feature] : {std::pair{"encrypt.img", "encrypt"}, std::pair{"unknown.img", "0x80000000"}}) {
    SCOPED_TRACE(image);
    const Listing l = Recover(folder + "/" + image);
    EXPECT_EQ(l.exitCode, 3) << l.err;
    ASSERT_EQ(l.partitions.size(), 1u);
    EXPECT_EQ(l.partitions[0].start, 0u);
    EXPECT_TRUE(l.nodes.empty());
    EXPECT_NE(l.err.find("vtctl recover: the EXT4 file system at sector 0 cannot be read: the file system uses "
                         "features this program cannot read: " +
                         std::string(feature) + "\n"),
              std::string::npos)
        << l.err;
  }
}

// A GPT disk: its partition is found from its superblock and lists every
// file of the volume in it.
TEST_F(Ext2CompleteRecover, GptDisksPartitionListsEveryFile) {
  VT_REQUIRE_ROOT();
  std::string error;
  const std::string folder = testutil::SharedFixture("make-ext-spread-volumes.sh", {}, "", error);
  ASSERT_FALSE(folder.empty()) << error;
  const Listing l = Recover(folder + "/gpt.img");
  ASSERT_EQ(l.exitCode, 0) << l.err;
  ExpectTree(l, 2048, folder + "/ext2-1k-256m.img", "EXT2");
  const Partition* p = l.At(2048);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ListedFileSizes(l, p->number), FlsFileSizes(folder + "/ext2-1k-256m.img"));
  EXPECT_EQ(ListedDeleted(l, p->number), FlsDeleted(folder + "/ext2-1k-256m.img"));
}

}  // namespace

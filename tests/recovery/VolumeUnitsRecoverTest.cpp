// A volume is read in its own units, whatever the disk's sector: every file
// system the recovery reads, in each of its sector and cluster (block)
// sizes (make-unit-size-volumes.sh: made and filled by their own tools), on
// read-only loop devices of 512- and 4096-byte sectors, side by side with
// Sleuth Kit on the same device. On each:
// - the complete recovery of the disk lists every file fls lists, at its
//   size, the deleted one too, and writes each as icat gives it, status 0;
// - its partition line starts at the disk's sector 0 and counts its
//   clusters in the disk's sectors, or, where a cluster is smaller than
//   one, in 512-byte sectors, which standard error says;
// - where the volume has a letter, the complete recovery of the letter
//   writes a live file as icat gives it, and the deleted-file search (where
//   its engine has one) lists the deleted file and writes the bytes it held.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/LoopDevice.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

using testutil::ListedNode;
using testutil::RecoverListing;
using testutil::RecoverOutcome;

enum class Kind { kFat12, kFat, kExFat, kNtfs, kExt, kHfsPlus };

struct Volume {
  const char* name;  // <name>.img in the fixture
  Kind kind;
  int sector;        // the volume's own sector (HFS+ and Ext2: 512, their headers' unit)
  int cluster;       // its cluster or block in bytes
};

const Volume kVolumes[] = {
    {"fat12-512", Kind::kFat12, 512, 512},    {"fat12-1k", Kind::kFat12, 512, 1024},
    {"fat12-2k", Kind::kFat12, 512, 2048},    {"fat12-4k", Kind::kFat12, 512, 4096},
    {"fat16-512", Kind::kFat, 512, 512},      {"fat16-1k", Kind::kFat, 512, 1024},
    {"fat16-2k", Kind::kFat, 512, 2048},      {"fat16-4k", Kind::kFat, 512, 4096},
    {"fat32-512", Kind::kFat, 512, 512},      {"fat32-2k", Kind::kFat, 512, 2048},
    {"exfat-512", Kind::kExFat, 512, 512},    {"exfat-1k", Kind::kExFat, 512, 1024},
    {"exfat-2k", Kind::kExFat, 512, 2048},    {"exfat-4k", Kind::kExFat, 512, 4096},
    {"exfat-4kn", Kind::kExFat, 4096, 4096},  {"ntfs-512", Kind::kNtfs, 512, 512},
    {"ntfs-1k", Kind::kNtfs, 512, 1024},      {"ntfs-2k", Kind::kNtfs, 512, 2048},
    {"ntfs-4k", Kind::kNtfs, 512, 4096},      {"ntfs-4kn", Kind::kNtfs, 4096, 4096},
    {"ext3-1k", Kind::kExt, 512, 1024},       {"ext2-2k", Kind::kExt, 512, 2048},
    {"ext4-1k", Kind::kExt, 512, 1024},       {"ext4-4k", Kind::kExt, 512, 4096},
    {"hfsplus-512", Kind::kHfsPlus, 512, 512}, {"hfsplus-1k", Kind::kHfsPlus, 512, 1024},
    {"hfsplus-2k", Kind::kHfsPlus, 512, 2048}, {"hfsplus-4k", Kind::kHfsPlus, 512, 4096},
    {"hfsplus-8k", Kind::kHfsPlus, 512, 8192},
};

struct Row {
  Volume volume;
  int disk;  // the loop device's sector size
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const Volume& v : kVolumes)
    for (int disk : {512, 4096}) rows.push_back({v, disk});
  return rows;
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string name = info.param.volume.name;
  for (char& c : name)
    if (c == '-') c = '_';
  return name + "_OnDisk" + std::to_string(info.param.disk);
}

// The files every volume holds; gone.bin was deleted.
const char* const kLive[] = {"small.txt", "a.bin", "b.bin", "docs/c.bin"};
constexpr const char* kGone = "gone.bin";
constexpr uint64_t kGoneSize = 30000;

// fls -r -p of a device: inode by path, for regular files (deleted ones
// under their path as fls gives it, a FAT name with '_' for its first
// character).
std::map<std::string, std::string> Fls(const std::string& device) {
  std::map<std::string, std::string> out;
  std::istringstream in(testutil::Run({"fls", "-r", "-p", device}).output);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find(":\t");
    if (tab == std::string::npos || line.size() < 4 || line.compare(1, 2, "/r") != 0) continue;
    std::string inode = line.substr(4, tab - 4);
    if (inode.rfind("* ", 0) == 0) inode = inode.substr(2);
    out[line.substr(tab + 2)] = inode;
  }
  return out;
}

// The deleted gone.bin of a listing: a deleted file of its size whose name
// ends as its own (FAT keeps no first character of a deleted name).
const ListedNode* FindGone(const RecoverListing& l) {
  for (const ListedNode& n : l.nodes)
    if (!n.directory && n.deleted && n.size == kGoneSize && n.path.size() == 8 && n.path.compare(1, 7, "one.bin") == 0)
      return &n;
  return nullptr;
}

const ListedNode* FindLive(const RecoverListing& l, const std::string& path) {
  for (const ListedNode& n : l.nodes)
    if (!n.directory && !n.deleted && n.path == path) return &n;
  return nullptr;
}

class VolumeUnits : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    VT_REQUIRE_ROOT();
    if (!testutil::HaveFuse()) GTEST_SKIP() << "needs /dev/fuse (runs in CI)";
    for (const char* tool : {"losetup", "mkfs.fat", "mcopy", "mkfs.exfat", "mount.exfat-fuse", "mkntfs", "ntfs-3g",
                             "mke2fs", "debugfs", "fls", "icat"})
      VT_REQUIRE_TOOL(tool);
    static std::string error;
    static const std::string dir = testutil::SharedFixture(
        "make-unit-size-volumes.sh", {std::string(VANTOREL_BIN_DIR) + "/hfsgen"}, "", error);
    ASSERT_FALSE(dir.empty()) << error;
    m_dir = dir;
  }
  RecoverOutcome Recover(const std::string& device, const std::vector<std::string>& args) {
    return testutil::RunVtctlRecover(m_tmp, device, args);
  }
  // Writes the listed file `n` through `args` (the disk or a letter and
  // its search) and answers its bytes, expecting status 0.
  std::string Extract(const std::string& device, std::vector<std::string> args, const ListedNode& n) {
    const std::string out = m_tmp.file("x" + std::to_string(++m_extracted));
    args.insert(args.end(), {"--extract-id", std::to_string(n.tree) + ":" + std::to_string(n.id), out});
    const RecoverOutcome x = Recover(device, args);
    EXPECT_EQ(x.exitCode, 0) << x.err;
    return testutil::ReadFile(out);
  }

  std::string m_dir;
  testutil::TempDir m_tmp{"volumeunits"};
  int m_extracted = 0;
};

TEST_P(VolumeUnits, EveryFileIsListedAndWrittenAsSleuthKitReadsIt) {
  const Volume& v = GetParam().volume;
  const int disk = GetParam().disk;
  testutil::LoopDevice loop(m_dir + "/" + v.name + ".img", disk, testutil::LoopDevice::kReadOnly);
  ASSERT_TRUE(loop.ok()) << loop.error();
  const std::string device = loop.Path();

  // What Sleuth Kit reads there: the bytes of each file; HFS+ keeps its
  // deleted file in its journal only, which fls does not read: its bytes are
  // the ones the volume was made with.
  const std::map<std::string, std::string> fls = Fls(device);
  std::map<std::string, std::string> expected;
  for (const char* path : kLive) {
    const auto at = fls.find(path);
    ASSERT_NE(at, fls.end()) << path << " is not in fls's listing";
    expected[path] = testutil::Run({"icat", device, at->second}).output;
  }
  if (v.kind == Kind::kHfsPlus) {
    expected[kGone] = testutil::ReadFile(m_dir + "/src/gone.bin");
  } else {
    auto at = fls.find(kGone);
    if (at == fls.end()) at = fls.find("_one.bin");
    ASSERT_NE(at, fls.end()) << "the deleted file is not in fls's listing";
    expected[kGone] = testutil::Run({"icat", device, at->second}).output;
  }
  ASSERT_EQ(expected[kGone].size(), kGoneSize);

  // The complete recovery of the disk.
  const RecoverOutcome run = Recover(device, {"0"});
  const RecoverListing l(run);
  ASSERT_EQ(l.exitCode, 0) << l.err;
  std::vector<std::string> partition;
  for (const auto& f : run.Records())
    if (f.size() >= 7 && f[0] == "partition" && f[1] == "1") partition = f;
  ASSERT_FALSE(partition.empty()) << run.out;
  EXPECT_EQ(partition[3], "0");
  // A cluster smaller than the disk's sector, or a cluster start inside
  // one, is counted in 512-byte sectors.
  const bool halfKiB = l.err.find("sectors per cluster and cluster starts in 512-byte sectors") != std::string::npos;
  if (v.cluster < disk) {
    EXPECT_TRUE(halfKiB) << l.err;
  }
  if (disk == 512) {
    EXPECT_FALSE(halfKiB) << l.err;
  }
  EXPECT_EQ(std::stoull(partition[5]) * (halfKiB ? 512u : static_cast<uint64_t>(disk)),
            static_cast<uint64_t>(v.cluster));
  for (const char* path : kLive) {
    SCOPED_TRACE(path);
    const ListedNode* n = FindLive(l, path);
    ASSERT_NE(n, nullptr) << run.out;
    EXPECT_EQ(n->size, expected[path].size());
    EXPECT_EQ(n->marks, "");
    EXPECT_TRUE(Extract(device, {"0"}, *n) == expected[path]) << "not the bytes icat reads";
  }
  const ListedNode* gone = FindGone(l);
  ASSERT_NE(gone, nullptr) << run.out;
  EXPECT_EQ(gone->marks, "");
  EXPECT_TRUE(Extract(device, {"0"}, *gone) == expected[kGone]) << "not the deleted file's bytes";

  // The volume's letter: the volume list gives none to a FAT12 volume, nor
  // to a FAT or exFAT volume whose sectors are not the disk's.
  const std::string letters = testutil::Shell("VANTOREL_DISKS='" + device + "' VANTOREL_PROGRAM_DIR='" +
                                              m_tmp.path() + "' '" + VANTOREL_BIN_DIR + "/vtctl' letters 2>/dev/null")
                                  .output;
  const bool fat = v.kind == Kind::kFat || v.kind == Kind::kExFat;
  EXPECT_EQ(!letters.empty(), v.kind != Kind::kFat12 && !(fat && v.sector != disk)) << letters;
  if (letters.empty()) return;
  const std::string letter = letters.substr(0, 1);
  const RecoverListing complete(Recover(device, {letter, "--complete"}));
  const ListedNode* live = FindLive(complete, "docs/c.bin");
  ASSERT_NE(live, nullptr);
  EXPECT_TRUE(Extract(device, {letter, "--complete"}, *live) == expected["docs/c.bin"]) << "not the bytes icat reads";
  if (v.kind != Kind::kExFat && v.kind != Kind::kExt && v.kind != Kind::kHfsPlus) return;
  const RecoverListing deleted(Recover(device, {letter}));
  ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
  const ListedNode* found = FindGone(deleted);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(Extract(device, {letter}, *found) == expected[kGone]) << "not the deleted file's bytes";
}

INSTANTIATE_TEST_SUITE_P(Volumes, VolumeUnits, ::testing::ValuesIn(Rows()), RowName);

}  // namespace

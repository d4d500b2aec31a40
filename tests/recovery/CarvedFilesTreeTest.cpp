// The carved files in the result tree of a complete recovery (FAT and RAW
// searches) over the carving corpus's FAT32 images (tests/fixtures/make-
// carving-corpus.sh: every sample copied in with mcopy, every second one
// deleted with mdel), at 512-byte sectors from the image file and at
// 4096-byte sectors through a read-only loop device. The FAT search places
// the carved files with its volume's cluster-use map: "More lost files"
// holds exactly the deleted samples, at the first sectors `fls -rd` and
// `istat` give, and none of the live ones. File-name evidence made from
// `fls -r` names and `istat` first clusters counts one RAW match per carved
// sample on a candidate of `fsstat`'s geometry, and none one sector off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "recovery/RecoveryEngines.h"
#include "recovery/RecoveryListing.h"
#include "recovery/RecoveryRun.h"
#include "scan/CCompleteRecoveryController.h"
#include "scan/CFileNode.h"
#include "scan/CFileTypeEvidence.h"
#include "scan/CFileTypeEvidenceEntry.h"
#include "scan/CFoundFileStore.h"
#include "scan/CRawFileInfo.h"
#include "scan/CSearchedPartitionInfo.h"
#include "scan/IDataRunList.h"
#include "scan/IDirecotryTreeBuilder.h"
#include "scan/IFileProperties.h"
#include "scan/IRecoveryController.h"
#include "scan/ScanEngineRegistry.h"
#include "storage/CScanOptions.h"
#include "storage/CVolumeDevice.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/ImageFileDevice.h"
#include "tests/support/LoopDevice.h"
#include "tests/support/ScanOptionsGuard.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

// A file sleuthkit lists: inode, name, deleted, first sector and size.
struct TskFile {
  std::string inode, name;
  bool deleted = false;
  uint64_t firstSector = 0, size = 0;
};

struct Geometry {
  uint64_t sectors = 0, dataStart = 0, sectorsPerCluster = 0;
};

Geometry Fsstat(const std::string& image) {
  const testutil::CommandResult r = testutil::Run({"fsstat", image});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  Geometry g;
  uint64_t sectorSize = 0, clusterSize = 0;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    unsigned long long a = 0, b = 0;
    if (sscanf(line.c_str(), "Total Range: %llu - %llu", &a, &b) == 2) g.sectors = b + 1;
    if (sscanf(line.c_str(), "* Data Area: %llu - %llu", &a, &b) == 2) g.dataStart = a;
    if (sscanf(line.c_str(), "Sector Size: %llu", &a) == 1) sectorSize = a;
    if (sscanf(line.c_str(), "Cluster Size: %llu", &a) == 1) clusterSize = a;
  }
  if (sectorSize) g.sectorsPerCluster = clusterSize / sectorSize;
  return g;
}

// The regular files `fls -r` lists, with what `istat` says of each (one
// istat per file: the corpus holds a few).
std::vector<TskFile> ListFiles(const std::string& image) {
  const testutil::CommandResult r = testutil::Run({"fls", "-r", "-p", image});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::vector<TskFile> files;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    // "r/r 6:\tname" or "r/r * 9:\tname"
    if (line.compare(0, 4, "r/r ") != 0) continue;
    const size_t colon = line.find(":\t");
    if (colon == std::string::npos) continue;
    TskFile f;
    std::string inode = line.substr(4, colon - 4);
    f.deleted = inode.compare(0, 2, "* ") == 0;
    f.inode = f.deleted ? inode.substr(2) : inode;
    f.name = line.substr(colon + 2);
    if (f.name.find("(Volume Label Entry)") != std::string::npos) continue;
    const std::string istat = testutil::Run({"istat", image, f.inode}).output;
    std::istringstream s(istat);
    for (std::string l; std::getline(s, l);) {
      unsigned long long n = 0;
      if (sscanf(l.c_str(), "Size: %llu", &n) == 1) f.size = n;
      if (l == "Sectors:" && std::getline(s, l)) f.firstSector = std::stoull(l);
    }
    files.push_back(f);
  }
  return files;
}

struct CarvedNode {
  std::string path;
  int64_t id = 0, size = 0;
  uint64_t firstSector = 0;
};

// The files below "More lost files" in `root`'s tree.
void CollectCarved(CFileNode* node, const std::string& path, bool inside, std::vector<CarvedNode>& out) {
  for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    const IFileProperties* p = c->GetProperties();
    const std::string name = p && p->GetName() ? p->GetName() : "";
    const std::string childPath = path.empty() ? name : path + "/" + name;
    const bool folder = p && (p->GetAttributes() & kFileAttributeDirectory);
    if (folder) {
      CollectCarved(c, childPath, inside || name == "More lost files", out);
    } else if (inside) {
      std::unique_ptr<IDataRunList> runs(p->GetDataRunList());
      out.push_back({childPath, c->GetId(), p->GetFileSize(),
                     runs && !runs->Runs().empty() ? runs->Runs().front().start : ~0ull});
    }
  }
}

class CarvedFilesTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_folder = carvingtest::CorpusFolder(s_error); }
  void SetUp() override {
    for (const char* tool : {"fls", "istat", "fsstat"}) VT_REQUIRE_TOOL(tool);
    if (s_folder.empty() && s_error.empty()) GTEST_SKIP() << "needs the carving corpus's tools";
    ASSERT_FALSE(s_folder.empty()) << s_error;
    // The FAT32 images hold the samples up to the file systems' limit.
    for (const carvingtest::CorpusSample& s : carvingtest::CorpusSamples(s_folder))
      if (s.InFileSystems()) m_samples.push_back(s);
    ASSERT_FALSE(m_samples.empty());
    EngineSelection engines;
    ASSERT_TRUE(engines.Parse("fat,raw"));
    RegisterRecoveryEngines(engines);
    GetScanOptions()->raw.enabled = 1;
  }
  void TearDown() override { ClearScanEngineRegistry(); }

  const carvingtest::CorpusSample* SampleNamed(const std::string& name) const {
    for (const auto& s : m_samples)
      if (s.name == name) return &s;
    return nullptr;
  }

  // The complete recovery of `device` (the FAT32 volume `image`), checked
  // against sleuthkit's view of the image.
  void Check(IStorageDevice& device, const std::string& image) {
    const Geometry g = Fsstat(image);
    ASSERT_GT(g.sectorsPerCluster, 0u);
    const std::vector<TskFile> files = ListFiles(image);
    ASSERT_EQ(files.size(), m_samples.size());

    RecoveryCollector collector;
    IRecoveryController* controller = CreateRecoveryController(static_cast<int>(ERecoveryKind::Complete));
    ASSERT_NE(controller, nullptr);
    std::unique_ptr<IRecoveryController, void (*)(IRecoveryController*)> hold(
        controller, [](IRecoveryController* c) { c->Release(); });
    controller->SetFilter(&collector);
    controller->SetFileSystem(EFileSystemType::Unknown, "corpus");
    ASSERT_EQ(controller->Recover(&device, &collector, &collector, "corpus", 1), 0);
    auto* complete = static_cast<CCompleteRecoveryController*>(controller);
    const std::vector<CSearchedPartitionInfo*>& chosen = complete->GetChosenPartitions();
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0]->GetStartSector(), 0u);
    CFileNode* root = complete->GetTreeBuilder()->GetPartitionRoot(chosen[0]);
    ASSERT_NE(root, nullptr);
    std::vector<CarvedNode> carved;
    CollectCarved(root, "", false, carved);

    // The deleted samples that carve (all but the limitations), by first
    // sector; the live ones are in clusters the volume uses.
    std::map<uint64_t, const TskFile*> deleted;
    std::set<uint64_t> live, deletedLimitations;
    for (const TskFile& f : files) {
      const carvingtest::CorpusSample* s = SampleNamed(f.name);
      ASSERT_NE(s, nullptr) << f.name;
      if (!f.deleted)
        live.insert(f.firstSector);
      else if (!s->IsLimitation())
        deleted[f.firstSector] = &f;
      else
        deletedLimitations.insert(f.firstSector);
    }
    ASSERT_FALSE(deleted.empty());
    std::map<uint64_t, const CarvedNode*> placed;
    for (const CarvedNode& n : carved) {
      EXPECT_TRUE(placed.emplace(n.firstSector, &n).second) << "two nodes at sector " << n.firstSector;
      EXPECT_EQ(live.count(n.firstSector), 0u) << n.path << " lies in a live file";
      EXPECT_GE(n.id, 2001);
      EXPECT_EQ(n.path.compare(0, 16, "More lost files/"), 0) << n.path;
      EXPECT_NE(n.path.find('/', 16), std::string::npos) << n.path << " is not in a folder of its type";
    }
    for (const auto& [sector, f] : deleted) {
      const auto at = placed.find(sector);
      if (at == placed.end()) {
        ADD_FAILURE() << f->name << " (deleted, sector " << sector << ") is not in the tree";
        continue;
      }
      EXPECT_TRUE(SampleNamed(f->name)->SizeFollowsRule(static_cast<uint64_t>(at->second->size), f->size))
          << f->name << ": " << at->second->size << " bytes carved of " << f->size;
    }
    // A limitation's sample may be placed too (at its own first sector), never anything else.
    size_t placedLimitations = 0;
    for (const auto& at : placed) placedLimitations += deletedLimitations.count(at.first);
    EXPECT_EQ(placed.size(), deleted.size() + placedLimitations);
    printf("%s: %zu deleted samples placed of %zu files; %zu carved records\n", image.c_str(), placed.size(),
           files.size(), static_cast<size_t>(complete->GetFoundFileStore()->GetFileCount()));

    // Evidence from sleuthkit's names and first clusters (counted from the
    // data area, where cluster 2 lies), recorded in ascending sectors; then
    // on a candidate one sector later.
    // One match is expected per file whose first sector holds a carved
    // record of the type its name's extension gives.
    std::map<uint64_t, std::set<int>> carvedTypes;
    {
      IIterator<CRawFileInfo*>* it = complete->GetFoundFileStore()->GetIterator();
      for (it->First(); !it->IsDone(); it->Next())
        carvedTypes[it->CurrentItem()->GetStartSector()].insert(it->CurrentItem()->GetFileType());
    }
    uint64_t matching = 0;
    for (const TskFile& f : files) {
      const int type = FileTypeIdOfName(f.name.c_str(), f.name.size());
      const auto at = carvedTypes.find(f.firstSector);
      matching += type != 0 && at != carvedTypes.end() && at->second.count(type);
    }
    EXPECT_GE(matching, deleted.size());
    for (int off : {0, 1}) {
      SCOPED_TRACE(off ? "one sector off" : "fsstat's geometry");
      CFileTypeEvidence evidence;
      uint64_t record = g.dataStart;
      for (const TskFile& f : files) {
        const int64_t cluster = static_cast<int64_t>((f.firstSector - g.dataStart) / g.sectorsPerCluster);
        evidence.AddNarrowName(f.name.c_str(), f.name.size(), cluster, static_cast<int64_t>(record++));
      }
      CSearchedPartitionInfo candidate;
      candidate.SetStartSector(static_cast<uint64_t>(off));
      candidate.SetSectorCount(g.sectors);
      candidate.SetClusterStartSector(g.dataStart + static_cast<uint64_t>(off));
      candidate.SetSectorsPerCluster(static_cast<uint32_t>(g.sectorsPerCluster));
      EXPECT_EQ(evidence.CountRawMatches(complete->GetFoundFileStore(), &candidate), off ? 0u : matching);
    }
  }

  static std::string s_folder, s_error;
  std::vector<carvingtest::CorpusSample> m_samples;
  testutil::ScanOptionsGuard m_options;
};
std::string CarvedFilesTree::s_folder, CarvedFilesTree::s_error;

}  // namespace

TEST_F(CarvedFilesTree, Fat32ImageOf512ByteSectors) {
  const std::string image = s_folder + "/fat32.img";
  ImageFileDevice device(image, 512);
  Check(device, image);
}

TEST_F(CarvedFilesTree, Fat32OnALoopDeviceOf4096ByteSectors) {
  VT_REQUIRE_ROOT();
  VT_REQUIRE_TOOL("losetup");
  const std::string image = s_folder + "/fat32-4k.img";
  testutil::LoopDevice loop(image, 4096, testutil::LoopDevice::kReadOnly);
  ASSERT_TRUE(loop.ok()) << loop.error();
  {
    CVolumeDevice device(loop.Path(), true);
    ASSERT_EQ(device.GetSectorSize(), 4096);
    Check(device, image);
  }
  EXPECT_TRUE(loop.Detach());
}

// `vtctl recover` over the corpus's raw image (the RAW search alone) and over
// its FAT32 image (with the FAT search): its carved lines are the RAW
// search's records, live and deleted files alike, and every file
// --extract-carved writes holds the image's bytes at its offset. So the
// oracles' verdict on the search (CarvingCorpusTest) is a verdict on what
// vtctl gives back.
TEST_F(CarvedFilesTree, VtctlListsAndWritesWhatTheSearchCarves) {
  const struct {
    const char* image;
    std::vector<std::string> args;
  } cases[] = {{"raw", {"--raw-only"}}, {"fat32", {"--raw", "--engines", "fat,raw"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string image = s_folder + "/" + c.image + ".img";
    std::set<std::string> searched;
    {
      ImageFileDevice device(image, 512);
      for (const carvingtest::SearchRecord& r : carvingtest::RunRawSearch(device))
        // A header that gave no size is no file: vtctl lists no line for it.
        if (r.size > 0)
          searched.insert(std::to_string(r.startSector * 512) + " " + std::to_string(r.size) + " " +
                          std::to_string(r.fileType ? r.fileType : r.analyserTypeId));
    }
    ASSERT_GE(searched.size(), m_samples.size() / 2);

    testutil::TempDir dir("vtctl-carved");
    const std::string out = dir.file("out");
    ASSERT_EQ(testutil::Run({"mkdir", out}).exitCode, 0);
    std::vector<std::string> args = {"0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--extract-carved", out});
    const testutil::RecoverOutcome o = testutil::RunVtctlRecover(dir, image, args);
    ASSERT_EQ(o.exitCode, 0) << o.err;

    const std::string bytes = testutil::ReadFile(image);
    std::set<std::string> listed;
    size_t written = 0;
    for (const auto& r : o.Records()) {
      if (r.empty() || r[0] != "carved") continue;
      ASSERT_EQ(r.size(), 6u);
      listed.insert(r[1] + " " + r[2] + " " + r[3]);
      const uint64_t offset = std::stoull(r[1]), size = std::stoull(r[2]);
      if (size == 0) continue;
      const std::string name = CarvedFileName(offset, r[4] == "-" ? "" : r[4]);
      const std::string file = testutil::ReadFile(out + "/" + name);
      EXPECT_TRUE(file == bytes.substr(offset, size)) << name << ": " << file.size() << " bytes";
      ++written;
    }
    EXPECT_EQ(listed, searched);
    EXPECT_EQ(testutil::Run({"sh", "-c", "ls " + testutil::Quote(out) + " | wc -l"}).output,
              std::to_string(written) + "\n");

    // The caller alone matches the sectors and writes the files as the
    // helper threads and the caller do together.
    const std::string alone = dir.file("alone");
    ASSERT_EQ(testutil::Run({"mkdir", alone}).exitCode, 0);
    args.back() = alone;
    setenv("VANTOREL_WORKERS", "0", 1);
    const testutil::RecoverOutcome a = testutil::RunVtctlRecover(dir, image, args);
    unsetenv("VANTOREL_WORKERS");
    EXPECT_EQ(a.exitCode, o.exitCode);
    EXPECT_TRUE(a.out == o.out);
    EXPECT_EQ(a.err, o.err);
    const testutil::CommandResult d = testutil::Run({"diff", "-r", out, alone});
    EXPECT_EQ(d.exitCode, 0) << d.output.substr(0, 2000);
  }
}

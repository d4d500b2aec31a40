// The recovery run of `vtctl recover` in process, through the real tree
// builder: a synthetic stream from a stand-in FAT search gives a committed
// golden listing, a listed file is extracted byte for byte, and the run
// never asks for a writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ext2/CExt2DataRunList.h"
#include "ext2/CExt2FileProperties.h"
#include "fat/CFATFileProperties.h"
#include "scan/CNoneResidentNTFSDataRunList.h"
#include "storage/CScanOptions.h"
#include "scan/CSearchedPartitionInfo.h"
#include "scan/ICompleteFileSystemSearchController.h"
#include "scan/IDirecotryTreeBuilder.h"
#include "scan/IQuickFileSystemSearchController.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/OpenerSpy.h"
#include "recovery/RecoveryEngines.h"
#include "recovery/RecoveryRun.h"
#include "tests/support/RecoveryCapture.h"
#include "tests/support/RegisteredFolder.h"
#include "scan/ScanEngineRegistry.h"
#include "tests/support/ScanOptionsGuard.h"
#include "tests/support/TestUtil.h"
#include "tests/scan/TreeTestSupport.h"

namespace {

using treetest::NodeShape;

constexpr uint64_t kDeviceSectors = 65536;
constexpr uint64_t kDataStart = 2048 + 32;  // cluster 0 of the chosen FAT32 volume

struct StreamNode {
  NodeShape shape;
  std::vector<DataRun> runs;
};

// The synthetic stream of the first partition: out of order, names that need
// escapes, deleted and live files, one whose runs leave the device.
const StreamNode kStream[] = {
    {{24, 25, "inner.bin", false, false, 0, 700}, {{40, 2}}},  // before its folder
    {{20, 5, "docs", true}, {}},
    {{21, 20, "report.txt", false, false, 0, 1500}, {{10, 2}, {30, 1}}},
    {{22, 20, "old\tdraft", false, true, 0, 700}, {{12, 2}}},
    {{23, 5, "a/b\\c", false, true, 0, 5}, {{50, 1}}},
    {{25, 5, "caf\xc3\xa9", true}, {}},
    {{26, 5, "bad\xff", false, false, 0, 3}, {{51, 1}}},
    {{27, 5, "offdisk.bin", false, false, 0, 4096}, {{uint64_t(1) << 40, 8}}},
};

CFileNode* MakeStreamNode(const StreamNode& s) {
  CFileNode* node = treetest::MakeNode(EFileSystemType::FAT32, s.shape);
  if (!s.runs.empty()) {
    auto* list = new CNoneResidentNTFSDataRunList;
    for (const DataRun& r : s.runs) list->AddRun(r);
    static_cast<CFATFileProperties*>(node->GetProperties())->SetDataRunList(list);
  }
  return node;
}

struct FatPartition : CSearchedPartitionInfo {
  EPartitionKind GetSearchKind() override { return EPartitionKind::FAT; }
};

// Finds six FAT32 candidates: a strong one, an overlapping weak echo of it
// and four small disjoint ones, one more than a disk shows. Builds the
// strong one's tree from the stream.
class StreamSearch : public ICompleteFileSystemSearchController {
 public:
  StreamSearch() {
    const struct {
      uint64_t start, sectors, records;
    } found[] = {{2048, 16384, 10}, {2048, 16384, 0}, {20000, 1000, 0},
                 {22000, 1000, 0},  {24000, 1000, 0}, {26000, 1000, 0}};
    for (const auto& f : found) {
      auto p = std::make_unique<FatPartition>();
      p->SetType(EFileSystemType::FAT32);
      p->SetStartSector(f.start);
      p->SetSectorCount(f.sectors);
      p->SetSectorsPerCluster(1);
      p->SetClusterStartSector(f.start + 32);
      p->AddRecordMatch(f.records);
      p->SetOwner(this);
      m_partitions.push_back(std::move(p));
    }
  }
  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override { m_builder = builder; }
  void GetPartitions(std::vector<CSearchedPartitionInfo*>& out) override {
    for (auto& p : m_partitions) out.push_back(p.get());
  }
  void SetDevice(IStorageDevice*) override {}
  void SetSearchOption(int) override {}
  void StartSearch() override {}
  void AnalyzeBlock(uint64_t first, uint64_t) override {
    if (first == 0) m_builder->AddFileSystemNode(treetest::MakeRoot(EFileSystemType::FAT32));
  }
  void SetFoundFileStore(CFoundFileStore*) override {}
  void BuildPartitionTrees(std::vector<CSearchedPartitionInfo*>& partitions) override {
    if (partitions.size() != 1 || partitions[0] != m_partitions[0].get()) return;
    for (const StreamNode& s : kStream) {
      CFileNode* node = MakeStreamNode(s);
      if (!m_builder->AddPartitionNode(node, partitions[0])) DeleteFileNode(node);
    }
  }
  void BuildLostFiles(std::vector<CSearchedPartitionInfo*>&) override {}
  int IsNodeInPartition(CFileNode*, CSearchedPartitionInfo*) override { return 1; }
  int LoadNodeDataRuns(CFileNode*, CSearchedPartitionInfo*) override { return 0; }
  void SaveSearchState(IScanStream*) override {}
  void LoadSearchState(IScanStream*) override {}
  ECompleteSearchKind GetSearchKind() override { return ECompleteSearchKind::FAT; }

 private:
  IDirecotryTreeBuilder* m_builder = nullptr;
  std::vector<std::unique_ptr<CSearchedPartitionInfo>> m_partitions;
};

// The stream search's disk holds one guessed partition more than a run
// builds: every run over it is partial, however well the rest went.
constexpr int kStreamRunDone = kRecoverPartial;

// Carves nothing and finds no partition; counts how often it was made.
class IdleRawSearch : public StreamSearch {
 public:
  static inline int made = 0;
  IdleRawSearch() { ++made; }
  void GetPartitions(std::vector<CSearchedPartitionInfo*>&) override {}
  void AnalyzeBlock(uint64_t, uint64_t) override {}
  void BuildPartitionTrees(std::vector<CSearchedPartitionInfo*>&) override {}
  ECompleteSearchKind GetSearchKind() override { return ECompleteSearchKind::RAW; }
};

// A file the stand-in Ext2 search finds: its shape and its runs.
struct QuickFile {
  NodeShape shape;
  std::vector<DataRun> runs;
};

// The deleted-file search of an Ext2 volume: a root, a deleted file in a
// live folder, a live file (which the quick tree does not keep) and a deleted
// name that needs an escape, each in cluster 7 (or the files of `files`,
// when a test sets them). Its one partition's clusters start at sector 100,
// two sectors each.
class QuickExt2Search : public IQuickFileSystemSearchController {
 public:
  static inline std::vector<QuickFile> files;
  static std::vector<QuickFile> DefaultFiles() {
    return {{{20, 5, "kept", true}, {{7, 1}}},
            {{21, 20, "gone.txt", false, true, 0, 1500}, {{7, 1}}},
            {{22, 5, "live.txt", false, false, 0, 10}, {{7, 1}}},
            {{23, 5, "tab\there", false, true, 0, 1}, {{7, 1}}}};
  }

  QuickExt2Search() {
    m_partition.SetType(EFileSystemType::Ext2);
    m_partition.SetStartSector(64);
    m_partition.SetSectorCount(kDeviceSectors - 64);
    m_partition.SetClusterStartSector(100);
    m_partition.SetSectorsPerCluster(2);
  }
  void SetTreeBuilder(IDirecotryTreeBuilder* builder) override { m_builder = builder; }
  void GetPartitions(std::vector<CSearchedPartitionInfo*>& out) override { out.push_back(&m_partition); }
  void SetOptions(int, uint64_t) override { ADD_FAILURE() << "a recovery handed out a write target"; }
  int QuickSearchFiles(IStorageDevice*, IScanProgressSink*) override {
    m_builder->AddFileSystemNode(treetest::MakeRoot(EFileSystemType::Ext2));
    for (const QuickFile& f : files.empty() ? DefaultFiles() : files) {
      CFileNode* node = treetest::MakeNode(EFileSystemType::Ext2, f.shape);
      auto* list = new CExt2DataRunList;
      for (const DataRun& r : f.runs) list->AddExtent(r);
      static_cast<CExt2FileProperties*>(node->GetProperties())->SetDataRunList(list);
      int error = 0;
      if (!m_builder->AddNode(node, ETreeKind::Ext2, error)) DeleteFileNode(node);
    }
    return 0;
  }

 private:
  IDirecotryTreeBuilder* m_builder = nullptr;
  CSearchedPartitionInfo m_partition;
};

struct RunResult {
  int exitCode = -1;
  std::string out, err;
};

class RecoveryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterRecoveryEngines(EngineSelection());
    RegisterCompleteSearch(ECompleteSearchKind::FAT, [] { return new StreamSearch; });
    // The disk the run scans, as the disk table would name it: an image file
    // no loop device presents, so a file beside it lies off the disk.
    m_request.disk.path = m_dir.file("disk.img");
    m_request.disk.isImageFile = true;
    m_request.disk.sectorCount = kDeviceSectors;
    testutil::WriteFile(m_request.disk.path, "");
    m_request.device = &m_device;
    m_request.volumeName = "disk 0";
  }
  void TearDown() override {
    QuickExt2Search::files.clear();
    ClearScanEngineRegistry();
    EXPECT_EQ(m_writers.asked, 0);  // read-only: not one writer was asked for
  }
  RunResult Recover() {
    const testutil::RecoverOutcome o = testutil::RunRecoveryCaptured(m_request);
    RunResult r;
    r.exitCode = o.exitCode;
    r.out = o.out;
    r.err = o.err;
    return r;
  }

  // Qt's header background (qtbase5-dev), a JPEG picture of 11,264 bytes.
  static std::string QtPicture() {
    const auto found = testutil::Shell("dpkg-query -L qtbase5-dev | grep -m1 /Qt-header-bg.jpg");
    return testutil::ReadFile(found.output.substr(0, found.output.find('\n')));
  }
  // The run with the RAW search of JPEG pictures, writing the carved files
  // into the new folder `folder`.
  RunResult CarveJpegs(const std::string& folder) {
    m_request.raw = true;
    m_request.rawTypes = {35};
    EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
    m_request.extractCarvedDir = folder;
    return Recover();
  }

  // The recovery of the whole composition over a memory disk holding
  // `image` at sector 2048 (1 MiB of zeros before and after it, no table),
  // extracting `path` of tree 1 to `out`.
  RunResult RecoverImageAt2048(const std::string& image, const std::string& path, const std::string& out) {
    ClearScanEngineRegistry();
    RegisterRecoveryEngines(EngineSelection());
    std::string disk(1024 * 1024, '\0');
    disk += testutil::ReadFile(image);
    disk.resize(disk.size() + 1024 * 1024, '\0');
    testutil::MemoryDevice device(disk, 512);
    m_request.device = &device;
    m_request.disk.sectorCount = device.GetSectorCount();
    m_request.extract = true;
    m_request.extractTree = 1;
    m_request.extractPath = path;
    m_request.extractOut = out;
    const RunResult r = Recover();
    m_request.device = &m_device;
    return r;
  }

  testutil::OpenerSpy m_writers;
  testutil::TempDir m_dir{"recovery-run"};
  testutil::MemoryDevice m_device{kDeviceSectors, 512};
  RecoveryRequest m_request;
  // A run sets the RAW search and its selection for the whole process.
  testutil::ScanOptionsGuard m_options;
};

TEST_F(RecoveryRunTest, SyntheticStreamGivesTheGoldenListing) {
  const RunResult r = Recover();
  EXPECT_EQ(r.exitCode, kStreamRunDone) << r.err;
  EXPECT_NE(r.err.find("1 found partitions were left without their trees"), std::string::npos) << r.err;
  const std::string golden = testutil::SourceDir() + "/tests/recovery/data/synthetic-stream.listing";
  if (getenv("VANTOREL_WRITE_GOLDEN")) testutil::WriteFile(golden, r.out);
  EXPECT_EQ(r.out, testutil::ReadFile(golden));
}

TEST_F(RecoveryRunTest, ExtractionCopiesTheRunsOrLeavesNothing) {
  // report.txt: clusters 10, 11 and 30 of the chosen volume, 1500 bytes.
  std::string want;
  for (uint64_t cluster : {10, 11, 30}) {
    const auto bytes = testutil::PatternBytes((kDataStart + cluster) * 512, 512);
    want.append(bytes.begin(), bytes.end());
  }
  want.resize(1500);
  const struct {
    const char* path;
    const char* out;
    bool existing;
    int exitCode;
    const char* says;
  } cases[] = {
      {"1:docs/report.txt", "report.out", false, kStreamRunDone, "1500 bytes written"},
      {"docs/report.txt", "any-tree.out", false, kStreamRunDone, "1500 bytes written"},
      {"1:offdisk.bin", "offdisk.out", false, kRecoverNothing, "reading the file failed"},
      {"1:docs", "folder.out", false, kRecoverNothing, "no file docs was listed"},
      {"2:docs/report.txt", "tree2.out", false, kRecoverNothing, "no file docs/report.txt"},
      {"1:docs/old\\x09draft", "draft.out", false, kStreamRunDone, "700 bytes written"},
      {"1:docs/report.txt", "existing.out", true, kRecoverUsage, "exists"},
  };
  for (const auto& c : cases) {
    m_request.extract = true;
    const std::string path = c.path;
    const size_t colon = path.find(':');
    m_request.extractTree = colon == std::string::npos ? 0 : std::stoi(path.substr(0, colon));
    m_request.extractPath = colon == std::string::npos ? path : path.substr(colon + 1);
    m_request.extractOut = m_dir.file(c.out);
    if (c.existing) testutil::WriteFile(m_request.extractOut, "mine");
    const RunResult r = Recover();
    EXPECT_EQ(r.exitCode, c.exitCode) << c.path << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.path << ": " << r.err;
    const bool left = testutil::Run({"test", "-e", m_request.extractOut}).exitCode == 0;
    EXPECT_EQ(left, c.existing || c.exitCode == kStreamRunDone) << c.path;
    if (c.existing) {
      EXPECT_EQ(testutil::ReadFile(m_request.extractOut), "mine");
    } else if (c.exitCode == kStreamRunDone && std::string(c.out) != "draft.out") {
      EXPECT_EQ(testutil::ReadFile(m_request.extractOut), want) << c.path;
    }
  }
}

TEST_F(RecoveryRunTest, RawSearchJoinsOnlyWhenAsked) {
  RegisterCompleteSearch(ECompleteSearchKind::RAW, [] { return new IdleRawSearch; });
  IdleRawSearch::made = 0;
  for (bool raw : {false, true}) {
    m_request.raw = raw;
    EXPECT_EQ(Recover().exitCode, kStreamRunDone);
    EXPECT_EQ(IdleRawSearch::made, raw ? 1 : 0);
  }
}

TEST_F(RecoveryRunTest, DeletedFilesOfAVolumeAreListedAndExtracted) {
  RegisterQuickSearch(EFileSystemType::Ext2, [] { return new QuickExt2Search; });
  m_request.complete = false;
  m_request.fileSystem = EFileSystemType::Ext2;
  m_request.volumeName = "E:";
  m_request.extract = true;
  m_request.extractPath = "kept/gone.txt";
  m_request.extractOut = m_dir.file("gone.out");
  const RunResult r = Recover();
  // Its one cluster holds 1024 of its 1500 bytes: listed as such, written
  // in part.
  EXPECT_EQ(r.exitCode, kRecoverIncomplete) << r.err;
  EXPECT_NE(r.err.find("1024 bytes written"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("runs end before its 1500 bytes: written in part"), std::string::npos) << r.err;
  EXPECT_EQ(r.out,
            "partition\t1\tEXT2\t64\t65472\t2\t100\t0x0\t1\t0\t0\t0.000000\troot\n"
            "node\t1\td\tlive\t1\t20\tkept\n"
            "node\t1\tf\tdeleted\t1500\t21\tkept/gone.txt\tsize-damaged\n"
            "node\t1\tf\tdeleted\t1\t23\ttab\\x09here\n");
  // Cluster 7 of the volume: sectors 114 and 115 (the run is one cluster:
  // the file's last 476 bytes are not on the device).
  const auto bytes = testutil::PatternBytes((100 + 7 * 2) * 512, 1024);
  EXPECT_EQ(testutil::ReadFile(m_request.extractOut), std::string(bytes.begin(), bytes.end()));
}

// The bytes of clusters [first, first + count) of the stand-in Ext2 volume.
std::string Ext2Clusters(uint64_t first, uint64_t count) {
  const auto bytes = testutil::PatternBytes((100 + first * 2) * 512, static_cast<size_t>(count * 1024));
  return std::string(bytes.begin(), bytes.end());
}

// Sizes the runs do not hold: the file is listed size-damaged and written
// only as far as its runs reach, its holes left holes (an inode whose size
// says nearly the whole device, its map a few clusters and a hole that
// ends before the size). A hole out to the size is the file's: written as
// a hole, the file whole.
TEST_F(RecoveryRunTest, NoFileIsWrittenLongerThanItsRunsHold) {
  constexpr uint64_t kHole = 1000;  // clusters: about 1 MiB
  QuickExt2Search::files = {
      {{30, 5, "huge.bin", false, true, 0, int64_t(30) << 20},
       {{10, 2}, {DataRun::kSparseStart, kHole}, {20, 1}, {DataRun::kSparseStart, 29000}}},
      {{32, 5, "short.bin", false, true, 0, 3000}, {{14, 1}}},
      {{33, 5, "holes.bin", false, true, 0, 4096}, {{DataRun::kSparseStart, 4}}},
      {{34, 5, "whole.bin", false, true, 0, 2000}, {{16, 2}, {DataRun::kSparseStart, 2}}},
  };
  RegisterQuickSearch(EFileSystemType::Ext2, [] { return new QuickExt2Search; });
  m_request.complete = false;
  m_request.fileSystem = EFileSystemType::Ext2;
  m_request.volumeName = "E:";
  const std::string huge =
      Ext2Clusters(10, 2) + std::string(kHole * 1024, '\0') + Ext2Clusters(20, 1) + std::string(29000 * 1024, '\0');
  const struct {
    const char* name;
    const char* marks;  // the listing's eighth field
    int exitCode;
    std::string bytes;
  } cases[] = {
      {"huge.bin", "\tsize-damaged", kRecoverIncomplete, huge},
      {"short.bin", "\tsize-damaged", kRecoverIncomplete, Ext2Clusters(14, 1)},
      {"holes.bin", "", kRecoverListed, std::string(4096, '\0')},
      {"whole.bin", "", kRecoverListed, Ext2Clusters(16, 2).substr(0, 2000)},
  };
  for (const auto& c : cases) {
    m_request.extract = true;
    m_request.extractPath = c.name;
    m_request.extractOut = m_dir.file(std::string(c.name) + ".out");
    const RunResult r = Recover();
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
    const size_t line = r.out.find(std::string("\t") + c.name);
    ASSERT_NE(line, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(line + 1, r.out.find('\n', line) - line - 1), std::string(c.name) + c.marks) << r.out;
    EXPECT_TRUE(testutil::ReadFile(m_request.extractOut) == c.bytes)
        << c.name << ": " << testutil::ReadFile(m_request.extractOut).size() << " bytes";
    if (c.exitCode == kRecoverIncomplete) {
      EXPECT_NE(r.err.find("written in part"), std::string::npos) << r.err;
    }
  }
  // The holes took no room.
  struct stat st;
  ASSERT_EQ(stat(m_dir.file("huge.bin.out").c_str(), &st), 0);
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 256u * 1024) << "a hole was written as zeros";
}

// Two deleted files at one path are both reached by their ids; a folder's
// id, an id no file carries and another tree's id are no file; an id two
// files carry is refused, both named, nothing written.
TEST_F(RecoveryRunTest, ExtractionByIdReachesEveryListedFile) {
  QuickExt2Search::files = {
      {{20, 5, "kept", true}, {{7, 1}}},
      {{40, 20, "same.txt", false, true, 0, 1024}, {{8, 1}}},
      {{41, 20, "same.txt", false, true, 0, 1024}, {{9, 1}}},
      {{43, 20, "twin-a.txt", false, true, 0, 1024}, {{10, 1}}},
      {{43, 20, "twin-b.txt", false, true, 0, 1024}, {{11, 1}}},
  };
  RegisterQuickSearch(EFileSystemType::Ext2, [] { return new QuickExt2Search; });
  m_request.complete = false;
  m_request.fileSystem = EFileSystemType::Ext2;
  m_request.volumeName = "E:";
  const struct {
    bool byId;
    int tree;
    int64_t id;
    const char* out;
    int exitCode;
    std::string bytes;  // or what standard error says
  } cases[] = {
      {false, 1, 0, "path.out", kRecoverListed, Ext2Clusters(8, 1)},  // the first listed
      {true, 1, 40, "40.out", kRecoverListed, Ext2Clusters(8, 1)},
      {true, 0, 41, "41.out", kRecoverListed, Ext2Clusters(9, 1)},
      {true, 1, 20, "folder.out", kRecoverNothing, "no file with id 20 was listed of tree 1"},
      {true, 0, 42, "none.out", kRecoverNothing, "no file with id 42 was listed"},
      {true, 2, 41, "tree2.out", kRecoverNothing, "no file with id 41 was listed of tree 2"},
      {true, 1, 43, "twin.out", kRecoverNothing,
       "2 listed files carry id 43 of tree 1; nothing written. They are:\n"
       "vtctl recover:   1:kept/twin-a.txt\n"
       "vtctl recover:   1:kept/twin-b.txt\n"},
  };
  for (const auto& c : cases) {
    m_request.extract = true;
    m_request.extractById = c.byId;
    m_request.extractTree = c.tree;
    m_request.extractId = c.id;
    m_request.extractPath = "kept/same.txt";
    m_request.extractOut = m_dir.file(c.out);
    const RunResult r = Recover();
    EXPECT_EQ(r.exitCode, c.exitCode) << c.out << ": " << r.err;
    if (c.exitCode == kRecoverListed) {
      EXPECT_TRUE(testutil::ReadFile(m_request.extractOut) == c.bytes) << c.out;
    } else {
      EXPECT_NE(r.err.find(c.bytes), std::string::npos) << r.err;
      EXPECT_NE(testutil::Run({"test", "-e", m_request.extractOut}).exitCode, 0) << c.out;
    }
  }
}

// The deleted-file recovery of a volume without a deleted file lists its
// partition and nothing below it: it found nothing.
TEST_F(RecoveryRunTest, AVolumeWithoutDeletedFilesFindsNothing) {
  QuickExt2Search::files = {{{22, 5, "live.txt", false, false, 0, 10}, {{7, 1}}}};
  RegisterQuickSearch(EFileSystemType::Ext2, [] { return new QuickExt2Search; });
  m_request.complete = false;
  m_request.fileSystem = EFileSystemType::Ext2;
  m_request.volumeName = "E:";
  const RunResult r = Recover();
  EXPECT_EQ(r.exitCode, kRecoverNothing) << r.err;
  EXPECT_EQ(r.out, "partition\t1\tEXT2\t64\t65472\t2\t100\t0x0\t1\t0\t0\t0.000000\troot\n");
}

// The output folder is opened before the scan; when its path names
// another folder after it (here a link to elsewhere), nothing is written,
// neither in the folder opened nor where the path leads now.
TEST_F(RecoveryRunTest, AFolderSwappedDuringTheScanIsRefused) {
  const std::string folder = m_dir.file("out"), moved = m_dir.file("moved"), elsewhere = m_dir.file("elsewhere");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  m_request.extract = true;
  m_request.extractPath = "docs/report.txt";
  m_request.extractOut = folder + "/report.out";
  m_request.afterScan = [&] {
    ASSERT_EQ(rename(folder.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
  };
  const RunResult r = Recover();
  EXPECT_EQ(r.exitCode, kRecoverUsage) << r.err;
  EXPECT_NE(r.err.find("--extract refused: the folder " + folder + " was moved or replaced during the scan"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("\tdocs/report.txt\n"), std::string::npos) << "the listing still comes: " << r.out;
  EXPECT_EQ(testutil::Run({"ls", "-A", moved}).output, "");
  EXPECT_EQ(testutil::Run({"ls", "-A", elsewhere}).output, "");
}

TEST_F(RecoveryRunTest, WithoutEnginesOrForScrubbingTypesNothingRuns) {
  // The quick searches of FAT and NTFS scrub: the deleted-file recovery of
  // such a volume never makes one, even when one is registered.
  int made = 0;
  for (EFileSystemType t :
       {EFileSystemType::FAT12, EFileSystemType::FAT16, EFileSystemType::FAT32, EFileSystemType::NTFS})
    RegisterQuickSearch(t, [&made]() -> IQuickFileSystemSearchController* {
      ++made;
      return nullptr;
    });
  const struct {
    bool complete;
    EFileSystemType type;
    bool engines;
    const char* says;
  } cases[] = {
      {false, EFileSystemType::FAT12, true, "use --complete"},
      {false, EFileSystemType::FAT32, true, "use --complete"},
      {false, EFileSystemType::NTFS, true, "use --complete"},
      // The exFAT and HFS+ searches say so when the volume is none of theirs.
      {false, EFileSystemType::HFSPlus, true, "the recovery failed with engine code 0x6"},
      {false, EFileSystemType::exFAT, true, "the recovery failed with engine code 0x2F7000D"},
      {true, EFileSystemType::Unknown, false, "no recovery engine is registered"},
  };
  for (const auto& c : cases) {
    if (!c.engines) {
      // The builder alone: no engine selected.
      EngineSelection none;
      for (int e = 0; e < static_cast<int>(ERecoveryEngine::Count); ++e)
        none.Set(static_cast<ERecoveryEngine>(e), false);
      RegisterRecoveryEngines(none);
    }
    m_request.complete = c.complete;
    m_request.fileSystem = c.type;
    const RunResult r = Recover();
    EXPECT_EQ(r.exitCode, kRecoverEngineError) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(made, 0);
}

// The Ext2 complete search of the composition over an ext2 disk made by
// mke2fs at sector 2048 (no partition table): the file system is listed and
// its file extracted, and not one writer is asked for (TearDown).
TEST_F(RecoveryRunTest, Ext2CompleteSearchFindsAFileSystemReadOnly) {
  VT_REQUIRE_TOOL("mke2fs");
  const std::string tree = m_dir.file("tree");
  const std::string image = m_dir.file("fs.img");
  ASSERT_EQ(testutil::Run({"mkdir", "-p", tree + "/docs"}).exitCode, 0);
  const std::string payload(5000, 'e');
  testutil::WriteFile(tree + "/docs/note.txt", payload);
  ASSERT_EQ(testutil::Run({"truncate", "-s", "4M", image}).exitCode, 0);
  ASSERT_EQ(testutil::Run({"mke2fs", "-q", "-F", "-t", "ext2", "-d", tree, image}).exitCode, 0);
  const RunResult r = RecoverImageAt2048(image, "docs/note.txt", m_dir.file("note.out"));
  EXPECT_EQ(r.exitCode, kRecoverListed) << r.err;
  EXPECT_NE(r.out.find("partition\t1\tEXT2\t2048\t8192\t"), std::string::npos) << r.out;
  EXPECT_EQ(testutil::ReadFile(m_request.extractOut), payload);
}

// The HFS+ complete search of the composition over a disk holding, at
// sector 2048 under no table, a journaled volume made by hfsgen: the volume
// is listed with its live file and the file its journal still remembers,
// which is extracted whole, and not one writer is asked for (TearDown). The
// program's builder hands the nodes back at FinishSearch: the leak checker
// sees each freed once.
TEST_F(RecoveryRunTest, HfsPlusCompleteSearchFindsAVolumeReadOnly) {
  std::string gone;
  for (int i = 0; gone.size() < 20000; ++i) gone += "gone line " + std::to_string(i) + "\n";
  const std::string source = m_dir.file("gone.src");
  testutil::WriteFile(source, gone);
  const std::string image = m_dir.file("hfs.img");
  const testutil::CommandResult made = testutil::Run(
      {std::string(VANTOREL_BIN_DIR) + "/hfsgen", "-o", image, "--size", "4M", "--journal", "256K", "--folder", "/docs",
       "--text", "/docs/keep.txt=kept", "--deleted", "/docs/gone.txt=" + source + ":2"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const RunResult r = RecoverImageAt2048(image, "docs/gone.txt", m_dir.file("gone.out"));
  EXPECT_EQ(r.exitCode, kRecoverListed) << r.err;
  EXPECT_NE(r.out.find("partition\t1\tHFS+\t2048\t8192\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tdocs/keep.txt"), std::string::npos) << r.out;
  EXPECT_EQ(testutil::ReadFile(m_request.extractOut), gone);
}

}  // namespace

// The RAW search of the program (registered by the composition) over a
// device of pattern bytes holding a JPEG picture Qt's documentation ships
// (qtbase5-dev): listed in a carved line and written whole, with no
// writer asked for.
TEST_F(RecoveryRunTest, TheRawSearchCarvesAndWritesOnlyTheFolder) {
  const std::string picture = QtPicture();
  ASSERT_FALSE(picture.empty()) << "qtbase5-dev is not installed";
  ASSERT_LE(300 * 512 + picture.size(), m_device.Bytes().size());
  std::memcpy(m_device.Bytes().data() + 300 * 512, picture.data(), picture.size());
  const std::string folder = m_dir.file("carved");
  const RunResult r = CarveJpegs(folder);
  EXPECT_EQ(r.exitCode, kStreamRunDone) << r.err;
  EXPECT_NE(r.out.find("carved\t153600\t" + std::to_string(picture.size()) + "\t35\tjpg\t-\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(testutil::ReadFile(folder + "/153600.jpg"), picture);
}

// Two pictures carved, the second one's sectors unreadable once the search
// is over (reads that start at it fail): the first is written, the second
// leaves no file behind, and the run says so.
TEST_F(RecoveryRunTest, ACarvedFileThatCannotBeReadLeavesNoFile) {
  const std::string picture = QtPicture();
  ASSERT_FALSE(picture.empty()) << "qtbase5-dev is not installed";
  struct FailsReadsFrom : testutil::MemoryDevice {
    using MemoryDevice::MemoryDevice;
    int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
      return first == failFrom ? 0 : MemoryDevice::ReadSectors(buffer, first, count);
    }
    uint64_t failFrom = 600;
  } device(kDeviceSectors, 512);
  for (uint64_t at : {300, 600}) std::memcpy(device.Bytes().data() + at * 512, picture.data(), picture.size());
  m_request.device = &device;
  const std::string folder = m_dir.file("carved");
  const RunResult r = CarveJpegs(folder);
  EXPECT_EQ(r.exitCode, kRecoverPartial) << r.err;
  const std::string size = std::to_string(picture.size());
  EXPECT_NE(r.out.find("carved\t153600\t" + size + "\t35\tjpg\t-\ncarved\t307200\t" + size + "\t35\tjpg\t-\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("reading sectors 600-"), std::string::npos) << r.err;
  EXPECT_EQ(testutil::ReadFile(folder + "/153600.jpg"), picture);
  EXPECT_NE(testutil::Run({"test", "-e", folder + "/307200.jpg"}).exitCode, 0);
}

// A carving script names its own extension; whatever it holds, the carved
// file's name stays one plain name inside the chosen folder.
TEST(CarvedFileNames, OnlyLettersAndDigitsOfTheExtensionReachTheName) {
  const struct {
    uint64_t offset;
    const char* ext;
    const char* name;
  } cases[] = {
      {0, "jpg", "0.jpg"},       {1048576, "", "1048576.bin"}, {512, "../../etc", "512.______etc"},
      {4096, "a/b", "4096.a_b"}, {7, "tar.gz", "7.tar_gz"},    {8, "x\\y z", "8.x_y_z"},
      {9, "\xc3\xa9t", "9.__t"}, {10, "ABC12", "10.ABC12"},
  };
  for (const auto& c : cases) EXPECT_EQ(CarvedFileName(c.offset, c.ext), c.name) << c.ext;
}

// The FAT and NTFS searches bring the folders of their trees (roots, "Other
// lost files"); a composition without the engine has none of its folders.
TEST(RecoveryEngines, FatAndNtfsBringTheFoldersOfTheirTrees) {
  const struct {
    ERecoveryEngine engine;
    EFileSystemType type;
    EPartitionKind kind;
  } cases[] = {
      {ERecoveryEngine::FAT, EFileSystemType::FAT12, EPartitionKind::FAT},
      {ERecoveryEngine::FAT, EFileSystemType::FAT16, EPartitionKind::FAT},
      {ERecoveryEngine::FAT, EFileSystemType::FAT32, EPartitionKind::FAT},
      {ERecoveryEngine::NTFS, EFileSystemType::NTFS, EPartitionKind::NTFS},
  };
  for (const auto& c : cases) {
    EngineSelection only, others;
    for (int e = 0; e < static_cast<int>(ERecoveryEngine::Count); ++e) {
      only.Set(static_cast<ERecoveryEngine>(e), static_cast<ERecoveryEngine>(e) == c.engine);
      others.Set(static_cast<ERecoveryEngine>(e), static_cast<ERecoveryEngine>(e) != c.engine);
    }
    RegisterRecoveryEngines(only);
    testutil::ExpectRegisteredFolder(c.type, c.kind, "Other lost files");
    RegisterRecoveryEngines(others);
    EXPECT_EQ(CreateFolderProperties(c.type, "Other lost files"), nullptr);
  }
  ClearScanEngineRegistry();
}

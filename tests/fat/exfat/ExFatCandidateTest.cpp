#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "fat/CExFatCompleteSearch.h"
#include "fat/CExFatDBR.h"
#include "fat/ExFatCandidateSet.h"
#include "fat/ExFatDirectoryGroup.h"
#include "fat/ExFatEntryScanner.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/TestUtil.h"

namespace {

// An 8 MiB volume as mkfs.exfat writes it (one FAT, the label "Scan"),
// made once; the tests read its geometry back from the boot sector.
const std::vector<uint8_t>& MkfsImage() {
  static std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b;
    testutil::TempDir dir("exfat-cand");
    const std::string image = dir.file("scan.img");
    if (testutil::Run({"truncate", "-s", "8M", image}).exitCode != 0) return b;
    if (testutil::Run({"mkfs.exfat", "-L", "Scan", image}).exitCode != 0) return b;
    std::ifstream in(image, std::ios::binary);
    b.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return b;
  }();
  return bytes;
}

std::vector<uint8_t> MkfsBootSector() {
  const std::vector<uint8_t>& image = MkfsImage();
  return image.size() >= 512 ? std::vector<uint8_t>(image.begin(), image.begin() + 512) : std::vector<uint8_t>();
}

// The first sector of its root directory: label, bitmap and up-case entries.
std::vector<uint8_t> MkfsRootSector() {
  const std::vector<uint8_t>& image = MkfsImage();
  if (image.size() < 512) return {};
  const CExFatDBR dbr(image.data());
  const uint64_t root =
      (dbr.GetClusterHeapOffset() + uint64_t(dbr.GetRootDirectoryCluster() - 2) * dbr.GetSectorsPerCluster()) * 512;
  if (root + 512 > image.size()) return {};
  return std::vector<uint8_t>(image.begin() + root, image.begin() + root + 512);
}

struct CapSpy : testutil::RecordingTreeBuilder {
  void NoteCap(const char* name, uint64_t dropped) override {
    capName = name;
    capDropped += dropped;
    caps[name] += dropped;
  }
  std::string capName;
  uint64_t capDropped = 0;
  std::map<std::string, uint64_t> caps;
};

class ExFatCandidates : public ::testing::Test {
 protected:
  void SetUp() override {
    VT_REQUIRE_TOOL("mkfs.exfat");
    boot = MkfsBootSector();
    ASSERT_EQ(boot.size(), 512u);
    ASSERT_TRUE(CExFatDBR(boot.data()).IsValid(512));
    set.SetGeometry(512, 1 << 20);
  }
  CExFatDBR Dbr() const { return CExFatDBR(boot.data()); }
  std::vector<std::unique_ptr<CExFatPartitionEx>> Collect() {
    std::vector<std::unique_ptr<CExFatPartitionEx>> out;
    set.Finish(out);
    return out;
  }
  std::vector<uint8_t> boot;
  ExFatCandidateSet set;
};

TEST_F(ExFatCandidates, MainAndBackupBootSectorsMakeOneVolume) {
  const CExFatDBR dbr = Dbr();
  set.AddExFatBootCandidate(2048, dbr);
  set.AddExFatBootCandidate(2060, dbr);
  auto out = Collect();
  ASSERT_EQ(out.size(), 1u);
  const CExFatPartitionEx& p = *out[0];
  EXPECT_EQ(p.flags, CExFatPartitionEx::kMainBoot | CExFatPartitionEx::kBackupBoot);
  EXPECT_EQ(p.GetScore(), 50 + 10);
  // The record the listing shows: the volume's start and length, the heap
  // as the origin of the runs.
  EXPECT_EQ(p.GetStartSector(), 2048u);
  EXPECT_EQ(p.GetSectorCount(), dbr.GetVolumeLength());
  EXPECT_EQ(p.GetClusterStartSector(), 2048 + dbr.GetClusterHeapOffset());
  EXPECT_EQ(p.GetSectorsPerCluster(), dbr.GetSectorsPerCluster());
  EXPECT_EQ(p.GetRootCluster(), dbr.GetRootDirectoryCluster());
}

TEST_F(ExFatCandidates, BootSectorsAloneMakeMainAndBackupGuesses) {
  struct Case {
    uint64_t sector;
    std::vector<uint64_t> starts;  // volume starts guessed, best first
  } cases[] = {
      {5, {5}},  // no volume can begin 12 sectors before sector 5
      {11, {11}},
      {12, {12, 0}},  // a backup at 12 may be the one of a volume at 0
      {4000, {4000, 3988}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sector);
    ExFatCandidateSet s;
    s.SetGeometry(512, 1 << 20);
    s.AddExFatBootCandidate(c.sector, Dbr());
    std::vector<std::unique_ptr<CExFatPartitionEx>> out;
    s.Finish(out);
    ASSERT_EQ(out.size(), c.starts.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i]->GetVolumeStart(), c.starts[i]);
      EXPECT_EQ(out[i]->GetScore(), 45 + 10);
    }
  }
}

TEST_F(ExFatCandidates, FatStartsRaiseTheFatPart) {
  boot[110] = 2;  // the same volume with a second FAT right after the first
  const CExFatDBR dbr = Dbr();
  ASSERT_TRUE(dbr.IsValid(512));
  const uint64_t start = 2048, fat = start + dbr.GetFatOffset(), second = fat + dbr.GetFatLength();
  struct Case {
    const char* name;
    std::vector<uint64_t> fats;
    uint32_t flags;
    int fatPart;
  } cases[] = {
      {"none", {}, 0, 10},
      {"first", {fat}, CExFatPartitionEx::kFirstFat, 45},
      {"second alone", {second}, CExFatPartitionEx::kSecondFat, 45},
      {"both", {fat, second}, CExFatPartitionEx::kFirstFat | CExFatPartitionEx::kSecondFat, 50},
      {"elsewhere", {fat + 1, second + 1}, 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExFatCandidateSet s;
    s.SetGeometry(512, 1 << 20);
    s.AddExFatBootCandidate(start, dbr);
    s.AddExFatBootCandidate(start + 12, dbr);
    for (uint64_t f : c.fats) s.AddFatStart(f);
    std::vector<std::unique_ptr<CExFatPartitionEx>> out;
    s.Finish(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->flags & 3u, c.flags);
    EXPECT_EQ(out[0]->GetScore(), 50 + c.fatPart);
  }
}

TEST_F(ExFatCandidates, OneFatVolumeTakesNoSecondFat) {
  const CExFatDBR dbr = Dbr();
  ASSERT_EQ(dbr.GetNumberOfFats(), 1u);  // what mkfs.exfat makes
  set.AddExFatBootCandidate(0, dbr);
  set.AddFatStart(dbr.GetFatOffset() + dbr.GetFatLength());
  auto out = Collect();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->GetScore(), 45 + 10);
}

TEST_F(ExFatCandidates, TooManyCandidatesAreTrimmedAndNoted) {
  CapSpy builder;
  set.SetTreeBuilder(&builder);
  const CExFatDBR dbr = Dbr();
  // Boot sectors 100 sectors apart: two guesses each, no pairs.
  for (uint64_t i = 0; i < 600; ++i) set.AddExFatBootCandidate(1000 + i * 100, dbr);
  EXPECT_LE(set.Candidates().size(), ExFatCandidateSet::kMostCandidates + 2);
  EXPECT_GT(builder.capDropped, 0u);
  EXPECT_EQ(builder.capName, "exFAT partition candidates");
  EXPECT_EQ(set.Candidates().size() + builder.capDropped, 1200u);
  // The main-boot guesses rank first and survive.
  EXPECT_EQ(set.Candidates().front()->flags, CExFatPartitionEx::kMainBoot);
}

ExFatEntrySetRecord Set(uint32_t cluster, uint64_t size, bool folder, bool inUse = true, bool contiguous = true) {
  ExFatEntrySetRecord r;
  r.firstCluster = cluster;
  r.size = size;
  r.attributes = folder ? 0x10 : 0x20;
  r.inUse = inUse;
  r.noFatChain = contiguous;
  return r;
}

TEST(ExFatDirectoryGroupBounds, ClusterSizeBoundsFollowTheSets) {
  struct Case {
    const char* name;
    std::vector<ExFatEntrySetRecord> sets;
    uint32_t sectorSize;
    uint32_t least, greatest;  // sectors
  } cases[] = {
      {"nothing known", {}, 512, 1, 65536},
      {"folder of 8192 bytes", {Set(5, 8192, true)}, 512, 1, 16},
      {"folder of 8192 bytes, 4096-byte sectors", {Set(5, 8192, true)}, 4096, 1, 2},
      {"folder of 12288 bytes", {Set(5, 12288, true)}, 512, 1, 8},
      // 10000 bytes over the 2 clusters before the next set: 8 KiB clusters
      {"contiguous file spacing", {Set(10, 10000, false), Set(12, 1, false)}, 512, 16, 65536},
      {"chained file says nothing", {Set(10, 10000, false, true, false), Set(12, 1, false)}, 512, 1, 65536},
      {"deleted sets say nothing of spacing", {Set(10, 10000, false, false), Set(12, 1, false, false)}, 512, 1, 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExFatDirectoryGroup g;
    for (const auto& s : c.sets) g.FinishSet(s);
    g.ComputeClusterSizeBounds(c.sectorSize);
    EXPECT_EQ(g.leastClusterSize, c.least);
    EXPECT_EQ(g.greatestClusterSize, c.greatest);
  }
}

TEST(ExFatDirectoryGroupBounds, InUseSetsAreKeptInClusterOrder) {
  ExFatDirectoryGroup g;
  for (uint32_t c : {40u, 7u, 19u}) g.FinishSet(Set(c, 100, c == 19));
  g.FinishSet(Set(3, 100, false, false));
  ASSERT_EQ(g.inUse.size(), 3u);
  EXPECT_EQ(g.inUse[0].firstCluster, 7u);
  EXPECT_EQ(g.inUse[1].firstCluster, 19u);
  EXPECT_EQ(g.inUse[2].firstCluster, 40u);
  ASSERT_EQ(g.deleted.size(), 1u);
  EXPECT_EQ(g.lowestCluster, 3u);
  EXPECT_EQ(g.highestCluster, 40u);
  EXPECT_EQ(g.subdirClusters, std::set<uint32_t>({19u}));
}

}  // namespace

namespace {

void PutLE(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One in-use folder entry set (File, Stream, one File Name entry) with a
// good checksum, at `e`; a file set with attributes 0x20.
void FolderSet(uint8_t* e, uint32_t cluster, uint64_t size, char letter, uint16_t attributes = 0x10) {
  std::memset(e, 0, 96);
  const uint32_t when = (44u << 25) | (6u << 21) | (15u << 16) | (10u << 11) | (30u << 5) | 5u;
  e[0] = 0x85;
  e[1] = 2;
  PutLE(e + 4, attributes, 2);
  PutLE(e + 8, when, 4);
  PutLE(e + 12, when, 4);
  PutLE(e + 16, when, 4);
  e[32] = 0xC0;
  e[33] = 3;  // allocation possible, no FAT chain
  e[35] = 1;  // one character
  PutLE(e + 32 + 8, size, 8);
  PutLE(e + 32 + 20, cluster, 4);
  PutLE(e + 32 + 24, size, 8);
  e[64] = 0xC1;
  e[66] = static_cast<uint8_t>(letter);
  uint16_t sum = 0;
  for (int i = 0; i < 96; ++i) {
    if (i == 2 || i == 3) continue;
    sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + e[i]);
  }
  PutLE(e + 2, sum, 2);
}

struct ScanResult {
  std::vector<std::unique_ptr<ExFatDirectoryGroup>> groups;
  std::vector<uint64_t> handedAt;  // the sector after which each group came
  std::vector<std::unique_ptr<CExFatPartitionEx>> candidates;
};

// How each block reaches the scan buffer: read into it, scanned where it
// lies, or the two by turns.
enum class BlockWay { ReadIn, InPlace, ByTurns };

// Scans `disk` in blocks of `blockSectors`, as the complete recovery does.
ScanResult ScanDisk(const std::vector<uint8_t>& disk, uint32_t sectorSize, uint64_t blockSectors,
                    BlockWay way = BlockWay::ReadIn) {
  ScanResult r;
  ExFatEntryScanner scanner;
  ExFatCandidateSet set;
  const uint64_t sectors = disk.size() / sectorSize;
  scanner.SetGeometry(1 << 20, sectorSize);
  set.SetGeometry(sectorSize, 1 << 20);
  ExFatScanBuffer buffer;
  buffer.Reset(sectorSize, blockSectors);
  const ExFatGroupSink sink = [&](std::unique_ptr<ExFatDirectoryGroup> g) {
    r.handedAt.push_back(g->firstSector + g->sectorCount);
    r.groups.push_back(std::move(g));
  };
  for (uint64_t first = 0; first < sectors; first += blockSectors) {
    const uint64_t n = std::min(blockSectors, sectors - first);
    const bool inPlace = way == BlockWay::InPlace || (way == BlockWay::ByTurns && (first / blockSectors) % 2 == 1);
    if (inPlace && buffer.AnalyzeInPlace(first, n, disk.data() + first * sectorSize, scanner, set, sink)) continue;
    uint8_t* at = buffer.Prepare(n);
    std::memcpy(at, disk.data() + first * sectorSize, n * sectorSize);
    buffer.Analyze(first, n, true, scanner, set, sink);
  }
  buffer.Finish(scanner, set, sink);
  set.Finish(r.candidates);
  return r;
}

TEST(ExFatSectorScan, GroupsEndWhereTheirEntriesDo) {
  VT_REQUIRE_TOOL("mkfs.exfat");
  const std::vector<uint8_t> root = MkfsRootSector();
  ASSERT_EQ(root.size(), 512u);
  ASSERT_EQ(root[0], 0x83);

  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> disk;  // 512-byte sectors
    size_t groups;
    uint32_t sectorsOfFirst;
  } cases[] = {
      {"zeros add nothing", [] { return std::vector<uint8_t>(8 * 512, 0); }, 0, 0},
      {"a root directory alone is a group",
       [&] {
         std::vector<uint8_t> d(4 * 512, 0);
         std::copy(root.begin(), root.end(), d.begin() + 512);
         return d;
       },
       1, 1},
      {"an up-case table start ends the group",
       [&] {
         std::vector<uint8_t> d(4 * 512, 0);
         std::copy(root.begin(), root.end(), d.begin() + 512);
         for (int i = 0; i < 8; ++i) d[1024 + 2 * i] = static_cast<uint8_t>(i);
         return d;
       },
       1, 1},
      {"a second in-use label ends the walk of its sector",
       [&] {
         std::vector<uint8_t> d(4 * 512, 0);
         std::copy(root.begin(), root.end(), d.begin() + 512);
         std::copy(root.begin(), root.begin() + 32, d.begin() + 512 + 5 * 32);
         std::copy(root.begin(), root.end(), d.begin() + 1024);  // would continue the group
         return d;
       },
       2, 1},
      {"folders of 8192 bytes end the group after 16 sectors",
       [&] {
         std::vector<uint8_t> d(40 * 512, 0);
         uint32_t cluster = 10;
         for (int k = 0; (k + 1) * 96 <= 20 * 512; ++k) FolderSet(&d[512 + k * 96], cluster++, 8192, 'a');
         return d;
       },
       2, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint64_t block : {3u, 8u, 64u}) {
      SCOPED_TRACE(block);
      ScanResult r = ScanDisk(c.disk(), 512, block);
      EXPECT_EQ(r.groups.size(), c.groups);
      EXPECT_TRUE(r.candidates.empty());
      if (!r.groups.empty()) {
        EXPECT_EQ(r.groups[0]->sectorCount, c.sectorsOfFirst);
      }
    }
  }
}

TEST(ExFatSectorScan, ASetCutAtABlockEndIsJoinedOnAnySectorSize) {
  for (uint32_t sectorSize : {512u, 4096u}) {
    SCOPED_TRACE(sectorSize);
    const uint32_t per = sectorSize / 32;
    std::vector<uint8_t> d(4 * sectorSize, 0);
    // Sets of three entries from sector 1 on: one of them straddles the end
    // of sector 1, which is the end of a block.
    uint32_t cluster = 10;
    size_t sets = 0;
    for (uint32_t k = 0; k + 3 <= 2 * per; k += 3, ++sets) FolderSet(&d[sectorSize + k * 32], cluster++, 65536, 'b');
    ScanResult r = ScanDisk(d, sectorSize, 2);
    ASSERT_EQ(r.groups.size(), 1u);
    EXPECT_EQ(r.groups[0]->inUse.size(), sets);
  }
}

// A block scanned where it lies finds what the same block read into the
// buffer finds: the same groups, handed out at the same sectors, whatever
// the block and sector sizes, with sets running over every block's end and
// a last block shorter than the two carried sectors.
TEST(ExFatSectorScan, BlocksScannedWhereTheyLieFindTheSame) {
  VT_REQUIRE_TOOL("mkfs.exfat");
  const std::vector<uint8_t> root = MkfsRootSector();
  for (uint32_t sectorSize : {512u, 4096u}) {
    for (uint64_t extra : {0u, 1u, 3u}) {
      // The root sector, then folder sets of three entries, one after the
      // other over 11 sectors (they cross sector ends), zeros, then more.
      std::vector<uint8_t> d((24 + extra) * sectorSize, 0);
      std::copy(root.begin(), root.begin() + 96, d.begin() + sectorSize);
      uint32_t cluster = 10;
      for (size_t at = sectorSize + 96; at + 96 <= 12 * sectorSize; at += 96) FolderSet(&d[at], cluster++, 4096, 'c');
      for (size_t at = 17 * sectorSize + 64; at + 96 <= 20 * sectorSize; at += 96)
        FolderSet(&d[at], cluster++, 4096, 'd', 0x20);
      for (uint64_t block : {2u, 3u, 5u, 8u, 64u}) {
        SCOPED_TRACE(::testing::Message() << sectorSize << "-byte sectors, " << extra << " extra, blocks of " << block);
        const ScanResult want = ScanDisk(d, sectorSize, block);
        ASSERT_FALSE(want.groups.empty());
        for (BlockWay way : {BlockWay::InPlace, BlockWay::ByTurns}) {
          const ScanResult got = ScanDisk(d, sectorSize, block, way);
          EXPECT_EQ(got.handedAt, want.handedAt);
          ASSERT_EQ(got.groups.size(), want.groups.size());
          for (size_t g = 0; g < want.groups.size(); ++g) {
            EXPECT_EQ(got.groups[g]->firstSector, want.groups[g]->firstSector);
            EXPECT_EQ(got.groups[g]->sectorCount, want.groups[g]->sectorCount);
            EXPECT_EQ(got.groups[g]->inUse.size(), want.groups[g]->inUse.size());
            EXPECT_EQ(got.groups[g]->deleted.size(), want.groups[g]->deleted.size());
          }
          EXPECT_EQ(got.candidates.size(), want.candidates.size());
        }
      }
    }
  }
}

}  // namespace

namespace {

// A block whose read fails is scanned as zeros: the bytes the device left
// in the buffer (here the true ones) add no group and no partition.
TEST(ExFatCompleteSearchBlocks, AFailedReadAddsNothingItsBufferHolds) {
  std::vector<uint8_t> disk(64 * 512, 0);
  uint32_t cluster = 10;
  for (int k = 0; k < 5; ++k) FolderSet(&disk[20 * 512 + k * 96], cluster++, 4096, 'f');
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failed read" : "good read");
    testutil::MemoryDevice device(disk, 512);
    if (fail) device.failSector = 17;  // the block of sectors 16 to 31
    CExFatCompleteSearch search;
    search.SetDevice(&device);
    search.SetSearchOption(16);
    int failed = 0;
    for (uint64_t first = 0; first < 64; first += 16) failed += search.ScanBlock(first, 16) ? 0 : 1;
    search.EndSearch();
    EXPECT_EQ(failed, fail ? 1 : 0);
    EXPECT_EQ(search.Groups().size(), fail ? 0u : 1u);
  }
}

}  // namespace

namespace {

// A disk of 512-byte sectors whose exFAT boot region is gone: directory
// clusters written on the grid (heap, sectors per cluster), each holding
// folder sets for its sub-directories and one file set, so that every
// folder is a directory group of its own.
struct InferredDisk {
  static constexpr uint64_t kHeap = 64;
  static constexpr uint32_t kSpc = 8;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(4096 * 512, 0);
  uint8_t* Cluster(uint32_t c) { return &bytes[(kHeap + uint64_t(c - 2) * kSpc) * 512]; }
  void Dir(uint32_t c, const std::vector<uint32_t>& folders, uint32_t file) {
    uint8_t* e = Cluster(c);
    for (uint32_t f : folders) {
      FolderSet(e, f, 4096, 'd');
      e += 96;
    }
    FolderSet(e, file, 100, 'f', 0x20);
  }
  // The root directory at cluster 5: mkfs.exfat's label, bitmap (cluster 2)
  // and up-case (cluster 3) entries, then a folder at cluster 10.
  void Root(const std::vector<uint8_t>& mkfsRoot) {
    std::copy(mkfsRoot.begin(), mkfsRoot.begin() + 96, Cluster(5));
    FolderSet(Cluster(5) + 96, 10, 4096, 'A');
  }
  void UpcaseTable() {
    for (int i = 0; i < 8; ++i) Cluster(3)[2 * i] = static_cast<uint8_t>(i);
  }
};

struct Found {
  std::vector<CExFatPartitionEx*> partitions;
  std::string capName;
  uint64_t capDropped = 0;
  bool Has(uint64_t heap, uint32_t spc, uint32_t flag) const {
    for (const CExFatPartitionEx* p : partitions)
      if (p->GetHeapStart() == heap && p->GetClusterSectors() == spc && (p->flags & flag)) return true;
    return false;
  }
};

// The complete search over `disk` in blocks of 64 sectors.
Found SearchDisk(const std::vector<uint8_t>& disk, CExFatCompleteSearch& search, CapSpy& builder) {
  testutil::MemoryDevice device(disk, 512);
  search.SetTreeBuilder(&builder);
  search.SetDevice(&device);
  search.SetSearchOption(64);
  for (uint64_t first = 0; first < device.GetSectorCount(); first += 64) search.ScanBlock(first, 64);
  search.EndSearch();
  std::vector<CSearchedPartitionInfo*> parts;
  search.GetPartitions(parts);
  Found f;
  for (CSearchedPartitionInfo* p : parts) f.partitions.push_back(static_cast<CExFatPartitionEx*>(p));
  f.capName = builder.capName;
  f.capDropped = builder.capDropped;
  return f;
}

TEST(ExFatInferredGeometry, EdgeCases) {
  VT_REQUIRE_TOOL("mkfs.exfat");
  const std::vector<uint8_t> mkfsRoot = MkfsRootSector();
  ASSERT_EQ(mkfsRoot.size(), 512u);
  constexpr uint64_t H = InferredDisk::kHeap;
  constexpr uint32_t S = InferredDisk::kSpc;
  struct Case {
    const char* name;
    std::function<void(InferredDisk&)> write;
    std::function<void(const Found&)> expect;
  } cases[] = {
      // Folder 10 holds 11 and 12; 11 holds 13: 1 x 2 + 2 x 1.
      {"a sub-directory match of weight 4 makes no candidate",
       [](InferredDisk& d) {
         d.Dir(10, {11, 12}, 40);
         d.Dir(11, {13}, 41);
         d.Dir(12, {}, 42);
         d.Dir(13, {}, 43);
       },
       [&](const Found& f) { EXPECT_FALSE(f.Has(H, S, CExFatPartitionEx::kFromSubdirectories)); }},
      // Folder 10 holds 11; 11 holds 12 and 13: 1 x 1 + 2 x 2.
      {"weight 5 makes one",
       [](InferredDisk& d) {
         d.Dir(10, {11}, 40);
         d.Dir(11, {12, 13}, 41);
         d.Dir(12, {}, 42);
         d.Dir(13, {}, 43);
       },
       [&](const Found& f) { EXPECT_TRUE(f.Has(H, S, CExFatPartitionEx::kFromSubdirectories)); }},
      // Root clusters 4 to 9 at four cluster sizes: 24 guesses, 16 made,
      // the true one (cluster 5, 8 sectors) the eighth.
      {"a root group alone gives its volume; the sweep is capped",
       [&](InferredDisk& d) {
         d.Root(mkfsRoot);
         d.Dir(10, {}, 40);
       },
       [&](const Found& f) {
         ASSERT_EQ(f.partitions.size(), 1u);
         EXPECT_TRUE(f.Has(H, S, CExFatPartitionEx::kFromRoot));
         EXPECT_EQ(f.partitions[0]->GetRootCluster(), 5u);
         EXPECT_EQ(f.capName, ExFatCandidateSet::kRootGuessCapName);
         EXPECT_EQ(f.capDropped, 8u);
       }},
      // The up-case guess comes first; the sweep meets it at its eighth
      // guess and stops there.
      {"an up-case table at the right distance confirms it",
       [&](InferredDisk& d) {
         d.Root(mkfsRoot);
         d.UpcaseTable();
         d.Dir(10, {}, 40);
       },
       [&](const Found& f) {
         ASSERT_EQ(f.partitions.size(), 1u);
         EXPECT_TRUE(f.Has(H, S, CExFatPartitionEx::kFromRoot));
         EXPECT_EQ(f.capDropped, 0u);
       }},
      // The main and backup boot regions zeroed: the geometry the boot
      // sector gave (fsstat's), from the root directory and up-case table.
      {"mkfs.exfat's volume without its boot regions",
       [](InferredDisk& d) {
         d.bytes = MkfsImage();
         std::fill(d.bytes.begin(), d.bytes.begin() + 24 * 512, 0);
       },
       [](const Found& f) {
         const CExFatDBR dbr(MkfsBootSector().data());
         ASSERT_EQ(f.partitions.size(), 1u);
         EXPECT_TRUE(f.Has(dbr.GetClusterHeapOffset(), dbr.GetSectorsPerCluster(), CExFatPartitionEx::kFromRoot));
         EXPECT_EQ(f.partitions[0]->GetRootCluster(), dbr.GetRootDirectoryCluster());
         EXPECT_EQ(f.partitions[0]->GetScore(), 10 + 10);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InferredDisk disk;
    c.write(disk);
    CExFatCompleteSearch search;
    CapSpy builder;
    c.expect(SearchDisk(disk.bytes, search, builder));
  }
}

}  // namespace

namespace {

// A hand-made group of one sector: folder sets of 512 bytes (so clusters of
// one sector) at `folders`, and one file set.
std::unique_ptr<ExFatDirectoryGroup> OneSectorGroup(uint64_t sector, const std::vector<uint32_t>& folders,
                                                    uint32_t file) {
  auto g = std::make_unique<ExFatDirectoryGroup>();
  g->firstSector = sector;
  g->sectorCount = 1;
  for (uint32_t f : folders) g->FinishSet(Set(f, 512, true));
  g->FinishSet(Set(file, 100, false));
  g->ComputeClusterSizeBounds(512);
  return g;
}

// Two folder chains on the grid (heap 10000, one sector a cluster): the
// first deep enough to be matched during the scan, the second only at the
// end. A volume from a boot sector whose range holds the first chain claims
// it, so the guess made from that chain is set aside; the second chain,
// beyond that volume, then must not bring the guess back.
TEST_F(ExFatCandidates, ACandidateSetAsideIsNeverTriedAgain) {
  constexpr uint64_t kHeap = 10000;
  boot[109] = 0;  // one sector a cluster
  const CExFatDBR dbr = Dbr();
  ASSERT_LT(dbr.GetClusterHeapOffset(), 9000u);
  for (bool claimed : {false, true}) {
    SCOPED_TRACE(claimed ? "the chain claimed by a volume" : "nothing claims the chain");
    std::vector<std::unique_ptr<ExFatDirectoryGroup>> groups;
    auto chain = [&](std::vector<uint32_t> clusters) {
      for (size_t i = 0; i < clusters.size(); ++i) {
        std::vector<uint32_t> sub;
        if (i + 1 < clusters.size()) sub.push_back(clusters[i + 1]);
        groups.push_back(OneSectorGroup(kHeap + clusters[i] - 2, sub, clusters[i] + 1));
      }
    };
    chain({100, 110, 120, 130, 140});     // weight 1 + 2 + 3 + 4
    chain({30000, 30010, 30020, 30030});  // weight 1 + 2 + 3
    ExFatCandidateSet s;
    s.SetGeometry(512, 1 << 20);
    if (claimed) s.AddExFatBootCandidate(9000 - dbr.GetClusterHeapOffset(), dbr);
    for (auto& g : groups) s.AddGroup(g.get());
    std::vector<std::unique_ptr<CExFatPartitionEx>> out;
    s.Finish(out);
    const auto guess = std::find_if(out.begin(), out.end(), [&](const std::unique_ptr<CExFatPartitionEx>& p) {
      return p->GetHeapStart() == kHeap && p->GetClusterSectors() == 1;
    });
    if (!claimed) {
      ASSERT_NE(guess, out.end());
      EXPECT_TRUE((*guess)->flags & CExFatPartitionEx::kFromSubdirectories);
      EXPECT_EQ((*guess)->groups.size(), 9u);
    } else {
      EXPECT_EQ(guess, out.end());
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out[0]->flags & CExFatPartitionEx::kMainBoot, CExFatPartitionEx::kMainBoot);
      EXPECT_EQ(out[0]->groups.size(), 5u);
    }
  }
}

}  // namespace

namespace {

// The candidates overflow in the middle of a root directory's sweep: the
// trim runs there, keeps the 512 best (every main boot sector) and is noted.
TEST_F(ExFatCandidates, TrimmingInsideARootSweepKeepsTheBest) {
  CapSpy builder;
  set.SetTreeBuilder(&builder);
  const CExFatDBR dbr = Dbr();
  for (uint64_t i = 0; i < 510; ++i) set.AddExFatBootCandidate(1000 + i * 100, dbr);
  ASSERT_EQ(set.Candidates().size(), 1020u);
  // A root directory without files: 16 guesses, the fifth makes 1025.
  std::vector<std::unique_ptr<ExFatDirectoryGroup>> groups;
  auto root = std::make_unique<ExFatDirectoryGroup>();
  root->firstSector = 500000;
  root->sectorCount = 1;
  root->flags = ExFatDirectoryGroup::kRootFlags;
  root->clustersReferenced = 4;
  root->bitmapClusters = 4096;
  root->ComputeClusterSizeBounds(512);
  groups.push_back(std::move(root));
  // Enough groups behind it that one is processed at the next tick.
  for (uint64_t i = 0; i < ExFatCandidateSet::kWaitingGroups; ++i)
    groups.push_back(OneSectorGroup(600000 + 2 * i, {}, 7));
  for (auto& g : groups) set.AddGroup(g.get());
  set.Tick(0);
  EXPECT_EQ(set.WaitingGroups(), ExFatCandidateSet::kWaitingGroups);
  EXPECT_EQ(builder.caps[ExFatCandidateSet::kCandidateCapName], 1025u - 512u);
  EXPECT_EQ(set.Candidates().size(), 512u + 11u);
  size_t mains = 0;
  for (const auto& c : set.Candidates()) mains += c->flags == CExFatPartitionEx::kMainBoot ? 1 : 0;
  EXPECT_EQ(mains, 510u);
}

}  // namespace

namespace {

// Folders of one sector on the grid (heap 10000, one sector a cluster),
// each a group of its own: the tree walk follows each cluster once, ends
// on a loop, and goes no deeper than kMaxDepth levels.
TEST(ExFatCandidateWalk, TreeWalksFollowEachClusterOnceAndEndAtTheDepthLimit) {
  constexpr uint64_t kHeap = 10000;
  using Folders = std::vector<std::pair<uint32_t, std::vector<uint32_t>>>;  // cluster: sub-directories
  auto chain = [](uint32_t first, uint32_t count) {
    Folders f;
    for (uint32_t c = first; c < first + count; ++c) {
      std::vector<uint32_t> below;
      if (c + 1 < first + count) below.push_back(c + 1);
      f.push_back({c, below});
    }
    return f;
  };
  const int depth = ExFatCandidateSet::kMaxDepth;
  const struct {
    const char* name;
    Folders folders;  // the first is the top of the walk
    int weight;
  } cases[] = {
      {"a tree: each level adds its depth times its folders",
       {{100, {101, 102}}, {101, {103}}, {102, {}}, {103, {}}},
       1 * 2 + 2 * 1},
      {"a folder named by two folders rejects the grid", {{100, {101, 102}}, {101, {103}}, {102, {103}}, {103, {}}}, 0},
      {"a loop back to the top counts once", {{100, {101}}, {101, {100}}}, 1},
      {"a sub-directory off the device rejects the grid", {{100, {101}}, {101, {0xFFFFFF00u}}}, 0},
      {"a chain deeper than the limit is weighed down to it", chain(100, depth + 44), depth * (depth + 1) / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<ExFatDirectoryGroup>> groups;
    for (const auto& [cluster, subdirectories] : c.folders)
      groups.push_back(OneSectorGroup(kHeap + cluster - 2, subdirectories, 0x10000 + cluster));
    ExFatCandidateSet set;
    set.SetGeometry(512, 1 << 20);
    std::vector<ExFatDirectoryGroup*> order;
    for (auto& g : groups) order.push_back(g.get());
    std::sort(order.begin(), order.end(), [](const ExFatDirectoryGroup* a, const ExFatDirectoryGroup* b) {
      return a->firstSector < b->firstSector;
    });
    for (ExFatDirectoryGroup* g : order) set.AddGroup(g);
    EXPECT_EQ(set.ValidateTree(groups[0].get(), kHeap, 1, 1), c.weight);
  }
}

// Heaps are worked out in signed 64 bits, the product checked first: no
// guess from a root sweep, a group's own geometry or a sub-directory match
// puts a heap past the group it came from, or off its cluster grid, however
// large the cluster numbers in the groups near the device's start.
TEST(ExFatCandidateWalk, HeapsNeverWrapPastTheGroupsTheyCameFrom) {
  auto root = [](uint64_t sector) {
    auto g = std::make_unique<ExFatDirectoryGroup>();
    g->firstSector = sector;
    g->sectorCount = 1;
    g->flags = ExFatDirectoryGroup::kRootFlags;
    g->clustersReferenced = 4;
    g->bitmapClusters = 0xFFFFFFF0u;
    g->ComputeClusterSizeBounds(512);
    return g;
  };
  const struct {
    const char* name;
    std::function<std::vector<std::unique_ptr<ExFatDirectoryGroup>>()> groups;
    bool guesses;
  } cases[] = {
      {"a root directory 40 sectors into the device",
       [&] {
         std::vector<std::unique_ptr<ExFatDirectoryGroup>> g;
         g.push_back(root(40));
         return g;
       },
       true},
      {"a group whose first clusters lie near the top",
       [] {
         std::vector<std::unique_ptr<ExFatDirectoryGroup>> g;
         g.push_back(OneSectorGroup(30, {0xFFFFFF00u}, 0xFFFFFF10u));
         return g;
       },
       false},
      {"two folders whose sub-directories lie near the top",
       [] {
         std::vector<std::unique_ptr<ExFatDirectoryGroup>> g;
         g.push_back(OneSectorGroup(30, {0xFFFFFF00u, 0xFFFFFF01u}, 0xFFFFFF10u));
         g.push_back(OneSectorGroup(60, {0xFFFFFF20u}, 0xFFFFFF30u));
         return g;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::unique_ptr<ExFatDirectoryGroup>> groups = c.groups();
    ExFatCandidateSet set;
    set.SetGeometry(512, 1 << 20);
    for (const auto& g : groups) set.AddGroup(g.get());
    std::vector<std::unique_ptr<CExFatPartitionEx>> out;
    set.Finish(out);
    EXPECT_EQ(!out.empty(), c.guesses);
    for (const auto& p : out) {
      const uint64_t heap = p->GetHeapStart(), spc = p->GetClusterSectors();
      EXPECT_LE(heap, groups.back()->firstSector);
      ASSERT_GT(spc, 0u);
      // The root directory sits at its cluster on the grid.
      if (groups[0]->IsRoot()) {
        EXPECT_EQ(heap + (uint64_t(p->GetRootCluster()) - 2) * spc, groups[0]->firstSector) << heap << " " << spc;
      }
    }
  }
}

// Candidates that rank alike (the same flags and groups) come out in one
// order, by heap and cluster size, whatever order they were made in.
TEST_F(ExFatCandidates, EqualCandidatesKeepOneOrderWhateverTheirArrival) {
  const CExFatDBR dbr = Dbr();
  std::vector<std::vector<uint64_t>> runs;
  for (const std::vector<uint64_t>& sectors : {std::vector<uint64_t>{9000, 2000, 5000}, {2000, 5000, 9000}}) {
    ExFatCandidateSet s;
    s.SetGeometry(512, 1 << 20);
    for (uint64_t sector : sectors) s.AddExFatBootCandidate(sector, dbr);
    std::vector<std::unique_ptr<CExFatPartitionEx>> out;
    s.Finish(out);
    runs.emplace_back();
    for (const auto& p : out) runs.back().push_back(p->GetVolumeStart());
  }
  // Main boot sectors first, then the backup guesses, each by heap.
  EXPECT_EQ(runs[0], (std::vector<uint64_t>{2000, 5000, 9000, 1988, 4988, 8988}));
  EXPECT_EQ(runs[1], runs[0]);
}

}  // namespace

// The HFS+ complete search over small disks written in memory: volume
// headers, journal info blocks, tree header nodes and catalog leaves laid
// out by hand, scanned block by block, placed, reported and rebuilt into
// trees by the program's tree builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "CClusterUseBitMap.h"
#include "CDirectoryTreeBuilder.h"
#include "CFileNode.h"
#include "CFoundFileStore.h"
#include "CHFSPlusCompleteFileSystemSearchController.h"
#include "CHFSPlusFileNode.h"
#include "CRawFileInfo.h"
#include "INodeFilter.h"
#include "IRecoveryResultSink.h"
#include "MemoryDevice.h"
#include "RecordingTreeBuilder.h"
#include "ScanEngineRegistry.h"

namespace {

using Search = CHFSPlusCompleteFileSystemSearchController;

struct Volume {
  uint32_t createDate = 1000;
  uint32_t blockSize = 4096;
  uint32_t totalBlocks = 64;
  uint32_t journalInfoBlock = 0;
  uint32_t catalogStart = 10;
};

struct Entry {
  uint32_t parent;
  std::string name;
  bool folder;
  uint32_t id;
  uint32_t contentModDate = 500;
  uint32_t startBlock = 0, blocks = 0;
};

class Disk {
 public:
  Disk(uint64_t sectors, int sectorSize)
      : ss(sectorSize), device(std::vector<uint8_t>(sectors * sectorSize, 0), sectorSize) {}
  uint8_t* At(uint64_t byte) { return device.Bytes().data() + byte; }

  void Header(uint64_t byte, const Volume& v) {
    uint8_t* h = At(byte);
    WriteBE16(h, 0x482B);
    WriteBE16(h + 2, 4);
    WriteBE32(h + 4, 0x100);
    WriteBE32(h + 12, v.journalInfoBlock);
    WriteBE32(h + 16, v.createDate);
    WriteBE32(h + 20, v.createDate + 100000);
    WriteBE32(h + 32, 1);
    WriteBE32(h + 36, 1);
    WriteBE32(h + 40, v.blockSize);
    WriteBE32(h + 44, v.totalBlocks);
    WriteBE32(h + 64, 1000);
    WriteBE64(h + 272, v.blockSize);  // catalog file: one block
    WriteBE32(h + 272 + 12, 1);
    WriteBE32(h + 272 + 16, v.catalogStart);
    WriteBE32(h + 272 + 20, 1);
  }
  // A journal info block; `spoil` turns one of its 0xDB bytes into 0xDA.
  void InfoBlock(uint64_t byte, bool spoil = false) {
    uint8_t* b = At(byte);
    WriteBE32(b, 1);
    WriteBE64(b + 36, 8192);
    WriteBE64(b + 44, 65536);
    std::fill(b + 180, b + ss, 0xDB);
    if (spoil) b[ss - 7] = 0xDA;
  }
  void Node(uint64_t byte, uint32_t size, int8_t kind, uint8_t height,
            const std::vector<std::vector<uint8_t>>& records) {
    uint8_t* n = At(byte);
    n[8] = static_cast<uint8_t>(kind);
    n[9] = height;
    WriteBE16(n + 10, static_cast<uint16_t>(records.size()));
    uint32_t offset = 14;
    for (size_t i = 0; i < records.size(); ++i) {
      WriteBE16(n + size - 2 * (i + 1), static_cast<uint16_t>(offset));
      std::copy(records[i].begin(), records[i].end(), n + offset);
      offset += static_cast<uint32_t>(records[i].size());
    }
    WriteBE16(n + size - 2 * (records.size() + 1), static_cast<uint16_t>(offset));
  }
  void Leaf(uint64_t byte, const std::vector<Entry>& entries, uint32_t size = 4096) {
    std::vector<std::vector<uint8_t>> records;
    for (const Entry& e : entries) {
      std::vector<uint8_t> r(8 + 2 * e.name.size() + (e.folder ? 88 : 248), 0);
      WriteBE16(r.data(), static_cast<uint16_t>(6 + 2 * e.name.size()));
      WriteBE32(r.data() + 2, e.parent);
      WriteBE16(r.data() + 6, static_cast<uint16_t>(e.name.size()));
      for (size_t i = 0; i < e.name.size(); ++i) WriteBE16(r.data() + 8 + 2 * i, static_cast<uint8_t>(e.name[i]));
      uint8_t* d = r.data() + 8 + 2 * e.name.size();
      WriteBE16(d, e.folder ? 1 : 2);
      WriteBE32(d + 8, e.id);
      WriteBE32(d + 12, 900);
      WriteBE32(d + 16, e.contentModDate);
      if (!e.folder) {
        WriteBE64(d + 88, uint64_t(e.blocks) * 4096);
        WriteBE32(d + 88 + 12, e.blocks);
        WriteBE32(d + 88 + 16, e.startBlock);
        WriteBE32(d + 88 + 20, e.blocks);
      }
      records.push_back(r);
    }
    Node(byte, size, -1, 1, records);
  }
  void CatalogHead(uint64_t byte, uint32_t size = 4096) {
    std::vector<uint8_t> head(106, 0), user(128, 0), map(size - 14 - 106 - 128 - 8, 0);
    WriteBE16(head.data() + 18, static_cast<uint16_t>(size));
    WriteBE16(head.data() + 20, 516);
    Node(byte, size, 1, 0, {head, user, map});
  }
  void ProtectiveMbr() {
    At(0)[450] = 0xEE;
    At(0)[510] = 0x55;
    At(0)[511] = 0xAA;
  }
  // The whole device in blocks of `block` sectors.
  void Scan(Search& s, IDirecotryTreeBuilder* builder, uint64_t block = 64) {
    s.SetDevice(&device);
    s.SetSearchOption(static_cast<int>(block));
    s.SetTreeBuilder(builder);
    s.StartSearch();
    const uint64_t n = device.GetSectorCount();
    for (uint64_t at = 0; at < n; at += block) s.AnalyzeBlock(at, std::min(block, n - at));
    s.EndSearch();
  }

  int ss;
  testutil::MemoryDevice device;
};

std::vector<CSearchedPartitionInfo*> Partitions(Search& s) {
  std::vector<CSearchedPartitionInfo*> out;
  s.GetPartitions(out);
  return out;
}

TEST(HfsCompleteSearch, FirstCandidateAfterAProtectiveMbrOrAtZero) {
  for (int ss : {512, 4096}) {
    for (bool gpt : {false, true}) {
      Disk d(200, ss);
      if (gpt) d.ProtectiveMbr();
      Search s;
      testutil::RecordingTreeBuilder b;
      b.kind = ETreeKind::HFSPlus;
      d.Scan(s, &b);
      ASSERT_EQ(s.GetCandidates().size(), 1u);
      EXPECT_EQ(s.GetCandidates()[0]->start, gpt ? (ss == 512 ? 40u : 6u) : 0u) << ss;
      EXPECT_FALSE(s.GetCandidates()[0]->HasHeader());
    }
  }
}

// One table: each disk, the volumes' placements GetPartitions reports.
TEST(HfsCompleteSearch, VolumesArePlacedFromTheEvidenceThatFitsTheirHeader) {
  struct Placed {
    uint64_t start, sectors, points;
  };
  struct Case {
    const char* what;
    int ss;
    uint64_t sectors;
    std::function<void(Disk&)> lay;
    std::vector<Placed> expected;
  };
  const Volume v;  // 64 blocks of 4 KiB: 512 sectors of 512 bytes
  Volume journaled = v;
  journaled.journalInfoBlock = 1;
  Volume other = v;
  other.createDate = 2000;
  Volume third = v;
  third.createDate = 3000;
  const std::vector<Entry> one{{2, "f", false, 20, 500, 5, 1}};
  const Case cases[] = {
      {"primary header at 2048",
       512,
       4096,
       [&](Disk& d) {
         d.Header(2048 * 512 + 1024, v);
         d.Leaf(2048 * 512 + 20 * 4096, one);
       },
       {{2048, 512, 10}}},
      {"4096-byte sectors: the header in the volume's first sector",
       4096,
       512,
       [&](Disk& d) {
         d.Header(256 * 4096 + 1024, v);
         d.Leaf(256 * 4096 + 20 * 4096, one);
       },
       {{256, 64, 10}}},
      {"4096-byte sectors: a header alone in the sector's first piece",
       4096,
       512,
       [&](Disk& d) {
         d.Header(255 * 4096, v);
         d.Leaf(256 * 4096 + 20 * 4096, one);
       },
       // Read as a primary header, its volume starts 1024 bytes earlier:
       // not on a sector, so nothing places it.
       {}},
      {"primary header zeroed: alternate header and journal info block",
       512,
       4096,
       [&](Disk& d) {
         d.InfoBlock(1000 * 512 + 4096);
         d.Leaf(1000 * 512 + 20 * 4096, one);
         d.Header(1000 * 512 + 64 * 4096 - 1024, journaled);
       },
       {{1000, 512, 10}}},
      {"primary header zeroed: alternate header and the catalog's header node",
       512,
       4096,
       [&](Disk& d) {
         d.CatalogHead(1000 * 512 + 10 * 4096);
         d.Leaf(1000 * 512 + 20 * 4096, one);
         d.Header(1000 * 512 + 64 * 4096 - 1024, v);
       },
       {{1000, 512, 10}}},
      {"an info block before the volume's offset is passed over for the primary header",
       512,
       4096,
       [&](Disk& d) {
         d.InfoBlock(0);
         d.Header(2048 * 512 + 1024, journaled);
         d.Leaf(2048 * 512 + 20 * 4096, one);
       },
       {{2048, 512, 10}}},
      {"two headers with one createDate: one candidate with the larger totalBlocks",
       512,
       4096,
       [&](Disk& d) {
         Volume larger = v;
         larger.totalBlocks = 100;
         d.Header(2048 * 512 + 1024, v);
         d.Leaf(2048 * 512 + 20 * 4096, one);
         d.Header(2048 * 512 + 64 * 4096 - 1024, larger);
       },
       {{2048, 800, 10}}},
      {"three volumes: their own sizes, weights by order, the one at 0 first",
       512,
       8192,
       [&](Disk& d) {
         d.Header(1024, v);
         d.Leaf(20 * 4096, one);
         d.Header(2048 * 512 + 1024, other);
         d.Leaf(2048 * 512 + 20 * 4096, one);
         Volume big = third;
         big.totalBlocks = 1000;  // past the device's end: clipped
         d.Header(4096 * 512 + 1024, big);
         d.Leaf(4096 * 512 + 20 * 4096, one);
       },
       {{0, 512, 30 + 80}, {2048, 512, 20}, {4096, 4096, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Disk d(c.sectors, c.ss);
    c.lay(d);
    Search s;
    testutil::RecordingTreeBuilder b;
    b.kind = ETreeKind::HFSPlus;
    d.Scan(s, &b);
    const std::vector<CSearchedPartitionInfo*> found = Partitions(s);
    ASSERT_EQ(found.size(), c.expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i]->GetStartSector(), c.expected[i].start) << i;
      EXPECT_EQ(found[i]->GetSectorCount(), c.expected[i].sectors) << i;
      EXPECT_EQ(found[i]->GetPoints(), c.expected[i].points) << i;
      EXPECT_EQ(found[i]->GetType(), EFileSystemType::HFSPlus);
      EXPECT_EQ(found[i]->GetSectorsPerCluster(), 4096u / c.ss);
    }
  }
}

TEST(HfsCompleteSearch, DetectorsOnOneSectorAndItsLookAhead) {
  Disk d(64, 512);
  d.InfoBlock(0);
  d.InfoBlock(512 * 8, true);
  d.Leaf(512 * 16, {{2, "a", true, 30}});
  d.Leaf(512 * 32, {{2, "b", true, 31}}, 8192);
  Search s;
  s.SetDevice(&d.device);
  s.StartSearch();
  EXPECT_EQ(s.AnalyzeSector(0, d.At(0), 64), 1u) << "an info block";
  EXPECT_EQ(s.AnalyzeSector(8, d.At(512 * 8), 56), 0u) << "one byte other than 0xDB";
  EXPECT_EQ(s.AnalyzeSector(16, d.At(512 * 16), 48), 8u) << "a 4 KiB leaf on 512-byte sectors";
  EXPECT_EQ(s.AnalyzeSector(16, d.At(512 * 16), 3), 3u) << "no further than the device";
  EXPECT_EQ(s.AnalyzeSector(32, d.At(512 * 32), 32), 16u) << "an 8 KiB leaf";
}

TEST(HfsCompleteSearch, BlocksAreReadOnceAndNodesAcrossTheirEdgeAreFound) {
  Disk d(4096, 512);
  const Volume v;
  d.Header(2048 * 512 + 1024, v);
  // A leaf over the edge between two blocks of 64 sectors.
  d.Leaf(2048 * 512 + 60 * 512, {{2, "edge", false, 20, 500, 5, 1}});
  Search s;
  testutil::RecordingTreeBuilder b;
  b.kind = ETreeKind::HFSPlus;
  d.Scan(s, &b);
  // Sector 0, one read a block, and the few of the volume's openings.
  EXPECT_EQ(std::count_if(d.device.readLog.begin(), d.device.readLog.end(),
                          [](const std::pair<uint64_t, uint64_t>& r) { return r.second == 64; }),
            4096 / 64);
  EXPECT_LE(d.device.reads, 1 + 4096 / 64 + 8);
  const std::vector<CSearchedPartitionInfo*> found = Partitions(s);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->GetRawMatchCount(), 1u);
}

TEST(HfsCompleteSearch, AFailedReadUnderALeafGivesNoVolume) {
  Disk d(4096, 512);
  const Volume v;
  d.Header(2048 * 512 + 1024, v);
  d.Leaf(2048 * 512 + 20 * 4096, {{2, "f", false, 20, 500, 5, 1}});
  // The read fails but leaves the bytes: they must not be taken.
  d.device.failSector = 2048 + 20 * 8;
  Search s;
  testutil::RecordingTreeBuilder b;
  b.kind = ETreeKind::HFSPlus;
  d.Scan(s, &b);
  EXPECT_TRUE(Partitions(s).empty());
  EXPECT_EQ(s.GetCandidates().size(), 1u);
}

std::string NameOf(const CFileNode* n) {
  const IFileProperties* p = n->GetProperties();
  return p && p->GetName() ? p->GetName() : "";
}

// "parent/child" for every node below `root`.
void Paths(const CFileNode* node, const std::string& prefix, std::vector<std::string>& out) {
  for (const CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    const std::string path = prefix + NameOf(c);
    out.push_back(path);
    Paths(c, path + "/", out);
  }
}

TEST(HfsCompleteSearch, TreesAreRebuiltPerPartitionWithEveryFolderFirst) {
  Disk d(8192, 512);
  const Volume v;
  Volume other = v;
  other.createDate = 2000;
  d.Header(2048 * 512 + 1024, v);
  // A file whose folder comes in a later leaf; two folders with one id,
  // the later contentModDate being the parent.
  d.Leaf(2048 * 512 + 20 * 4096, {{30, "late.txt", false, 40, 500, 5, 2}, {2, "old", true, 31, 100}});
  d.Leaf(2048 * 512 + 21 * 4096,
         {{2, "docs", true, 30}, {2, "new", true, 31, 200}, {31, "in.txt", false, 41, 500, 7, 1}});
  d.Header(4096 * 512 + 1024, other);
  d.Leaf(4096 * 512 + 20 * 4096, {{2, "second.txt", false, 50, 500, 5, 1}, {77, "orphan", false, 51, 500, 6, 1}});

  RegisterHFSPlusCompleteSearch();  // the folders of HFS+ trees
  testutil::IgnoringResultSink results;
  testutil::AcceptingFilter filter;
  CDirectoryTreeBuilder builder;
  ASSERT_EQ(builder.Init("disk", &results, &filter, ETreeBuildMode::Complete, &d.device, 1), 1);
  Search s;
  d.Scan(s, &builder);
  std::vector<CSearchedPartitionInfo*> found = Partitions(s);
  ASSERT_EQ(found.size(), 2u);
  for (CSearchedPartitionInfo* p : found) builder.AddCandidate(p);
  builder.FinishSearch();
  std::vector<CSearchedPartitionInfo*> chosen;
  builder.GetCandidates(chosen);
  ASSERT_EQ(chosen.size(), 2u);
  CFoundFileStore store;
  store.AddFile(new CRawFileInfo(2048 + 5 * 8, 100, "", 1, "jpg"));
  s.SetFoundFileStore(&store);
  std::map<uint64_t, std::vector<bool>> used;  // by partition start: blocks 0..9
  RegisterRawFilePlacer(
      [&](IStorageDevice*, CFoundFileStore*, IDirecotryTreeBuilder*, CSearchedPartitionInfo* p, IIsClusterUsed* use) {
        std::vector<bool>& bits = used[p->GetStartSector()];
        for (uint64_t block = 0; block < 10 && use; ++block)
          bits.push_back(use->IsClusterUsed(p->GetStartSector() + block * 8));
        return 0;
      });
  std::map<uint64_t, std::vector<std::string>> trees;
  for (CSearchedPartitionInfo* p : chosen) {
    std::vector<CSearchedPartitionInfo*> one{p};
    s.BuildPartitionTrees(one);
    builder.FinishPartition(p);
    s.BuildLostFiles(one);
    CFileNode* root = builder.GetPartitionRoot(p);
    ASSERT_NE(root, nullptr);
    Paths(root, "", trees[p->GetStartSector()]);
  }
  RegisterRawFilePlacer(nullptr);
  builder.FinishBuild();
  std::vector<std::string> first = trees[2048], second = trees[4096];
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  EXPECT_EQ(first, (std::vector<std::string>{"docs", "docs/late.txt", "new", "new/in.txt", "old"}));
  // A live file whose folder is not listed lies in a hidden folder.
  EXPECT_EQ(second, (std::vector<std::string>{"second.txt"}));
  // Blocks 5 and 6 (late.txt) and 7 (in.txt) are live, 10 is the catalog.
  const std::vector<bool> expected{false, false, false, false, false, true, true, true, false, false};
  EXPECT_EQ(used[2048], expected);
}

}  // namespace

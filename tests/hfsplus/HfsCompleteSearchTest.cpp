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

#include "include/ByteOrder.h"
#include "scan/CClusterUseBitMap.h"
#include "scan/CDirectoryTreeBuilder.h"
#include "scan/CFileNode.h"
#include "scan/CFoundFileStore.h"
#include "hfsplus/CHFSPlusCompleteFileSystemSearchController.h"
#include "hfsplus/CHFSPlusFileNode.h"
#include "hfsplus/HFSPlusEngineRow.h"
#include "scan/CRawFileInfo.h"
#include "scan/INodeFilter.h"
#include "scan/IRecoveryResultSink.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "libs/runlog/RunLog.h"
#include "scan/ScanEngineRegistry.h"
#include "tests/support/TestUtil.h"

namespace {

using Search = CHFSPlusCompleteFileSystemSearchController;

struct Volume {
  uint32_t createDate = 1000;
  uint32_t blockSize = 4096;
  uint32_t totalBlocks = 64;
  uint32_t journalInfoBlock = 0;
  uint32_t catalogStart = 10;
  uint32_t catalogBlocks = 1;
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
  Disk(std::vector<uint8_t> bytes, int sectorSize) : ss(sectorSize), device(std::move(bytes), sectorSize) {}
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
    WriteBE64(h + 272, uint64_t(v.blockSize) * v.catalogBlocks);  // catalog file: one extent
    WriteBE32(h + 272 + 12, v.catalogBlocks);
    WriteBE32(h + 272 + 16, v.catalogStart);
    WriteBE32(h + 272 + 20, v.catalogBlocks);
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
  // A catalog's header node; with `leaf` (its node number) the catalog
  // is that one leaf holding `records` records.
  void CatalogHead(uint64_t byte, uint32_t size = 4096, uint32_t leaf = 0, uint32_t records = 0) {
    std::vector<uint8_t> head(106, 0), user(128, 0), map(size - 14 - 106 - 128 - 8, 0);
    if (leaf) {
      WriteBE16(head.data(), 1);  // depth
      WriteBE32(head.data() + 2, leaf);
      WriteBE32(head.data() + 6, records);
      WriteBE32(head.data() + 10, leaf);
      WriteBE32(head.data() + 14, leaf);
      WriteBE32(head.data() + 22, leaf + 1);  // nodes
    }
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

// Read in sectors larger than its blocks, a volume's blocks have no place in
// the device's sectors: it is listed with no geometry and the reason, where
// it would be read at the wrong places.
TEST(HfsCompleteSearch, BlocksSmallerThanTheDevicesSectorsGiveNoGeometryAndTheReason) {
  Volume v;
  v.blockSize = 2048;
  v.totalBlocks = 128;
  v.catalogStart = 20;
  v.catalogBlocks = 2;
  Disk d(1024, 4096);
  d.Header(256 * 4096 + 1024, v);
  d.Leaf(256 * 4096 + 2 * 20 * 2048, {{2, "f", false, 20, 500, 5, 1}});
  Search s;
  testutil::RecordingTreeBuilder b;
  b.kind = ETreeKind::HFSPlus;
  d.Scan(s, &b);
  const std::vector<CSearchedPartitionInfo*> found = Partitions(s);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->GetStartSector(), 256u);
  EXPECT_EQ(found[0]->GetSectorsPerCluster(), 0u);
  EXPECT_EQ(found[0]->GetUnreadableReason(),
            "its allocation blocks of 2048 bytes are no whole number of the device's 4096-byte sectors");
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
    uint32_t blockSize = 4096;
  };
  const Volume v;  // 64 blocks of 4 KiB: 512 sectors of 512 bytes
  Volume journaled = v;
  journaled.journalInfoBlock = 1;
  Volume other = v;
  other.createDate = 2000;
  Volume third = v;
  third.createDate = 3000;
  Volume larger = v;  // one creation date, 100 blocks
  larger.totalBlocks = 100;
  Volume small2k = v;  // 128 blocks of 2 KiB, its catalog a 4 KiB node
  small2k.blockSize = 2048;
  small2k.totalBlocks = 128;
  small2k.catalogStart = 20;
  small2k.catalogBlocks = 2;
  Volume larger2k = small2k;  // a block more
  larger2k.totalBlocks = 129;
  const std::vector<Entry> one{{2, "f", false, 20, 500, 5, 1}};
  // A volume of `vol` from device byte `at`: its primary header (unless
  // gone), its catalog's header node and a leaf of it, its alternate header.
  const auto volumeAt = [&](Disk& d, uint64_t at, const Volume& vol, bool primary = true) {
    if (primary) d.Header(at + 1024, vol);
    d.CatalogHead(at + uint64_t(vol.catalogStart) * vol.blockSize);
    d.Leaf(at + 2 * uint64_t(vol.catalogStart) * vol.blockSize, one);
    d.Header(at + uint64_t(vol.totalBlocks) * vol.blockSize - 1024, vol);
  };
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
      {"a volume copied whole right after the first keeps its createDate: two volumes",
       512,
       4096,
       [&](Disk& d) {
         Volume smaller = v;
         smaller.totalBlocks = 32;
         d.Header(2048 * 512 + 1024, v);
         d.Leaf(2048 * 512 + 20 * 4096, one);
         d.Header(2560 * 512 + 1024, smaller);
         d.Leaf(2560 * 512 + 20 * 4096, one);
       },
       {{2048, 512, 20}, {2560, 256, 10}}},
      {"the same on 4096-byte sectors, and a third copy further on",
       4096,
       1024,
       [&](Disk& d) {
         Volume smaller = v;
         smaller.totalBlocks = 32;
         d.Header(256 * 4096 + 1024, v);
         d.Leaf(256 * 4096 + 20 * 4096, one);
         d.Header(320 * 4096 + 1024, smaller);
         d.Leaf(320 * 4096 + 20 * 4096, one);
         d.Header(512 * 4096 + 1024, v);
         d.Leaf(512 * 4096 + 20 * 4096, one);
       },
       {{256, 64, 30}, {320, 32, 20}, {512, 64, 10}}},
      {"a larger volume made in the same second right after the first: two volumes, each its own size",
       512,
       4096,
       [&](Disk& d) {
         volumeAt(d, 2048 * 512, v);
         volumeAt(d, 2560 * 512, larger);
       },
       {{2048, 512, 20}, {2560, 800, 10}}},
      {"the same on 4096-byte sectors",
       4096,
       1024,
       [&](Disk& d) {
         volumeAt(d, 256 * 4096, v);
         volumeAt(d, 320 * 4096, larger);
       },
       {{256, 64, 20}, {320, 100, 10}}},
      {"the first's primary header gone (placed by its alternate header and its catalog): the larger one right "
       "after is a volume of its own",
       512,
       4096,
       [&](Disk& d) {
         volumeAt(d, 2048 * 512, v, false);
         volumeAt(d, 2560 * 512, larger);
       },
       {{2048, 512, 20}, {2560, 800, 10}}},
      {"a volume of the same size right after the first: two volumes, the second's header not read as an "
       "alternate with room after the first's last block",
       512,
       4096,
       [&](Disk& d) {
         volumeAt(d, 2048 * 512, v);
         volumeAt(d, 2560 * 512, v);
       },
       {{2048, 512, 20}, {2560, 512, 10}}},
      {"the alternate header of a volume with room after its last block is no volume of its own",
       512,
       4096,
       [&](Disk& d) {
         d.Header(2048 * 512 + 1024, v);
         d.Leaf(2048 * 512 + 20 * 4096, one);
         d.Header(2048 * 512 + 64 * 4096 + 3072 - 1024, v);
       },
       {{2048, 512, 10}}},
      {"2 KiB blocks: a volume one block larger right after lies where the first's alternate would had it that "
       "block too; its catalog makes it a volume",
       512,
       4096,
       [&](Disk& d) {
         volumeAt(d, 2048 * 512, small2k);
         volumeAt(d, 2560 * 512, larger2k);
       },
       {{2048, 512, 20}, {2560, 516, 10}},
       2048},
      {"the same header without a catalog behind it is the alternate the volume left when it was one block larger",
       512,
       4096,
       [&](Disk& d) {
         volumeAt(d, 2048 * 512, small2k);
         d.Header(2560 * 512 + 1024, larger2k);
       },
       {{2048, 516, 10}},
       2048},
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
      EXPECT_EQ(found[i]->GetSectorsPerCluster(), c.blockSize / c.ss);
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

// "parent/child" for every node below `root`; with `marked`, "* " before
// the path of a deleted node.
void Paths(const CFileNode* node, const std::string& prefix, std::vector<std::string>& out, bool marked = false) {
  for (const CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
    const std::string path = prefix + NameOf(c);
    const bool deleted = marked && c->GetProperties() && (c->GetProperties()->IsDeleted() & 1);
    out.push_back((deleted ? "* " : "") + path);
    Paths(c, path + "/", out, marked);
  }
}

// A disk scanned and its trees built with the program's tree builder, in
// the complete recovery's order: the volumes found go to the builder,
// whose FinishSearch hands the nodes back; each chosen partition then gets
// its tree and its lost files. The search goes before the builder, as in
// the recovery's controller.
struct Recovery {
  explicit Recovery(Disk& d, bool offer = true, uint64_t block = 64) {
    RegisterHFSPlusEngine();  // the folders of HFS+ trees
    EXPECT_EQ(builder.Init("disk", &results, &filter, ETreeBuildMode::Complete, &d.device, 1), 1);
    d.Scan(s, &builder, block);
    found = Partitions(s);
    if (offer)
      for (CSearchedPartitionInfo* p : found) builder.AddCandidate(p);
    builder.FinishSearch();
    builder.GetCandidates(chosen);
  }
  // The tree of `p`, sorted paths.
  std::vector<std::string> Build(CSearchedPartitionInfo* p, bool marked = false) {
    std::vector<CSearchedPartitionInfo*> one{p};
    s.BuildPartitionTrees(one);
    builder.FinishPartition(p);
    s.BuildLostFiles(one);
    std::vector<std::string> paths;
    if (CFileNode* root = builder.GetPartitionRoot(p)) Paths(root, "", paths, marked);
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  testutil::IgnoringResultSink results;
  testutil::AcceptingFilter filter;
  CDirectoryTreeBuilder builder;
  Search s;
  std::vector<CSearchedPartitionInfo*> found, chosen;
};

TEST(HfsCompleteSearch, TreesAreRebuiltPerPartitionWithEveryFolderFirst) {
  Disk d(8192, 512);
  // Neither volume opens (no catalog header node): their leaves lie in the
  // blocks their headers give their catalogs, blocks 10 to 21.
  Volume v;
  v.catalogBlocks = 12;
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

  Recovery r(d);
  ASSERT_EQ(r.found.size(), 2u);
  ASSERT_EQ(r.chosen.size(), 2u);
  CFoundFileStore store;
  store.AddFile(new CRawFileInfo(2048 + 5 * 8, 100, "", 1, "jpg"));
  r.s.SetFoundFileStore(&store);
  std::map<uint64_t, std::vector<bool>> used;  // by partition start: blocks 0..9
  RegisterRawFilePlacer(
      [&](IStorageDevice*, CFoundFileStore*, IDirecotryTreeBuilder*, CSearchedPartitionInfo* p, IIsClusterUsed* use) {
        std::vector<bool>& bits = used[p->GetStartSector()];
        for (uint64_t block = 0; block < 10 && use; ++block)
          bits.push_back(use->IsClusterUsed(p->GetStartSector() + block * 8));
        return 0;
      });
  std::map<uint64_t, std::vector<std::string>> trees;
  for (CSearchedPartitionInfo* p : r.chosen) {
    trees[p->GetStartSector()] = r.Build(p);
    ASSERT_NE(r.builder.GetPartitionRoot(p), nullptr);
  }
  RegisterRawFilePlacer(nullptr);
  r.builder.FinishBuild();
  const std::vector<std::string>& first = trees[2048];
  const std::vector<std::string>& second = trees[4096];
  EXPECT_EQ(first, (std::vector<std::string>{"docs", "docs/late.txt", "new", "new/in.txt", "old"}));
  // A live file whose folder is not listed lies in a hidden folder.
  EXPECT_EQ(second, (std::vector<std::string>{"second.txt"}));
  // Blocks 5 and 6 (late.txt) and 7 (in.txt) are live, 10 is the catalog.
  const std::vector<bool> expected{false, false, false, false, false, true, true, true, false, false};
  EXPECT_EQ(used[2048], expected);
}

// A folder renamed: its old record, found on the disk outside the live
// catalog, is deleted and has the live folder's id. Of the two, the one
// whose contents changed later holds the files of that id, the live and
// the deleted one alike.
TEST(HfsCompleteSearch, OfTwoFolderRecordsWithOneIdTheLaterContentModDateIsTheParent) {
  const struct {
    uint32_t oldDate;
    std::vector<std::string> tree;
  } cases[] = {
      {900, {"* old", "* old/gone.txt", "docs", "old/live.txt"}},
      {100, {"* docs/gone.txt", "* old", "docs", "docs/live.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.oldDate);
    Disk d(8192, 512);
    Volume v;
    v.catalogBlocks = 2;  // its header node, then one leaf: the live catalog
    d.Header(2048 * 512 + 1024, v);
    d.CatalogHead(2048 * 512 + 10 * 4096, 4096, 1, 2);
    d.Leaf(2048 * 512 + 11 * 4096, {{2, "docs", true, 30, 500}, {30, "live.txt", false, 40, 500, 5, 1}});
    d.Leaf(2048 * 512 + 20 * 4096, {{2, "old", true, 30, c.oldDate}, {30, "gone.txt", false, 41, 500, 6, 1}});
    Recovery r(d);
    ASSERT_EQ(r.chosen.size(), 1u);
    EXPECT_EQ(r.Build(r.chosen[0], true), c.tree);
    r.builder.FinishBuild();
  }
}

// A 4096-byte sector is eight 512-byte pieces: a header is taken when the
// other pieces are zeros, whichever piece holds it, and is read as a
// primary one (its volume begins 1024 bytes before it). A volume that
// cannot begin on a sector is not placed, and the run log, never standard
// output, says so.
TEST(HfsCompleteSearch, AVolumeHeaderInAPieceOfA4096ByteSector) {
  constexpr uint64_t kUnset = CompleteSearchPatition::kUnset;
  const struct {
    const char* what;
    uint64_t at;        // byte of the header
    bool otherBytes;    // the second piece holds bytes that are no header
    uint64_t recorded;  // its byte as recorded, kUnset: not recorded
    uint64_t start;     // the sector the volume was placed at
    bool unplaced;      // "Can't Find Volume Start Sector!"
  } cases[] = {
      {"alone in the first piece", 100 * 4096, false, 100 * 4096, 99, true},
      {"in the third piece: the volume's first sector", 100 * 4096 + 1024, false, 100 * 4096 + 1024, 100, false},
      {"in the first piece, other bytes in the second", 100 * 4096, true, kUnset, 0, false},
  };
  testutil::TempDir dir("hfs-complete-log");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = dir.file(std::to_string(&c - cases) + ".log");
    Disk d(200, 4096);
    d.Header(c.at, Volume());
    if (c.otherBytes) d.At(100 * 4096 + 512)[40] = 1;
    ASSERT_TRUE(RunLogSetFile(log));
    testing::internal::CaptureStdout();
    Search s;
    d.Scan(s, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    RunLogSetFile("");
    ASSERT_EQ(s.GetCandidates().size(), 1u);
    const HFSPlusSearchCandidate& candidate = *s.GetCandidates()[0];
    EXPECT_EQ(candidate.headerByte, c.recorded);
    EXPECT_EQ(candidate.HasHeader(), c.recorded != kUnset);
    EXPECT_EQ(candidate.start, c.start);
    EXPECT_EQ(candidate.placed, c.recorded != kUnset && !c.unplaced);
    EXPECT_EQ(testutil::ReadFile(log).find("ErrorLine:251 Can't Find Volume Start Sector!") != std::string::npos,
              c.unplaced);
    EXPECT_EQ(out.find("Can't Find"), std::string::npos) << out;
  }
}

// Who frees the nodes handed across FinishSearch, in each way a recovery
// can go on: the partitions built re-parent theirs, the nodes of a chosen
// partition not built go with the search, and a builder that paired no
// partition with the HFS+ tree destroys them itself. The leak checker of
// the sanitizer build watches every case; none may free a node twice.
TEST(HfsCompleteSearch, NodesHandedAcrossFinishSearchAreFreedOnce) {
  const struct {
    const char* what;
    bool offer;    // the volumes go to the builder
    size_t built;  // partitions whose trees are built
    size_t chosen;
  } cases[] = {
      {"every partition built", true, 2, 2},
      {"one of two built", true, 1, 2},
      {"no partition paired with the tree", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Disk d(8192, 512);
    Volume other;
    other.createDate = 2000;
    d.Header(2048 * 512 + 1024, Volume());
    d.Leaf(2048 * 512 + 20 * 4096, {{2, "docs", true, 30}, {30, "a.txt", false, 40, 500, 5, 1}});
    d.Header(4096 * 512 + 1024, other);
    d.Leaf(4096 * 512 + 20 * 4096, {{2, "b.txt", false, 50, 500, 5, 1}});
    Recovery r(d, c.offer);
    EXPECT_EQ(r.found.size(), 2u);
    ASSERT_EQ(r.chosen.size(), c.chosen);
    for (size_t i = 0; i < c.built; ++i) EXPECT_FALSE(r.Build(r.chosen[i]).empty());
    r.builder.FinishBuild();
  }
}

// Folders that lead nowhere: a live folder whose own folder is not listed
// lies in a hidden one (a name beginning with "." is dropped, and so is
// everything in it), a loop of folders, a folder naming itself. The nodes
// come to the tree builder in either order, before or after their folder.
// Nothing lies below a node that was left out (the sanitizer build sees any
// node used once freed, or lost), and deleted ones whose folders lead
// nowhere are kept among the lost files.
TEST(HfsCompleteSearch, NodesBelowFoldersThatLeadNowhereAreLeftOutOrLostOnce) {
  const struct {
    const char* what;
    std::vector<Entry> found;  // the records of the leaf at block 20
    bool deleted;              // the volume opens: they are deleted
    std::vector<std::string> tree;
  } cases[] = {
      {"a dot folder holding a folder holding a file",
       {{2, ".hidden", true, 30}, {30, "sub", true, 31}, {31, "f.txt", false, 40, 500, 5, 1}},
       false,
       {"top.txt"}},
      {"the same, the file first",
       {{31, "f.txt", false, 40, 500, 5, 1}, {30, "sub", true, 31}, {2, ".hidden", true, 30}},
       false,
       {"top.txt"}},
      {"a folder whose folder is missing",
       {{77, "sub", true, 30}, {30, "inner", true, 31}, {31, "g.txt", false, 41, 500, 6, 1}, {30, "f.txt", false, 40}},
       false,
       {"top.txt"}},
      {"a loop of two folders",
       {{31, "a", true, 30}, {30, "b", true, 31}, {30, "x.txt", false, 40, 500, 5, 1}},
       false,
       {"top.txt"}},
      {"a folder naming itself", {{30, "self", true, 30}, {30, "y.txt", false, 40}}, false, {"top.txt"}},
      {"deleted: a folder whose folder is missing, a loop, a folder naming itself",
       {{77, "gone", true, 30},
        {30, "sub", true, 31},
        {31, "f.txt", false, 40, 500, 5, 1},
        {33, "a", true, 32},
        {32, "b", true, 33},
        {33, "z.txt", false, 41},
        {34, "self", true, 34},
        {34, "w.txt", false, 42}},
       true,
       // The loop is cut above the folder z.txt names.
       {"* Other lost files", "* Other lost files/b", "* Other lost files/b/a", "* Other lost files/b/z.txt",
        "* Other lost files/gone", "* Other lost files/gone/sub", "* Other lost files/gone/sub/f.txt",
        "* Other lost files/self", "* Other lost files/self/w.txt", "docs", "top.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Disk d(8192, 512);
    Volume v;
    // A volume that does not open holds the records in its catalog's
    // blocks (10 to 20); one that opens, those its catalog's tree gives.
    v.catalogBlocks = c.deleted ? 2 : 11;
    d.Header(2048 * 512 + 1024, v);
    if (c.deleted) {
      // The live catalog: its header node, then one leaf.
      d.CatalogHead(2048 * 512 + 10 * 4096, 4096, 1, 2);
      d.Leaf(2048 * 512 + 11 * 4096, {{2, "docs", true, 29}, {2, "top.txt", false, 50, 500, 7, 1}});
    } else {
      d.Leaf(2048 * 512 + 11 * 4096, {{2, "top.txt", false, 50, 500, 7, 1}});
    }
    d.Leaf(2048 * 512 + 20 * 4096, c.found);
    Recovery r(d);
    ASSERT_EQ(r.chosen.size(), 1u);
    std::vector<std::string> tree = r.Build(r.chosen[0], true);
    // Where a deleted node sorts: "* " goes before every name.
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(tree, c.tree);
    r.builder.FinishBuild();
  }
}

// The disks of the fuzz corpus that once failed (the first byte picks the
// sector size and the blocks, as in the fuzz target; the rest is the disk):
// a hidden folder holding a folder holding a file, written by hfsgen; and
// a volume that claims four billion blocks of 64 KiB of disk, whose
// used-block map is sized by the disk, not by the claim.
TEST(HfsCompleteSearch, CorpusDisksThatOnceFailedBuildTheirTrees) {
  const struct {
    const char* file;
    std::vector<std::string> tree;  // of the first chosen partition
  } cases[] = {
      {"regression-hidden-folder-in-hidden-folder", {"top.txt"}},
      {"regression-four-billion-blocks", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes =
        testutil::ReadFile(testutil::SourceDir() + "/tests/fuzz/corpus/fuzz_hfsplus_complete/" + c.file);
    ASSERT_GT(bytes.size(), 1u);
    const int sectorSize = (bytes[0] & 1) ? 4096 : 512;
    std::vector<uint8_t> disk(bytes.begin() + 1, bytes.end());
    disk.resize((std::max<size_t>(disk.size(), 64 * 1024) + sectorSize - 1) / sectorSize * sectorSize, 0);
    const uint64_t sectors = disk.size() / sectorSize;
    static const uint64_t kPieces[] = {0, 1, 13, 64};
    const uint64_t piece = kPieces[(bytes[0] >> 1) & 3];
    Disk d(std::move(disk), sectorSize);
    Recovery r(d, true, piece ? piece : sectors);
    std::vector<std::string> first;
    for (size_t i = 0; i < r.chosen.size(); ++i) {
      const std::vector<std::string> tree = r.Build(r.chosen[i]);
      if (i == 0) first = tree;
    }
    EXPECT_EQ(first, c.tree);
    for (CSearchedPartitionInfo* p : r.chosen) {
      const auto* candidate = static_cast<const HFSPlusSearchCandidate*>(p);
      EXPECT_LE(candidate->usedBlocks.size(), d.device.GetSectorCount() * uint64_t(sectorSize) / 512);
    }
    r.builder.FinishBuild();
  }
}

}  // namespace

// The tree build of the NTFS complete search on small made-up disks: roots
// are numbered per search, and the metadata folders that no folder of the
// tree takes in go, with everything they adopted (LeakSanitizer checks that
// nothing of them is left behind in the sanitizer build).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "scan/CFileNode.h"
#include "ntfs/CNTFSFileProperties.h"
#include "ntfs/CNTFSSearchController.h"
#include "ntfs/CSearchedNTFSPartitionInfo.h"
#include "scan/IFileProperties.h"
#include "tests/support/MemoryDevice.h"
#include "tests/ntfs/RecordBuilder.h"
#include "tests/support/RecordingTreeBuilder.h"

using testutil::MemoryDevice;
using namespace ntfstest;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBlock = 64;

void Put(Bytes& disk, uint64_t sector, const Bytes& bytes) {
  std::memcpy(disk.data() + sector * 512, bytes.data(), bytes.size());
}

struct Entry {
  uint32_t number;
  std::u16string name;
  uint64_t parent;
  bool folder;
};

// One record a file or folder, two sectors apart from `first` on.
void PutRecords(Bytes& disk, uint64_t first, const std::vector<Entry>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    RecordBuilder b(1024, e.number);
    if (e.folder) b.Flags(0x0003);
    b.StandardInformation(0x20);
    // The folder mark of a $FILE_NAME lies in its flags (value byte 56).
    Bytes name(66 + 2 * e.name.size(), 0);
    Put64(name, 0, e.parent | (uint64_t(1) << 48));
    if (e.folder) Put32(name, 56, 0x10000000);
    name[64] = static_cast<uint8_t>(e.name.size());
    name[65] = 1;
    for (size_t c = 0; c < e.name.size(); ++c) Put16(name, 66 + 2 * c, e.name[c]);
    b.Resident(0x30, name);
    if (!e.folder) b.Resident(0x80, Bytes(10, 'x'));
    Put(disk, first + 2 * i, b.Finish());
  }
}

// Scans the whole device, settles, and builds the trees of the partitions
// starting at `starts`, one at a time as the complete recovery does; each
// root's name and the names below it in turn.
struct Built {
  std::string rootName;
  std::vector<std::string> names;
};

std::vector<Built> ScanAndBuild(CNTFSSearchController& search, IStorageDevice* device,
                                const std::vector<uint64_t>& starts) {
  testutil::PartitionTreeKeeper builder;
  builder.kind = ETreeKind::NTFS;
  search.SetTreeBuilder(&builder);
  search.SetDevice(device);
  search.SetSearchOption(kBlock);
  search.StartSearch();
  for (uint64_t first = 0; first < device->GetSectorCount(); first += kBlock) search.AnalyzeBlock(first, kBlock);
  search.EndSearch();
  std::vector<CSearchedPartitionInfo*> found;
  search.GetPartitions(found);
  std::vector<Built> out;
  for (uint64_t start : starts) {
    std::vector<CSearchedPartitionInfo*> one;
    for (CSearchedPartitionInfo* p : found)
      if (p->GetStartSector() == start && one.empty()) one.push_back(p);
    EXPECT_EQ(one.size(), 1u) << "no partition at " << start;
    if (one.empty()) continue;
    search.BuildPartitionTrees(one);
    Built built;
    CFileNode* root = builder.GetPartitionRoot(one[0]);
    if (root && root->GetProperties() && root->GetProperties()->GetName())
      built.rootName = root->GetProperties()->GetName();
    for (CFileNode* n : builder.Tree())
      if (n != root && n->GetProperties() && n->GetProperties()->GetName())
        built.names.push_back(n->GetProperties()->GetName());
    std::sort(built.names.begin(), built.names.end());
    out.push_back(built);
  }
  search.SetTreeBuilder(nullptr);
  return out;
}

}  // namespace

// Roots are counted per search: a second search names its first partition
// "NTFS 1" again, and the second partition of one search is "NTFS 2".
TEST(NTFSTreeBuild, RootsAreNumberedPerSearch) {
  Bytes disk(8192 * 512, 0);
  Put(disk, 0, SearchBootSector(4000));
  PutRecords(disk, 64, {{40, u"first.txt", 5, false}});
  Put(disk, 4096, SearchBootSector(4000));
  PutRecords(disk, 4096 + 64, {{40, u"second.txt", 5, false}});
  MemoryDevice device(disk, 512);

  CNTFSSearchController both;
  const std::vector<Built> two = ScanAndBuild(both, &device, {0, 4096});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].rootName, "NTFS 1");
  EXPECT_EQ(two[1].rootName, "NTFS 2");

  CNTFSSearchController again;
  const std::vector<Built> one = ScanAndBuild(again, &device, {4096});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].rootName, "NTFS 1");
  EXPECT_EQ(one[0].names, std::vector<std::string>{"second.txt"});
}

// A metadata folder ("$" names) that no folder of the tree takes in is no
// lost file: it goes with what it adopted, nested folders and files too,
// while a lost file of an ordinary name stays.
TEST(NTFSTreeBuild, UnplacedMetadataFoldersGoWithWhatTheyAdopted) {
  Bytes disk(4096 * 512, 0);
  Put(disk, 0, SearchBootSector(4000));
  PutRecords(disk, 64,
             {{30, u"$RmMetadata", 11, true},
              {31, u"$Repair", 30, false},
              {32, u"$Txf", 30, true},
              {33, u"$TxfLog", 32, true},
              {34, u"$TxfLog.blf", 33, false},
              {40, u"kept.txt", 5, false},
              {41, u"orphan.txt", 999, false}});
  MemoryDevice device(disk, 512);
  RegisterNTFSFolderProperties();  // the lost-files folder, as the search's registration gives it
  CNTFSSearchController search;
  const std::vector<Built> built = ScanAndBuild(search, &device, {0});
  ASSERT_EQ(built.size(), 1u);
  for (const std::string& name : built[0].names) EXPECT_NE(name[0], '$') << name;
  EXPECT_NE(std::find(built[0].names.begin(), built[0].names.end(), "kept.txt"), built[0].names.end());
  EXPECT_NE(std::find(built[0].names.begin(), built[0].names.end(), "orphan.txt"), built[0].names.end());
}

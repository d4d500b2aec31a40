// Carved files in the result tree, placed through the registered placer
// over memory devices and a recording tree builder: folders, ids and names,
// which records are left out, and how sizes are worked out and bounded. Then
// the file-name evidence with the file-type table's own extension lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "scan/CClusterUseBitMap.h"
#include "scan/CFileNode.h"
#include "scan/CFileTypeEvidence.h"
#include "scan/CFoundFileStore.h"
#include "carving/CRawAnalyserRegistry.h"
#include "scan/CRawFileInfo.h"
#include "carving/CRawFileNodeBuilder.h"
#include "storage/CScanOptions.h"
#include "scan/CSearchedPartitionInfo.h"
#include "tests/carving/CarvingFixtures.h"
#include "carving/formats/pictures/FileJPGAnalyser.h"
#include "scan/IDataRunList.h"
#include "scan/IFileProperties.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "scan/ScanEngineRegistry.h"
#include "tests/support/ScanOptionsGuard.h"

using testutil::MemoryDevice;

namespace {

const std::string& Jpeg() {
  static const std::string bytes = carvingtest::InstalledPackageFile("qtbase5-dev", "/Qt-header-bg.jpg");
  return bytes;
}

// Claims a size of 777 bytes for any record, under the JPEG type id; with
// `marks`, the record gets them too (a carve that fails its format's check);
// with `proven`, the size is one the file's structure proves.
class FixedSizer : public IRawFileAnalyser {
 public:
  explicit FixedSizer(uint32_t marks = 0, bool proven = false)
      : IRawFileAnalyser(35), m_marks(marks), m_proven(proven) {}
  int MatchHeader(const uint8_t*, CRawFileInfo*) override { return 0; }
  int FindFileSize(CRawFileInfo* info, IStorageDevice*) override {
    info->SetFileSize(777);
    info->SetSizeProven(m_proven);
    info->AddRecoveryMarks(m_marks);
    return 1;
  }

 private:
  uint32_t m_marks;
  bool m_proven;
};

enum class Sizer { None, Jpeg, Fixed, FixedDamaged, FixedProven };

struct Record {
  uint64_t start, size;
  int type, analyserType;
  Sizer sizer;
  std::string prefix;
  uint32_t marks = 0;   // left by the search
  bool proven = false;  // the search proved the size
  uint64_t checked = CRawFileInfo::kCheckedUnknown;  // what its analyser checked of it
};

// "id parent name" for folders, "id parent name size @first-sector" for
// files, and " marks N" for a file that carries recovery marks.
std::string Describe(CFileNode* node) {
  const IFileProperties* p = node->GetProperties();
  std::string line = std::to_string(node->GetId()) + " " + std::to_string(node->GetParentId()) + " " + p->GetName();
  if (p->GetAttributes() & 0x10) return line;
  std::unique_ptr<IDataRunList> runs(p->GetDataRunList());
  const uint64_t first = runs && !runs->Runs().empty() ? runs->Runs().front().start : ~0ull;
  line += " " + std::to_string(p->GetFileSize()) + " @" + std::to_string(first);
  if (p->GetRecoveryMarks()) line += " marks " + std::to_string(p->GetRecoveryMarks());
  return line;
}

class RawFileNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Jpeg().empty()) << "qtbase5-dev is not installed";
    CRawAnalyserRegistry::SetFactorySource(nullptr);
    CRawAnalyserRegistry::ForgetInstance();
    RegisterRawFilePlacement();
  }
  void TearDown() override {
    ClearScanEngineRegistry();
    RegisterFileTypeIdLookup(nullptr);
    CRawAnalyserRegistry::ForgetInstance();
  }

  // Places `records` of a store over `device`; the builder keeps the nodes.
  int Place(IStorageDevice& device, const std::vector<Record>& records, testutil::RecordingTreeBuilder& builder,
            IIsClusterUsed* map = nullptr) {
    CFoundFileStore store;
    for (const Record& r : records) {
      auto* f = new CRawFileInfo;
      f->SetStartSector(r.start);
      f->SetFileSize(r.size);
      f->SetFileType(r.type);
      f->SetAnalyserTypeId(r.analyserType);
      f->SetNamePrefix(r.prefix);
      f->AddRecoveryMarks(r.marks);
      f->SetSizeProven(r.proven);
      f->SetCheckedSize(r.checked);
      f->SetAnalyser(r.sizer == Sizer::Jpeg           ? static_cast<IRawFileAnalyser*>(&m_jpeg)
                     : r.sizer == Sizer::Fixed        ? &m_fixed
                     : r.sizer == Sizer::FixedDamaged ? &m_damaged
                     : r.sizer == Sizer::FixedProven  ? &m_proven
                                                      : nullptr);
      EXPECT_TRUE(store.AddFile(f));
    }
    builder.takeFound = true;
    const int answer = PlaceRawFiles(&device, &store, &builder, nullptr, map);
    // The store's records keep the sizes the search left.
    size_t i = 0;
    IIterator<CRawFileInfo*>* it = store.GetIterator();
    for (it->First(); !it->IsDone(); it->Next(), ++i) EXPECT_EQ(it->CurrentItem()->GetFileSize(), records[i].size);
    return answer;
  }

  FileJPGAnalyser m_jpeg;
  FixedSizer m_fixed;
  testutil::ScanOptionsGuard m_options;
  FixedSizer m_damaged{kRecoveryMarkDamaged};
  FixedSizer m_proven{0, true};
};

// 400 zero sectors of 512 bytes with the picture (22 sectors) at sector 100.
MemoryDevice* DeviceWithPicture(int sectorSize, uint64_t sectors, const std::vector<uint64_t>& at) {
  std::vector<uint8_t> bytes(sectors * static_cast<uint64_t>(sectorSize), 0);
  for (uint64_t s : at) std::memcpy(&bytes[s * static_cast<uint64_t>(sectorSize)], Jpeg().data(), Jpeg().size());
  return new MemoryDevice(std::move(bytes), sectorSize);
}

}  // namespace

TEST_F(RawFileNodes, EdgeCases) {
  const std::string root = "-15 -1 More lost files";
  const std::string png = "51 -15 Portable Network Graphic file";
  const std::string jpg = "35 -15 JPEG Graphics file";
  const std::string longPrefix(150, 'x');
  const std::string cut(93, 'x');  // 93 + "NNN.JPG" = 100
  const struct {
    const char* what;
    std::vector<Record> records;
    int answer;
    std::vector<std::string> nodes;
    int enabled = 1;
    uint64_t maxCarved = 200000000;
    int refuseAfter = -1;
    std::map<std::string, uint64_t> caps = {};
  } cases[] = {
      {"RAW carving switched off", {{10, 1000, 51, 51, Sizer::None, ""}}, 0, {}, 0},
      {"the first PNG makes its folder, the next one counts on",
       {{10, 1000, 51, 51, Sizer::None, ""}, {20, 600, 51, 51, Sizer::None, ""}},
       1,
       {root, png, "2001 51 FILE000.PNG 1000 @10", "2002 51 FILE001.PNG 600 @20"}},
      {"a JPEG of 5 sectors inside one of 100 is its thumbnail",
       {{10, 100 * 512, 35, 35, Sizer::None, ""}, {20, 5 * 512, 35, 35, Sizer::None, ""}},
       1,
       {root, jpg, "2001 35 FILE000.JPG 51200 @10"}},
      {"a JPEG inside a damaged one (cut, carried on to a limit) is a picture of its own",
       {{10, 100 * 512, 35, 35, Sizer::None, "", kRecoveryMarkDamaged}, {20, 5 * 512, 35, 35, Sizer::None, ""}},
       1,
       {root, jpg, "2001 35 FILE000.JPG 51200 @10 marks 8", "2002 35 FILE001.JPG 2560 @20"}},
      {"a JPEG inside what a damaged one's analyser checked of it is its thumbnail, past that a picture",
       {{10, 100 * 512, 35, 35, Sizer::None, "", kRecoveryMarkDamaged, false, 40 * 512},
        {20, 5 * 512, 35, 35, Sizer::None, ""},
        {60, 5 * 512, 35, 35, Sizer::None, ""}},
       1,
       {root, jpg, "2001 35 FILE000.JPG 51200 @10 marks 8", "2002 35 FILE001.JPG 2560 @60"}},
      {"a JPEG of half the outer size is a picture of its own",
       {{10, 100 * 512, 35, 35, Sizer::None, ""}, {20, 50 * 512, 35, 35, Sizer::None, ""}},
       1,
       {root, jpg, "2001 35 FILE000.JPG 51200 @10", "2002 35 FILE001.JPG 25600 @20"}},
      {"a size worked out here and a header's size are both cut to the maximum, and marked damaged",
       {{100, 0, 35, 35, Sizer::Jpeg, ""}, {10, 9000, 51, 51, Sizer::None, ""}, {20, 4000, 51, 51, Sizer::None, ""}},
       1,
       {root, jpg, "2001 35 FILE000.JPG 5000 @100 marks 8", png, "2002 51 FILE000.PNG 5000 @10 marks 8",
        "2003 51 FILE001.PNG 4000 @20"},
       1,
       5000,
       -1,
       // The picture's scan walk stops at the maximum itself: the analyser's
       // own cap, not the builder's cut.
       {{CRawFileNodeBuilder::kCutCapName, 1}, {"JPEG files cut at their size limit", 1}}},
      {"an APE record still of size 0 is left out", {{100, 0, 81, -1, Sizer::Jpeg, ""}}, 1, {root}},
      {"a record without its analyser is sized by the analyser of its id",
       {{100, 0, 35, 35, Sizer::None, ""}},
       1,
       {root, jpg, "2001 35 FILE000.JPG 11264 @100"}},
      {"a record is sized by its own analyser, not the first of its id",
       {{10, 0, 35, 35, Sizer::Fixed, ""}},
       1,
       {root, jpg, "2001 35 FILE000.JPG 777 @10"}},
      {"a record no analyser sizes is left out", {{10, 0, 35, 35, Sizer::Jpeg, ""}}, 1, {root}},
      {"the marks of a record, left by the search or set while sizing it here, reach its node",
       {{10, 512, 51, 51, Sizer::None, "", kRecoveryMarkDamaged}, {20, 0, 35, 35, Sizer::FixedDamaged, ""}},
       1,
       {root, png, "2001 51 FILE000.PNG 512 @10 marks 8", jpg, "2002 35 FILE000.JPG 777 @20 marks 8"}},
      {"no node claims bytes past the device's end",
       {{390, 1ull << 40, 51, 51, Sizer::None, ""}},
       1,
       {root, png, "2001 51 FILE000.PNG 5120 @390 marks 8"},
       1,
       200000000,
       -1,
       {{CRawFileNodeBuilder::kCutCapName, 1}}},
      {"a size the file's structure proves stays uncut past the maximum, found by the search or here",
       {{10, 9000, 51, 51, Sizer::None, "", 0, true},
        {20, 0, 35, 35, Sizer::FixedProven, ""},
        {30, 900, 51, 51, Sizer::None, ""}},
       1,
       {root, png, "2001 51 FILE000.PNG 9000 @10", jpg, "2002 35 FILE000.JPG 777 @20",
        "2003 51 FILE001.PNG 700 @30 marks 8"},
       1,
       700,
       -1,
       {{CRawFileNodeBuilder::kCutCapName, 1}}},
      {"a proven size past the device's end is cut there and marked damaged",
       {{390, 1ull << 40, 51, 51, Sizer::None, "", 0, true}},
       1,
       {root, png, "2001 51 FILE000.PNG 5120 @390 marks 8"}},
      {"a record past the device's end is left out", {{400, 512, 51, 51, Sizer::None, ""}}, 1, {root}},
      {"long prefixes are cut, the number and extension stay",
       {{10, 512, 35, 35, Sizer::None, longPrefix},
        {30, 512, 35, 35, Sizer::None, longPrefix},
        {50, 512, 35, 35, Sizer::None, longPrefix}},
       1,
       {root, jpg, "2001 35 " + cut + "000.JPG 512 @10", "2002 35 " + cut + "001.JPG 512 @30",
        "2003 35 " + cut + "002.JPG 512 @50"}},
      {"a type id outside the table is placed as type 0",
       {{10, 512, 5000, 5000, Sizer::None, ""}},
       1,
       {root, "0 -15 Raw", "2001 0 FILE000.Raw 512 @10"}},
      {"a refused node ends the run",
       {{10, 512, 51, 51, Sizer::None, ""}, {20, 512, 51, 51, Sizer::None, ""}, {30, 512, 51, 51, Sizer::None, ""}},
       0,
       {root, png, "2001 51 FILE000.PNG 512 @10"},
       1,
       200000000,
       3,
       {{CRawFileNodeBuilder::kUnplacedCapName, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GetScanOptions()->raw.enabled = c.enabled;
    GetScanOptions()->raw.maxCarvedSize = c.maxCarved;
    std::unique_ptr<MemoryDevice> dev(DeviceWithPicture(512, 400, {100}));
    testutil::RecordingTreeBuilder builder;
    builder.refuseFoundAfter = c.refuseAfter;
    EXPECT_EQ(Place(*dev, c.records, builder), c.answer);
    std::vector<std::string> nodes;
    for (const auto& f : builder.found) {
      nodes.push_back(Describe(f.node));
      EXPECT_EQ(f.partition, nullptr);
    }
    EXPECT_EQ(nodes, c.nodes);
    std::map<std::string, uint64_t> caps;
    for (const auto& [name, dropped] : builder.caps)
      if (dropped) caps[name] = dropped;
    EXPECT_EQ(caps, c.caps);
  }
}

TEST_F(RawFileNodes, NamesStayUniqueInTheirFolder) {
  // A prefix ending in digits spells, with its number, the name another
  // prefix gets once the counter passes 999; case does not tell names apart.
  std::vector<Record> records = {{0, 512, 51, 51, Sizer::None, "a1"}};                         // a1000.PNG
  for (uint64_t i = 1; i <= 1000; ++i) records.push_back({i, 512, 51, 51, Sizer::None, "A"});  // ... A1000.PNG
  std::unique_ptr<MemoryDevice> dev(DeviceWithPicture(512, 2000, {}));
  testutil::RecordingTreeBuilder builder;
  ASSERT_EQ(Place(*dev, records, builder), 1);
  std::set<std::string> names;
  for (const auto& f : builder.found) {
    std::string name = f.node->GetProperties()->GetName();
    EXPECT_LE(name.size(), CRawFileNodeBuilder::kMaxNameLength);
    for (char& ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  EXPECT_EQ(names.size(), records.size() + 2);
  EXPECT_EQ(names.count("a1000~2.png"), 1u);
}

TEST_F(RawFileNodes, InnerDeviceOf4096ByteSectors) {
  // The search ran over a 512-byte view of a device of 4096-byte sectors:
  // records count 512-byte sectors, the map and the sizing the inner ones.
  std::unique_ptr<MemoryDevice> dev(DeviceWithPicture(4096, 64, {3, 10}));
  IStorageDevice* view = dev->Get512ByteDevice();
  ASSERT_EQ(view->GetInnerDevice(), dev.get());
  struct Map : IIsClusterUsed {
    bool IsClusterUsed(uint64_t sector) const override {
      asked.push_back(sector);
      return sector == 10;
    }
    mutable std::vector<uint64_t> asked;
  } map;
  testutil::RecordingTreeBuilder builder;
  ASSERT_EQ(Place(*view, {{24, 0, 35, 35, Sizer::Jpeg, ""}, {80, 0, 35, 35, Sizer::Jpeg, ""}}, builder, &map), 1);
  EXPECT_EQ(map.asked, (std::vector<uint64_t>{3, 10}));
  std::vector<std::string> nodes;
  for (const auto& f : builder.found) nodes.push_back(Describe(f.node));
  EXPECT_EQ(nodes, (std::vector<std::string>{"-15 -1 More lost files", "35 -15 JPEG Graphics file",
                                             "2001 35 FILE000.JPG 11264 @24"}));
}

namespace {

CRawFileInfo* CarvedOfType(uint64_t sector, int type) {
  auto* f = new CRawFileInfo;
  f->SetStartSector(sector);
  f->SetFileType(type);
  return f;
}

}  // namespace

// The file-name evidence with the table's own extension lookup, as the
// carving library registers it.
TEST_F(RawFileNodes, EvidenceCountsCarvedFilesOfTheNamedType) {
  struct Named {
    const char* name;
    int64_t cluster, recordSector;
  };
  struct Carved {
    uint64_t sector;
    int type;
  };
  // A candidate at sector 2048 of 10000 sectors, 8 sectors per cluster:
  // cluster 10 lies at sector 2128.
  const struct {
    const char* what;
    std::vector<Named> named;
    std::vector<Carved> carved;
    uint64_t matches;
  } cases[] = {
      {"photo.jpg where a JPEG was carved", {{"photo.jpg", 10, 2100}}, {{2128, 35}}, 1},
      {"one sector off", {{"photo.jpg", 10, 2100}}, {{2129, 35}}, 0},
      {"a PNG there", {{"photo.jpg", 10, 2100}}, {{2128, 51}}, 0},
      {"PHOTO.JPG", {{"PHOTO.JPG", 10, 2100}}, {{2128, 35}}, 1},
      {"report.docx on a DOCX, report.zip not",
       {{"report.docx", 10, 2100}, {"report.zip", 20, 2101}},
       {{2128, 73}, {2208, 73}},
       1},
      {"an entry past the candidate's end stops the count",
       {{"a.jpg", 10, 2100}, {"b.jpg", 11, 12048}, {"c.jpg", 12, 12049}},
       {{2128, 35}, {2136, 35}, {2144, 35}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CFoundFileStore store;
    for (const Carved& f : c.carved) store.AddFile(CarvedOfType(f.sector, f.type));
    std::vector<Named> named = c.named;
    // Every order of arrival counts the same.
    for (int round = 0; round < 2; ++round) {
      CFileTypeEvidence evidence;
      for (const Named& n : named)
        EXPECT_TRUE(evidence.AddNarrowName(n.name, strlen(n.name), n.cluster, n.recordSector)) << n.name;
      CSearchedPartitionInfo candidate;
      candidate.SetStartSector(2048);
      candidate.SetClusterStartSector(2048);
      candidate.SetSectorCount(10000);
      candidate.SetSectorsPerCluster(8);
      EXPECT_EQ(evidence.CountRawMatches(&store, &candidate), c.matches);
      EXPECT_EQ(candidate.GetRawMatchCount(), c.matches);
      std::reverse(named.begin(), named.end());
    }
  }
  CFileTypeEvidence evidence;
  EXPECT_FALSE(evidence.AddNarrowName("notes.xyz", 9, 10, 2100));
}

// The recovery of HFS+ volumes (tests/fixtures/make-hfsplus-catalog-volumes.sh)
// on a disk whose reads fail at the sectors of chosen catalog nodes: the
// index node above the leaves, the leaf holding a folder's record, and with
// it the leaf holding that folder's thread record; on disks of 512- and
// 4096-byte sectors (a bad 512-byte sector inside the node, or the node's
// whole sector). Against fls on the healthy volume, every live file and
// folder whose own record lies in a leaf that reads is listed live by the
// complete search of the disk, and none of them is listed deleted there or
// by the deleted-file recovery; what an unreadable index node covers is
// listed as on the healthy disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "include/ByteOrder.h"
#include "recovery/RecoveryEngines.h"
#include "recovery/RecoveryRun.h"
#include "scan/ScanEngineRegistry.h"
#include "storage/CDiskDevice.h"
#include "tests/support/FaultInjectingDevice.h"
#include "tests/support/RecoveryCapture.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

using testutil::ListedNode;
using testutil::RecoverListing;

// One folder, file or thread record of a catalog leaf: its bytes in the
// volume, and the id it stands for (a thread record's is its folder's or
// file's).
struct Record {
  uint64_t start = 0, end = 0;
  bool thread = false;
  uint32_t id = 0;
};

struct Leaf {
  uint64_t byte = 0;          // in the volume
  uint64_t tableStart = 0;    // its offset table's first byte
  std::vector<Record> records;
};

struct Catalog {
  uint64_t rootByte = 0;
  uint32_t nodeSize = 0;
  std::vector<Leaf> leaves;  // in chain order
};

// The catalog of the volume at the start of `image`, read as Apple's
// format describes it (the catalog file in its first extent).
Catalog ReadCatalog(const std::string& image) {
  const auto* v = reinterpret_cast<const uint8_t*>(image.data());
  Catalog c;
  const uint32_t blockSize = ReadBE32(v + 1024 + 40);
  const uint64_t catalog = uint64_t(ReadBE32(v + 1024 + 272 + 16)) * blockSize;
  const uint8_t* header = v + catalog + 14;
  c.nodeSize = ReadBE16(header + 18);
  c.rootByte = catalog + uint64_t(ReadBE32(header + 2)) * c.nodeSize;
  for (uint32_t n = ReadBE32(header + 10), steps = 0; n != 0 && steps < 1000; ++steps) {
    Leaf leaf;
    leaf.byte = catalog + uint64_t(n) * c.nodeSize;
    const uint8_t* node = v + leaf.byte;
    const uint16_t count = ReadBE16(node + 10);
    leaf.tableStart = leaf.byte + c.nodeSize - 2 * (uint64_t(count) + 1);
    for (uint16_t i = 0; i < count; ++i) {
      const uint16_t at = ReadBE16(node + c.nodeSize - 2 * (i + 1)), next = ReadBE16(node + c.nodeSize - 2 * (i + 2));
      const uint8_t* data = node + at + 2 + ReadBE16(node + at);
      const uint16_t type = ReadBE16(data);
      if (type < 1 || type > 4) continue;
      leaf.records.push_back(
          {leaf.byte + at, leaf.byte + next, type > 2, type > 2 ? ReadBE32(node + at + 2) : ReadBE32(data + 8)});
    }
    c.leaves.push_back(leaf);
    n = ReadBE32(node);
  }
  return c;
}

// A live entry of fls -r -p: its path, and whether it is a folder.
struct FlsEntry {
  std::string path;
  bool directory = false;
};

// fls on the healthy volume, by id, without the metadata files and the
// names the search hides (a leading ".", "HFS+ Private Data").
std::map<uint32_t, FlsEntry> FlsLive(const std::string& image) {
  std::map<uint32_t, FlsEntry> out;
  std::istringstream lines(testutil::Run({"fls", "-f", "hfs", "-r", "-p", image}).output);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':'), tab = line.find('\t');
    if (colon == std::string::npos || tab == std::string::npos || line.find('*') < colon) continue;
    const std::string path = line.substr(tab + 1);
    if (path[0] == '$' || path[0] == '.' || path.find("/.") != std::string::npos ||
        path.find("HFS+ Private Data") != std::string::npos)
      continue;
    out[static_cast<uint32_t>(std::stoul(line.substr(4, colon - 4)))] = {path, line[2] == 'd'};
  }
  return out;
}

// The recovery of the disk holding `image` at its start, `sectorSize`
// bytes a sector, whose reads of the sectors `bad` fail: the complete
// search of the disk, or the deleted-file recovery of its volume.
RecoverListing Recover(const std::string& path, const std::string& image, int sectorSize,
                       const std::vector<uint64_t>& bad, bool complete, const std::string& extractPath = "",
                       const std::string& extractOut = "") {
  auto plan = std::make_shared<testutil::FaultPlan>();
  for (uint64_t s : bad) plan->SetBadSector(s, EIO);
  const auto bytes = std::make_shared<const std::vector<uint8_t>>(image.begin(), image.end());
  CDiskDevice disk(0, testutil::MakeFaultOpener(plan, [bytes, sectorSize] {
    return std::unique_ptr<platform::IRawDisk>(std::make_unique<testutil::MemoryRawDisk>(bytes, sectorSize));
  }));
  RecoveryRequest request;
  request.device = &disk;
  request.disk.path = path;
  request.disk.isImageFile = true;
  request.disk.sectorSize = sectorSize;
  request.disk.sectorCount = disk.GetSectorCount();
  request.complete = complete;
  request.fileSystem = complete ? EFileSystemType::Unknown : EFileSystemType::HFSPlus;
  request.volumeName = complete ? "disk 0" : "H:";
  request.extract = !extractPath.empty();
  request.extractPath = extractPath;
  request.extractOut = extractOut;
  EngineSelection engines;
  EXPECT_TRUE(engines.Parse("hfsplus"));
  RegisterRecoveryEngines(engines);
  const testutil::RecoverOutcome outcome = testutil::RunRecoveryCaptured(request);
  ClearScanEngineRegistry();
  EXPECT_EQ(plan->FailedReads() > 0, !bad.empty());
  return RecoverListing(outcome);
}

std::set<std::string> Lines(const RecoverListing& l) {
  std::set<std::string> out;
  for (const ListedNode& n : l.nodes)
    out.insert(std::to_string(n.tree) + (n.directory ? " d " : " f ") + (n.deleted ? "deleted " : "live ") +
               std::to_string(n.size) + " " + std::to_string(n.id) + " " + n.path + " " + n.marks);
  return out;
}

std::string Text(const RecoverListing& l) {
  std::string text;
  for (const std::string& line : Lines(l)) text += line + "\n";
  return text + l.err;
}

class HfsDamagedCatalog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    s_folder = testutil::SharedFixture("make-hfsplus-catalog-volumes.sh",
                                       {std::string(VANTOREL_BIN_DIR) + "/hfsgen"}, "", error);
    s_error = error;
  }
  void SetUp() override {
    VT_REQUIRE_TOOL("fls");
    ASSERT_FALSE(s_folder.empty()) << s_error;
  }
  static std::string s_folder, s_error;
};
std::string HfsDamagedCatalog::s_folder, HfsDamagedCatalog::s_error;

// What cannot be read: the index node above the leaves, the folder record
// of docs, that record and docs's thread record, or the descriptor of the
// leaf holding docs's record. A disk of 4096-byte sectors loses the whole
// node, one of 512-byte sectors the sector holding what is named.
enum class Bad { kIndexNode, kFolderRecord, kFolderAndThreadRecords, kFolderLeafDescriptor };

TEST_F(HfsDamagedCatalog, EveryLiveRecordOfTheLeavesThatReadIsListedLive) {
  const struct {
    const char* image;
    Bad bad;
    int sectorSize;
  } cases[] = {
      {"journaled.img", Bad::kIndexNode, 512},
      {"journaled.img", Bad::kIndexNode, 4096},
      {"journaled.img", Bad::kFolderRecord, 512},
      {"journaled.img", Bad::kFolderRecord, 4096},
      {"plain.img", Bad::kFolderRecord, 4096},
      {"journaled.img", Bad::kFolderLeafDescriptor, 512},
      {"journaled.img", Bad::kFolderAndThreadRecords, 512},
      {"journaled.img", Bad::kFolderAndThreadRecords, 4096},
      {"plain.img", Bad::kFolderAndThreadRecords, 512},
      {"plain.img", Bad::kFolderAndThreadRecords, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.image) + ", sectors of " + std::to_string(c.sectorSize) + " bytes, case " +
                 std::to_string(static_cast<int>(c.bad)));
    const std::string path = s_folder + "/" + c.image;
    const std::string image = testutil::ReadFile(path);
    const Catalog catalog = ReadCatalog(image);
    ASSERT_GT(catalog.leaves.size(), 4u);
    const std::map<uint32_t, FlsEntry> fls = FlsLive(path);
    ASSERT_GT(fls.size(), 100u);
    uint32_t docs = 0;
    for (const auto& e : fls)
      if (e.second.path == "docs") docs = e.first;
    ASSERT_NE(docs, 0u);
    const uint64_t ss = static_cast<uint64_t>(c.sectorSize);
    // The sectors that cannot be read.
    std::set<uint64_t> bad;
    if (c.bad == Bad::kIndexNode) bad.insert(catalog.rootByte / ss);
    for (const Leaf& leaf : catalog.leaves)
      for (const Record& r : leaf.records) {
        if (r.id != docs) continue;
        if (!r.thread && c.bad == Bad::kFolderLeafDescriptor) bad.insert(leaf.byte / ss);
        if ((!r.thread && (c.bad == Bad::kFolderRecord || c.bad == Bad::kFolderAndThreadRecords)) ||
            (r.thread && c.bad == Bad::kFolderAndThreadRecords))
          bad.insert(r.start / ss);
      }
    ASSERT_EQ(bad.size(), c.bad == Bad::kFolderAndThreadRecords ? 2u : 1u);
    const auto unread = [&](uint64_t from, uint64_t to) {
      for (uint64_t s : bad)
        if (s * ss < to && from < (s + 1) * ss) return true;
      return false;
    };
    // The records lost with them: a leaf whose descriptor or offset table
    // does not read is lost whole.
    std::set<uint32_t> lost;
    bool docsNamed = false;  // docs's record or thread record reads
    for (const Leaf& leaf : catalog.leaves) {
      const bool whole = unread(leaf.byte, leaf.byte + 14) || unread(leaf.tableStart, leaf.byte + catalog.nodeSize);
      for (const Record& r : leaf.records) {
        const bool gone = whole || unread(r.start, r.end);
        if (gone && !r.thread) lost.insert(r.id);
        if (!gone && r.id == docs) docsNamed = true;
      }
    }
    // Where neither reads, the journal's copy of docs's record stands for
    // it; without a journal what lay in docs is among the lost files.
    const bool docsKeepsItsPath = docsNamed || std::string(c.image) == "journaled.img";
    const std::vector<uint64_t> sectors(bad.begin(), bad.end());

    for (bool complete : {true, false}) {
      SCOPED_TRACE(complete ? "complete search of the disk" : "deleted-file recovery");
      const RecoverListing healthy = Recover(path, image, c.sectorSize, {}, complete);
      // The deleted-file recovery of a volume without journal finds nothing.
      const bool nothing = !complete && std::string(c.image) == "plain.img";
      ASSERT_EQ(healthy.exitCode, nothing ? kRecoverNothing : kRecoverListed) << healthy.err;
      const RecoverListing l = Recover(path, image, c.sectorSize, sectors, complete);
      EXPECT_EQ(l.exitCode, kRecoverPartial) << Text(l);
      for (uint64_t s : sectors)
        EXPECT_NE(l.err.find("a read of sector " + std::to_string(s) + " of the disk failed: sectors " +
                             std::to_string(s) + " to " + std::to_string(s) + " were not read"),
                  std::string::npos)
            << l.err;
      // An index node that does not read costs nothing: its leaves do.
      if (c.bad == Bad::kIndexNode) {
        EXPECT_EQ(Lines(l), Lines(healthy)) << Text(l);
      }
      // What is listed live is as on the healthy disk: no record is read
      // from the zeros that stand in for a sector that does not read. A
      // file whose own record did not read is listed live only from the
      // journal's older copy of it, saying so.
      for (const ListedNode& n : l.nodes) {
        if (n.deleted) continue;
        const ListedNode* was = nullptr;
        for (const ListedNode& h : healthy.nodes)
          if (h.id == n.id && !h.deleted) was = &h;
        if (!was) {
          ADD_FAILURE() << n.path << " is listed live, not on the healthy disk\n" << Text(l);
          continue;
        }
        EXPECT_EQ(n.directory, was->directory) << n.path;
        EXPECT_EQ(n.size, was->size) << n.path;
        const bool older = lost.count(static_cast<uint32_t>(n.id)) && !n.directory;
        EXPECT_EQ(n.marks, older ? "older-record" : was->marks) << n.path;
      }
      // No live file is given as deleted, whether its record read or not.
      for (const ListedNode& n : l.nodes)
        EXPECT_FALSE(n.deleted && fls.count(static_cast<uint32_t>(n.id))) << n.path << " is live\n" << Text(l);
      if (!complete) continue;
      for (const auto& e : fls) {
        if (lost.count(e.first)) continue;
        SCOPED_TRACE(e.second.path);
        const ListedNode* was = nullptr;
        const ListedNode* is = nullptr;
        for (const ListedNode& n : healthy.nodes)
          if (n.id == e.first && !n.deleted) was = &n;
        for (const ListedNode& n : l.nodes)
          if (n.id == e.first && !n.deleted) is = &n;
        ASSERT_NE(was, nullptr) << Text(healthy);
        if (!is) {
          ADD_FAILURE() << "not listed live\n" << Text(l);
          continue;
        }
        EXPECT_EQ(is->directory, e.second.directory);
        EXPECT_EQ(is->size, was->size);
        EXPECT_EQ(is->marks, was->marks);
        const bool inDocs = e.second.path.compare(0, 5, "docs/") == 0;
        if (docsKeepsItsPath || !inDocs) {
          EXPECT_EQ(is->path, e.second.path) << Text(l);
        } else {
          // Below the lost-files folder, as it lay below docs.
          const std::string below = e.second.path.substr(4);
          EXPECT_TRUE(is->path.size() > below.size() &&
                      is->path.compare(is->path.size() - below.size(), below.size(), below) == 0 &&
                      is->path.find("docs") == std::string::npos)
              << is->path << "\n"
              << Text(l);
        }
      }
    }
  }
}

// A live file whose catalog record lay in a leaf sector that does not read,
// and of whose record the journal kept an older copy (its leaf was logged
// when the file beside it was deleted), on disks of 512- and 4096-byte
// sectors: the complete search of the disk lists it live at its size,
// marked `older-record`, never deleted nor overwritten by its own blocks,
// and its extraction writes its bytes as icat gives them and exits 6 (the
// record may be stale); the deleted-file recovery does not list it. The
// deleted file whose key falls among the records that did not read stays
// deleted.
TEST_F(HfsDamagedCatalog, ALiveFileKnownOnlyFromTheJournalIsListedLiveFromItsOlderRecord) {
  const std::string path = s_folder + "/journaled.img";
  const std::string image = testutil::ReadFile(path);
  const Catalog catalog = ReadCatalog(image);
  uint32_t id = 0;
  for (const auto& e : FlsLive(path))
    if (e.second.path == "a.bin") id = e.first;
  ASSERT_NE(id, 0u);
  uint64_t record = 0;
  for (const Leaf& leaf : catalog.leaves)
    for (const Record& r : leaf.records)
      if (r.id == id && !r.thread) record = r.start;
  ASSERT_NE(record, 0u);
  const std::string icat = testutil::Run({"icat", "-f", "hfs", path, std::to_string(id)}).output;
  ASSERT_EQ(icat.size(), 90000u);
  testutil::TempDir dir("hfs-older-record");
  for (int sectorSize : {512, 4096}) {
    SCOPED_TRACE(sectorSize);
    const std::vector<uint64_t> bad{record / static_cast<uint64_t>(sectorSize)};
    const std::string out = dir.file("a-" + std::to_string(sectorSize));
    const RecoverListing l = Recover(path, image, sectorSize, bad, true, "a.bin", out);
    EXPECT_EQ(l.exitCode, kRecoverIncomplete) << Text(l);
    const ListedNode* a = nullptr;
    bool goneDeleted = false;
    for (const ListedNode& n : l.nodes) {
      if (n.id == id) {
        EXPECT_EQ(a, nullptr) << "listed twice\n" << Text(l);
        a = &n;
      }
      if (n.path == "gone1.bin") goneDeleted = n.deleted;
    }
    ASSERT_NE(a, nullptr) << Text(l);
    EXPECT_FALSE(a->deleted);
    EXPECT_EQ(a->path, "a.bin");
    EXPECT_EQ(a->size, 90000u);
    EXPECT_EQ(a->marks, "older-record");
    EXPECT_TRUE(goneDeleted) << Text(l);
    EXPECT_TRUE(testutil::ReadFile(out) == icat) << "not the bytes icat gives";
    EXPECT_NE(l.err.find("older copy"), std::string::npos) << l.err;
    const RecoverListing deleted = Recover(path, image, sectorSize, bad, false);
    EXPECT_EQ(deleted.exitCode, kRecoverPartial) << Text(deleted);
    goneDeleted = false;
    for (const ListedNode& n : deleted.nodes) {
      EXPECT_NE(n.id, int64_t{id}) << Text(deleted);
      if (n.path == "gone1.bin") goneDeleted = n.deleted;
    }
    EXPECT_TRUE(goneDeleted) << Text(deleted);
  }
}

}  // namespace

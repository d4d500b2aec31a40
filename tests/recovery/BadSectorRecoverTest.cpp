// vtctl recover on a disk whose reads fail at chosen sectors (the badsectors
// FUSE file, as it is and under read-only loop devices of 512- and
// 4096-byte sectors), against the same run on the same image without them.
// Volumes of NTFS, FAT32, exFAT, ext4 and HFS+ made and filled by their own
// tools, bare and in a partition table (make-bad-sector-volumes.sh); where
// each file's bytes and the metadata describing it lie comes from Sleuth Kit
// and debugfs (bad-sector-layout.py). Each run meets one bad sector in a
// file's data, one in metadata, or a run of bad sectors across files, in the
// deleted-file recovery of the volume, the complete recovery of the volume
// or that of the disk, or its sectors hold a file's map (an ext2/ext3
// indirect block, an ext4 extent-tree node, the NTFS extension record that
// holds a file's later runs, the HFS+ extents-overflow node; an NTFS
// attribute list outside its record costs no file):
// - a file no unread sector touches is listed as on the healthy disk and
//   extracted byte for byte, exit 0 or 4;
// - a file with bytes in an unread sector, or whose map lies there, is
//   marked `unread=N` (N of its bytes not read, or of unknown place) once
//   the search met them, listed at its size, and its extraction writes what
//   was read at its place, zeros for the rest, says how many bytes could not
//   be read and exits 6;
// - standard error names each unread range in the disk's own sectors, the
//   `cap` line counts them, and the run exits 4;
// - the partitions are listed as on the healthy disk;
// - a run of 8 MiB of unreadable sectors costs a bounded number of failed
//   reads and is named as one range.
// On the healthy disk every file is listed unmarked and a sparse file (holes
// between its data and after it, or a hole only) is written as icat gives
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/BadSectorDisk.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

using testutil::BadSectorDisk;
using testutil::ByteRange;
using testutil::ListedNode;
using testutil::RecoverListing;
using testutil::RecoverOutcome;

constexpr uint64_t kPartitionStart = 2048 * 512;  // the volume's byte in the -mbr disks

// The start of an extent that is a hole: no bytes on the volume, zeros.
constexpr uint64_t kHole = UINT64_MAX;

// One file as Sleuth Kit places it in its volume.
struct LaidFile {
  std::string path;
  bool deleted = false;
  uint64_t size = 0;
  std::vector<ByteRange> extents;  // its bytes in order, volume byte ranges (start kHole: a hole)
  ByteRange meta;                  // what describes it (length 0: nothing live)
  ByteRange map;                   // the first part of its map outside its record (length 0: none)
  ByteRange placed;                // the file's bytes (offsets in it) whose place that part gives
};

std::vector<ByteRange> ParseRanges(const std::string& text) {
  std::vector<ByteRange> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    const size_t plus = item.find('+');
    const std::string start = item.substr(0, plus);
    out.push_back({start == "-" ? kHole : std::stoull(start), std::stoull(item.substr(plus + 1))});
  }
  return out;
}

std::vector<LaidFile> ReadLayout(const std::string& path) {
  std::vector<LaidFile> files;
  for (const std::string& line : testutil::Lines(testutil::ReadFile(path))) {
    const std::vector<std::string> f = testutil::Fields(line);
    if (f.size() < 6 || f[0] != "file") continue;
    LaidFile file;
    file.path = f[1];
    file.deleted = f[2] == "1";
    file.size = std::stoull(f[3]);
    file.extents = ParseRanges(f[4]);
    file.meta = ParseRanges(f[5]).at(0);
    if (f.size() >= 8) {
      file.map = ParseRanges(f[6]).at(0);
      file.placed = ParseRanges(f[7]).at(0);
    }
    files.push_back(file);
  }
  return files;
}

uint64_t Overlap(uint64_t a, uint64_t aLength, uint64_t b, uint64_t bLength) {
  const uint64_t from = std::max(a, b), to = std::min(a + aLength, b + bLength);
  return to > from ? to - from : 0;
}

// The disk byte of byte `offset` of the file (of the data that follows, in
// a hole).
uint64_t DiskByteOf(const LaidFile& file, uint64_t offset, uint64_t volumeStart) {
  uint64_t last = 0;
  for (const ByteRange& e : file.extents) {
    if (e.start == kHole) {
      offset = offset > e.length ? offset - e.length : 0;
      continue;
    }
    if (offset < e.length) return volumeStart + e.start + offset;
    offset -= e.length;
    last = e.start + e.length;
  }
  return volumeStart + last;
}

// The file's bytes in sectors [unreadStart, unreadStart + unreadLength) of
// the disk, and those whose place a map lying there gives: [from, to)
// offsets in the file, in order, merged.
std::vector<std::pair<uint64_t, uint64_t>> UnreadSpans(const LaidFile& f, uint64_t volume, uint64_t unreadStart,
                                                       uint64_t unreadLength) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  uint64_t at = 0;
  for (const ByteRange& e : f.extents) {
    if (e.start != kHole) {
      const uint64_t from = std::max(volume + e.start, unreadStart);
      const uint64_t to = std::min(volume + e.start + e.length, unreadStart + unreadLength);
      if (to > from) spans.emplace_back(at + from - volume - e.start, at + to - volume - e.start);
    }
    at += e.length;
  }
  if (f.map.length && Overlap(volume + f.map.start, f.map.length, unreadStart, unreadLength))
    spans.emplace_back(f.placed.start, f.placed.start + f.placed.length);
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<uint64_t, uint64_t>> merged;
  for (const auto& s : spans) {
    if (!merged.empty() && s.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, s.second);
    else
      merged.push_back(s);
  }
  return merged;
}

// The first and the last extent of the file that hold data; null without one.
const ByteRange* FirstData(const LaidFile& f) {
  for (const ByteRange& e : f.extents)
    if (e.start != kHole) return &e;
  return nullptr;
}
const ByteRange* LastData(const LaidFile& f) {
  for (auto e = f.extents.rbegin(); e != f.extents.rend(); ++e)
    if (e->start != kHole) return &*e;
  return nullptr;
}

enum class Mode { kDeleted, kVolume, kDisk };
enum class Fault { kData, kMeta, kRun, kMap };

struct Row {
  const char* fs;
  bool mbr;        // the volume in a partition table
  int loop;        // the loop device's sector size; 0: the file itself
  Mode mode;
  Fault fault;
};

// The file system of a fixture volume: "ntfs-4k" is NTFS in 4096-byte
// sectors.
std::string Kind(const std::string& volume) { return volume.substr(0, volume.find('-')); }

std::string RowName(const Row& r) {
  static const char* modes[] = {"Deleted", "Volume", "Disk"};
  static const char* faults[] = {"DataSector", "MetadataSector", "RunOfSectors", "MapSector"};
  std::string fs = r.fs;
  fs.erase(std::remove(fs.begin(), fs.end(), '-'), fs.end());
  fs[0] = static_cast<char>(toupper(fs[0]));
  return fs + (r.mbr ? "Mbr" : "Bare") + (r.loop ? "Loop" + std::to_string(r.loop) : std::string("File")) +
         modes[static_cast<int>(r.mode)] + faults[static_cast<int>(r.fault)];
}

// The fixture: every volume, made once per build tree.
std::string FixtureDir(std::string& error) {
  static std::string madeError;
  static const std::string dir = testutil::SharedFixture(
      "make-bad-sector-volumes.sh", {std::string(VANTOREL_BIN_DIR) + "/hfsgen"}, "", madeError);
  error = madeError;
  return dir;
}

// Fails when the fixture could not be made, skips where it cannot be.
#define VT_REQUIRE_BAD_SECTOR_VOLUMES(loop)     \
  do {                                          \
    if (!Ready(loop)) {                         \
      if (!m_error.empty()) FAIL() << m_error;  \
      GTEST_SKIP() << m_skip;                   \
    }                                           \
  } while (0)

class BadSectorRecover : public ::testing::Test {
 protected:
  // Skips where the fixture's tools or a failing disk are missing.
  bool Ready(int loop) {
    if (!testutil::IsRoot()) {
      m_skip = "needs root (runs in CI)";
      return false;
    }
    m_skip = BadSectorDisk::Unavailable(loop);
    if (!m_skip.empty()) {
      m_skip = "needs a disk with failing sectors: " + m_skip;
      return false;
    }
    for (const char* tool : {"mkntfs", "ntfs-3g", "mkfs.fat", "mcopy", "mkfs.exfat", "mount.exfat-fuse", "mke2fs",
                             "debugfs", "sfdisk", "fls", "istat", "icat", "fsstat", "python3"}) {
      if (!testutil::HaveTool(tool)) {
        m_skip = std::string("needs ") + tool + " (scripts/install-deps)";
        return false;
      }
    }
    std::string error;
    m_fixture = FixtureDir(error);
    if (m_fixture.empty()) {
      m_error = error;
      return false;
    }
    return true;
  }
  std::string Image(const std::string& fs, bool mbr) const { return m_fixture + "/" + fs + (mbr ? "-mbr" : "") + ".img"; }
  std::vector<LaidFile> Layout(const std::string& fs) const { return ReadLayout(m_fixture + "/" + fs + ".layout"); }
  std::string Original(const LaidFile& file) const { return testutil::ReadFile(m_fixture + "/src/" + file.path); }

  // The letter vtctl gives the one volume of `disk` (asked once a disk).
  std::string Letter(const std::string& disk) {
    std::string& letter = m_letters[disk];
    if (letter.empty()) {
      const std::string out = testutil::Shell("VANTOREL_DISKS='" + disk + "' VANTOREL_PROGRAM_DIR='" + m_tmp.path() +
                                              "' '" + VANTOREL_BIN_DIR + "/vtctl' letters 2>/dev/null")
                                  .output;
      letter = out.empty() ? std::string("?") : out.substr(0, 1);
    }
    return letter;
  }
  // `vtctl recover` of the mode's target on `disk`, with `more` arguments.
  RecoverOutcome Recover(const std::string& disk, Mode mode, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args;
    if (mode == Mode::kDisk) {
      args.push_back("0");
    } else {
      args.push_back(Letter(disk));
      if (mode == Mode::kVolume) args.push_back("--complete");
    }
    args.insert(args.end(), more.begin(), more.end());
    return testutil::RunVtctlRecover(m_tmp, disk, args);
  }

  // The node a listing gives `file`: its path, or for a deleted file a
  // deleted node in its folder whose name ends as its own but for the
  // first character (FAT keeps no first character of a deleted name).
  static const ListedNode* Find(const RecoverListing& l, const LaidFile& file) {
    for (const ListedNode& n : l.nodes)
      if (!n.directory && n.path == file.path && n.deleted == file.deleted) return &n;
    if (!file.deleted) return nullptr;
    const size_t slash = file.path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : file.path.substr(0, slash + 1);
    const std::string tail = file.path.substr(folder.size() + 1);
    for (const ListedNode& n : l.nodes)
      if (!n.directory && n.deleted && n.size == file.size && n.path.size() == file.path.size() &&
          n.path.compare(0, folder.size(), folder) == 0 &&
          n.path.compare(n.path.size() - tail.size(), tail.size(), tail) == 0)
        return &n;
    return nullptr;
  }

  std::string m_skip, m_error, m_fixture;
  std::map<std::string, std::string> m_letters;
  testutil::TempDir m_tmp{"badsectorrecover"};
};

// ---------------------------------------------------------------- healthy

struct HealthyRow {
  const char* fs;
  bool mbr;
  int loop;
};

class HealthyVolumes : public BadSectorRecover, public ::testing::WithParamInterface<HealthyRow> {};

// Through the badsectors file without bad ranges, every file Sleuth Kit
// finds is listed at its size in each search the file system has, the live
// ones unmarked, and one in each is extracted byte for byte, the sparse
// ones (holes between data and after it, a hole only) too in the complete
// searches; no range is named unread, no cap counts one, and no read fails.
TEST_P(HealthyVolumes, EveryFileIsListedAndExtractedWhole) {
  const HealthyRow& r = GetParam();
  VT_REQUIRE_BAD_SECTOR_VOLUMES(r.loop);
  BadSectorDisk disk(Image(r.fs, r.mbr), {}, r.loop, r.mbr);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const std::string kind = Kind(r.fs);
  const bool hasDeleted = kind == "ext4" || kind == "exfat" || kind == "hfsplus";
  std::vector<Mode> modes{Mode::kVolume, Mode::kDisk};
  if (hasDeleted) modes.insert(modes.begin(), Mode::kDeleted);
  const std::vector<LaidFile> files = Layout(r.fs);
  for (Mode mode : modes) {
    SCOPED_TRACE(static_cast<int>(mode));
    const RecoverOutcome run = Recover(disk.Path(), mode);
    const RecoverListing l(run);
    ASSERT_EQ(l.exitCode, 0) << l.err;
    EXPECT_EQ(l.err.find("were not read"), std::string::npos) << l.err;
    EXPECT_EQ(run.out.find("unread"), std::string::npos) << run.out;
    for (const LaidFile& f : files) {
      SCOPED_TRACE(f.path);
      const ListedNode* n = Find(l, f);
      // The deleted-file recovery lists deleted files only; the complete
      // searches list the live ones, and the deleted ones they find.
      if (mode == Mode::kDeleted && !f.deleted) continue;
      if (!n && f.deleted && mode != Mode::kDeleted) continue;
      ASSERT_NE(n, nullptr) << run.out;
      EXPECT_EQ(n->size, f.size);
      if (!f.deleted) {
        EXPECT_EQ(n->marks, "");
      }
      // One file extracted per search, to keep it quick: a deleted one in
      // the deleted-file recovery, a live one in the complete ones; and the
      // sparse files there.
      const char* extracted[] = {"gone1.bin", "b.bin", "docs/f.bin"};
      const bool sparse = mode != Mode::kDeleted && (f.path == "sparse.bin" || f.path == "hole.bin");
      if (f.path != extracted[static_cast<int>(mode)] && !sparse) continue;
      const std::string out = m_tmp.file(std::to_string(static_cast<int>(mode)) + "-" + std::to_string(n->id));
      const RecoverOutcome x =
          Recover(disk.Path(), mode, {"--extract", std::to_string(n->tree) + ":" + n->path, out});
      EXPECT_EQ(x.exitCode, 0) << x.err;
      EXPECT_TRUE(testutil::ReadFile(out) == Original(f)) << "not the bytes written";
    }
  }
  EXPECT_EQ(disk.FailedReads(), 0);
}

INSTANTIATE_TEST_SUITE_P(Volumes, HealthyVolumes,
                         ::testing::Values(HealthyRow{"ntfs", false, 0}, HealthyRow{"ntfs", true, 512},
                                           HealthyRow{"fat32", false, 0}, HealthyRow{"fat32", true, 512},
                                           HealthyRow{"exfat", false, 0}, HealthyRow{"exfat", true, 512},
                                           HealthyRow{"ext4", true, 0}, HealthyRow{"ext4", false, 4096},
                                           HealthyRow{"hfsplus", true, 0}, HealthyRow{"hfsplus", false, 4096},
                                           HealthyRow{"ntfs-4k", false, 4096}, HealthyRow{"exfat-4k", false, 4096},
                                           HealthyRow{"ext3-1k", false, 0}, HealthyRow{"ext2-2k", false, 512}),
                         [](const ::testing::TestParamInfo<HealthyRow>& info) {
                           std::string fs = info.param.fs;
                           fs.erase(std::remove(fs.begin(), fs.end(), '-'), fs.end());
                           fs[0] = static_cast<char>(toupper(fs[0]));
                           return fs + (info.param.mbr ? "Mbr" : "Bare") +
                                  (info.param.loop ? "Loop" + std::to_string(info.param.loop) : std::string("File"));
                         });

// ---------------------------------------------------------------- failing

class FailingSectors : public BadSectorRecover, public ::testing::WithParamInterface<Row> {};

TEST_P(FailingSectors, OnlyWhatTheUnreadSectorsHeldIsLostAndEveryTouchedFileIsMarked) {
  const Row& r = GetParam();
  VT_REQUIRE_BAD_SECTOR_VOLUMES(r.loop);
  const std::vector<LaidFile> files = Layout(r.fs);
  const uint64_t volume = r.mbr ? kPartitionStart : 0;
  const auto laid = [&](const std::string& path) -> const LaidFile& {
    for (const LaidFile& f : files)
      if (f.path == path) return f;
    ADD_FAILURE() << path << " is not in the layout";
    return files.front();
  };
  const bool byFolder = Kind(r.fs) == "fat32" || Kind(r.fs) == "exfat";
  // The bad bytes, on the disk.
  ByteRange bad;
  switch (r.fault) {
    case Fault::kData: {
      const LaidFile& f = laid(r.mode == Mode::kDeleted ? "gone1.bin" : "b.bin");
      bad = {DiskByteOf(f, f.size / 2, volume) / 512 * 512, 512};
      break;
    }
    case Fault::kMeta: {
      const LaidFile& f = laid(byFolder ? "docs/e.bin" : "c.bin");
      bad = {(volume + f.meta.start) / 512 * 512, 512};
      break;
    }
    case Fault::kRun: {
      const LaidFile& f = laid(r.mode == Mode::kDeleted ? "docs/gone2.bin" : "c.bin");
      bad = {DiskByteOf(f, r.mode == Mode::kDeleted ? 100000 : 1000000, volume) / 512 * 512, 512 * 1024};
      break;
    }
    case Fault::kMap: {
      // The whole map block, record or node of the first file the search
      // lists that has one.
      const LaidFile* mapped = nullptr;
      for (const LaidFile& f : files)
        if (!mapped && f.map.length && f.deleted == (r.mode == Mode::kDeleted)) mapped = &f;
      if (!mapped) GTEST_SKIP() << "no file of " << r.fs << " that this search lists has a map of its own";
      bad = {volume + mapped->map.start, mapped->map.length};
      break;
    }
  }
  // Healthy first: the same image and device, no bad range.
  RecoverListing healthy(RecoverOutcome{});
  {
    BadSectorDisk disk(Image(r.fs, r.mbr), {}, r.loop, r.mbr);
    ASSERT_TRUE(disk.ok()) << disk.error();
    healthy = RecoverListing(Recover(disk.Path(), r.mode));
    ASSERT_EQ(healthy.exitCode, 0) << healthy.err;
  }
  BadSectorDisk disk(Image(r.fs, r.mbr), {bad}, r.loop, r.mbr);
  ASSERT_TRUE(disk.ok()) << disk.error();
  const uint64_t ss = static_cast<uint64_t>(disk.SectorSize());
  const uint64_t first = bad.start / ss, last = (bad.start + bad.length - 1) / ss;
  const uint64_t unreadStart = first * ss, unreadLength = (last - first + 1) * ss;
  const std::string rangeLine = "vtctl recover: a read of sector " + std::to_string(first) +
                                " of the disk failed: sectors " + std::to_string(first) + " to " +
                                std::to_string(last) +
                                " were not read and the search took them for zeros, so what lies there may be "
                                "missing\n";
  // What the unread sectors hold: files' bytes, files' maps (the bytes
  // whose place they give), and what describes files.
  std::map<std::string, uint64_t> unreadBytes;
  std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> unreadSpans;
  std::set<std::string> described;
  for (const LaidFile& f : files) {
    const auto spans = UnreadSpans(f, volume, unreadStart, unreadLength);
    uint64_t n = 0;
    for (const auto& span : spans) n += span.second - span.first;
    if (n) {
      unreadBytes[f.path] = n;
      unreadSpans[f.path] = spans;
    }
    if (f.meta.length && Overlap(volume + f.meta.start, f.meta.length, unreadStart, unreadLength))
      described.insert(f.path);
  }
  if (r.fault == Fault::kMeta) {
    ASSERT_FALSE(described.empty()) << "the bad range describes no file";
  } else {
    ASSERT_FALSE(unreadBytes.empty()) << "the bad range misses every file";
  }

  const RecoverOutcome run = Recover(disk.Path(), r.mode);
  const RecoverListing l(run);
  // The deleted-file recovery reads no file's data: a bad sector there
  // is met only by the extraction. It reads the files' maps.
  const bool listingMeets = r.mode != Mode::kDeleted || r.fault == Fault::kMeta || r.fault == Fault::kMap;
  if (listingMeets) {
    EXPECT_EQ(l.exitCode, 4) << l.err;
    EXPECT_NE(l.err.find(rangeLine), std::string::npos) << "expected: " << rangeLine << "stderr:\n" << l.err;
    size_t lines = 0;
    for (size_t at = l.err.find("vtctl recover: a read of sector"); at != std::string::npos;
         at = l.err.find("vtctl recover: a read of sector", at + 1))
      ++lines;
    EXPECT_EQ(lines, 1u) << l.err;
    EXPECT_NE(run.out.find("cap\tunread sectors searched as zeros\t" + std::to_string(last - first + 1) + "\n"),
              std::string::npos)
        << run.out;
  } else {
    EXPECT_TRUE(l.exitCode == 0 || l.exitCode == 4) << l.exitCode << "\n" << l.err;
  }
  // The partitions as on the healthy disk.
  std::set<std::string> healthyParts, parts;
  for (const auto& p : healthy.partitions)
    healthyParts.insert(p.type + " " + std::to_string(p.start) + " " + std::to_string(p.sectors));
  for (const auto& p : l.partitions) parts.insert(p.type + " " + std::to_string(p.start) + " " + std::to_string(p.sectors));
  EXPECT_EQ(parts, healthyParts);

  // Unread data takes nothing from the trees: every node is listed as on
  // the healthy disk (what unread metadata described may be missing).
  if (r.fault != Fault::kMeta) {
    const auto nodes = [](const RecoverListing& listing) {
      std::set<std::string> out;
      for (const ListedNode& n : listing.nodes)
        out.insert(std::to_string(n.tree) + (n.directory ? " d " : " f ") + (n.deleted ? "deleted " : "live ") +
                   std::to_string(n.size) + " " + n.path);
      return out;
    };
    EXPECT_EQ(nodes(l), nodes(healthy));
  }
  // Each file: untouched ones as on the healthy disk, touched ones marked.
  std::vector<const LaidFile*> extract;
  std::map<std::string, std::string> moved;  // files listed among the lost ones: their path there
  for (const LaidFile& f : files) {
    SCOPED_TRACE(f.path);
    const ListedNode* was = Find(healthy, f);
    if (!was) continue;  // not listed by this search on the healthy disk either
    const ListedNode* is = Find(l, f);
    const auto unread = unreadBytes.find(f.path);
    if (described.count(f.path) && unread == unreadBytes.end()) continue;  // what describes it was not read
    if (!is && r.fault == Fault::kMeta && unread == unreadBytes.end()) {
      // Its own record reads, but its folder's may have lain in the unread
      // sector (an ext4 folder's inode among its files' in one 4 KiB
      // sector): then it is among the lost files, with its size.
      const ListedNode* lost = nullptr;
      for (const ListedNode& n : l.nodes)
        if (!n.directory && n.deleted == f.deleted && n.size == f.size &&
            n.path.find("lost files/") != std::string::npos)
          lost = &n;
      if (lost) {
        moved[f.path] = lost->path;
        continue;
      }
    }
    if (!is) {
      ADD_FAILURE() << "listed on the healthy disk, not on the failing one\n" << run.out << l.err;
      if (unread != unreadBytes.end()) extract.push_back(&f);
      continue;
    }
    EXPECT_EQ(is->size, was->size);
    EXPECT_EQ(is->tree, was->tree);
    if (unread == unreadBytes.end()) {
      EXPECT_EQ(is->marks, was->marks);
    } else if (listingMeets) {
      const std::string mark = "unread=" + std::to_string(unread->second);
      std::set<std::string> marks;
      std::istringstream in(is->marks);
      for (std::string m; std::getline(in, m, ',');) marks.insert(m);
      EXPECT_TRUE(marks.count(mark)) << "marks \"" << is->marks << "\", expected " << mark;
    }
    if (unread != unreadBytes.end()) extract.push_back(&f);
  }
  // The untouched files lying nearest the unread sectors, before and after.
  const LaidFile* before = nullptr;
  const LaidFile* after = nullptr;
  uint64_t beforeEnd = 0, afterStart = UINT64_MAX;
  for (const LaidFile& f : files) {
    if (unreadBytes.count(f.path) || described.count(f.path) || !Find(healthy, f) || !FirstData(f)) continue;
    const uint64_t start = volume + FirstData(f)->start;
    const uint64_t end = volume + LastData(f)->start + LastData(f)->length;
    if (end <= unreadStart && end > beforeEnd) {
      beforeEnd = end;
      before = &f;
    }
    if (start >= unreadStart + unreadLength && start < afterStart) {
      afterStart = start;
      after = &f;
    }
  }
  for (const LaidFile* f : {before, after})
    if (f) extract.push_back(f);
  // (An unread sector of inodes may describe every file of a small volume:
  // then nothing is left to extract.)
  if (r.fault != Fault::kMeta) {
    ASSERT_FALSE(extract.empty());
  }

  for (const LaidFile* f : extract) {
    SCOPED_TRACE("extracting " + f->path);
    const ListedNode* was = Find(healthy, *f);
    ASSERT_NE(was, nullptr);
    const std::string out = m_tmp.file("x-" + std::to_string(was->id));
    const auto there = moved.find(f->path);
    const RecoverOutcome x = Recover(disk.Path(), r.mode,
                                     {"--extract", std::to_string(was->tree) + ":" +
                                                       (there != moved.end() ? there->second : was->path),
                                      out});
    const std::string original = Original(*f);
    const auto unread = unreadBytes.find(f->path);
    if (unread == unreadBytes.end()) {
      EXPECT_TRUE(x.exitCode == 0 || x.exitCode == 4) << x.exitCode << "\n" << x.err;
      EXPECT_TRUE(testutil::ReadFile(out) == original) << "not the bytes written";
      continue;
    }
    EXPECT_EQ(x.exitCode, 6) << x.err;
    EXPECT_NE(x.err.find(std::to_string(unread->second) + " of its bytes could not be read"), std::string::npos)
        << x.err;
    EXPECT_NE(x.err.find(rangeLine), std::string::npos) << "expected: " << rangeLine << "stderr:\n" << x.err;
    // What was read at its place, zeros where the sectors were not read
    // and where its map could not be read.
    std::string expected = original;
    for (const auto& span : unreadSpans[f->path])
      std::fill(expected.begin() + static_cast<ptrdiff_t>(span.first),
                expected.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(span.second, expected.size())), '\0');
    const std::string got = testutil::ReadFile(out);
    EXPECT_EQ(got.size(), original.size());
    EXPECT_TRUE(got == expected) << "not the bytes read with zeros for the unread ones";
  }
}

// A subset that meets each file system with each fault in each of its
// searches, on the file and on loop devices of both sector sizes (a
// 4096-byte-sector disk holds the bare volume: the table is written for
// 512-byte sectors; NTFS and exFAT are there in sectors of its size, and
// FAT32 in its 512-byte sectors and clusters, read through the disk's
// 512-byte view: it has no letter there, and one of the disk's sectors
// holds its root folder's entries and its first files' bytes at once, so
// its metadata fault would take both).
// The map faults meet an ext3 indirect block (1 KiB blocks) in both its
// searches, an ext2 one (2 KiB blocks) on the 4096-byte-sector disk, an
// ext4 extent-tree leaf, the NTFS extension record of a file's later runs
// and the HFS+ extents-overflow node.
// VANTOREL_BAD_SECTOR_MATRIX=all gives every file system with every fault
// in every search on every device it can lie on (some 250 rows, those
// without a file whose map the search reads skipped: for a change to the
// engines, not for every run of the suite).
std::vector<Row> Rows() {
  std::vector<Row> rows;
  const auto add = [&](const char* fs, bool mbr, int loop, Mode mode, std::vector<Fault> faults) {
    for (Fault f : faults) rows.push_back({fs, mbr, loop, mode, f});
  };
  const std::vector<Fault> all{Fault::kData, Fault::kMeta, Fault::kRun};
  const char* matrix = getenv("VANTOREL_BAD_SECTOR_MATRIX");
  if (matrix && std::string(matrix) == "all") {
    // NTFS and exFAT in 4096-byte sectors on the disk of such sectors, FAT32
    // in its own 512-byte ones (the disk of the complete search only: the
    // volume has no letter there); no deleted-file recovery of NTFS and
    // FAT32 (there is none); the ext3 and ext2 volumes bare only.
    for (const char* fs : {"ntfs", "fat32", "exfat", "ext4", "hfsplus", "ext3-1k", "ext2-2k"})
      for (Mode mode : {Mode::kDeleted, Mode::kVolume, Mode::kDisk})
        for (int loop : {0, 512, 4096})
          for (bool mbr : {false, true}) {
            const std::string kind = fs;
            if ((mbr && (loop == 4096 || Kind(kind) == "ext3" || Kind(kind) == "ext2")) ||
                (mode == Mode::kDeleted && (kind == "ntfs" || kind == "fat32")) ||
                (loop == 4096 && kind == "fat32" && mode != Mode::kDisk))
              continue;
            add(loop == 4096 && kind == "ntfs" ? "ntfs-4k" : loop == 4096 && kind == "exfat" ? "exfat-4k" : fs, mbr,
                loop, mode,
                loop == 4096 && kind == "fat32"
                    ? std::vector<Fault>{Fault::kData, Fault::kRun}
                    : std::vector<Fault>{Fault::kData, Fault::kMeta, Fault::kRun, Fault::kMap});
          }
    return rows;
  }
  for (const char* fs : {"ntfs", "fat32"}) {
    add(fs, true, 0, Mode::kDisk, all);
    add(fs, true, 512, Mode::kVolume, {Fault::kData});
    add(fs, false, 0, Mode::kVolume, {Fault::kMeta});
  }
  add("exfat", false, 0, Mode::kDisk, all);
  add("exfat", true, 512, Mode::kVolume, {Fault::kData});
  add("exfat", false, 0, Mode::kDeleted, all);
  add("ext4", true, 0, Mode::kDisk, all);
  add("ext4", false, 4096, Mode::kVolume, all);
  add("ext4", true, 512, Mode::kDeleted, {Fault::kData, Fault::kMeta});
  add("ext4", false, 0, Mode::kDeleted, {Fault::kRun});
  add("ntfs-4k", false, 4096, Mode::kDisk, all);
  add("exfat-4k", false, 4096, Mode::kVolume, {Fault::kMeta, Fault::kRun});
  add("exfat-4k", false, 4096, Mode::kDeleted, {Fault::kData});
  add("hfsplus", false, 4096, Mode::kDisk, all);
  add("fat32", false, 4096, Mode::kDisk, {Fault::kData, Fault::kRun});
  add("hfsplus", true, 0, Mode::kVolume, {Fault::kData});
  add("hfsplus", false, 0, Mode::kDeleted, {Fault::kData, Fault::kRun});
  add("ext3-1k", false, 0, Mode::kVolume, {Fault::kMap});
  add("ext3-1k", false, 0, Mode::kDeleted, {Fault::kMap});
  add("ext2-2k", false, 4096, Mode::kDisk, {Fault::kMap});
  add("ext4", true, 0, Mode::kDisk, {Fault::kMap});
  add("ntfs", true, 0, Mode::kDisk, {Fault::kMap});
  add("hfsplus", false, 4096, Mode::kVolume, {Fault::kMap});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Matrix, FailingSectors, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

// A run of 8 MiB of unreadable sectors across files and free space: the
// complete search of the disk fails under 40 reads there (as LINUX.md
// says), counted by the failing file whoever asks it (the search, the views
// that learn an image file's sector size, or a loop device on their
// behalf), and names the run as one range.
TEST_F(BadSectorRecover, AnEightMiBRunCostsABoundedNumberOfFailedReads) {
  for (int loop : {0, 512, 4096}) {
    SCOPED_TRACE(loop);
    VT_REQUIRE_BAD_SECTOR_VOLUMES(loop);
    // The disk with a table on the file and on the loop device of 512-byte
    // sectors, the bare volume on the 4096-byte-sector one.
    const bool mbr = loop != 4096;
    const ByteRange bad{(mbr ? kPartitionStart : 0) + (4 << 20), 8 << 20};
    BadSectorDisk disk(Image("ext4", mbr), {bad}, loop, mbr);
    ASSERT_TRUE(disk.ok()) << disk.error();
    const uint64_t ss = static_cast<uint64_t>(disk.SectorSize());
    const uint64_t first = bad.start / ss, last = (bad.start + bad.length - 1) / ss;
    const RecoverOutcome run = Recover(disk.Path(), Mode::kDisk);
    EXPECT_EQ(run.exitCode, 4) << run.err;
    EXPECT_NE(run.err.find("vtctl recover: a read of sector " + std::to_string(first) + " of the disk failed: sectors " +
                           std::to_string(first) + " to " + std::to_string(last) + " were not read"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("cap\tunread sectors searched as zeros\t" + std::to_string(last - first + 1) + "\n"),
              std::string::npos)
        << run.out;
    const int64_t failed = disk.FailedReads();
    EXPECT_GT(failed, 0);
    EXPECT_LT(failed, 40) << "failed reads for an 8 MiB run";
  }
}

// The first sector of the volume cannot be read (the boot sector of NTFS,
// FAT32 and exFAT; the boot blocks before the ext4 superblock and the HFS+
// header): the complete search of the disk gives the volume as on the
// healthy disk, its size and its tree, through what else describes it
// (the partition table, a backup boot sector), and no second volume in
// the backup's place.
TEST_F(BadSectorRecover, AnUnreadableFirstSectorOfTheVolumeCostsNoVolume) {
  VT_REQUIRE_BAD_SECTOR_VOLUMES(0);
  const auto listed = [](const RecoverListing& l) {
    std::set<std::string> out;
    for (const auto& p : l.partitions) out.insert(p.type + " " + std::to_string(p.start) + " " + std::to_string(p.sectors));
    for (const ListedNode& n : l.nodes)
      out.insert(std::to_string(n.tree) + (n.directory ? " d " : " f ") + (n.deleted ? "deleted " : "live ") +
                 std::to_string(n.size) + " " + n.path);
    return out;
  };
  for (const char* fs : {"ntfs", "fat32", "exfat", "ext4", "hfsplus"}) {
    SCOPED_TRACE(fs);
    BadSectorDisk healthyDisk(Image(fs, true), {}, 0, true);
    ASSERT_TRUE(healthyDisk.ok()) << healthyDisk.error();
    const RecoverListing healthy(Recover(healthyDisk.Path(), Mode::kDisk));
    ASSERT_EQ(healthy.exitCode, 0) << healthy.err;
    BadSectorDisk disk(Image(fs, true), {{kPartitionStart, 512}}, 0, true);
    ASSERT_TRUE(disk.ok()) << disk.error();
    const RecoverListing l(Recover(disk.Path(), Mode::kDisk));
    EXPECT_EQ(l.exitCode, 4) << l.err;
    EXPECT_NE(l.err.find("sectors 2048 to 2048 were not read"), std::string::npos) << l.err;
    EXPECT_EQ(listed(l), listed(healthy));
  }
}

// The attribute list of sparse.bin on NTFS lies outside its record (its
// runs fill an extension record, and another holds its name) and cannot be
// read: the records it named are found by the base record they name, so
// the file is listed as on the healthy disk and written whole; every other
// file is listed as there too.
TEST_F(BadSectorRecover, AnUnreadableAttributeListCostsNoFile) {
  VT_REQUIRE_BAD_SECTOR_VOLUMES(0);
  const std::string image = Image("ntfs", false);
  // Where Sleuth Kit places the list: the clusters istat gives under it.
  std::string inode;
  for (const std::string& line : testutil::Lines(testutil::Run({"fls", "-r", "-p", image}).output))
    if (line.size() > 11 && line.compare(line.size() - 11, 11, "\tsparse.bin") == 0)
      inode = line.substr(4, line.find(':') - 4);
  ASSERT_FALSE(inode.empty());
  const std::vector<std::string> lines = testutil::Lines(testutil::Run({"istat", image, inode}).output);
  uint64_t cluster = 0;
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i].rfind("Type: $ATTRIBUTE_LIST", 0) == 0 && lines[i].find("Non-Resident") != std::string::npos)
      cluster = std::stoull(lines[i + 1]);
  ASSERT_NE(cluster, 0u) << "the list is not outside the record";
  const auto listed = [](const RecoverListing& l) {
    std::set<std::string> out;
    for (const ListedNode& n : l.nodes)
      out.insert(std::string(n.directory ? "d " : "f ") + (n.deleted ? "deleted " : "live ") + std::to_string(n.size) +
                 " " + n.path + " " + n.marks);
    return out;
  };
  const RecoverListing healthy(Recover(image, Mode::kDisk));
  ASSERT_EQ(healthy.exitCode, 0) << healthy.err;
  BadSectorDisk disk(image, {{cluster * 4096, 4096}});
  ASSERT_TRUE(disk.ok()) << disk.error();
  const RecoverListing l(Recover(disk.Path(), Mode::kDisk));
  EXPECT_EQ(l.exitCode, 4) << l.err;
  EXPECT_EQ(listed(l), listed(healthy));
  const ListedNode* sparse = l.At(1, "sparse.bin");
  ASSERT_NE(sparse, nullptr);
  const std::string out = m_tmp.file("sparse-through-found-records");
  const RecoverOutcome x = Recover(disk.Path(), Mode::kDisk, {"--extract", "1:sparse.bin", out});
  EXPECT_EQ(x.exitCode, 4) << x.err;
  EXPECT_TRUE(testutil::ReadFile(out) == testutil::ReadFile(m_fixture + "/src/sparse.bin")) << "not the bytes written";
}

// The HFS+ catalog's header node cannot be read, so the volume does not
// open: its files come from the catalog leaves the search finds on the
// disk. The older copies of leaves its journal keeps lie outside the
// catalog's blocks: the deleted files they name are listed deleted, never
// as live files, and every file is listed as on the healthy disk. Where the
// catalog's first leaf does not read either, the live files it held that a
// copy names are listed live from the copy, marked older-record (their
// threads, in the catalog, say they are there), and no file changes state.
TEST_F(BadSectorRecover, AnUnreadableCatalogHeaderListsNoDeletedFileAsLive) {
  VT_REQUIRE_BAD_SECTOR_VOLUMES(0);
  const std::string image = Image("hfsplus", false);
  const std::string bytes = testutil::ReadFile(image);
  ASSERT_GT(bytes.size(), 2048u);
  const auto be = [&](uint64_t at, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
  };
  // The block size, the catalog fork's first extent, and its node size.
  const uint64_t catalog = be(1024 + 0x28, 4) * be(1024 + 0x110 + 16, 4);
  const uint64_t nodeSize = be(catalog + 14 + 18, 2);
  const auto listed = [](const RecoverListing& l) {
    std::map<std::string, bool> out;  // deleted, by kind and path
    for (const ListedNode& n : l.nodes) out[std::string(n.directory ? "d " : "f ") + n.path] = n.deleted;
    return out;
  };
  const RecoverListing healthy(Recover(image, Mode::kDisk));
  ASSERT_EQ(healthy.exitCode, 0) << healthy.err;
  const std::map<std::string, bool> before = listed(healthy);
  ASSERT_TRUE(before.count("f gone1.bin") && before.at("f gone1.bin"));
  for (bool leafToo : {false, true}) {
    SCOPED_TRACE(leafToo ? "the header node and the first leaf" : "the header node");
    std::vector<ByteRange> bad{{catalog, 512}};
    if (leafToo) bad.push_back({catalog + nodeSize, 512});
    BadSectorDisk disk(image, bad);
    ASSERT_TRUE(disk.ok()) << disk.error();
    const RecoverListing l(Recover(disk.Path(), Mode::kDisk));
    EXPECT_EQ(l.exitCode, 4) << l.err;
    const std::map<std::string, bool> after = listed(l);
    if (!leafToo) {
      EXPECT_EQ(after, before);
    } else {
      for (const auto& [path, deleted] : after) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(before.count(path));
        EXPECT_EQ(deleted, before.at(path));
      }
      const ListedNode* a = l.At(1, "a.bin");
      ASSERT_NE(a, nullptr);
      EXPECT_FALSE(a->deleted);
      EXPECT_EQ(a->marks, "older-record");
    }
    const std::string out = m_tmp.file(std::string("gone1-without-catalog-header") + (leafToo ? "-and-leaf" : ""));
    const RecoverOutcome x = Recover(disk.Path(), Mode::kDisk, {"--extract", "1:gone1.bin", out});
    EXPECT_EQ(x.exitCode, 4) << x.err;
    EXPECT_TRUE(testutil::ReadFile(out) == testutil::ReadFile(m_fixture + "/src/gone1.bin")) << "not the bytes written";
  }
}

// FAT32 keeps two copies of its table: where a sector of the first does
// not read, the entries it held are read from the second, and a file whose
// chain runs there is listed and written whole, as on the healthy disk.
// Where the second does not read there either, the file is marked and its
// extraction exits 6. The complete searches of the disk and of the volume.
TEST_F(BadSectorRecover, AnUnreadableSectorOfTheFirstFatIsReadFromTheSecond) {
  VT_REQUIRE_BAD_SECTOR_VOLUMES(0);
  const std::string boot = testutil::ReadFile(Image("fat32", false)).substr(0, 512);
  ASSERT_EQ(boot.size(), 512u);
  const auto* b = reinterpret_cast<const uint8_t*>(boot.data());
  const uint64_t reserved = b[14] | (b[15] << 8), fats = b[16], perCluster = b[13];
  const uint64_t fatSectors = uint64_t(b[36]) | uint64_t(b[37]) << 8 | uint64_t(b[38]) << 16 | uint64_t(b[39]) << 24;
  ASSERT_EQ(fats, 2u);
  LaidFile file;
  for (const LaidFile& f : Layout("fat32"))
    if (f.path == "b.bin") file = f;
  ASSERT_EQ(file.size, 300000u);
  // The table sector holding the entry of the file's first cluster.
  const uint64_t cluster = (file.extents.front().start / 512 - reserved - fats * fatSectors) / perCluster + 2;
  const uint64_t first = kPartitionStart + (reserved + cluster * 4 / 512) * 512;
  const uint64_t second = first + fatSectors * 512;
  for (bool both : {false, true}) {
    std::vector<ByteRange> bad{{first, 512}};
    if (both) bad.push_back({second, 512});
    BadSectorDisk disk(Image("fat32", true), bad, 0, true);
    ASSERT_TRUE(disk.ok()) << disk.error();
    for (Mode mode : {Mode::kDisk, Mode::kVolume}) {
      SCOPED_TRACE(std::string(both ? "both copies, " : "the first copy, ") +
                   (mode == Mode::kDisk ? "the disk" : "the volume"));
      const std::string out = m_tmp.file("fat-" + std::to_string(both) + std::to_string(static_cast<int>(mode)));
      const RecoverOutcome x = Recover(disk.Path(), mode, {"--extract", "1:b.bin", out});
      const RecoverListing l(x);
      const ListedNode* n = Find(l, file);
      ASSERT_NE(n, nullptr) << x.out << x.err;
      EXPECT_EQ(n->size, file.size);
      if (!both) {
        EXPECT_EQ(x.exitCode, 4) << x.err;
        EXPECT_EQ(n->marks, "");
        EXPECT_TRUE(testutil::ReadFile(out) == Original(file)) << "not the bytes written";
      } else {
        EXPECT_EQ(x.exitCode, 6) << x.err;
        EXPECT_NE(n->marks, "");
      }
    }
  }
}

// The first sector of both FAT copies lost, unreadable or zeros (the media
// byte and the reserved entries 0 and 1 gone with the entries beside
// them): the volume its boot sector (and a FAT32's agreeing backup) and
// its root folder describe is kept, in the complete search of the disk and
// of the volume (FAT12 volumes get no letter), with folders and without.
// Only the files whose chains ran through the entries of that sector are
// marked `clusters-unknown` (a deleted one: whose clusters' entries lay
// there, free or not) and their extraction exits 6; the others are listed
// as on the healthy disk and extracted as icat gives them.
TEST_F(BadSectorRecover, AFatsLostFirstSectorCostsOnlyTheFilesWhoseEntriesLayThere) {
  VT_REQUIRE_BAD_SECTOR_VOLUMES(0);
  for (const char* fs : {"fat32", "fat32-flat", "fat16", "fat12"}) {
    SCOPED_TRACE(fs);
    const std::string image = Image(fs, false);
    const std::string bytes = testutil::ReadFile(image);
    ASSERT_GT(bytes.size(), 512u);
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint64_t reserved = b[14] | (b[15] << 8), fats = b[16], rootEntries = b[17] | (b[18] << 8);
    const uint64_t fatSectors = (b[22] | (b[23] << 8)) != 0
                                    ? uint64_t(b[22] | (b[23] << 8))
                                    : uint64_t(b[36]) | uint64_t(b[37]) << 8 | uint64_t(b[38]) << 16 |
                                          uint64_t(b[39]) << 24;
    ASSERT_EQ(fats, 2u);
    ASSERT_EQ(b[13], 1);  // one 512-byte sector a cluster
    const uint64_t dataStart = (reserved + 2 * fatSectors + rootEntries * 32 / 512) * 512;
    const std::string kind = fs;
    // The clusters whose entries the first sector of a copy held.
    const uint64_t lost = kind == "fat16" ? 256 : kind == "fat12" ? 342 : 128;
    // Which files the lost entries cost, from where Sleuth Kit lays them;
    // a deleted one by its path without the first character of its name
    // (a deleted FAT name keeps none).
    const auto key = [](const std::string& path, bool deleted) {
      if (!deleted) return path;
      const size_t name = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
      return "deleted " + path.substr(0, name) + path.substr(name + 1);
    };
    std::set<std::string> costly;
    for (const LaidFile& f : Layout(fs)) {
      const uint64_t first = (f.extents.front().start - dataStart) / 512 + 2;
      if (first < lost && (f.deleted || f.size > 512)) costly.insert(key(f.path, f.deleted));
    }
    ASSERT_FALSE(costly.empty());
    const std::vector<ByteRange> heads{{reserved * 512, 512}, {(reserved + fatSectors) * 512, 512}};
    std::string wiped = bytes;
    for (const ByteRange& r : heads) wiped.replace(r.start, r.length, r.length, '\0');
    const std::string wipedImage = m_tmp.file(kind + "-wiped.img");
    testutil::WriteFile(wipedImage, wiped);
    std::vector<Mode> modes{Mode::kDisk};
    if (kind != "fat12") modes.push_back(Mode::kVolume);
    std::vector<RecoverListing> healthyRuns;
    for (Mode mode : modes) {
      healthyRuns.emplace_back(Recover(image, mode));
      ASSERT_EQ(healthyRuns.back().exitCode, 0) << healthyRuns.back().err;
    }
    BadSectorDisk failing(image, heads);
    ASSERT_TRUE(failing.ok()) << failing.error();
    for (bool unreadable : {true, false}) {
      SCOPED_TRACE(unreadable ? "unreadable" : "zeros");
      const std::string disk = unreadable ? failing.Path() : wipedImage;
      for (size_t m = 0; m < modes.size(); ++m) {
        const Mode mode = modes[m];
        SCOPED_TRACE(mode == Mode::kDisk ? "the disk" : "the volume");
        const RecoverListing& healthy = healthyRuns[m];
        const RecoverOutcome run = Recover(disk, mode);
        const RecoverListing l(run);
        EXPECT_EQ(l.exitCode, unreadable ? 4 : 0) << l.err;
        ASSERT_EQ(l.partitions.size(), healthy.partitions.size()) << run.out << l.err;
        ASSERT_EQ(l.nodes.size(), healthy.nodes.size()) << run.out << l.err;
        const ListedNode* kept = nullptr;
        const ListedNode* marked = nullptr;
        for (const ListedNode& was : healthy.nodes) {
          SCOPED_TRACE(was.path);
          const ListedNode* is = nullptr;
          for (const ListedNode& n : l.nodes)
            if (n.path == was.path && n.deleted == was.deleted && n.directory == was.directory) is = &n;
          ASSERT_NE(is, nullptr) << run.out;
          EXPECT_EQ(is->size, was.size);
          if (!was.directory && costly.count(key(was.path, was.deleted))) {
            EXPECT_EQ(is->marks, "clusters-unknown");
            if (!was.deleted && !marked) marked = is;
          } else {
            EXPECT_EQ(is->marks, was.marks);
            if (!was.deleted && !was.directory && (!kept || was.size < kept->size)) kept = is;
          }
        }
        ASSERT_TRUE(kept && marked) << run.out;
        for (const ListedNode* n : {kept, marked}) {
          SCOPED_TRACE("extracting " + n->path);
          const std::string out = m_tmp.file("x-" + kind + std::to_string(unreadable) +
                                             std::to_string(static_cast<int>(mode)) + std::to_string(n->id));
          const RecoverOutcome x = Recover(disk, mode, {"--extract", std::to_string(n->tree) + ":" + n->path, out});
          if (n == marked) {
            EXPECT_EQ(x.exitCode, 6) << x.err;
            continue;
          }
          EXPECT_EQ(x.exitCode, unreadable ? 4 : 0) << x.err;
          EXPECT_TRUE(testutil::ReadFile(out) == testutil::ReadFile(m_fixture + "/src/" + n->path))
              << "not the bytes written";
        }
      }
    }
  }
}

}  // namespace

// The RAW search over memory devices at 512- and 4096-byte sectors, with
// the program's analysers and JPEG pictures that Qt's documentation ships
// (qtbase5-dev): where records start, which type they get, and that their
// sizes are worked out from the read-ahead ring during the search.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "scan/CFoundFileStore.h"
#include "carving/CRAWSearchController.h"
#include "carving/CRawAnalyserRegistry.h"
#include "scan/CRawFileInfo.h"
#include "storage/CScanOptions.h"
#include "tests/carving/AnalyserHarness.h"
#include "tests/carving/CarvingFixtures.h"
#include "carving/formats/archives/FileArchiveAnalysers.h"
#include "carving/formats/documents/FileDocumentAnalysers.h"
#include "scan/IFileProperties.h"
#include "scan/IRawFileAnalyser.h"
#include "scan/IScanProgressSink.h"
#include "tests/support/MemoryDevice.h"
#include "carving/RawAnalyserTables.h"
#include "tests/support/RecordingTreeBuilder.h"
#include "tests/support/ScanOptionsGuard.h"
#include "tests/support/TestUtil.h"

using testutil::MemoryDevice;

namespace {

const int kSectorSizes[] = {512, 4096};
const int kBlockSectors = 8;
const int kJpegType = 35;

const std::string& Jpeg() {
  static const std::string bytes = carvingtest::InstalledPackageFile("qtbase5-dev", "/Qt-header-bg.jpg");
  return bytes;
}

// A device of zero sectors with the picture placed at the given sectors.
std::unique_ptr<MemoryDevice> MakeDevice(uint64_t sectors, int ss, const std::vector<uint64_t>& at) {
  std::vector<uint8_t> bytes(sectors * static_cast<uint64_t>(ss), 0);
  for (uint64_t s : at) {
    const uint64_t off = s * static_cast<uint64_t>(ss);
    EXPECT_LE(off + Jpeg().size(), bytes.size());
    std::memcpy(bytes.data() + off, Jpeg().data(), Jpeg().size());
  }
  return std::unique_ptr<MemoryDevice>(new MemoryDevice(std::move(bytes), ss));
}

struct Found {
  uint64_t start, size;
  int analyserType;
  uint32_t marks = 0;
  bool proven = false;
};

class StopAfter : public IScanProgressSink {
 public:
  explicit StopAfter(int n) : left(n) {}
  void OnStatus(const ScanStatusRecord*) override {}
  int ShouldContinue() override {
    if (--left < 0) GetScanOptions()->raw.stopMatching = 1;
    return 1;
  }
  int left;
};

class RawSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Jpeg().empty()) << "qtbase5-dev is not installed";
    CRawAnalyserRegistry::SetFactorySource(nullptr);
    CRawAnalyserRegistry::ForgetInstance();
  }
  void TearDown() override { CRawAnalyserRegistry::ForgetInstance(); }
  // The RAW selection, the largest carved size and the stop flag the tests
  // change go back when the test ends.
  testutil::ScanOptionsGuard m_options;

  // Runs a whole search as the recovery controller does; answers the
  // records in the store's order.
  std::vector<Found> Search(MemoryDevice& dev, IScanProgressSink* sink = nullptr, size_t* pendingBeforeEnd = nullptr,
                            IDirecotryTreeBuilder* builder = nullptr) {
    CFoundFileStore store;
    CRAWSearchController search;
    search.SetTreeBuilder(builder);
    search.SetDevice(&dev);
    search.SetSearchOption(kBlockSectors);
    search.StartSearch();
    search.SetFoundFileStore(&store);
    search.SetProgressSink(sink);
    const uint64_t total = dev.GetSectorCount();
    for (uint64_t first = 0; first < total; first += kBlockSectors)
      search.AnalyzeBlock(first, std::min<uint64_t>(kBlockSectors, total - first));
    if (pendingBeforeEnd) *pendingBeforeEnd = search.GetPendingCount();
    search.EndSearch();
    EXPECT_EQ(search.GetPendingCount(), 0u);
    std::vector<Found> found;
    IIterator<CRawFileInfo*>* it = store.GetIterator();
    for (it->First(); !it->IsDone(); it->Next()) {
      CRawFileInfo* f = it->CurrentItem();
      found.push_back(
          {f->GetStartSector(), f->GetFileSize(), f->GetAnalyserTypeId(), f->GetRecoveryMarks(), f->IsSizeProven()});
    }
    return found;
  }
};

}  // namespace

TEST_F(RawSearch, WhereRecordsStartAndWhatTheyAre) {
  for (int ss : kSectorSizes) {
    SCOPED_TRACE(ss);
    auto zeros = MakeDevice(6 * kBlockSectors, ss, {});
    EXPECT_TRUE(Search(*zeros).empty());

    auto one = MakeDevice(6 * kBlockSectors, ss, {5});
    const std::vector<Found> found = Search(*one);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].start, 5u);
    EXPECT_EQ(found[0].analyserType, kJpegType);
    EXPECT_EQ(found[0].size, Jpeg().size());
    EXPECT_EQ(CFoundFileStore::BucketOf(found[0].start), 0u);
  }
  EXPECT_EQ(CFoundFileStore::BucketOf(305419896), 564u);
}

TEST_F(RawSearch, TheSelectionDecides) {
  // JPEG has only keyed analysers: selected alone it must still be carved.
  const struct {
    std::vector<int> selection;
    size_t found;
  } cases[] = {{{kJpegType}, 2}, {{1, 2, 3, 72}, 0}, {{}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection.size());
    GetScanOptions()->raw.enabledFileTypes = c.selection;
    auto dev = MakeDevice(10 * kBlockSectors, 512, {3, 30});
    EXPECT_EQ(Search(*dev).size(), c.found);
  }
}

TEST_F(RawSearch, SizesComeFromTheRingDuringTheSearch) {
  // (blocks, sector size, picture sectors): one device read per block,
  // every picture sized whole. 10 blocks: nothing is due before the end;
  // the picture at 159 starts in the ring's last slot and wraps.
  const struct {
    uint64_t sectors;
    int ss;
    std::vector<uint64_t> at;
  } cases[] = {
      {10 * kBlockSectors, 512, {5, 40}},
      {10 * kBlockSectors, 4096, {5, 40}},
      {45 * kBlockSectors, 512, {2, 159, 300}},
      {45 * kBlockSectors, 4096, {159}},
      // into the last, short block
      {10 * kBlockSectors + 3 + 22, 512, {10 * kBlockSectors + 3}},
      {6 * kBlockSectors + 2, 4096, {6 * kBlockSectors - 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sectors << " sectors of " << c.ss);
    auto dev = MakeDevice(c.sectors, c.ss, c.at);
    size_t pending = 99;
    const std::vector<Found> found = Search(*dev, nullptr, &pending);
    ASSERT_EQ(found.size(), c.at.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].start, c.at[i]);
      EXPECT_EQ(found[i].size, Jpeg().size());
    }
    const uint64_t blocks = (c.sectors + kBlockSectors - 1) / kBlockSectors;
    EXPECT_EQ(static_cast<uint64_t>(dev->reads), blocks);
    if (c.sectors > 40 * kBlockSectors) {
      EXPECT_LT(pending, c.at.size());  // sized before the end
    }
  }
}

TEST_F(RawSearch, UnreadableBlockLeavesTheRestSized) {
  for (int ss : kSectorSizes) {
    SCOPED_TRACE(ss);
    auto dev = MakeDevice(30 * kBlockSectors, ss, {1, 4 * kBlockSectors + 1, 25 * kBlockSectors});
    dev->failSector = 3 * kBlockSectors + 2;
    const std::vector<Found> found = Search(*dev);
    ASSERT_EQ(found.size(), 3u);
    for (const Found& f : found) {
      EXPECT_EQ(f.size, Jpeg().size()) << f.start;
      EXPECT_EQ(f.analyserType, kJpegType);
    }
  }
}

TEST_F(RawSearch, CancelEndsTheSectorLoopAtOnce) {
  // A second picture header later in the same block (sector 6) and one in
  // a later block: neither is offered once the flag is set.
  auto dev = MakeDevice(8 * kBlockSectors, 512, {1, 6, 30});
  StopAfter sink(3);  // sectors 0, 1 and 2 are offered, then the flag is set
  const std::vector<Found> found = Search(*dev, &sink);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].start, 1u);
  // The search still ends cleanly and later blocks add nothing; the end of
  // the search sizes nothing once cancelled: the record is left for the tree.
  EXPECT_EQ(found[0].size, 0u);
}

TEST_F(RawSearch, SizeIsCutAtTheDeviceEnd) {
  // The device ends inside the picture's scan data: its headers (the scan
  // starts at byte 1300) lie on the device, its end marker past it. The
  // carved file reaches the device's end and no further.
  ASSERT_GT(Jpeg().size(), 4096u);
  for (int ss : kSectorSizes) {
    SCOPED_TRACE(ss);
    const uint64_t tail = (1300 + static_cast<uint64_t>(ss) - 1) / ss + (ss == 512 ? 1 : 0);  // sectors of the picture
    const uint64_t sectors = 2 * kBlockSectors + tail;
    const uint64_t at = sectors - tail;
    std::vector<uint8_t> bytes(sectors * ss, 0);
    std::memcpy(bytes.data() + at * ss, Jpeg().data(), tail * ss);
    MemoryDevice dev(std::move(bytes), ss);
    const std::vector<Found> found = Search(dev);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].start, at);
    EXPECT_EQ(found[0].analyserType, kJpegType);
    EXPECT_EQ(found[0].size, tail * ss);
  }
}

namespace {

// Declines every sector after filling in a record as if it were its own;
// throws on sectors that begin "THRW".
class Decliner : public IRawFileAnalyser {
 public:
  Decliner() : IRawFileAnalyser(1) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override {
    if (std::memcmp(sector, "THRW", 4) == 0) throw std::runtime_error("bad header");
    info->SetFileType(1);
    info->SetFileSize(999);
    info->SetNamePrefix("left");
    info->SetDateText("2001");
    return 0;
  }
};

// Accepts sectors that begin "OKAY" or "THRW" and sets only the type.
class Accepter : public IRawFileAnalyser {
 public:
  Accepter() : IRawFileAnalyser(11) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override {
    if (std::memcmp(sector, "OKAY", 4) != 0 && std::memcmp(sector, "THRW", 4) != 0) return 0;
    info->SetFileType(11);
    return 1;
  }
};

}  // namespace

TEST_F(RawSearch, EachAnalyserSeesACleanRecord) {
  CRawAnalyserRegistry::SetFactorySource([] {
    CRawAnalyserRegistry::Factories f;
    f[static_cast<size_t>(ERawAnalyserClass::File3DS)] = [] { return new Decliner; };
    f[static_cast<size_t>(ERawAnalyserClass::FileBMP)] = [] { return new Accepter; };
    return f;
  });
  CRawAnalyserRegistry::ForgetInstance();
  GetScanOptions()->raw.enabledFileTypes = {1, 11};
  std::vector<uint8_t> bytes(4 * kBlockSectors * 512, 0);
  std::memcpy(&bytes[3 * 512], "OKAY", 4);
  std::memcpy(&bytes[12 * 512], "THRW", 4);
  std::memcpy(&bytes[13 * 512], "nope", 4);
  MemoryDevice dev(std::move(bytes), 512);
  CFoundFileStore store;
  CRAWSearchController search;
  search.SetDevice(&dev);
  search.SetSearchOption(kBlockSectors);
  search.StartSearch();
  search.SetFoundFileStore(&store);
  for (uint64_t first = 0; first < dev.GetSectorCount(); first += kBlockSectors)
    search.AnalyzeBlock(first, kBlockSectors);
  search.EndSearch();
  ASSERT_EQ(store.GetFileCount(), 2u);
  for (uint64_t start : {3u, 12u}) {
    SCOPED_TRACE(start);
    const CRawFileInfo* f = store.FindFile(start);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetFileType(), 11);
    EXPECT_EQ(f->GetAnalyserTypeId(), 11);
    EXPECT_EQ(f->GetFileSize(), 0u);  // left for the tree to size
    EXPECT_EQ(f->GetNamePrefix(), "");
    EXPECT_EQ(f->GetDateText(), "");
  }
  CRawAnalyserRegistry::SetFactorySource(nullptr);
}

TEST_F(RawSearch, TarMemberHeadersAreNoArchivesOfTheirOwn) {
  // Every member header of a tar archive looks like an archive's first; a
  // record that starts inside the archive sized before it is one of its
  // members. An archive right after another's end is an archive of its own.
  testutil::TempDir dir("tar-members");
  ASSERT_EQ(testutil::Shell("cd " + dir.path() + " && mkdir t && head -c 3000 /dev/urandom > t/a && : > t/b && " +
                            "head -c 700 /dev/urandom > t/c && tar -cf one.tar t && tar -cf two.tar t/c")
                .exitCode,
            0);
  const std::string one = testutil::ReadFile(dir.path() + "/one.tar");
  const std::string two = testutil::ReadFile(dir.path() + "/two.tar");
  ASSERT_EQ(one.size(), 10240u);
  GetScanOptions()->raw.enabledFileTypes = {FileTARAnalyser::kTypeId};
  // (first archive's sector, second archive's sector) on 512-byte sectors.
  for (const auto& [first, second] : std::vector<std::pair<uint64_t, uint64_t>>{{3, 40}, {3, 23}}) {
    SCOPED_TRACE(second);
    std::vector<uint8_t> bytes(64 * 512, 0);
    std::memcpy(bytes.data() + first * 512, one.data(), one.size());
    std::memcpy(bytes.data() + second * 512, two.data(), two.size());
    MemoryDevice dev(std::move(bytes), 512);
    const std::vector<Found> found = Search(dev);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].start, first);
    EXPECT_EQ(found[0].size, one.size());
    EXPECT_EQ(found[1].start, second);
    EXPECT_EQ(found[1].size, two.size());
  }
}

TEST_F(RawSearch, EntriesOfAZipArchiveAreNoArchivesOfTheirOwn) {
  // zip stores each entry behind a 30-byte local header and its one-letter
  // name: entries of 481 bytes put every local header on a sector boundary,
  // where it looks like an archive's first. They are parts of the archive
  // sized before them; the same archive stored in a tar archive is a file
  // of its own (another kind of file than the tar).
  testutil::TempDir dir("zip-members");
  ASSERT_EQ(testutil::Shell("cd " + dir.path() + " && for n in a b c d; do head -c 481 /dev/urandom > $n; done && " +
                            "zip -q -0 -X one.zip a b c d && tar -cf one.tar one.zip")
                .exitCode,
            0);
  const std::string zip = testutil::ReadFile(dir.path() + "/one.zip");
  const std::string tar = testutil::ReadFile(dir.path() + "/one.tar");
  ASSERT_EQ(zip.substr(512, 4), "PK\x03\x04");
  GetScanOptions()->raw.enabledFileTypes = {72, FileTARAnalyser::kTypeId};
  std::vector<uint8_t> bytes(80 * 512, 0);
  std::memcpy(bytes.data() + 3 * 512, zip.data(), zip.size());
  std::memcpy(bytes.data() + 30 * 512, tar.data(), tar.size());
  MemoryDevice dev(std::move(bytes), 512);
  const std::vector<Found> found = Search(dev);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].start, 3u);
  EXPECT_EQ(found[0].size, zip.size());
  EXPECT_EQ(found[1].start, 30u);
  EXPECT_EQ(found[1].size, tar.size());
  EXPECT_EQ(found[2].start, 31u);  // the archive behind the tar's member header
  EXPECT_EQ(found[2].size, zip.size());
}

TEST_F(RawSearch, PacksOfAnMpegStreamAreNoStreamsOfTheirOwn) {
  // A program stream of 2048-byte packs whose clocks rise; the second and
  // third packs' clocks are values a stream may begin with, and they lie
  // on sector boundaries. They are packs of the stream sized before them.
  const auto pack = [](uint32_t clock) {
    std::string p("\x00\x00\x01\xBA", 4);
    p += std::string{static_cast<char>(clock >> 24), static_cast<char>(clock >> 16), static_cast<char>(clock >> 8),
                     static_cast<char>(clock)};
    p += std::string("\x04\x01\x01\x89\xC3\xF8", 6);  // clock extension, mux rate, no stuffing
    p += std::string("\x00\x00\x01\xE0\x07\xEC", 6) + std::string(2028, '\x55');  // a packet of 2028 bytes
    return p;
  };
  const std::string stream =
      pack(0x44000400) + pack(0x44002C48) + pack(0x44002C48 + 0x100) + std::string("\x00\x00\x01\xB9", 4);
  ASSERT_EQ(stream.size(), 3 * 2048u + 4);
  GetScanOptions()->raw.enabledFileTypes = {109};
  for (int ss : kSectorSizes) {
    SCOPED_TRACE(ss);
    std::vector<uint8_t> bytes(40 * 4096, 0);
    std::memcpy(bytes.data() + 2 * 4096, stream.data(), stream.size());
    MemoryDevice dev(std::move(bytes), ss);
    const std::vector<Found> found = Search(dev);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].start * static_cast<uint64_t>(ss), 2 * 4096u);
    EXPECT_EQ(found[0].size, stream.size());
  }
}

TEST_F(RawSearch, CapsNotedWhileSizingReachTheTreeBuilder) {
  // MIDI files whose tracks run past the maximum carved size are cut there
  // and marked damaged (the whole ones are not); the search sums the
  // analyser's notes and hands them to the builder once.
  const auto midi = [](int tracks) {
    std::string f = std::string("MThd\0\0\0\x06\0\x01\0", 11) + static_cast<char>(tracks) + std::string("\0\x60", 2);
    for (int t = 0; t < tracks; ++t) f += std::string("MTrk\0\0\x01\x2C", 8) + std::string(300, 'x');
    return f;
  };
  const char* const kCap = "MIDI files cut at the maximum carved size";
  const struct {
    std::vector<std::pair<uint64_t, int>> files;  // (sector, tracks)
    std::map<std::string, uint64_t> caps;
  } cases[] = {
      {{{3, 10}, {30, 1}, {300, 10}}, {{kCap, 2}}},
      {{{3, 1}, {30, 2}}, {}},
  };
  GetScanOptions()->raw.enabledFileTypes = {38};
  GetScanOptions()->raw.maxCarvedSize = 2048;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.size());
    std::vector<uint8_t> bytes(45 * kBlockSectors * 512, 0);
    for (const auto& [sector, tracks] : c.files) {
      const std::string f = midi(tracks);
      std::memcpy(bytes.data() + sector * 512, f.data(), f.size());
    }
    MemoryDevice dev(std::move(bytes), 512);
    testutil::RecordingTreeBuilder builder;
    const std::vector<Found> found = Search(dev, nullptr, nullptr, &builder);
    ASSERT_EQ(found.size(), c.files.size());
    for (size_t i = 0; i < found.size(); ++i) {
      const bool cut = c.files[i].second == 10;
      EXPECT_EQ(found[i].size, cut ? 2048u : midi(c.files[i].second).size()) << found[i].start;
      EXPECT_EQ(found[i].marks, cut ? kRecoveryMarkDamaged : 0u) << found[i].start;
    }
    EXPECT_EQ(builder.caps, c.caps);
  }
}

TEST_F(RawSearch, AHeaderSizeItsAnalyserCutIsMarkedDamaged) {
  // A OneNote section whose header tells more than the analyser takes gets
  // the fallback size while its header is matched: the cap is noted then,
  // and the record marked. A section of a size its header tells is not.
  const auto oneNote = [](uint32_t size) {
    static const char kGuid[16] = {'\xE4', '\x52', '\x5C', '\x7B', '\x8C', '\xD8', '\xA7', '\x4D',
                                   '\xAE', '\xB1', '\x53', '\x78', '\xD0', '\x29', '\x96', '\xD3'};
    return std::string(kGuid, 16) + std::string(180, '\x01') + carvingtest::Le32(size) + std::string(60, '\x01');
  };
  const struct {
    uint32_t told;
    uint64_t size;
    uint32_t marks;
  } cases[] = {
      {8192, 8192, 0},
      {FileONEAnalyser::kMaxSize + 1, FileONEAnalyser::kFallbackSize, kRecoveryMarkDamaged},
  };
  GetScanOptions()->raw.enabledFileTypes = {FileONEAnalyser::kTypeId};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    std::vector<uint8_t> bytes(FileONEAnalyser::kFallbackSize + 64 * 512, 0);
    const std::string header = oneNote(c.told);
    std::memcpy(bytes.data() + 16 * 512, header.data(), header.size());
    MemoryDevice dev(std::move(bytes), 512);
    testutil::RecordingTreeBuilder builder;
    const std::vector<Found> found = Search(dev, nullptr, nullptr, &builder);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].start, 16u);
    EXPECT_EQ(found[0].size, c.size);
    EXPECT_EQ(found[0].marks, c.marks);
    EXPECT_EQ(builder.caps.count("OneNote files cut at the fallback size"), c.marks ? 1u : 0u);
  }
}

TEST_F(RawSearch, MpegAudioFramesInsideASizedFileAreNoFileOfTheirOwn) {
  // 40 MPEG-1 Layer III frames of 417 bytes: a file without a tag when it
  // stands alone, part of the file when a sound file's header sized it.
  std::string frames;
  for (int i = 0; i < 40; ++i) frames += std::string("\xFF\xFB\x90\x00", 4) + std::string(413, '\x55');
  const auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  for (int ss : kSectorSizes) {
    SCOPED_TRACE(ss);
    // A WAVE file whose data holds the frames from its second sector on.
    const std::string data = std::string(static_cast<size_t>(ss) - 44, '\x11') + frames;
    const std::string wav = "RIFF" + le32(static_cast<uint32_t>(36 + data.size())) + "WAVE" + "fmt " + le32(16) +
                            std::string("\x55\x00\x01\x00\x44\xAC\x00\x00\x80\x3E\x00\x00\x01\x00\x00\x00", 16) +
                            "data" + le32(static_cast<uint32_t>(data.size())) + data;
    std::vector<uint8_t> bytes(12 * kBlockSectors * static_cast<size_t>(ss), 0);
    std::memcpy(bytes.data() + 4 * ss, wav.data(), wav.size());
    std::memcpy(bytes.data() + 60 * ss, frames.data(), frames.size());
    MemoryDevice dev(std::move(bytes), ss);
    const std::vector<Found> found = Search(dev);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].start, 4u);
    EXPECT_EQ(found[0].size, wav.size());
    EXPECT_EQ(found[1].start, 60u);
    EXPECT_EQ(found[1].analyserType, 43);
    EXPECT_EQ(found[1].size, frames.size());
  }
}

TEST_F(RawSearch, MpegAudioFramesBehindAFileCarriedOnPastItsCutAreAFileOfTheirOwn) {
  // A ZIP archive whose one stored entry of 200,000 bytes (its sizes in
  // its local header) is cut after 4 KiB, other bytes behind it: its carve
  // is carried on to the end the entry declares, marked damaged, over the
  // 40 frames of an MP3 stream without a tag. The cut archive owns nothing
  // it did not check: the frames are a file of their own, as they are
  // behind a whole file.
  std::string frames;
  for (int i = 0; i < 40; ++i) frames += std::string("\xFF\xFB\x90\x00", 4) + std::string(413, '\x55');
  std::string local = std::string("PK\x03\x04\x14\0\0\0\0\0\0\0\0\0", 14) + std::string("\x78\x56\x34\x12", 4);
  local += std::string("\x40\x0D\x03\0\x40\x0D\x03\0\x05\0\0\0", 12) + "a.bin";
  const std::string cut = local + carvingtest::Noise(4096, 4) + carvingtest::Noise(12 * 1024, 5);
  for (int ss : kSectorSizes) {
    SCOPED_TRACE(ss);
    std::vector<uint8_t> bytes(320 * 1024, 0);
    std::memcpy(bytes.data() + 2 * ss, cut.data(), cut.size());
    const size_t framesAt = 2 * static_cast<size_t>(ss) + 16 * 1024;
    std::memcpy(bytes.data() + framesAt, frames.data(), frames.size());
    MemoryDevice dev(std::move(bytes), ss);
    const std::vector<Found> found = Search(dev);
    std::map<uint64_t, Found> byStart;
    for (const Found& f : found) byStart[f.start] = f;
    ASSERT_TRUE(byStart.count(2)) << "the cut archive is not carved";
    EXPECT_EQ(byStart.at(2).marks, kRecoveryMarkDamaged);
    EXPECT_GT(byStart.at(2).size, framesAt - 2 * ss) << "its span does not reach over the frames";
    const auto sound = byStart.find(framesAt / static_cast<size_t>(ss));
    ASSERT_NE(sound, byStart.end()) << "the frames are not carved";
    EXPECT_EQ(sound->second.analyserType, 43);
    EXPECT_EQ(sound->second.size, frames.size());
    EXPECT_EQ(sound->second.marks, 0u);
  }
}

namespace {

std::string Be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string Le32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string Le64(uint64_t v) {
  return Le32(static_cast<uint32_t>(v)) + Le32(static_cast<uint32_t>(v >> 32));
}
// A Matroska element of an ID and a size of eight bytes.
std::string Element(const std::string& id, const std::string& data) {
  std::string size(8, '\1');
  for (int i = 0; i < 7; ++i) size[7 - i] = static_cast<char>(data.size() >> (8 * i));
  return id + size + data;
}
// An ASF file: a header object holding a file properties object that tells
// `told` bytes (0: a broadcast's, which tells none), a data object of
// `data` bytes and a simple index object.
std::string Asf(uint64_t told, const std::string& data) {
  const std::string guid("\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 15);
  const std::string properties = std::string("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16) +
                                 Le64(104) + std::string(16, '\0') + Le64(told) + std::string(40, '\0') +
                                 Le32(told ? 2 : 1) + std::string(12, '\0');
  const std::string header = "\x30" + guid + Le64(30 + properties.size()) + Le32(1) + "\x01\x02" + properties;
  const std::string body = "\x36" + guid + Le64(24 + 26 + data.size()) + std::string(26, '\0') + data;
  const std::string index = std::string("\x90\x08\x00\x33\xB1\xE5\xCF\x11\x89\xF4\x00\xA0\xC9\x03\x49\xCB", 16) +
                            Le64(40) + std::string(16, '\0');
  return header + body + index;
}
// An ISO media box, and a RIFF (little-endian) or IFF (big-endian) chunk.
std::string Box(const char* type, const std::string& payload) {
  return Be32(static_cast<uint32_t>(8 + payload.size())) + type + payload;
}
std::string Chunk(const char* id, const std::string& data, bool bigEndian = false) {
  const uint32_t n = static_cast<uint32_t>(data.size());
  return id + (bigEndian ? Be32(n) : Le32(n)) + data + (n % 2 ? std::string(1, '\0') : "");
}
// A movie box whose one track's sample table holds `table` (an "stco" or
// "co64" box).
std::string Movie(const std::string& table) {
  return Box("moov", Box("mvhd", std::string(100, '\0')) +
                         Box("trak", Box("mdia", Box("minf", Box("stbl", Box("stsd", std::string(8, '\0')) + table)))));
}
std::string Stco(std::initializer_list<uint32_t> offsets) {
  std::string t = std::string(4, '\0') + Be32(static_cast<uint32_t>(offsets.size()));
  for (uint32_t o : offsets) t += Be32(o);
  return Box("stco", t);
}
std::string Co64(std::initializer_list<uint32_t> offsets) {
  std::string t = std::string(4, '\0') + Be32(static_cast<uint32_t>(offsets.size()));
  for (uint32_t o : offsets) t += Be32(0) + Be32(o);
  return Box("co64", t);
}
// An SQLite database of `pages` pages of 512 bytes, each an empty table
// leaf; pages from `otherFrom` on hold another file's bytes.
std::string Sqlite(uint32_t pages, uint32_t otherFrom = 0) {
  const std::string leaf = std::string("\x0D\x00\x00\x00\x00\x02\x00\x00", 8);
  std::string db = carvingtest::SqliteHeader(512, pages) + leaf;
  db += std::string(512 - db.size(), '\0');
  for (uint32_t p = 2; p <= pages; ++p)
    db += otherFrom && p >= otherFrom ? std::string(512, 'q') : leaf + std::string(504, '\0');
  return db;
}

}  // namespace

TEST_F(RawSearch, SizesTheirStructureProvesPassTheMaximumCarvedSize) {
  // Files of about 100 KB against a maximum of 64 KiB: those whose structure
  // proves their size are carved whole (marked damaged where their contents
  // are not checked), the others cut at the maximum and marked damaged,
  // whatever else their structure shows (no cut file passes for a whole
  // one).
  constexpr uint64_t kMost = 65536;
  const std::string media(100000, 'm');
  const std::string ftyp = Box("ftyp", std::string("isom\0\0\0\0isom", 12));
  const uint32_t data = static_cast<uint32_t>(ftyp.size() + 8);  // where the media data starts
  const std::string movieFirst = Movie(Co64({0, 0}));            // its length, for the offsets below
  const uint32_t afterMovie = static_cast<uint32_t>(ftyp.size() + movieFirst.size() + 16);
  const std::string riffData = Chunk("fmt ", std::string(16, '\x01')) + Chunk("data", media);
  const auto riff = [](const char* form, const std::string& chunks) {
    return "RIFF" + Le32(static_cast<uint32_t>(4 + chunks.size())) + form + chunks;
  };
  const std::string avi = riff("AVI ", Chunk("LIST", "hdrl") + Chunk("LIST", "movi" + std::string(59996, 'v'))) +
                          riff("AVIX", Chunk("LIST", "movi" + std::string(50000, 'v')));
  const std::string aiffData = Chunk("COMM", std::string(18, '\x01'), true) + Chunk("SSND", media, true);
  const std::string ebml = std::string("\x1A\x45\xDF\xA3\x84\x42\x82\x81\x01", 9);
  const std::string info = Element("\x15\x49\xA9\x66", std::string(40, '\x01'));
  const std::string cluster = Element("\x1F\x43\xB6\x75", media);
  const std::string asfSize = Asf(0, media);
  struct Row {
    const char* what;
    std::string file;
    bool proven;
    bool damaged;
  };
  const Row rows[] = {
      {"MP4, its movie box after the data", ftyp + Box("mdat", media) + Movie(Stco({data, data + 50000})), true, false},
      {"MP4, its movie box first, a 64-bit media data box",
       ftyp + Movie(Co64({afterMovie, afterMovie + 9000})) + Be32(1) + "mdat" + Be32(0) +
           Be32(static_cast<uint32_t>(16 + media.size())) + media,
       true, false},
      {"MP4 whose chunk offsets leave it", ftyp + Box("mdat", media) + Movie(Stco({data, 300000})), false, true},
      // Its movie box lost, its media data box is kept to the size it
      // declares (its data reach it): not cut at the maximum, but marked.
      {"MP4 without a movie box", ftyp + Box("mdat", media), true, true},
      {"QuickTime movie, a 64-bit media data box",
       Box("ftyp", std::string("qt  \0\0\0\0qt  ", 12)) + Box("wide", "") + Be32(1) + "mdat" + Be32(0) +
           Be32(static_cast<uint32_t>(16 + media.size())) + media + Movie(Stco({data + 16})),
       true, false},
      {"wave file filled by its chunks", riff("WAVE", riffData), true, false},
      {"wave file whose chunks break off",
       "RIFF" + Le32(static_cast<uint32_t>(4 + riffData.size() + 40)) + "WAVE" + riffData + std::string(40, '\x01'),
       false, true},
      {"AVI file in two containers", avi, true, false},
      {"AIFF file filled by its chunks", "FORM" + Be32(static_cast<uint32_t>(4 + aiffData.size())) + "AIFF" + aiffData,
       true, false},
      {"Matroska file whose elements fill its segment", ebml + Element("\x18\x53\x80\x67", info + cluster), true,
       false},
      {"Matroska file whose segment holds other bytes",
       ebml + Element("\x18\x53\x80\x67", info + cluster + std::string(30, '\x01')), false, true},
      {"ASF file whose objects fill the size it tells", Asf(asfSize.size(), media), true, false},
      {"ASF file that tells no size", asfSize, false, true},
      {"SQLite database", Sqlite(200), true, false},
      {"SQLite database whose later pages are another file's", Sqlite(200, 100), false, true},
  };
  GetScanOptions()->raw.maxCarvedSize = kMost;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> bytes(8 * 512 + row.file.size() + 64 * 512, 0);
    std::memcpy(bytes.data() + 8 * 512, row.file.data(), row.file.size());
    MemoryDevice dev(std::move(bytes), 512);
    const std::vector<Found> found = Search(dev);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].start, 8u);
    EXPECT_EQ(found[0].size, row.proven ? row.file.size() : kMost);
    EXPECT_EQ(found[0].proven, row.proven);
    EXPECT_EQ(found[0].marks, row.damaged ? kRecoveryMarkDamaged : 0u);
  }
}

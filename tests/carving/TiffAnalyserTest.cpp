// The TIFF and camera-raw analysers on files built byte by byte: which
// first sectors they claim, the sizes of TIFFs whose ends lie in strips,
// tiles or directories, a table of damaged TIFFs, and RAF, X3F, MRW and CRW
// files built from their header layouts, at 512- and 4096-byte sectors.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "carving/CarvingCaps.h"
#include "carving/formats/pictures/FileCRWAnalyser.h"
#include "carving/formats/pictures/FileMRWAnalyser.h"
#include "carving/formats/pictures/FileTIFAnalyser.h"
#include "carving/formats/pictures/FileX3FAnalyser.h"
#include "scan/CRawFileInfo.h"
#include "scan/IFileProperties.h"
#include "storage/CScanOptions.h"
#include "tests/carving/CameraRawFixtures.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/carving/TiffBuilder.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/ScanOptionsGuard.h"

namespace {

using carvingtest::Carved;
using carvingtest::CarveFile;
using carvingtest::Entry;
using carvingtest::Tiff;

constexpr uint16_t kAscii = 2, kShort = 3, kLong = 4;

Carved CarveTiff(const std::string& file, int sectorSize, size_t after = 2) {
  FileTIFAnalyser analyser;
  return CarveFile(analyser, file, sectorSize, after);
}

// A little-endian TIFF of one directory at 8 whose strip lies at 0x2000
// and holds 0x10000 bytes, the file's `size` bytes long.
Tiff OneStrip(size_t size = 0x12000) {
  Tiff t(false, 8, size);
  t.Directory(8, {{0x0100, kShort, 1, 64}, {0x0111, kLong, 1, 0x2000}, {0x0117, kLong, 1, 0x10000}});
  return t;
}

}  // namespace

TEST(TiffAnalyser, ClaimsItsSixFirstWordsOnly) {
  struct Case {
    std::string first;
    int claimed;
  };
  const std::vector<Case> cases = {
      {std::string("MM\0*", 4), 1},
      {std::string("II*\0", 4), 1},
      {std::string("IIU\0", 4), 1},
      {"IIRO", 1},
      {"IIRS", 1},
      {"FUJIFILMCCD-RAW 0201", 1},
      {"FUJIFILM-RAW 0201", 0},  // "FUJI" without the whole mark
      {"FUJI", 0},
      {std::string("II\x1A\0\0\0HEAP", 10), 0},  // a CRW
      {std::string("MM*\0", 4), 0},
      {std::string("II\0*", 4), 0},
      {"PK\x03\x04", 0},
      {std::string(16, '\0'), 0},
  };
  FileTIFAnalyser analyser;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<uint8_t> sector(4096, 0);
    std::copy(c.first.begin(), c.first.end(), sector.begin());
    CRawFileInfo info;
    EXPECT_EQ(analyser.MatchHeader(sector.data(), &info), c.claimed);
    EXPECT_EQ(info.GetFileType(), c.claimed ? FileTIFAnalyser::kTypeId : 0);
  }
}

TEST(TiffAnalyser, EndsOfStripsTilesAndDirectories) {
  struct Case {
    const char* name;
    Tiff tiff;
    uint64_t size;
  };
  std::vector<Case> cases;
  cases.push_back({"one strip", OneStrip(), 0x12000});
  {
    // A file under 10 KiB keeps its own size.
    Tiff t(false, 8, 9000);
    t.Directory(8, {{0x0111, kLong, 1, 100}, {0x0117, kLong, 1, 8900}});
    cases.push_back({"9000 bytes", t, 9000});
  }
  {
    // Strips listed in arrays (the last one ends the file), big-endian,
    // 16-bit counts; the directory at the file's end.
    Tiff t(true, 0x3000, 0x3000 + 2 + 2 * 12 + 4);
    t.Directory(0x3000, {{0x0111, kLong, 3, 0x40}, {0x0117, kShort, 3, 0x50}});
    t.Put32(0x40, 0x100);
    t.Put32(0x44, 0x1100);
    t.Put32(0x48, 0x2100);
    t.Put16(0x50, 0x1000);
    t.Put16(0x52, 0x1000);
    t.Put16(0x54, 0x0E00);
    cases.push_back({"strip arrays, directory last", t, 0x3000 + 2 + 24 + 4});
  }
  {
    Tiff t(true, 8, 0x5000);
    t.Directory(8, {{0x0111, kLong, 3, 0x40}, {0x0117, kLong, 3, 0x50}});
    t.Put32(0x40, 0x100);
    t.Put32(0x44, 0x1100);
    t.Put32(0x48, 0x2100);
    t.Put32(0x50, 0x1000);
    t.Put32(0x54, 0x1000);
    t.Put32(0x58, 0x2F00);
    cases.push_back({"strip arrays", t, 0x5000});
  }
  {
    Tiff t(false, 8, 0x4800);
    t.Directory(8, {{0x0144, kLong, 1, 0x800}, {0x0145, kLong, 1, 0x4000}});
    cases.push_back({"single tile", t, 0x4800});
  }
  {
    // Four tiles; the byte-count array does not follow the offsets.
    Tiff t(false, 8, 0x5000);
    t.Directory(8, {{0x0144, kLong, 4, 0x100}, {0x0145, kShort, 4, 0x200}});
    for (int i = 0; i < 4; ++i) {
      t.Put32(0x100 + 4 * i, 0x1000 + 0x1000 * i);
      t.Put16(0x200 + 2 * i, 0x1000);
    }
    cases.push_back({"tile arrays", t, 0x5000});
  }
  {
    // IPTC data past the strip, in the Exif directory.
    Tiff t(false, 8, 0x3000);
    t.Directory(8, {{0x0111, kLong, 1, 0x100}, {0x0117, kLong, 1, 0x100}, {0x8769, kLong, 1, 0x60}});
    t.Directory(0x60, {{0x83BB, kLong, 0x100, 0x2C00}});
    cases.push_back({"IPTC in the Exif directory", t, 0x3000});
  }
  for (int ss : {512, 4096}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(ss));
      ASSERT_LE(c.tiff.Size(), c.size);
      std::string file = c.tiff.Text();
      file.resize(static_cast<size_t>(c.size), '\x55');
      const Carved carved = CarveTiff(file, ss);
      EXPECT_EQ(carved.matched, 1);
      EXPECT_EQ(carved.size, c.size);
      EXPECT_EQ(carved.fileType, FileTIFAnalyser::kTypeId);
      EXPECT_EQ(carved.rawType, -1);  // no model
    }
  }
}

TEST(TiffAnalyser, DamagedFiles) {
  // A file whose first directory is not one has no known end (tools write
  // the directory last: a file cut short has lost it) and gives no file. A
  // later link to what is no directory, or an end the directories tell
  // that the file cannot hold, marks the file damaged.
  struct Case {
    const char* name;
    std::string file;
    uint64_t size;  // expected; ~0: the device's end
    bool damaged;
    int walked = -1;
  };
  std::vector<Case> cases;
  auto chain = [](uint32_t secondLink, uint16_t secondCount, uint16_t type = kShort) {
    Tiff t = OneStrip();
    t.Directory(8, {{0x0100, kShort, 1, 64}, {0x0111, kLong, 1, 0x2000}, {0x0117, kLong, 1, 0x10000}}, 0x100);
    std::vector<Entry> second(secondCount, Entry{0x0100, type, 1, 1});
    if (secondCount <= 512)
      t.Directory(0x100, second, secondLink);
    else
      t.Put16(0x100, secondCount);
    return t.Text();
  };
  cases.push_back({"a chain that loops", chain(0x100, 1), 0x12000, false});
  cases.push_back({"a link back to the first directory", chain(8, 1), 0x12000, false});
  cases.push_back({"a second directory of 513 entries", chain(0, 513), 0x12000, false});
  cases.push_back({"a second directory of none", chain(0, 0), 0x12000, true});
  cases.push_back({"a second directory of other bytes", chain(0, 3, 0x4141), 0x12000, true});
  cases.push_back({"a link past four times the largest size", chain(0x40000000, 1), 0x12000, false});
  {
    Tiff t(false, 8, 0x1000);
    t.Put16(8, 513);
    cases.push_back({"a first directory of 513 entries", t.Text(), 0, false});
    t.Put16(8, 0);
    cases.push_back({"a first directory of none", t.Text(), 0, false});
    t.Directory(8, {{0x0100, kShort, 1, 1}, {0x0111, 0, 1, 0x100}});
    cases.push_back({"a first directory with an entry of type 0", t.Text(), 0, false});
    t.Directory(8, {{0x0100, kShort, 1, 1}, {0x0111, 14, 1, 0x100}});
    cases.push_back({"a first directory with an entry of type 14", t.Text(), 0, false});
  }
  {
    Tiff t(false, 0x40000000, 0x1000);
    cases.push_back({"a first directory past the limit", t.Text(), 0, false});
    // A file cut in half: its directory was at its end.
    Tiff whole(false, 0x1800, 0x1800 + 2 + 3 * 12 + 4);
    whole.Directory(0x1800, {{0x0100, kShort, 1, 64}, {0x0111, kLong, 1, 8}, {0x0117, kLong, 1, 0x17F8}});
    cases.push_back({"a file cut before its directory", whole.Text().substr(0, 0xC00), 0, false});
  }
  {
    // The directory's entries run past the device's end.
    Tiff t(false, 0x1000 - 30, 0x1000);
    t.Put16(0x1000 - 30, 20);
    std::string file = t.Text();
    cases.push_back({"entries across the device's end", file, 0, false});
  }
  {
    // The Exif directory's entries run past the device's end: that walk
    // ends, the strip still counts.
    Tiff t(false, 8, 0x1000);
    t.Directory(8, {{0x0111, kLong, 1, 0x100}, {0x0117, kLong, 1, 0x200}, {0x8769, kLong, 1, 0x1000 - 14}});
    t.Put16(0x1000 - 14, 40);
    cases.push_back({"Exif entries across the device's end", t.Text(), 0x300, false});
  }
  {
    // A strip that runs past the device's end: cut there. One past six
    // times the largest size is no end: the directory's own end stands.
    Tiff t(false, 8, 0x1000);
    t.Directory(8, {{0x0111, kLong, 1, 0x100}, {0x0117, kLong, 1, 0x100000}});
    cases.push_back({"a strip past the device's end", t.Text(), ~0ull, true});
    t.Directory(8, {{0x0111, kLong, 1, 0x100}, {0x0117, kLong, 1, 0xFFFFFF00}});
    cases.push_back({"a strip past six times the largest size", t.Text(), 8 + 2 + 2 * 12 + 4, true});
  }
  {
    // A Make text whose bytes lie past the device's end.
    Tiff t(false, 8, 0x1000);
    t.Directory(8, {{0x010F, kAscii, 20, 0x7FFFFFF0}, {0x0111, kLong, 1, 0x100}, {0x0117, kLong, 1, 0x200}});
    cases.push_back({"a Make past the device's end", t.Text(), 0, false});
  }
  {
    // Twenty Exif directories chained: 14 are walked, so the strip of the
    // last is not seen.
    Tiff t(false, 8, 0x2000);
    t.Directory(8, {{0x8769, kLong, 1, 0x100}});
    for (uint32_t i = 0; i < 20; ++i) {
      const uint32_t at = 0x100 + 0x40 * i;
      if (i < 19)
        t.Directory(at, {{0x0100, kShort, 1, 1}}, at + 0x40);
      else
        t.Directory(at, {{0x0111, kLong, 1, 0x1800}, {0x0117, kLong, 1, 0x800}});
    }
    cases.push_back({"twenty Exif directories", t.Text(), 0x100 + 0x40 * 13 + 2 + 12 + 4, false, 14});
  }
  for (int ss : {512, 4096}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(ss));
      FileTIFAnalyser analyser;
      // The file alone on the device, from sector 0.
      std::string disk = c.file;
      disk.resize((disk.size() + ss - 1) / ss * ss, '\0');
      testutil::MemoryDevice dev(disk, ss);
      CRawFileInfo info;
      analyser.FindFileSize(&info, &dev);
      EXPECT_EQ(info.GetFileSize(), c.size == ~0ull ? disk.size() : c.size);
      EXPECT_EQ((info.GetRecoveryMarks() & kRecoveryMarkDamaged) != 0, c.damaged);
      if (c.walked >= 0) {
        EXPECT_EQ(analyser.GetSubDirectoriesWalked(), c.walked);
      }
    }
  }
}

TEST(TiffAnalyser, NoWalkToTheBoundWithoutAnEnd) {
  // A largest carved size of 10,000 bytes on a device of 64 KiB: small
  // files keep their own end; a file whose first directory gives none is
  // no file (the cap counts one dropped at the directory limit), and an
  // end past six times the largest size is no end.
  testutil::ScanOptionsGuard options;
  options->raw.maxCarvedSize = 10000;
  struct Case {
    const char* name;
    Tiff tiff;
    uint64_t size;
    const char* cap;
  };
  std::vector<Case> cases;
  {
    Tiff t(false, 8, 9000);
    t.Directory(8, {{0x0111, kLong, 1, 100}, {0x0117, kLong, 1, 8900}});
    cases.push_back({"9000 bytes", t, 9000, nullptr});
  }
  {
    // One directory, nothing beyond it: the file ends with its next link.
    Tiff t(false, 8, 26);
    t.Directory(8, {{0x0100, kShort, 1, 1}});
    cases.push_back({"26 bytes", t, 26, nullptr});
  }
  {
    Tiff t(false, 8, 0x1000);
    t.Put16(8, 513);
    cases.push_back({"a first directory of 513 entries", t, 0, nullptr});
    t.Put16(8, 0);
    cases.push_back({"a first directory of none", t, 0, nullptr});
  }
  cases.push_back({"a first directory past four times the largest size", Tiff(false, 40001, 0x1000), 0,
                   "TIFF files dropped at their directory limit"});
  {
    Tiff t(false, 8, 0x1000);
    t.Directory(8, {{0x0111, kLong, 1, 0x100}, {0x0117, kLong, 1, 60000}});
    cases.push_back({"an end past six times the largest size", t, 8 + 2 + 2 * 12 + 4, nullptr});
  }
  for (int ss : {512, 4096}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(ss));
      std::string disk = c.tiff.Text();
      disk.resize(65536, '\0');
      testutil::MemoryDevice dev(disk, ss);
      FileTIFAnalyser analyser;
      CRawFileInfo info;
      TakeCarvingCaps();
      analyser.FindFileSize(&info, &dev);
      EXPECT_EQ(info.GetFileSize(), c.size);
      const CarvingCapCounts caps = TakeCarvingCaps();
      EXPECT_EQ(caps.size(), c.cap ? 1u : 0u);
      if (c.cap && !caps.empty()) {
        EXPECT_STREQ(caps[0].first, c.cap);
      }
    }
  }
}

TEST(TiffAnalyser, EachFileWalksItsOwnDirectories) {
  // Two analysers on two threads, each over a file of fourteen chained Exif
  // directories whose last holds the strip that ends the file: neither
  // walk takes directories from the other's count.
  Tiff t(false, 8, 0x3000);
  t.Directory(8, {{0x8769, kLong, 1, 0x100}});
  for (uint32_t i = 0; i < 14; ++i) {
    const uint32_t at = 0x100 + 0x40 * i;
    if (i < 13)
      t.Directory(at, {{0x0100, kShort, 1, 1}}, at + 0x40);
    else
      t.Directory(at, {{0x0111, kLong, 1, 0x2000}, {0x0117, kLong, 1, 0x1000}});
  }
  const std::string file = t.Text();
  auto run = [&file](int* wrong) {
    FileTIFAnalyser analyser;
    testutil::MemoryDevice dev(file, 512);
    for (int i = 0; i < 300; ++i) {
      CRawFileInfo info;
      analyser.FindFileSize(&info, &dev);
      *wrong += info.GetFileSize() != 0x3000;
    }
  };
  int wrong[2] = {0, 0};
  std::thread a(run, &wrong[0]), b(run, &wrong[1]);
  a.join();
  b.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

TEST(TiffAnalyser, ModelDateAndPreview) {
  // A model of 41 characters is no name; a JPEG strip of one element is
  // the preview, its offset and length the extent.
  for (const std::string& model : {std::string("Vantorel X100"), std::string(41, 'M')}) {
    SCOPED_TRACE(model);
    Tiff t(true, 8, 0x2000);
    t.Directory(8, {{0x0110, kAscii, static_cast<uint32_t>(model.size() + 1), 0x100},
                    {0x0132, kAscii, 20, 0x180},
                    {0x0201, kLong, 1, 0x400},
                    {0x0202, kLong, 1, 0x1C00}});
    t.PutText(0x100, model);
    t.PutText(0x180, "2024:05:06 07:08:09");
    t.PutText(0x400, "\xFF\xD8\xFF\xDB");
    const Carved c = CarveTiff(t.Text(), 512);
    EXPECT_EQ(c.size, 0x2000u);
    EXPECT_EQ(c.date, "2024:05:06 07:08:09");
    EXPECT_EQ(c.prefix, model.size() > 40 ? "" : model);
    EXPECT_EQ(c.rawName, c.prefix);
    EXPECT_EQ(c.rawType, model.size() > 40 ? -1 : FileTIFAnalyser::kCameraRawType);
    EXPECT_EQ(c.extentOffset, 0x400u);
    EXPECT_EQ(c.extentLength, 0x1C00u);
  }
}

TEST(CameraRaw, FirstSectorsClaimedByTheirKeysOnly) {
  // X3F, MRW and CRW each claim only sectors that carry their own mark.
  FileX3FAnalyser x3f;
  FileMRWAnalyser mrw;
  FileCRWAnalyser crw;
  struct Case {
    IRawFileAnalyser* analyser;
    std::string first;
    int claimed;
  };
  const std::vector<Case> cases = {
      {&x3f, "FOVb", 1},
      {&x3f, "FOVa", 0},
      {&x3f, std::string(4, '\x11'), 0},
      {&mrw, std::string("\0MRM", 4), 1},
      {&mrw, std::string("\0MRI", 4), 0},
      {&mrw, std::string(4, '\0'), 0},
      {&crw, std::string("II\x1A\0\0\0HEAPCCDR\x02", 15), 1},
      {&crw, std::string("MM\x1A\0\0\0HEAPTIFP\x02", 15), 1},
      {&crw, std::string("II\x1A\0\0\0HEAPARCH\x02", 15), 1},
      {&crw, std::string("II\x1A\0\0\0HEAPCCDR\x03", 15), 0},
      {&crw, std::string("II\x1A\0\0\0HEAPJUNK\x02", 15), 0},
      {&crw, std::string("II*\0\0\0HEAPCCDR\x02", 15), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<uint8_t> sector(4096, 0x11);
    std::copy(c.first.begin(), c.first.end(), sector.begin());
    CRawFileInfo info;
    EXPECT_EQ(c.analyser->MatchHeader(sector.data(), &info), c.claimed);
    EXPECT_EQ(info.GetFileType(), c.claimed ? c.analyser->GetTypeId() : 0);
  }
  EXPECT_EQ(crw.HeapHeaderSeen(), 0);  // the last header offered was not one
}

TEST(CameraRaw, FujifilmRafSizedFromItsHeaderAndNamedFromItsJpeg) {
  // The JPEG's Exif segment crosses the reader's window at both sector
  // sizes' first window end (512 KiB at 4096-byte sectors).
  const Tiff exif = carvingtest::CameraExif(true, "FUJIFILM", "X-T2", "2023:01:02 03:04:05");
  const std::string jpeg = carvingtest::ExifJpeg(exif, 3000);
  for (uint32_t jpegOffset : {0x94u, 0x80000u - 200u}) {
    for (uint32_t trailer : {0u, 16u}) {
      const carvingtest::Raf raf = carvingtest::MakeRaf(jpegOffset, jpeg, 5000, trailer);
      for (int ss : {512, 4096}) {
        SCOPED_TRACE(std::to_string(jpegOffset) + " " + std::to_string(trailer) + " at " + std::to_string(ss));
        const Carved c = CarveTiff(raf.bytes, ss);
        EXPECT_EQ(c.matched, 1);
        EXPECT_EQ(c.fileType, 89);
        EXPECT_EQ(c.size, raf.bytes.size());
        EXPECT_EQ(c.prefix, "X-T2");
        EXPECT_EQ(c.rawType, FileTIFAnalyser::kCameraRawType);
        EXPECT_EQ(c.date, "2023:01:02 03:04:05");
        EXPECT_EQ(c.extentOffset, raf.jpegOffset);
        EXPECT_EQ(c.extentLength, raf.jpegLength);
      }
    }
  }
  // A JPEG past 512 KiB whose length passes six times the largest size:
  // no size.
  carvingtest::Raf far = carvingtest::MakeRaf(0x90000, jpeg, 100, 0);
  carvingtest::PutBE32(far.bytes, 0x58, 0xFFFFFFF0u);
  EXPECT_EQ(CarveTiff(far.bytes, 512).size, 0u);
}

TEST(CameraRaw, X3fEndsAfterItsDirectory) {
  FileX3FAnalyser analyser;
  const std::string x3f = carvingtest::MakeX3f(3000);
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    // The signature inside the zero-padded last sector.
    Carved c = CarveFile(analyser, x3f, ss);
    EXPECT_EQ(c.matched, 1);
    EXPECT_EQ(c.fileType, FileX3FAnalyser::kTypeId);
    EXPECT_EQ(c.size, x3f.size());
    // Split over a sector boundary, and ending a sector.
    for (size_t cut : {2u, 4u}) {
      SCOPED_TRACE(cut);
      const std::string split = carvingtest::MakeX3f(2 * static_cast<size_t>(ss) - 4 - cut);
      c = CarveFile(analyser, split, ss);
      EXPECT_EQ(c.size, split.size());
    }
    // Without the signature: up to the device's end.
    const std::string none = "FOVb" + carvingtest::Filler(3000, 2);
    c = CarveFile(analyser, none, ss);
    EXPECT_EQ(c.size, (none.size() + ss - 1) / ss * ss + 2 * static_cast<uint64_t>(ss));
  }
}

TEST(CameraRaw, MrwSizedFromItsHeaderWithinTheDevice) {
  FileMRWAnalyser analyser;
  const std::string header = carvingtest::MrwHeader(0x10000, 100, 10, 12);
  EXPECT_EQ(FileMRWAnalyser::SizeFromHeader(reinterpret_cast<const uint8_t*>(header.data())), 0x10000u + 1500 + 8);
  const std::string mrw = header + carvingtest::Filler(0x10000 + 1500 + 8 - header.size(), 4);
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const Carved c = CarveFile(analyser, mrw, ss);
    EXPECT_EQ(c.matched, 1);
    EXPECT_EQ(c.fileType, FileMRWAnalyser::kTypeId);
    EXPECT_EQ(c.size, mrw.size());
    // A block length with its top bit set: no wrap, no negative size, and
    // past the device's end no size at all.
    const std::string big = carvingtest::MrwHeader(0x80000000u, 100, 10, 12) + carvingtest::Filler(4000, 4);
    EXPECT_EQ(FileMRWAnalyser::SizeFromHeader(reinterpret_cast<const uint8_t*>(big.data())), 0x80000000ull + 1500 + 8);
    EXPECT_EQ(CarveFile(analyser, big, ss).size, 0u);
  }
}

TEST(CameraRaw, CrwHeapHeaderAndEndRecords) {
  FileCRWAnalyser analyser;
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    for (uint8_t kind : {0xA8, 0xB2, 0xE4}) {
      const std::string crw = carvingtest::MakeCrw(5000, kind);
      const Carved c = CarveFile(analyser, crw, ss);
      EXPECT_EQ(c.matched, 1);
      EXPECT_EQ(c.fileType, FileCRWAnalyser::kTypeId);
      EXPECT_EQ(c.size, crw.size()) << int(kind);
    }
    // The record split over a sector boundary: the file is taken up to the
    // end of the sector after it.
    const size_t ss2 = static_cast<size_t>(ss);
    const std::string split = carvingtest::MakeCrw(2 * ss2 - 18 - 3);
    ASSERT_EQ(split.substr(2 * ss2 - 3, 3), std::string("\x07\x28\xA8", 3));
    EXPECT_EQ(CarveFile(analyser, split, ss).size, 3 * ss2);
  }
  // No end record within 50 MiB: 50 MiB.
  std::string none("II\x1A\0\0\0HEAPCCDR\x02\0\x01\0", 18);
  none += carvingtest::Filler(FileCRWAnalyser::kSizeWithoutEnd + 4096 - none.size(), 5);
  EXPECT_EQ(CarveFile(analyser, none, 4096, 0).size, FileCRWAnalyser::kSizeWithoutEnd);
}

// JPEG pictures made by ImageMagick and cjpeg and tagged by exiftool
// (tests/fixtures/make-jpeg-files.sh), and two JPEGs that qtbase5-dev
// installs: the Exif reader must read what `exiftool -n` reads, and the JPEG
// analyser must carve each picture whole from a device of 512- and of
// 4096-byte sectors (djpeg decodes every carved copy).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "carving/formats/pictures/CExifReader.h"
#include "scan/CRawFileInfo.h"
#include "tests/carving/CarvingFixtures.h"
#include "carving/formats/pictures/FileJPGAnalyser.h"
#include "scan/IFileProperties.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/TestUtil.h"

namespace {

using Tags = std::map<std::string, std::string>;

class JpegFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"convert", "exiftool", "cjpeg", "djpeg"})
      if (!testutil::HaveTool(tool)) return;
    std::string error;
    s_folder = testutil::SharedFixture("make-jpeg-files.sh", {}, "", error);
    if (s_folder.empty()) ADD_FAILURE() << error;
  }
  void SetUp() override {
    if (s_folder.empty()) GTEST_SKIP() << "needs convert, exiftool, cjpeg and djpeg (scripts/install-deps)";
  }
  static std::string Path(const std::string& name) { return s_folder + "/" + name + ".jpg"; }
  static std::string Bytes(const std::string& name) { return testutil::ReadFile(Path(name)); }
  // cjpeg's picture with a restart marker after every row of blocks.
  static std::string RestartPicture() { return Bytes("jfif-restart"); }
  // What `exiftool -n -args` read from the picture.
  static Tags ExiftoolTags(const std::string& name) {
    return carvingtest::ReadExiftoolArgs(s_folder + "/" + name + ".args");
  }
  static std::string s_folder;
};
std::string JpegFiles::s_folder;

double Number(const Tags& tags, const std::string& tag) {
  const auto it = tags.find(tag);
  EXPECT_NE(it, tags.end()) << tag;
  return it == tags.end() ? NAN : std::stod(it->second);
}

float InchFactor(double unit) {
  return unit == 3 ? 0.3937008f : unit == 4 ? 0.03937008f : unit == 5 ? 0.00003937008f : 1.0f;
}

using carvingtest::Carved;

Carved Carve(const std::string& picture, int sectorSize) {
  FileJPGAnalyser analyser;
  return carvingtest::CarveFile(analyser, picture, sectorSize);
}

}  // namespace

TEST_F(JpegFiles, ExifRecordEqualsWhatExiftoolReads) {
  for (const char* name : {"exif-II", "exif-MM", "exif-first"}) {
    SCOPED_TRACE(name);
    const Tags t = ExiftoolTags(name);
    ExifInfo info;
    std::string error;
    ASSERT_EQ(LoadJpegExifInfo(Path(name).c_str(), &info, &error), 1) << error;
    EXPECT_EQ(info.hasExif, 1);
    EXPECT_EQ(info.cameraMake, t.at("Make"));
    EXPECT_EQ(info.cameraModel, t.at("Model"));
    EXPECT_EQ(info.dateTimeOriginal, t.at("DateTimeOriginal"));
    EXPECT_EQ(info.dateTimeDigitized, t.at("CreateDate"));
    EXPECT_EQ(info.exifVersion, t.at("ExifVersion"));
    EXPECT_EQ(info.orientation, Number(t, "Orientation"));
    EXPECT_FLOAT_EQ(info.xResolution, Number(t, "XResolution"));
    EXPECT_FLOAT_EQ(info.yResolution, Number(t, "YResolution"));
    EXPECT_FLOAT_EQ(info.resolutionUnit, InchFactor(Number(t, "ResolutionUnit")));
    EXPECT_FLOAT_EQ(info.exposureTime, Number(t, "ExposureTime"));
    EXPECT_FLOAT_EQ(info.aperture, Number(t, "FNumber"));
    EXPECT_FLOAT_EQ(info.focalLength, Number(t, "FocalLength"));
    EXPECT_FLOAT_EQ(info.exposureBias, Number(t, "ExposureCompensation"));
    EXPECT_EQ(info.isoEquivalent, Number(t, "ISO"));
    EXPECT_EQ(info.flashUsed, (static_cast<int>(Number(t, "Flash")) & 7) != 0);
    EXPECT_EQ(info.exposureProgram, Number(t, "ExposureProgram"));
    EXPECT_EQ(info.meteringMode, Number(t, "MeteringMode"));
    EXPECT_EQ(info.lightSource, Number(t, "LightSource"));
    EXPECT_FLOAT_EQ(info.focalPlaneXResolution, Number(t, "FocalPlaneXResolution"));
    const float unit = InchFactor(Number(t, "FocalPlaneResolutionUnit"));
    EXPECT_FLOAT_EQ(info.focalPlaneUnits, unit);
    const double widest = std::max(Number(t, "ExifImageWidth"), Number(t, "ExifImageHeight"));
    EXPECT_FLOAT_EQ(info.ccdWidth, static_cast<float>(widest * unit / Number(t, "FocalPlaneXResolution")));
    EXPECT_EQ(info.thumbnailOffset, Number(t, "ThumbnailOffset"));
    EXPECT_EQ(info.thumbnailSize, Number(t, "ThumbnailLength"));
    EXPECT_EQ(info.width, Number(t, "ImageWidth"));
    EXPECT_EQ(info.height, Number(t, "ImageHeight"));
    EXPECT_EQ(info.isColor, Number(t, "ColorComponents") == 3);
    EXPECT_EQ(info.process, 0xC0 + Number(t, "EncodingProcess"));

    // The thumbnail copied out is the one exiftool finds.
    ExifInfo copy;
    copy.flags = ExifInfo::kCopyThumbnail;
    ASSERT_EQ(LoadJpegExifInfo(Path(name).c_str(), &copy), 1);
    const std::string file = Bytes(name);
    ASSERT_EQ(copy.thumbnail.size(), info.thumbnailSize);
    EXPECT_EQ(std::string(copy.thumbnail.begin(), copy.thumbnail.end()),
              file.substr(info.thumbnailOffset, info.thumbnailSize));
  }
}

TEST_F(JpegFiles, CarvedWholeAtBothSectorSizes) {
  struct Picture {
    std::string name;
    std::string bytes;
    std::string model;  // expected prefix and raw-type name; "" for none
    std::string date;
  };
  std::vector<Picture> pictures;
  for (const char* name : {"exif-II", "exif-MM", "exif-first", "jfif-baseline", "jfif-progressive", "large",
                           "exif-first-progressive", "jfif-restart", "arithmetic"}) {
    const Tags t = ExiftoolTags(name);
    pictures.push_back({name, Bytes(name), t.count("Model") ? t.at("Model") : "",
                        t.count("DateTimeOriginal") ? t.at("DateTimeOriginal") : ""});
  }
  // No APP0 at all: the picture starts FF D8 FF DB.
  const std::string jfif = Bytes("jfif-baseline");
  pictures.push_back({"quantisation table first", jfif.substr(0, 2) + jfif.substr(20), "", ""});
  ASSERT_EQ(pictures.back().bytes.substr(0, 4), "\xFF\xD8\xFF\xDB");
  // Exif first, with an empty first directory; 11,264 bytes, so FF D9 ends
  // a 512-byte sector.
  pictures.push_back({"Qt-header-bg", carvingtest::InstalledPackageFile("qtbase5-dev", "/Qt-header-bg.jpg"), "", ""});
  pictures.push_back({"Qt-footer-bg", carvingtest::InstalledPackageFile("qtbase5-dev", "/Qt-footer-bg.jpg"), "", ""});
  ASSERT_EQ(pictures[10].bytes.size(), 11264u) << "qtbase5-dev's Qt-header-bg.jpg (scripts/install-deps)";
  // Fill bytes (FF) before markers: three before an Exif picture's first
  // marker (its camera is read all the same), one after a JFIF picture's
  // start of image and one before its Huffman tables, two before its scan.
  std::string exifFilled = pictures[0].bytes;
  exifFilled.insert(2, "\xFF\xFF\xFF");
  pictures.push_back({"exif-II with fill bytes", exifFilled, pictures[0].model, pictures[0].date});
  std::string jfifFilled = Bytes("jfif-baseline");
  jfifFilled.insert(jfifFilled.find("\xFF\xDA"), "\xFF\xFF");
  jfifFilled.insert(jfifFilled.find("\xFF\xC4"), "\xFF");
  jfifFilled.insert(2, "\xFF");
  pictures.push_back({"jfif-baseline with fill bytes", jfifFilled, "", ""});

  // Old bytes in the slack after a picture (no zeros) are no part of it.
  const std::vector<uint8_t> pattern = testutil::PatternBytes(9, 3000);
  const std::string slack(pattern.begin(), pattern.end());
  testutil::TempDir dir("jpeg");
  for (int ss : {512, 4096}) {
    for (const Picture& p : pictures) {
      SCOPED_TRACE(p.name + " at " + std::to_string(ss));
      const Carved c = Carve(p.bytes, ss);
      EXPECT_NE(c.matched, 0);
      EXPECT_EQ(c.size, p.bytes.size());
      EXPECT_EQ(c.prefix, p.model);
      EXPECT_EQ(c.rawName, p.model);
      EXPECT_EQ(c.rawType, p.model.empty() ? -1 : FileJPGAnalyser::kCameraRawType);
      EXPECT_EQ(c.date, p.date);
      EXPECT_EQ(c.marks, 0u);  // the scan structure holds
      const std::string copy = dir.file("carved.jpg");
      testutil::WriteFile(copy, c.bytes);
      const testutil::CommandResult djpeg = testutil::Run({"djpeg", "-outfile", "/dev/null", copy});
      EXPECT_EQ(djpeg.exitCode, 0) << djpeg.output;
      const Carved slackAfter = Carve(p.bytes + slack, ss);
      EXPECT_EQ(slackAfter.size, p.bytes.size()) << "followed by old bytes";
      EXPECT_EQ(slackAfter.marks, 0u);
    }
  }
}

TEST_F(JpegFiles, TwoPieceAndBrokenScansAreMarkedDamaged) {
  // Two pieces: the picture's first 30,000 bytes, then another picture in
  // the place of the rest (its start is no marker of a scan); restart
  // markers out of their turn; the image data running on without its end.
  const std::string large = Bytes("large");
  const std::string other = Bytes("jfif-baseline");
  ASSERT_GT(large.size(), 60000u);
  std::string twoPieces = large.substr(0, 30000) + other;
  twoPieces += std::string((512 - twoPieces.size() % 512) % 512, '\0');
  std::string restarts = RestartPicture();
  const size_t first = restarts.find("\xFF\xD0");
  const size_t second = restarts.find("\xFF\xD1");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  std::swap(restarts[first + 1], restarts[second + 1]);
  std::string noEnd = large.substr(0, large.size() - 2) + "\0\0";
  const struct {
    const char* what;
    std::string bytes;
    uint32_t marks;
  } cases[] = {
      {"whole, with restart markers", RestartPicture(), 0},
      {"two pieces", twoPieces, kRecoveryMarkDamaged},
      {"restart markers out of turn", restarts, kRecoveryMarkDamaged},
      {"no end of image", noEnd, kRecoveryMarkDamaged},
  };
  for (const auto& c : cases)
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(ss));
      const Carved carved = Carve(c.bytes, ss);
      EXPECT_GT(carved.size, 0u);
      EXPECT_EQ(carved.marks, c.marks);
    }
}

TEST_F(JpegFiles, WhatIsNotCarvedOrCutShort) {
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    // "jfif" in lower case is taken for a JPEG, and then not sized.
    std::string lower = Bytes("jfif-baseline");
    lower.replace(6, 4, "jfif");
    const Carved l = Carve(lower, ss);
    EXPECT_NE(l.matched, 0);
    EXPECT_EQ(l.size, 0u);
    // Without APP0 a frame must have three components.
    const std::string jfif = Bytes("jfif-baseline");
    std::string grey = jfif.substr(0, 2) + jfif.substr(20);
    const size_t greySof = grey.find("\xFF\xC0");
    ASSERT_EQ(grey.substr(greySof + 4, 1), "\x08");  // the frame's precision
    grey[greySof + 9] = 1;
    EXPECT_EQ(Carve(grey, ss).size, 0u);
    // A frame so large that width x height x 3 passes 32 bits: the end
    // search still reaches the picture's end.
    std::string huge = Bytes("large");
    const size_t sof = huge.find("\xFF\xC0");
    ASSERT_EQ(huge.substr(sof + 4, 1), "\x08");
    huge.replace(sof + 5, 4, std::string("\x55\x56\xFF\xFF", 4));  // 21846 rows of 65535
    EXPECT_EQ(Carve(huge, ss).size, huge.size());
  }
  // A picture cut by the device's end: never sized past it.
  const std::string large = Bytes("large");
  const std::string cut = large.substr(0, 100000);
  testutil::MemoryDevice dev(std::string(512, 'x') + cut.substr(0, 99840), 512);
  FileJPGAnalyser analyser;
  CRawFileInfo info;
  info.SetStartSector(1);
  analyser.FindFileSize(&info, &dev);
  EXPECT_LE(info.GetFileSize(), 99840u);
}

namespace {

// The offset of each segment of marker `m` before the picture's first scan.
std::vector<size_t> SegmentsOf(const std::string& jpeg, uint8_t m) {
  std::vector<size_t> at;
  for (size_t p = 2; p + 4 <= jpeg.size();) {
    const uint8_t marker = static_cast<uint8_t>(jpeg[p + 1]);
    if (marker == m) at.push_back(p);
    if (marker == 0xDA) break;
    p += 2 + (static_cast<uint8_t>(jpeg[p + 2]) << 8 | static_cast<uint8_t>(jpeg[p + 3]));
  }
  return at;
}

std::string WithoutSegments(std::string jpeg, uint8_t m) {
  const std::vector<size_t> at = SegmentsOf(jpeg, m);
  for (auto p = at.rbegin(); p != at.rend(); ++p)
    jpeg.erase(*p, 2 + (static_cast<uint8_t>(jpeg[*p + 2]) << 8 | static_cast<uint8_t>(jpeg[*p + 3])));
  return jpeg;
}

// Where the scan data of a picture's first scan starts.
size_t ScanDataOf(const std::string& jpeg) {
  const size_t sos = SegmentsOf(jpeg, 0xDA).at(0);
  return sos + 2 + (static_cast<uint8_t>(jpeg[sos + 2]) << 8 | static_cast<uint8_t>(jpeg[sos + 3]));
}

// The first `cut` bytes of a picture less the bytes of value `filler` at
// their end.
size_t Kept(const std::string& jpeg, size_t cut, char filler) {
  while (cut > 0 && jpeg[cut - 1] == filler) --cut;
  return cut;
}

// The picture with its frame's height `delta` rows larger.
std::string TallerBy(std::string jpeg, int delta) {
  const size_t sof = SegmentsOf(jpeg, 0xC0).at(0);
  const int height = (static_cast<uint8_t>(jpeg[sof + 5]) << 8 | static_cast<uint8_t>(jpeg[sof + 6])) + delta;
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height & 0xFF);
  return jpeg;
}

}  // namespace

// Pictures whose structure breaks (their scan walked with their own
// Huffman tables, block by block against their frame's size, their
// segments marker to marker) end where it breaks, less the zeros or erased
// memory (FF) right before the break, and are marked damaged; a picture
// whose tables are the standard's may leave them out (Motion JPEG).
TEST_F(JpegFiles, APictureEndsWhereItsStructureBreaks) {
  const std::string baseline = Bytes("jfif-baseline"), large = Bytes("large"), exif = Bytes("exif-MM"),
                    progressive = Bytes("jfif-progressive"), restart = RestartPicture();
  const std::string zeros(65536, '\0'), erased(65536, '\xFF');
  const std::string noTables = WithoutSegments(baseline, 0xC4);
  ASSERT_LT(noTables.size(), baseline.size());
  const size_t scanCut = ScanDataOf(large) + 60000;
  ASSERT_LT(scanCut, large.size());
  const size_t exifCut = SegmentsOf(exif, 0xE1).at(0) + 300;  // before its thumbnail
  ASSERT_LT(exifCut, SegmentsOf(exif, 0xDB).at(0));
  const size_t progressiveCut = progressive.size() * 9 / 10;  // in its last scans
  // A byte between the last block and the end of image.
  std::string extraneous = baseline;
  extraneous.insert(extraneous.size() - 2, "\x55");
  // A second frame before the scan.
  std::string twoFrames = baseline;
  const size_t sof = SegmentsOf(baseline, 0xC0).at(0);
  const size_t sofLength = 2 + static_cast<uint8_t>(baseline[sof + 3]);
  twoFrames.insert(sof + sofLength, baseline.substr(sof, sofLength));
  // A Huffman table with more codes of 2 bits than 2 bits hold.
  std::string overfull = baseline;
  const size_t dht = SegmentsOf(baseline, 0xC4).at(0);
  overfull[dht + 5 + 1] = 5;
  // Its first restart marker left out.
  std::string restartGone = restart;
  restartGone.erase(restartGone.find("\xFF\xD0"), 2);
  // An arithmetic-coded picture (its scans stepped over by their markers)
  // cut inside its first scan, or inside its first quantisation table,
  // then bytes that give a table segment a length leading into bytes of no
  // marker (as other bytes behind a cut do, at random).
  const std::string arithmetic = Bytes("arithmetic");
  size_t arithmeticCut = ScanDataOf(arithmetic) + (arithmetic.size() - ScanDataOf(arithmetic)) / 3;
  while (arithmetic[arithmeticCut - 1] == '\0' || arithmetic[arithmeticCut - 1] == '\xFF') ++arithmeticCut;
  const size_t dqt = SegmentsOf(arithmetic, 0xDB).at(0);
  const std::string noMarker = std::string("\xF0\x00", 2) + std::string(0xF000, 'a');
  const struct {
    const char* what;
    std::string bytes;
    size_t size;  // expected; 0: fewer than the bytes handed in
    uint32_t marks;
  } cases[] = {
      {"the standard tables left out", noTables, noTables.size(), 0},
      {"its own tables left out", WithoutSegments(exif, 0xC4), 0, kRecoveryMarkDamaged},
      {"cut in its scan, zeros after", large.substr(0, scanCut) + zeros, Kept(large, scanCut, '\0'),
       kRecoveryMarkDamaged},
      {"cut in its scan, erased memory after", large.substr(0, scanCut) + erased, Kept(large, scanCut, '\xFF'),
       kRecoveryMarkDamaged},
      {"cut in its Exif segment, zeros after", exif.substr(0, exifCut) + zeros, Kept(exif, exifCut, '\0'),
       kRecoveryMarkDamaged},
      {"progressive, cut in its last scans, zeros after", progressive.substr(0, progressiveCut) + zeros,
       Kept(progressive, progressiveCut, '\0'), kRecoveryMarkDamaged},
      {"a byte before its end of image", extraneous, baseline.size() - 2, kRecoveryMarkDamaged},
      {"blocks short of its frame's count (kept to its end of image)", TallerBy(baseline, 16), baseline.size(),
       kRecoveryMarkDamaged},
      {"blocks past its frame's count", TallerBy(baseline, -16), 0, kRecoveryMarkDamaged},
      {"a second frame", twoFrames, sof + sofLength, kRecoveryMarkDamaged},
      {"a Huffman table that overflows its lengths", overfull, dht, kRecoveryMarkDamaged},
      {"a restart marker left out", restartGone, 0, kRecoveryMarkDamaged},
      {"arithmetic, cut in its scan, a table's marker and a length into other bytes after",
       arithmetic.substr(0, arithmeticCut) + "\xFF\xDB" + noMarker, arithmeticCut, kRecoveryMarkDamaged},
      {"arithmetic, cut in a table's length, a length into other bytes after",
       arithmetic.substr(0, dqt + 2) + noMarker, Kept(arithmetic, dqt, '\0'), kRecoveryMarkDamaged},
  };
  for (const auto& c : cases)
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(ss));
      const Carved carved = Carve(c.bytes, ss);
      EXPECT_NE(carved.matched, 0);
      if (c.size) {
        EXPECT_EQ(carved.size, c.size);
      } else {
        EXPECT_GT(carved.size, 2u);
        EXPECT_LT(carved.size, c.bytes.size());
      }
      EXPECT_EQ(carved.marks, c.marks);
    }
}

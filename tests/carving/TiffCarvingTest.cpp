// TIFF files made by ImageMagick and tiffcp and camera TIFFs tagged by
// exiftool (tests/fixtures/make-tiff-files.sh): the TIFF analyser must
// carve each whole from a device of 512- and of 4096-byte sectors
// (tiffinfo reads every carved copy), tell the camera maker from the tags
// exiftool wrote, and report the model, the DateTime and the JPEG preview;
// a file cut before its directory gives none.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "carving/formats/pictures/FileTIFAnalyser.h"
#include "scan/SanitizeFileName.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/TestUtil.h"

namespace {

using Tags = std::map<std::string, std::string>;

class TiffFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"convert", "exiftool", "tiffcp", "tiffinfo"})
      if (!testutil::HaveTool(tool)) return;
    std::string error;
    s_folder = testutil::SharedFixture("make-tiff-files.sh", {}, "", error);
    if (s_folder.empty()) ADD_FAILURE() << error;
  }
  void SetUp() override {
    if (s_folder.empty()) GTEST_SKIP() << "needs ImageMagick, exiftool and libtiff-tools (scripts/install-deps)";
  }
  static std::string Bytes(const std::string& name) { return testutil::ReadFile(s_folder + "/" + name + ".tif"); }
  // What `exiftool -n -args` read back from the file.
  static Tags ExiftoolTags(const std::string& name) {
    return carvingtest::ReadExiftoolArgs(s_folder + "/" + name + ".args");
  }
  static std::string Tag(const Tags& tags, const std::string& name) {
    const auto it = tags.find(name);
    return it == tags.end() ? std::string() : it->second;
  }
  static std::string s_folder;
};
std::string TiffFiles::s_folder;

carvingtest::Carved CarveTiff(const std::string& file, int sectorSize) {
  FileTIFAnalyser analyser;
  return carvingtest::CarveFile(analyser, file, sectorSize);
}

}  // namespace

TEST_F(TiffFiles, CutBeforeTheirDirectoryGiveNoFile) {
  // ImageMagick and tiffcp write the directory after the image data: the
  // first half of a file has lost it, and what lies where it pointed
  // (another file's bytes, zeros) is no directory. No size, no walk to a
  // bound.
  for (const char* name : {"cut-ii", "cut-multi", "cut-tiled"}) {
    const std::string cut = Bytes(name);
    ASSERT_FALSE(cut.empty()) << name;
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(ss));
      EXPECT_EQ(CarveTiff(cut, ss).size, 0u);
      // Followed by a whole TIFF, as a file system may place them.
      EXPECT_EQ(CarveTiff(cut + Bytes("ii-200k"), ss).size, 0u);
    }
  }
}

TEST_F(TiffFiles, CarvedWholeAndReadByTiffinfo) {
  testutil::TempDir dir("tiff");
  for (const char* name : {"mm-5k", "ii-200k", "tiled", "multi"}) {
    const std::string original = Bytes(name);
    ASSERT_FALSE(original.empty()) << name;
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(ss));
      const carvingtest::Carved c = CarveTiff(original, ss);
      EXPECT_EQ(c.matched, 1);
      EXPECT_EQ(c.fileType, FileTIFAnalyser::kTypeId);
      EXPECT_EQ(c.size, original.size());
      EXPECT_EQ(c.rawType, -1);
      const std::string copy = dir.file("carved.tif");
      testutil::WriteFile(copy, c.bytes);
      const testutil::CommandResult info = testutil::Run({"tiffinfo", "-D", copy});
      EXPECT_EQ(info.exitCode, 0) << info.output;
    }
  }
  // The fixtures are what they claim: 5 KiB and 200 KiB, tiles, three pages.
  EXPECT_LT(Bytes("mm-5k").size(), 10240u);
  EXPECT_EQ(Bytes("mm-5k").substr(0, 4), std::string("MM\0*", 4));
  EXPECT_GT(Bytes("ii-200k").size(), 200000u);
  EXPECT_NE(testutil::Run({"tiffinfo", s_folder + "/tiled.tif"}).output.find("Tile Width: 64"), std::string::npos);
  const std::string pages = testutil::Run({"tiffinfo", s_folder + "/multi.tif"}).output;
  EXPECT_NE(pages.find("TIFF Directory at offset"), std::string::npos);
  EXPECT_EQ(testutil::Run(
                {"sh", "-c", "tiffinfo " + testutil::Quote(s_folder + "/multi.tif") + " | grep -c 'TIFF Directory'"})
                .output,
            "3\n");
}

TEST_F(TiffFiles, MakerTableFromTheTagsExiftoolWrote) {
  // makers.list's rows: the file type the Make, Model, DNGVersion and
  // first word give.
  const std::map<std::string, int> types = {{"dng", 88},           {"nikon", 77},          {"canon", 83},
                                            {"sony-sr2", 84},      {"sony-arw", 85},       {"panasonic-preview", 87},
                                            {"panasonic-raw", 86}, {"panasonic-tiff", 87}, {"leica-raw", 86},
                                            {"leica", 64},         {"kodak-dcr", 97},      {"kodak-kdc", 98},
                                            {"epson", 100},        {"hasselblad", 99},     {"mamiya", 101},
                                            {"pentax", 104},       {"samsung", 106},       {"olympus", 107},
                                            {"other", 64}};
  std::istringstream rows(testutil::ReadFile(s_folder + "/makers.list"));
  size_t seen = 0;
  testutil::TempDir dir("tiff-makers");
  for (std::string row; std::getline(rows, row);) {
    const std::string name = row.substr(0, row.find('|'));
    ASSERT_TRUE(types.count(name)) << name;
    ++seen;
    const std::string file = "maker-" + name;
    const std::string original = Bytes(file);
    const Tags tags = ExiftoolTags(file);
    ASSERT_EQ(Tag(tags, "FileSize"), std::to_string(original.size())) << name;
    // A Panasonic raw that exiftool rewrote ends with its strip: the old
    // directory it left behind is not the file's.
    const bool panasonicRaw = original.compare(0, 4, std::string("IIU\0", 4)) == 0;
    const uint64_t size = panasonicRaw
                              ? std::stoull(Tag(tags, "StripOffsets")) + std::stoull(Tag(tags, "StripByteCounts"))
                              : original.size();
    // Without a DateTime, the preview's DateTimeOriginal.
    const std::string date = name == "panasonic-preview" ? "2022:07:08 09:10:11" : Tag(tags, "ModifyDate");
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(name + " at " + std::to_string(ss));
      const carvingtest::Carved c = CarveTiff(original, ss);
      EXPECT_EQ(c.matched, 1);
      EXPECT_EQ(c.fileType, types.at(name));
      EXPECT_EQ(c.size, size);
      EXPECT_EQ(c.prefix, SanitizeFileName(Tag(tags, "Model")));
      EXPECT_EQ(c.rawName, c.prefix);
      EXPECT_EQ(c.rawType, FileTIFAnalyser::kCameraRawType);
      EXPECT_EQ(c.date, date);
      if (!panasonicRaw) {
        const std::string copy = dir.file("carved.tif");
        testutil::WriteFile(copy, c.bytes);
        EXPECT_EQ(testutil::Run({"tiffinfo", "-D", copy}).exitCode, 0);
      }
    }
  }
  EXPECT_EQ(seen, types.size());
}

TEST_F(TiffFiles, EmbeddedJpegPreviewIsTheExtent) {
  const std::string raw = Bytes("maker-panasonic-preview");
  const std::string preview = testutil::ReadFile(s_folder + "/preview.jpg");
  ASSERT_FALSE(preview.empty());
  ASSERT_EQ(Tag(ExiftoolTags("maker-panasonic-preview"), "JpgFromRaw"),
            "(Binary data " + std::to_string(preview.size()) + " bytes, use -b option to extract)");
  const size_t at = raw.find(preview);
  ASSERT_NE(at, std::string::npos);
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const carvingtest::Carved c = CarveTiff(raw, ss);
    EXPECT_EQ(c.extentOffset, at);
    EXPECT_EQ(c.extentLength, preview.size());
  }
  // Files without a preview report none.
  const carvingtest::Carved none = CarveTiff(Bytes("maker-canon"), 512);
  EXPECT_EQ(none.extentOffset, 0u);
  EXPECT_EQ(none.extentLength, 0u);
}

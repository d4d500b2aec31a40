// Files whose carving turns on details the corpus does not show
// (tests/fixtures/make-carving-variants.sh), laid out raw at test time:
//  - JPEG pictures whatever segment comes first (Adobe's CMYK APP14, ICC
//    APP2, Photoshop APP13, a comment, XMP, APP12 "Ducky", tables, the
//    frame) are carved whole, as photorec carves them;
//  - an MP3 file with an ID3v2 tag and, in the next block (or right behind
//    its last frame), an MP3 file without one that opens with its Xing
//    frame: two files, each whole;
//  - a ZIP archive written to a pipe and a PDF document whose ends are
//    lost, zeros behind them, with an EPS drawing 60 MB on (past the
//    maximum carved size, lowered for the test): the archive and the
//    document are carved bounded to their own bytes and marked damaged,
//    the drawing whole on its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "scan/IFileProperties.h"
#include "tests/carving/AnalyserHarness.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/TestUtil.h"

namespace {

constexpr uint64_t kBlock = 4096;

class BoundedCarving : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"convert", "exiftool", "sox", "lame", "ffmpeg", "gs", "python3"})
      if (!testutil::HaveTool(tool)) return;
    s_folder = carvingtest::FixtureFolder("make-carving-variants.sh");
  }
  void SetUp() override {
    if (s_folder.empty())
      GTEST_SKIP() << "needs ImageMagick, exiftool, sox, lame, ffmpeg, ghostscript and python3 (scripts/install-deps)";
  }
  static std::string File(const std::string& name) {
    const std::string bytes = testutil::ReadFile(s_folder + "/" + name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
  }
  static std::string s_folder;
};
std::string BoundedCarving::s_folder;

using carvingtest::SparseImage;

}  // namespace

TEST_F(BoundedCarving, JpegPicturesAreCarvedWholeWhateverSegmentComesFirst) {
  const std::vector<std::string> names = {"jfif.jpg",  "exif.jpg",     "dqt.jpg",         "adobe-cmyk.jpg",
                                          "icc.jpg",   "comment.jpg",  "xmp.jpg",         "photoshop.jpg",
                                          "ducky.jpg", "gray-dht.jpg", "frame-first.jpg", "adobe-cmyk-progressive.jpg"};
  // Each picture after 64 KiB of zeros or of other bytes, in turn, at a
  // block boundary; its last block's slack zeros.
  testutil::TempDir dir("jpeg-first");
  const std::string image = dir.file("disk.img");
  SparseImage layout(image);
  std::map<uint64_t, std::string> placed;
  uint64_t at = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i % 2) layout.Put(at, carvingtest::Noise(65536, i));
    at += 65536;
    placed[at] = names[i];
    const std::string bytes = File(names[i]);
    layout.Put(at, bytes);
    at += (bytes.size() + kBlock - 1) / kBlock * kBlock;
  }
  layout.Put(at, carvingtest::Noise(65536, 99));
  layout.Write();

  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const auto carved = carvingtest::RunRawSearchByOffset(image, ss);
    for (const auto& [offset, name] : placed) {
      SCOPED_TRACE(name);
      const auto found = carved.find(offset);
      ASSERT_NE(found, carved.end()) << "not carved";
      EXPECT_EQ(found->second.fileType, 35);
      EXPECT_EQ(found->second.size, File(name).size());
      EXPECT_EQ(found->second.marks & kRecoveryMarkDamaged, 0u);
    }
    // No picture where none was put: the other bytes give none.
    for (const auto& [offset, record] : carved) {
      if (record.fileType == 35) {
        EXPECT_TRUE(placed.count(offset)) << "a picture at " << offset;
      }
    }
  }

  // photorec, the oracle, carves no picture whole that is not carved whole
  // above (each is), and none where none was put.
  if (!testutil::HaveTool("photorec")) return;
  size_t whole = 0;
  for (const carvingtest::PhotorecFile& f : carvingtest::RunPhotorec(image, dir.path())) {
    const auto p = placed.find(f.offset);
    if (p == placed.end()) continue;
    const bool same = testutil::ReadFile(f.path) == File(p->second);
    whole += same;
    printf("photorec: %s %s\n", p->second.c_str(), same ? "whole" : "not whole");
  }
  printf("photorec carves %zu of the %zu pictures whole; this carver all of them\n", whole, placed.size());
}

TEST_F(BoundedCarving, AnMp3FollowedByAnotherThatOpensWithItsXingFrameIsTwoFiles) {
  const std::string tagged = File("tagged.mp3"), vbr = File("vbr.mp3");
  ASSERT_EQ(tagged.compare(0, 3, "ID3"), 0);
  ASSERT_NE(vbr.find("Xing"), std::string::npos);
  testutil::TempDir dir("mp3-pair");
  const uint64_t first = 65536;
  const uint64_t next = first + (tagged.size() + kBlock - 1) / kBlock * kBlock;
  const uint64_t joined = next + 2 * 65536;  // the two files back to back
  SparseImage layout(dir.file("disk.img"));
  layout.Put(first, tagged);
  layout.Put(next, vbr);
  layout.Put(joined, tagged + vbr);
  layout.Put(joined + tagged.size() + vbr.size() + 65536, carvingtest::Noise(65536, 1));
  layout.Write();
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const auto carved = carvingtest::RunRawSearchByOffset(dir.file("disk.img"), ss);
    ASSERT_TRUE(carved.count(first) && carved.count(next) && carved.count(joined));
    for (const auto& [offset, size] :
         std::map<uint64_t, size_t>{{first, tagged.size()}, {next, vbr.size()}, {joined, tagged.size()}}) {
      EXPECT_EQ(carved.at(offset).fileType, 43) << offset;
      EXPECT_EQ(carved.at(offset).size, size) << offset;
      EXPECT_EQ(carved.at(offset).marks & kRecoveryMarkDamaged, 0u) << offset;
    }
  }
}

TEST_F(BoundedCarving, AnArchiveAndADocumentWhoseEndsAreLostAreBoundedAndDamaged) {
  const std::string zip = File("stream.zip"), pdf = File("document.pdf"), eps = File("drawing.eps");
  ASSERT_EQ(zip.compare(6, 1, "\x08"), 0) << "the archive's entries hold their sizes after their data";
  testutil::TempDir dir("lost-ends");
  // A maximum carved size the image passes, so that a carve that is not
  // bounded by the file's own bytes shows within a small image.
  carvingtest::MaxCarvedSize most(32 << 20);
  // The archive cut inside its seventh entry, the document inside its
  // objects; zeros behind both, the drawing 60 MB on (a sparse image).
  const size_t zipKept = zip.size() / 2, pdfKept = pdf.size() * 3 / 5;
  const uint64_t zipAt = 65536, pdfAt = 1 << 20, epsAt = 61 << 20;
  SparseImage layout(dir.file("disk.img"));
  layout.Put(zipAt, zip.substr(0, zipKept));
  layout.Put(pdfAt, pdf.substr(0, pdfKept));
  layout.Put(epsAt, eps);
  layout.Write();

  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const auto carved = carvingtest::RunRawSearchByOffset(dir.file("disk.img"), ss);
    for (const auto& [what, at, kept, type] : std::vector<std::tuple<const char*, uint64_t, size_t, int>>{
             {"archive", zipAt, zipKept, 72}, {"document", pdfAt, pdfKept, 50}}) {
      SCOPED_TRACE(what);
      ASSERT_TRUE(carved.count(at));
      const carvingtest::SearchRecord& r = carved.at(at);
      EXPECT_EQ(r.fileType, type);
      EXPECT_GT(r.size, 0u);
      EXPECT_LE(r.size, kept) << "carved past its own bytes";
      EXPECT_NE(r.marks & kRecoveryMarkDamaged, 0u);
    }
    // Each ends where its last whole part ends: the archive before the
    // entry the cut falls in (its local header the last before the cut),
    // the document after its last whole object.
    EXPECT_EQ(carved.at(zipAt).size, zip.rfind(std::string("PK\x03\x04", 4), zipKept - 1));
    const uint64_t pdfSize = carved.at(pdfAt).size;
    ASSERT_GE(pdfSize, 7u);
    EXPECT_EQ(pdf.compare(pdfSize - 7, 7, "endobj\n"), 0) << pdfSize;
    EXPECT_GT(pdf.find("endobj", pdfSize) + 6, pdfKept);
    ASSERT_TRUE(carved.count(epsAt)) << "the drawing is not carved";
    EXPECT_EQ(carved.at(epsAt).size, eps.size());
    EXPECT_EQ(carved.at(epsAt).marks & kRecoveryMarkDamaged, 0u);
  }
}

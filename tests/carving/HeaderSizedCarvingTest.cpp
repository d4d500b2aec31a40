// The analysers sized from their first sector (and the Access page count),
// and the text analysers of DXF and FreeHand 11, over files built from the
// formats' layouts by tests/fixtures/make-carving-built-files.sh, each with
// its damaged twins, on devices of 512- and 4096-byte sectors; then the
// header rules case by case.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/carving/AnalyserHarness.h"
#include "include/ByteOrder.h"
#include "carving/formats/documents/FileHeaderSizedAnalysers.h"
#include "carving/formats/text/FileTextDocumentAnalysers.h"
#include "tests/support/TestUtil.h"

using namespace carvingtest;

namespace {

struct BuiltRow {
  const char* name;
  std::function<IRawFileAnalyser*()> make;
  int matched;
  int type;
  uint64_t size512, size4096;  // the size carved on each device
};

template <class T>
std::function<IRawFileAnalyser*()> A() {
  return [] { return new T(); };
}

}  // namespace

TEST(BuiltFormats, GoodFilesAndTheirDamagedTwins) {
  std::string error;
  const std::string folder = testutil::SharedFixture("make-carving-built-files.sh", {}, "", error);
  ASSERT_FALSE(folder.empty()) << error;
  const BuiltRow rows[] = {
      {"drawing.dxf", A<FileDXFAnalyser>(), 1, 25, 2653, 2653},
      {"drawing.split.dxf", A<FileDXFAnalyser>(), 1, 25, 4099, 4099},
      // No end marker: the text ends at its first zero byte.
      {"drawing.cut.dxf", A<FileDXFAnalyser>(), 1, 25, 2613, 2613},
      {"drawing.fh11", A<FileFH11Analyser>(), 1, 29, 6068, 6068},
      {"drawing.split.fh11", A<FileFH11Analyser>(), 1, 29, 4113, 4113},
      // No closing record: the data ends at the first sector of zeros.
      {"drawing.cut.fh11", A<FileFH11Analyser>(), 1, 29, 5120, 8192},
      {"letter.wpd", A<FileWPDAnalyser>(), 1, 68, 9000, 9000},
      {"picture.wpg", A<FileWPDAnalyser>(), 1, 69, 7000, 7000},
      {"slides.shw", A<FileWPDAnalyser>(), 1, 61, 11000, 11000},
      {"letter.zero.wpd", A<FileWPDAnalyser>(), 0, 0, 0, 0},
      // The header's size; the search cuts it at the device's end.
      {"letter.cut.wpd", A<FileWPDAnalyser>(), 1, 68, 9000, 9000},
      {"mesh.3ds", A<File3DSAnalyser>(), 1, 1, 7500, 7500},
      {"mesh.zero.3ds", A<File3DSAnalyser>(), 0, 1, 0, 0},
      {"mesh.short.3ds", A<File3DSAnalyser>(), 0, 1, 0, 0},
      {"database.mdb", A<FileMDBAnalyser>(), 1, 39, 24576, 24576},
      {"database.accdb", A<FileMDBAnalyser>(), 1, 76, 16384, 16384},
      // The page cut short still begins with its page type.
      {"database.cut.mdb", A<FileMDBAnalyser>(), 1, 39, 20480, 20480},
      {"money.mny", A<FileMNYAnalyser>(), 1, 40, 0x100000, 0x100000},
      {"picture.cut.wpg", A<FileWPDAnalyser>(), 1, 69, 7000, 7000},
      {"slides.zero.shw", A<FileWPDAnalyser>(), 0, 0, 0, 0},
      // A DXF file of LF line ends ends at its own "EOF" line.
      {"drawing.lf.dxf", A<FileDXFAnalyser>(), 1, 25, 2149, 2149},
      // Known limits: a Money file is 1 MiB whatever it holds; Jet 3 pages
      // of 2048 bytes are counted as pages of 4096 (14336 bytes carved as
      // 16384).
      {"money.cut.mny", A<FileMNYAnalyser>(), 1, 40, 0x100000, 0x100000},
      {"database.jet3.mdb", A<FileMDBAnalyser>(), 1, 39, 16384, 16384},
  };
  for (const BuiltRow& row : rows) {
    const std::string file = testutil::ReadFile(folder + "/" + row.name);
    ASSERT_FALSE(file.empty()) << row.name;
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(std::string(row.name) + " on " + std::to_string(ss));
      std::unique_ptr<IRawFileAnalyser> a(row.make());
      const HarnessCarved c = Carve(*a, Disk(file, ss, std::string(8192, '\0')), ss);
      EXPECT_EQ(c.matched, row.matched);
      EXPECT_EQ(c.type, row.type);
      EXPECT_EQ(c.size, ss == 512 ? row.size512 : row.size4096);
    }
  }
  // Drawings that end in their marker end there whatever bytes follow them
  // in the sector (old data in the slack, no zeros).
  const std::pair<const char*, std::function<IRawFileAnalyser*()>> ended[] = {{"drawing.dxf", A<FileDXFAnalyser>()},
                                                                              {"drawing.lf.dxf", A<FileDXFAnalyser>()},
                                                                              {"drawing.fh11", A<FileFH11Analyser>()}};
  for (const auto& [name, make] : ended) {
    const std::string file = testutil::ReadFile(folder + "/" + name);
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(std::string(name) + " and slack on " + std::to_string(ss));
      std::unique_ptr<IRawFileAnalyser> a(make());
      EXPECT_EQ(Carve(*a, Disk(file + Filler(700, 'k'), ss), ss).size, file.size());
    }
  }
}

namespace {

// A font's table directory: `tags`, each table `length` bytes.
Sector Font(const std::vector<std::string>& tags, uint32_t length = 101) {
  Sector s;
  s.Be32(0, 0x00010000).Be16(4, static_cast<uint16_t>(tags.size()));
  for (size_t i = 0; i < tags.size(); ++i) s.Put(12 + 16 * i, tags[i]).Be32(12 + 16 * i + 12, length);
  return s;
}

// A placeable metafile header with its checksum.
Sector Placeable(uint32_t words) {
  Sector s;
  s.Put(0, "\xD7\xCD\xC6\x9A").Le16(6, 0).Le16(8, 0).Le16(10, 1000).Le16(12, 800).Le16(14, 1440);
  uint16_t x = 0;
  for (int i = 0; i < 10; ++i) x ^= ReadLE16(s.b.data() + 2 * i);
  s.Le16(20, x).Le32(22, 0x00090001).Le32(28, words);
  return s;
}

struct HeaderRow {
  const char* name;
  IRawFileAnalyser* analyser;
  Sector sector;
  int matched;
  int type;
  uint64_t size;
};

}  // namespace

TEST(HeaderSizedAnalysers, HeaderRules) {
  FileTTFAnalyser ttf;
  FileWMFAnalyser wmf;
  FileEMFAnalyser emf;
  FileBMPAnalyser bmp;
  File3DSAnalyser mesh;
  FileMNYAnalyser mny;
  FileMDBAnalyser mdb;
  const std::vector<std::string> five = {"head", "cmap", "glyf", "loca", "OS/2",
                                         "abcd", "efgh", "ijkl", "mnop", "qrst"};
  std::vector<std::string> four = five;
  four[4] = "uvwx";
  Sector badChecksum = Placeable(300);
  badChecksum.Le16(20, static_cast<uint16_t>(ReadLE16(badChecksum.b.data() + 20) + 1));
  const HeaderRow rows[] = {
      {"font, 5 of 10 tags known", &ttf, Font(five), 1, 65, 12 + 160 + 10 * 104},
      {"font, 4 of 10 tags known", &ttf, Font(four), 0, 0, 0},
      {"font of 32 tables", &ttf, Font(std::vector<std::string>(32, "glyf")), 0, 0, 0},
      {"font of no table", &ttf, Font({}), 0, 0, 0},
      {"font, lengths of 4 GiB", &ttf, Font({"glyf", "head"}, 0xFFFFFFFF), 1, 65, 12 + 32 + 2 * 0x100000000ull},
      {"standard metafile", &wmf, Sector().Put(0, std::string("\x01\x00\x09\x00", 4)).Le32(6, 5000), 1, 70, 10000},
      {"standard metafile, word 16 set", &wmf,
       Sector().Put(0, std::string("\x01\x00\x09\x00", 4)).Le32(6, 5000).Le16(16, 1), 0, 0, 0},
      {"placeable metafile", &wmf, Placeable(300), 1, 70, 622},
      {"placeable metafile, checksum off by one", &wmf, badChecksum, 0, 0, 0},
      {"enhanced metafile", &emf, Sector().Le32(0, 1).Le32(40, 0x464D4520).Le32(48, 7777), 1, 26, 7777},
      {"enhanced metafile, no size", &emf, Sector().Le32(0, 1).Le32(40, 0x464D4520), 0, 0, 0},
      {"bitmap, 40-byte header", &bmp, Sector().Put(0, "BM").Le32(2, 3000).Le32(10, 54).Le32(14, 40), 1, 11, 3000},
      {"bitmap, 124-byte header", &bmp, Sector().Put(0, "BM").Le32(2, 3000).Le32(10, 138).Le32(14, 124), 1, 11, 3000},
      {"bitmap, 108-byte header", &bmp, Sector().Put(0, "BM").Le32(2, 3000).Le32(10, 122).Le32(14, 108), 1, 11, 3000},
      {"bitmap, 20-byte header: typed, not carved", &bmp, Sector().Put(0, "BM").Le32(2, 3000).Le32(10, 54).Le32(14, 20),
       0, 11, 0},
      {"bitmap, pixels inside the header", &bmp, Sector().Put(0, "BM").Le32(2, 3000).Le32(10, 53).Le32(14, 40), 0, 11,
       0},
      {"bitmap, no pixels before the end", &bmp, Sector().Put(0, "BM").Le32(2, 54).Le32(10, 54).Le32(14, 40), 0, 11, 0},
      {"bitmap, reserved word set", &bmp, Sector().Put(0, "BM").Le32(2, 3000).Le16(6, 1).Le32(14, 40), 0, 0, 0},
      {"3ds, main chunk below the editor's", &mesh,
       Sector().Le16(0, 0x4D4D).Le32(2, 500).Le16(16, 0x3D3D).Le32(18, 501), 0, 1, 0},
      {"3ds", &mesh, Sector().Le16(0, 0x4D4D).Le32(2, 501).Le16(16, 0x3D3D).Le32(18, 501), 1, 1, 501},
      {"money", &mny, Sector().Put(0, std::string("\0\1\0\0MSISAM Database", 19)), 1, 40, 0x100000},
      {"access, other text", &mdb, Sector().Put(0, std::string("\0\1\0\0Standard Jet DX", 19)), 0, 0, 0},
  };
  for (const HeaderRow& r : rows) {
    SCOPED_TRACE(r.name);
    CRawFileInfo info;
    info.SetFileSize(12345);  // left by an analyser that declined
    EXPECT_EQ(r.analyser->MatchHeader(r.sector.b.data(), &info), r.matched);
    EXPECT_EQ(info.GetFileType(), r.type);
    if (r.matched || r.type) {
      EXPECT_EQ(info.GetFileSize(), r.size);
    }
  }
}

TEST(HeaderSizedAnalysers, AccessPagesEndAtAZeroPage) {
  FileMDBAnalyser mdb;
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    std::string file = std::string("\0\1\0\0Standard Jet DB\0", 20) + std::string(4096 - 20, 'h');
    for (int page = 1; page < 6; ++page) file += std::string(4096, static_cast<char>(page == 3 ? 0 : 'p'));
    // The fourth page (12288) begins with a zero byte.
    EXPECT_EQ(Carve(mdb, Disk(file, ss), ss).size, 12288u);
    // Pages up to the device's end: cut there.
    file.replace(12288, 1, "p");
    EXPECT_EQ(Carve(mdb, Disk(file, ss, std::string(ss, 'q')), ss).size, file.size() + ss);
    MaxCarvedSize small(8192);
    EXPECT_EQ(Carve(mdb, Disk(file, ss), ss).size, 12288u);
  }
}

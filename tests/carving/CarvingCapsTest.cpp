// Caps of the carving analysers: a file cut at an analyser's own limit is
// noted under that limit's name on the thread that sized it, an ordinary
// file notes nothing, and taking the counts leaves the table empty.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "carving/CarvingCaps.h"
#include "carving/formats/archives/FileArchiveAnalysers.h"
#include "carving/formats/documents/FileDocumentAnalysers.h"
#include "carving/formats/media/FileStreamAnalysers.h"
#include "carving/formats/pictures/FilePictureAnalysers.h"
#include "carving/formats/text/FileHTMAnalysers.h"
#include "carving/formats/text/FileTextDocumentAnalysers.h"
#include "tests/carving/AnalyserHarness.h"

using carvingtest::Be16;
using carvingtest::Be32;
using carvingtest::Filler;
using carvingtest::Le32;

namespace {

// A MIDI file of `tracks` tracks of `bytes` data bytes each.
std::string Midi(int tracks, uint32_t bytes) {
  std::string f = "MThd" + Be32(6) + Be16(1) + Be16(static_cast<uint16_t>(tracks)) + Be16(96);
  for (int t = 0; t < tracks; ++t) f += "MTrk" + Be32(bytes) + Filler(bytes);
  return f;
}

// An SQLite database of `pages` 512-byte pages, every page after the
// header's a table leaf.
std::string Sqlite(int pages) {
  std::string f = carvingtest::SqliteHeader(512);
  f += Filler(512 - f.size());
  for (int p = 1; p < pages; ++p) f += "\x0D" + Filler(511);
  return f;
}

// A OneNote section whose header tells `size`.
std::string OneNote(uint32_t size) {
  static const char kGuid[16] = {'\xE4', '\x52', '\x5C', '\x7B', '\x8C', '\xD8', '\xA7', '\x4D',
                                 '\xAE', '\xB1', '\x53', '\x78', '\xD0', '\x29', '\x96', '\xD3'};
  std::string f = std::string(kGuid, 16) + std::string(180, '\x01');
  return f + Le32(size) + std::string(60, '\x01');
}

// An icon of one 16-pixel image of `imageBytes` bytes told, its bitmap's
// header after the directory.
std::string Icon(uint32_t imageBytes) {
  std::string f("\x00\x00\x01\x00\x01\x00", 6);
  f += std::string("\x10\x10\x00\x00\x01\x00\x20\x00", 8) + Le32(imageBytes) + Le32(22);
  f += Le32(40) + Le32(16) + Le32(32) + std::string("\x01\x00\x20\x00", 4) + std::string(24, '\0');
  return f + Filler(1088);
}

using Make = std::unique_ptr<IRawFileAnalyser> (*)();
template <class A>
std::unique_ptr<IRawFileAnalyser> New() {
  return std::unique_ptr<IRawFileAnalyser>(new A);
}

struct CapCase {
  const char* what;
  Make make;
  uint64_t maxCarved;
  std::string cut;    // a file the limit cuts (or drops)
  std::string whole;  // an ordinary file
  const char* cap;
};

std::vector<std::pair<std::string, uint64_t>> Taken() {
  std::vector<std::pair<std::string, uint64_t>> named;
  for (const auto& c : TakeCarvingCaps()) named.emplace_back(c.first, c.second);
  return named;
}

}  // namespace

TEST(CarvingCaps, AFileCutAtALimitNotesItsCap) {
  const CapCase cases[] = {
      {"PDF walk", New<FilePDFAnalyser>, 2048, "%PDF-1.4\n" + Filler(6000), "%PDF-1.4\n1 0 obj\n<< >>\nendobj\n%%EOF\n",
       "PDF files cut at the walk limit"},
      {"RTF braces", New<FileRTFAnalyser>, 2048, "{\\rtf1 " + Filler(6000), "{\\rtf1 hello}",
       "RTF files cut at the maximum carved size"},
      {"HTML end marker", New<FileHTMAnalyser>, 2048, "<html>" + Filler(6000), "<html><body>hi</body></html>",
       "HTML files cut at the scan limit"},
      {"MIDI tracks", New<FileMIDAnalyser>, 1024, Midi(10, 300), Midi(1, 100),
       "MIDI files cut at the maximum carved size"},
      {"SQLite pages", New<FileFCPEVENTAnalyser>, 2048, Sqlite(10), Sqlite(3),
       "SQLite files cut at the maximum carved size"},
      {"OneNote header", New<FileONEAnalyser>, 1 << 20, OneNote(0x50000000), OneNote(4096),
       "OneNote files cut at the fallback size"},
      {"icon header", New<FileICOAnalyser>, 1 << 20, Icon(0x9FFFFF), Icon(1128),
       "icon files dropped at their size limit"},
  };
  TakeCarvingCaps();
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.what);
    carvingtest::MaxCarvedSize most(c.maxCarved);
    std::unique_ptr<IRawFileAnalyser> a = c.make();
    carvingtest::Carve(*a, carvingtest::Disk(c.cut, 512), 512);
    EXPECT_EQ(Taken(), (std::vector<std::pair<std::string, uint64_t>>{{c.cap, 1}}));
    const carvingtest::HarnessCarved whole = carvingtest::Carve(*a, carvingtest::Disk(c.whole, 512), 512);
    EXPECT_EQ(whole.matched, 1);
    EXPECT_GT(whole.size, 0u);
    EXPECT_TRUE(Taken().empty());
  }
}

TEST(CarvingCaps, CountsBelongToTheThreadThatNoted) {
  static const char kOne[] = "one";
  static const char kTwo[] = "two";
  TakeCarvingCaps();
  NoteCarvingCap(kOne);
  NoteCarvingCap(kTwo);
  NoteCarvingCap(kOne);
  std::thread([] {
    NoteCarvingCap(kTwo);
    EXPECT_EQ(TakeCarvingCaps(), (CarvingCapCounts{{kTwo, 1}}));
  }).join();
  CarvingCapCounts sum = {{kTwo, 5}};
  AddCarvingCaps(sum, TakeCarvingCaps());
  EXPECT_EQ(sum, (CarvingCapCounts{{kTwo, 6}, {kOne, 2}}));
  EXPECT_TRUE(TakeCarvingCaps().empty());
}

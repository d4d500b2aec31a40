// The compound-file, early Word, RIFF, AIFF and ZIP analysers. Real files
// first, on devices of 512- and 4096-byte sectors: the wave files
// alsa-utils ships and those sox writes, ffmpeg's AVI, sox's AIFF, wixl's
// installer, the office documents LibreOffice converted once
// (tests/fixtures/office), python3-docx's template, an openpyxl workbook and
// zip's archives; `file` tells the kind of every compound file and
// `unzip -t` tests every carved archive. Then the rules case by case over
// files built from the formats' layouts.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "carving/formats/archives/FileZIPAnalyser.h"
#include "carving/formats/archives/ZipEntryDecoder.h"
#include "carving/formats/documents/FileOLEAnalysers.h"
#include "carving/formats/media/FileRIFFAnalysers.h"
#include "include/ByteOrder.h"
#include "scan/IFileProperties.h"
#include "tests/carving/AnalyserHarness.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/TestUtil.h"

namespace {

template <class T>
std::function<IRawFileAnalyser*()> A() {
  return [] { return new T(); };
}

// The made files (tests/fixtures/make-container-files.sh), made once.
std::string MadeFolder() {
  std::string error;
  const std::string folder = testutil::SharedFixture("make-container-files.sh", {}, "", error);
  EXPECT_FALSE(folder.empty()) << error;
  return folder;
}

// A sample: "alsa NAME" (alsa-utils' sound NAME), "made NAME", "office NAME"
// (committed) or "docx" (python3-docx's default.docx).
std::string Sample(const std::string& source) {
  const size_t space = source.find(' ');
  const std::string kind = source.substr(0, space), name = space == std::string::npos ? "" : source.substr(space + 1);
  if (kind == "alsa") return carvingtest::InstalledPackageFile("alsa-utils", "/sounds/alsa/" + name);
  if (kind == "made") return testutil::ReadFile(MadeFolder() + "/" + name);
  if (kind == "office") return testutil::ReadFile(testutil::SourceDir() + "/tests/fixtures/office/" + name);
  if (kind == "docx") return carvingtest::InstalledPackageFile("python3-docx", "/templates/default.docx");
  return std::string();
}

// What `tool` says of `bytes` written to a file named `name`, and its exit
// code.
testutil::CommandResult ToolOn(const std::vector<std::string>& tool, const std::string& bytes,
                               const std::string& name) {
  testutil::TempDir dir("container-carving");
  const std::string path = dir.file(name);
  testutil::WriteFile(path, bytes);
  std::vector<std::string> argv = tool;
  argv.push_back(path);
  return testutil::Run(argv);
}

constexpr uint64_t kWhole = ~0ull;  // the file's own length
constexpr uint64_t kStart = 3;      // where CarveFile places a file

// `file` at sector kStart of a device of `ss`-byte sectors, other bytes
// before it, zeros to its last sector's end, then `after`.
std::vector<uint8_t> DiskWith(const std::string& file, int ss, const std::string& after) {
  const std::vector<uint8_t> before = testutil::PatternBytes(0, kStart * ss);
  std::string d(before.begin(), before.end());
  d += file;
  d.resize((d.size() + ss - 1) / ss * ss, '\0');
  d += after;
  d.resize((d.size() + ss - 1) / ss * ss, '\0');
  return std::vector<uint8_t>(d.begin(), d.end());
}

struct RealRow {
  const char* source;
  std::function<IRawFileAnalyser*()> make;
  int type;
  uint64_t size;     // kWhole, or the size carved where a limitation cuts it
  const char* mime;  // what `file --mime-type` says of the file ("": not asked)
};

}  // namespace

TEST(ContainerCarving, RealFilesAreCarvedWholeAndTyped) {
  VT_REQUIRE_TOOL("file");
  VT_REQUIRE_TOOL("unzip");
  const RealRow rows[] = {
      // Every wave file alsa-utils ships: the chunk length plus 8.
      {"alsa Front_Center.wav", A<FileRIFFAnalyser>(), 67, kWhole, "audio/x-wav"},
      {"alsa Front_Left.wav", A<FileRIFFAnalyser>(), 67, kWhole, "audio/x-wav"},
      {"alsa Front_Right.wav", A<FileRIFFAnalyser>(), 67, kWhole, "audio/x-wav"},
      {"alsa Noise.wav", A<FileRIFFAnalyser>(), 67, kWhole, "audio/x-wav"},
      {"alsa Rear_Center.wav", A<FileRIFFAnalyser>(), 67, kWhole, "audio/x-wav"},
      {"alsa Rear_Left.wav", A<FileRIFFAnalyser>(), 67, kWhole, "audio/x-wav"},
      {"alsa Rear_Right.wav", A<FileRIFFAnalyser>(), 67, kWhole, "audio/x-wav"},
      {"alsa Side_Left.wav", A<FileRIFFAnalyser>(), 67, kWhole, "audio/x-wav"},
      {"alsa Side_Right.wav", A<FileRIFFAnalyser>(), 67, kWhole, "audio/x-wav"},
      // A multiple of both sector sizes; 4 bytes past one (a size rounded
      // up from the chunk length alone would lose them); an odd data chunk
      // with its pad byte.
      {"made tone-8192.wav", A<FileRIFFAnalyser>(), 67, kWhole, "audio/x-wav"},
      {"made tone-4100.wav", A<FileRIFFAnalyser>(), 67, kWhole, "audio/x-wav"},
      {"made tone-4102.wav", A<FileRIFFAnalyser>(), 67, kWhole, "audio/x-wav"},
      {"made clip.avi", A<FileRIFFAnalyser>(), 10, kWhole, "video/x-msvideo"},
      {"made tone.aiff", A<CFileAIFAnalyzer>(), 80, kWhole, "audio/x-aiff"},
      // Compound files: sized from their FAT, typed by directory entries 0
      // to 3. LibreOffice writes "WordDocument" and "PowerPoint Document"
      // as entries 5, so its Word and PowerPoint files stay kind 41.
      {"made sample.msi", A<FileOLEAnalyser>(), 41, kWhole, "application/x-msi"},
      {"office sheet.xls", A<FileOLEAnalyser>(), 71, kWhole, "application/vnd.ms-excel"},
      {"office letter.doc", A<FileOLEAnalyser>(), 41, kWhole, "application/msword"},
      {"office slides.ppt", A<FileOLEAnalyser>(), 41, kWhole, "application/vnd.ms-powerpoint"},
      // "Workbook" as entry 3 is not looked at.
      {"made excel3.xls", A<FileOLEAnalyser>(), 41, kWhole, "application/vnd.ms-excel"},
      // ZIP: walked record by record to the end record.
      {"docx", A<FileZIPAnalyser>(), 73, kWhole, ""},
      {"made openpyxl.xlsx", A<FileZIPAnalyser>(), 74, kWhole,
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"made comment.zip", A<FileZIPAnalyser>(), 72, kWhole, "application/zip"},
      {"made pymodule.zip", A<FileZIPAnalyser>(), 72, kWhole, "application/zip"},
      {"made aligned.zip", A<FileZIPAnalyser>(), 72, kWhole, "application/zip"},
      // Entries whose sizes follow in a data descriptor: LibreOffice writes
      // every compressed entry so (its first entry, "_rels/.rels", is the
      // package's relationships), zip and Python's zipfile do to a pipe.
      {"office sheet.xlsx", A<FileZIPAnalyser>(), 74, kWhole,
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"office slides.pptx", A<FileZIPAnalyser>(), 75, kWhole,
       "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"office letter.odt", A<FileZIPAnalyser>(), 72, kWhole, "application/vnd.oasis.opendocument.text"},
      {"made streamed.zip", A<FileZIPAnalyser>(), 72, kWhole, "application/zip"},
      {"made pystream.zip", A<FileZIPAnalyser>(), 72, kWhole, "application/zip"},
      // Sizes in Zip64 fields: zip reading from a pipe (with 64-bit data
      // descriptors), and forced (zip -fz).
      {"made stdin.zip", A<FileZIPAnalyser>(), 72, kWhole, "application/zip"},
      {"made stdin-file.zip", A<FileZIPAnalyser>(), 72, kWhole, "application/zip"},
      {"made zip64.zip", A<FileZIPAnalyser>(), 72, kWhole, "application/zip"},
  };
  for (const RealRow& row : rows) {
    const std::string file = Sample(row.source);
    ASSERT_FALSE(file.empty()) << row.source << " (scripts/install-deps)";
    const std::string name = std::string(row.source).substr(std::string(row.source).find(' ') + 1);
    if (*row.mime) {
      EXPECT_EQ(ToolOn({"file", "-b", "--mime-type"}, file, name).output, std::string(row.mime) + "\n") << name;
    }
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(name + " on " + std::to_string(ss));
      std::unique_ptr<IRawFileAnalyser> a(row.make());
      const carvingtest::Carved c = carvingtest::CarveFile(*a, file, ss);
      EXPECT_NE(c.matched, 0);
      EXPECT_EQ(c.fileType, row.type);
      const uint64_t size = row.size == kWhole ? file.size() : row.size;
      EXPECT_EQ(c.size, size);
      EXPECT_TRUE(c.bytes == file.substr(0, static_cast<size_t>(size))) << "the carved bytes differ";
      // A whole file of a real tool passes its format's own checks.
      if (row.size == kWhole) {
        EXPECT_EQ(c.marks, 0u);
      }
      if (row.size == kWhole && dynamic_cast<FileZIPAnalyser*>(a.get())) {
        const testutil::CommandResult r = ToolOn({"unzip", "-tq"}, c.bytes, "carved.zip");
        EXPECT_EQ(r.exitCode, 0) << r.output;
      }
    }
  }
}

TEST(ContainerCarving, OfficeNamePrefixIsTheFirstEntryBounded) {
  const std::string docx = Sample("docx");
  ASSERT_FALSE(docx.empty());
  FileZIPAnalyser zip;
  EXPECT_EQ(carvingtest::CarveFile(zip, docx, 512).prefix, "[Content_Types].xml");
  EXPECT_EQ(carvingtest::CarveFile(zip, Sample("made comment.zip"), 512).prefix, "notes.txt");
}

TEST(ContainerCarving, AiffCAndAVersion4CompoundFile) {
  // AIFF-C, as sox writes it, is carved whole by the AIFF analyser, at
  // both sector sizes, and claimed by no other here.
  const std::string aifc = Sample("made tone.aifc");
  ASSERT_GT(aifc.size(), 12u);
  for (int ss : {512, 4096}) {
    CFileAIFAnalyzer aif;
    const carvingtest::Carved c = carvingtest::CarveFile(aif, aifc, ss);
    EXPECT_EQ(c.matched, 1);
    EXPECT_EQ(c.fileType, 80);
    EXPECT_TRUE(c.bytes == aifc) << ss;
  }
  std::vector<uint8_t> first(4096, 0);
  memcpy(first.data(), aifc.data(), std::min<size_t>(aifc.size(), first.size()));
  for (const auto& make :
       {A<FileRIFFAnalyser>(), A<FileOLEAnalyser>(), A<FileLowDocAnalyser>(), A<FileZIPAnalyser>()}) {
    std::unique_ptr<IRawFileAnalyser> a(make());
    CRawFileInfo info;
    EXPECT_EQ(a->MatchHeader(first.data(), &info), 0);
  }
  // A compound file of 4096-byte sectors is read as one of 512: mis-sized.
  const std::string v4 = Sample("made v4.cfb");
  ASSERT_FALSE(v4.empty());
  FileOLEAnalyser ole;
  const carvingtest::Carved c = carvingtest::CarveFile(ole, v4, 512);
  EXPECT_NE(c.matched, 0);
  EXPECT_NE(c.size, v4.size());
}

// ------------------------------------------------------------ compound files

namespace {

constexpr uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD;

// A directory sector: four entries named `names` (UTF-16), entry 0 with
// the class id `classId0`.
std::string Directory(const std::vector<std::u16string>& names, uint8_t classByte0 = 0) {
  std::string d(512, '\0');
  for (size_t i = 0; i < names.size() && i < 4; ++i) {
    uint8_t* e = reinterpret_cast<uint8_t*>(&d[i * 128]);
    for (size_t k = 0; k < names[i].size() && k < 31; ++k) WriteLE16(e + 2 * k, names[i][k]);
    WriteLE16(e + 64, static_cast<uint16_t>(2 * (names[i].size() + 1)));
    e[66] = i == 0 ? 5 : 2;
    WriteLE32(e + 68, kFree);
    WriteLE32(e + 72, kFree);
    WriteLE32(e + 76, kFree);
  }
  d[80] = static_cast<char>(classByte0);
  return d;
}

// A compound file of 512-byte sectors: its FAT in sector 0, its directory
// in sector 1, then `dataSectors` sectors of one stream, all chained.
std::string Compound(const std::vector<std::u16string>& names, uint32_t dataSectors, uint8_t classByte0 = 0) {
  std::string header(512, '\0');
  uint8_t* h = reinterpret_cast<uint8_t*>(&header[0]);
  memcpy(h, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  WriteLE16(h + 0x1A, 3);
  WriteLE16(h + 0x1C, 0xFFFE);
  WriteLE16(h + 0x1E, 9);
  WriteLE32(h + 0x2C, 1);
  WriteLE32(h + 0x30, 1);
  WriteLE32(h + 0x3C, kEnd);
  WriteLE32(h + 0x44, kEnd);
  WriteLE32(h + 0x4C, 0);
  for (int i = 1; i < 109; ++i) WriteLE32(h + 0x4C + 4 * i, kFree);
  std::string fat(512, '\xFF');
  uint8_t* f = reinterpret_cast<uint8_t*>(&fat[0]);
  WriteLE32(f, kFatSect);
  WriteLE32(f + 4, kEnd);
  for (uint32_t i = 0; i < dataSectors; ++i) WriteLE32(f + 4 * (2 + i), i + 1 < dataSectors ? 3 + i : kEnd);
  return header + fat + Directory(names, classByte0) + std::string(512 * dataSectors, 'd');
}

uint64_t FoundSize(IRawFileAnalyser& a, const std::string& file, int ss, int* type = nullptr) {
  const carvingtest::Carved c = carvingtest::CarveFile(a, file, ss);
  if (type) *type = c.fileType;
  return c.size;
}

}  // namespace

TEST(CompoundFiles, DirectoryNamesTellTheKind) {
  const std::u16string root = u"Root Entry", compObj = std::u16string(1, 1) + u"CompObj",
                       summary = std::u16string(1, 5) + u"SummaryInformation";
  struct Row {
    std::vector<std::u16string> names;
    uint8_t classByte0;
    int kind;
    uint64_t extra;  // bytes past the FAT-derived size
  };
  const Row rows[] = {
      {{root, u"1Table", u"WordDocument", summary}, 0, 23, 0},
      {{root, u"ObjectPool", u"1Table", u"x"}, 0, 23, 0},
      {{root, u"Workbook", compObj, summary}, 0, 71, 0},
      {{root, compObj, u"Book", summary}, 0, 71, 0},
      // The Excel stream as entry 3 is not looked at.
      {{root, compObj, summary, u"Workbook"}, 0, 41, 0},
      {{root, compObj, summary, u"PowerPoint Document"}, 0, 52, 0},
      {{root, u"Pictures2", u"x", u"y"}, 0, 52, 0},
      {{root, u"PP40", u"x", u"y"}, 0, 52, 0},
      {{root, u"Scene", u"x", u"y"}, 0, 37, 0},
      {{root, u"VisioDocument", u"x", u"y"}, 0, 66, 1024},
      {{root, u"PerfectOffice_MAIN", u"PerfectOffice_OBJECTS", summary}, 7, 61, 0},
      {{root, u"PerfectOffice_MAIN", u"PerfectOffice_OBJECTS", u"x"}, 0, 69, 0},
      {{root, u"PerfectOffice_MAIN", u"PerfectOffice_OBJECTS", u"x"}, 7, 68, 0},
      {{root, u"Objects", u"Quill", u"Escher"}, 0, 53, 0},
      {{root, u"NativeContent_MAIN", u"x", u"y"}, 0, 57, 0},
      {{root, compObj, u"   19", u"   29"}, 0, 47, 0},
      {{root, compObj, u"   112", u"   212"}, 0, 47, 0},
      {{root, u"PropData", u"Forms", u"Reports"}, 0, 3, 0},
      {{root, u"VBA", u"VBAProject", u"VBA"}, 0, 3, 0},
      // Names compare whole and with their case.
      {{root, u"workbook", u"WordDocumentX", u"y"}, 0, 41, 0},
      // A later row wins: "WordDocument" as entry 3 with "Workbook" as 1.
      {{root, u"Workbook", u"x", u"WordDocument"}, 0, 71, 0},
  };
  for (const Row& row : rows) {
    const std::string file = Compound(row.names, 3, row.classByte0);
    for (int ss : {512, 4096}) {
      SCOPED_TRACE("kind " + std::to_string(row.kind) + " on " + std::to_string(ss));
      FileOLEAnalyser ole;
      int type = 0;
      EXPECT_EQ(FoundSize(ole, file, ss, &type), file.size() + row.extra);
      EXPECT_EQ(type, row.kind);
    }
  }
}

TEST(CompoundFiles, FatSectorsFromHeaderAndDifatChain) {
  // 109 FAT sectors in the header, 3 more in a DIFAT sector: the last
  // listed holds 5 used entries. Sector numbers: the DIFAT sector is 1,
  // every FAT sector but the last is 2, the last is 3.
  std::string file = Compound({u"Root Entry", u"WordDocument"}, 0);
  file.resize(512 * 5, '\0');
  uint8_t* b = reinterpret_cast<uint8_t*>(&file[0]);
  for (int i = 0; i < 109; ++i) WriteLE32(b + 0x4C + 4 * i, 2);
  WriteLE32(b + 0x30, 0);  // the directory in sector 0
  WriteLE32(b + 0x44, 1);
  memcpy(b + 512, Directory({u"Root Entry", u"WordDocument"}).data(), 512);
  uint8_t* difat = b + 2 * 512;
  memset(difat, 0xFF, 512);
  WriteLE32(difat, 2);
  WriteLE32(difat + 4, 2);
  WriteLE32(difat + 8, 3);
  WriteLE32(difat + 127 * 4, kEnd);
  uint8_t* last = b + 4 * 512;
  memset(last, 0xFF, 512);
  for (int i = 0; i < 5; ++i) WriteLE32(last + 4 * i, kEnd);
  const uint64_t size = ((109 + 3 - 1) * 128 + 5) * 512 + 512;
  file.resize(size, 'x');
  for (int ss : {512, 4096}) {
    FileOLEAnalyser ole;
    int type = 0;
    EXPECT_EQ(FoundSize(ole, file, ss, &type), size) << ss;
    EXPECT_EQ(type, 23);
  }
  // A DIFAT sector that links back to itself ends the chain there (the
  // resize above moved the bytes: the sector is found anew).
  WriteLE32(reinterpret_cast<uint8_t*>(&file[2 * 512]) + 127 * 4, 1);
  FileOLEAnalyser ole;
  EXPECT_EQ(FoundSize(ole, file, 512), size);
}

TEST(CompoundFiles, HeaderWithoutFatSectorIsRefused) {
  // No FAT sector listed: the FAT-derived size would come out negative.
  std::string file = Compound({u"Root Entry", u"WordDocument"}, 4);
  WriteLE32(reinterpret_cast<uint8_t*>(&file[0x4C]), kFree);
  for (int ss : {512, 4096}) {
    FileOLEAnalyser ole;
    int type = 0;
    EXPECT_EQ(FoundSize(ole, file, ss, &type), 0u) << ss;
    EXPECT_EQ(type, 48);
  }
  // Nor does a DIFAT sector listing none.
  WriteLE32(reinterpret_cast<uint8_t*>(&file[0x44]), 2);  // a data sector of fillers
  std::string withDifat = file;
  memset(&withDifat[3 * 512], 0xFF, 512);
  FileOLEAnalyser ole;
  EXPECT_EQ(FoundSize(ole, withDifat, 512), 0u);
}

TEST(CompoundFiles, UnreadableDirectoryKeepsOnlySmallFiles) {
  // The directory sector cannot be read: kind 41 up to 10 MiB, else none.
  for (const auto& [fatSectors, kept] : std::vector<std::pair<uint32_t, bool>>{{159, true}, {160, false}}) {
    std::string file = Compound({u"Root Entry", u"WordDocument"}, 0);
    uint8_t* h = reinterpret_cast<uint8_t*>(&file[0]);
    // Every FAT sector is sector 0 (128 used entries), listed 109 times in
    // the header and the rest in a DIFAT sector at sector 2.
    for (int i = 0; i < 109; ++i) WriteLE32(h + 0x4C + 4 * i, 0);
    WriteLE32(h + 0x44, 2);
    file.resize(512 * 4, '\0');
    uint8_t* difat = reinterpret_cast<uint8_t*>(&file[3 * 512]);
    memset(difat, 0xFF, 512);
    for (uint32_t i = 0; i < fatSectors - 109; ++i) WriteLE32(difat + 4 * i, 0);
    WriteLE32(difat + 127 * 4, kEnd);
    memset(&file[512], 0x11, 512);  // the FAT: no free entry
    const uint64_t size = ((fatSectors - 1) * 128ull + 128) * 512 + 512;
    ASSERT_EQ(size > FileOLEAnalyser::kUnreadDirectoryLimit, !kept);
    file.resize(size, 'x');
    testutil::MemoryDevice dev(DiskWith(file, 512, ""), 512);
    dev.failSector = kStart + 2;  // the directory (sector 1)
    FileOLEAnalyser ole;
    CRawFileInfo info;
    ASSERT_NE(ole.MatchHeader(dev.Bytes().data() + kStart * 512, &info), 0);
    info.SetStartSector(kStart);
    EXPECT_EQ(ole.FindFileSize(&info, &dev), kept ? 1 : 0);
    EXPECT_EQ(info.GetFileSize(), kept ? size : 0);
    EXPECT_EQ(info.GetFileType(), kept ? 41 : 48);
  }
}

TEST(CompoundFiles, EarlyWordHeaderSizes) {
  struct Row {
    const char* key;
    uint32_t at124;
    uint16_t at128;
    int matched;
    uint64_t size;
  };
  const Row rows[] = {
      {"\xDB\xA5\x2D\x00", 1000, 30, 1, 1536},
      {"\x94\xA6\x2E\x00", 512, 0, 1, 512},
      {"\x94\xA6\x2E\x00", 0, 1, 1, 512},
      // The sum in 64 bits: no wrap to a small size.
      {"\xDB\xA5\x2D\x00", 0xFFFFFFFF, 0xFFFF, 1, 0x100000000ull + 0xFE00 + 512},
      {"\xDB\xA5\x2D\x00", 0, 0, 0, 0},  // no size: declined
      {"\xDB\xA5\x2D\x01", 1000, 30, 0, 0},
      {"\xD0\xCF\x11\xE0", 1000, 30, 0, 0},  // a compound file is not its format
  };
  for (const Row& row : rows) {
    std::vector<uint8_t> sector(4096, 0);
    memcpy(sector.data(), row.key, 4);
    WriteLE32(sector.data() + 0x124, row.at124);
    WriteLE16(sector.data() + 0x128, row.at128);
    FileLowDocAnalyser doc;
    CRawFileInfo info;
    EXPECT_EQ(doc.MatchHeader(sector.data(), &info), row.matched) << row.at124;
    EXPECT_EQ(info.GetFileSize(), row.size) << row.at124;
    EXPECT_EQ(info.GetFileType(), row.matched ? 23 : 0);
  }
}

TEST(CompoundFiles, ReadSectors512AtEverySectorSize) {
  for (int ss : {512, 1024, 4096}) {
    testutil::MemoryDevice dev(uint64_t{12}, ss);
    const uint64_t total = 12ull * ss;
    for (uint64_t start : {0, 1, 3})
      for (uint64_t index : {0, 1, 7, 8, 9}) {
        for (uint64_t count : {1, 3}) {
          SCOPED_TRACE(std::to_string(ss) + " " + std::to_string(start) + " " + std::to_string(index));
          std::vector<uint8_t> out(count * 512, 0);
          const uint64_t at = start * ss + index * 512;
          const int ok = ReadSectors512(out.data(), start, index, count, &dev);
          EXPECT_EQ(ok != 0, at + count * 512 <= total);
          if (ok) {
            EXPECT_EQ(out, testutil::PatternBytes(at, count * 512));
          }
        }
      }
    uint8_t unit[512];
    EXPECT_EQ(ReadSectors512(unit, ~0ull, 1, 1, &dev), 0);
    EXPECT_EQ(ReadSectors512(unit, 0, 0, 0, &dev), 0);
    EXPECT_EQ(ReadSectors512(unit, 0, 0, 1, nullptr), 0);
  }
}

// ------------------------------------------------------------ RIFF and IFF

namespace {

// A container header: `id` at 0, `length` at 4 (little- or big-endian),
// `form` at 8, `chunk` at 12, then `body` bytes of filler.
std::string Chunk(const char* id, uint32_t length, const char* form, const char* chunk, bool bigEndian = false,
                  size_t body = 1000) {
  std::string h(16, '\0');
  memcpy(&h[0], id, 4);
  if (bigEndian)
    WriteBE32(reinterpret_cast<uint8_t*>(&h[4]), length);
  else
    WriteLE32(reinterpret_cast<uint8_t*>(&h[4]), length);
  memcpy(&h[8], form, 4);
  memcpy(&h[12], chunk, 4);
  return h + std::string(body, 'r');
}

}  // namespace

TEST(RiffFiles, KindAndSizeFromTheHeader) {
  struct Row {
    std::string file;
    int type;
    uint64_t size;
  };
  std::string cmx = Chunk("RIFF", 1000, "CMX1", "cont");
  cmx.replace(20, 24, "{Corel Binary Meta File}");
  std::string cmxLower = cmx;
  cmxLower.replace(8, 4, "cmx1");
  const Row rows[] = {
      // The chunk length plus its 8 header bytes, plus a pad byte when odd.
      {Chunk("RIFF", 1000, "WAVE", "fmt "), 67, 1008},
      {Chunk("RIFF", 1024, "WAVE", "fmt "), 67, 1032},
      {Chunk("RIFF", 1001, "WAVE", "fmt "), 67, 1010},
      {Chunk("RIFF", 0, "WAVE", "fmt "), 67, 8},
      // Form and chunk ids in any case.
      {Chunk("RIFF", 1000, "wave", "FMT "), 67, 1008},
      {Chunk("RIFF", 1000, "AVI ", "LIST"), 10, 1008},
      {Chunk("RIFF", 1000, "ACON", "LIST"), 4, 1008},
      {Chunk("RIFF", 1000, "ACON", "anih"), 4, 1008},
      {cmx, 16, 1008},
      {cmxLower, 59, 1008},  // the CMX test minds the case
      {Chunk("RIFF", 1000, "CARC", "vrsn"), 15, 1008},
      {Chunk("RIFF", 1000, "CSL2", "vrsn"), 19, 1008},
      {Chunk("RIFF", 1000, "CDR7", "vrsn"), 13, 1008},
      {Chunk("RIFF", 1000, "cdr8", "vrsn"), 13, 1008},
      {Chunk("RIFF", 1000, "CDRC", "VRSN"), 13, 1008},
      {Chunk("RIFF", 1000, "CDRD", "vrsn"), 59, 1008},
      {Chunk("RIFF", 1000, "WAVE", "data"), 59, 1008},
  };
  for (const Row& row : rows)
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(row.file.substr(8, 8) + " " + std::to_string(ss));
      FileRIFFAnalyser riff;
      int type = 0;
      EXPECT_EQ(FoundSize(riff, row.file, ss, &type), row.size);
      EXPECT_EQ(type, row.type);
    }
  // Only "RIFF" opens the format (big-endian "RIFX" does not).
  FileRIFFAnalyser rifx;
  EXPECT_EQ(carvingtest::CarveFile(rifx, Chunk("RIFX", 1000, "WAVE", "fmt "), 512).matched, 0);
  // A length past the device's end tells no size.
  FileRIFFAnalyser riff;
  const std::string huge = Chunk("RIFF", 0xFFFFFFF0, "WAVE", "fmt ");
  EXPECT_EQ(FoundSize(riff, huge, 512), 0u);
}

TEST(RiffFiles, AiffLengthIsUnsignedAndWithinTheDevice) {
  struct Row {
    std::string file;
    int matched;
    uint64_t size;
  };
  const Row rows[] = {
      {Chunk("FORM", 1000, "AIFF", "COMM", true), 1, 1008},
      {Chunk("FORM", 1001, "AIFF", "COMM", true), 1, 1009},
      // The top bit set: a length far past the device's end tells no size
      // (it is no negative size either).
      {Chunk("FORM", 0x80000010, "AIFF", "COMM", true), 1, 0},
      {Chunk("FORM", 0xFFFFFFFF, "AIFF", "COMM", true), 1, 0},
      {Chunk("FORM", 1000, "AIFC", "FVER", true), 1, 1008},
      {Chunk("FORM", 1000, "ILBM", "BMHD", true), 0, 0},
      {Chunk("MROF", 1000, "AIFF", "COMM", true), 0, 0},
  };
  for (const Row& row : rows)
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(std::to_string(row.size) + " " + std::to_string(ss));
      CFileAIFAnalyzer aif;
      const carvingtest::Carved c = carvingtest::CarveFile(aif, row.file, ss);
      EXPECT_EQ(c.matched, row.matched);
      EXPECT_EQ(c.size, row.size);
      EXPECT_EQ(c.fileType, row.matched ? 80 : 0);
    }
  // A FORM of another type that reaches FindFileSize: no size, TRUE.
  testutil::MemoryDevice dev(DiskWith(Chunk("FORM", 1000, "8SVX", "VHDR", true), 512, ""), 512);
  CFileAIFAnalyzer aif;
  CRawFileInfo info;
  info.SetStartSector(kStart);
  EXPECT_EQ(aif.FindFileSize(&info, &dev), 1);
  EXPECT_EQ(info.GetFileSize(), 0u);
  EXPECT_EQ(aif.FindFileSize(&info, nullptr), 0);
}

// ------------------------------------------------------------ ZIP

namespace {

// How an entry's sizes are written: in its local header, in a data
// descriptor after its data (with its signature, without one, or of
// 64-bit sizes behind a local Zip64 field, with or without a signature, or
// behind a local header without one), or in a local Zip64 field.
enum class Sizes {
  Header,
  Descriptor,
  UnsignedDescriptor,
  Zip64Descriptor,
  UnsignedZip64Descriptor,
  WideDescriptor,
  Zip64Field
};

// Little-endian fields of 2, 4 and 8 bytes.
std::string Le(uint64_t v, size_t bytes) {
  std::string s(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string Le16(uint64_t v) {
  return Le(v, 2);
}
std::string Le32(uint64_t v) {
  return Le(v, 4);
}
std::string Le64(uint64_t v) {
  return Le(v, 8);
}

// `data` compressed by `method`: deflate (8), bzip2 (12), LZMA (14: the
// 4-byte header, the properties, a raw stream with its end marker) and XZ
// (95); the others as it is.
std::string Packed(const std::string& data, uint16_t method) {
  if (method == 8) return carvingtest::RawDeflate(data);
  std::string out(data.size() + data.size() / 100 + 1024, '\0');
  const auto* in = reinterpret_cast<const uint8_t*>(data.data());
  auto* to = reinterpret_cast<uint8_t*>(&out[0]);
  size_t n = 0;
  if (method == 12) {
    unsigned got = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(&out[0], &got, const_cast<char*>(data.data()),
                                       static_cast<unsigned>(data.size()), 9, 0, 0),
              BZ_OK);
    n = got;
  } else if (method == 14) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint32_t propertiesSize = 0;
    EXPECT_EQ(lzma_properties_size(&propertiesSize, filters), LZMA_OK);
    to[0] = 9;
    to[1] = 20;
    WriteLE16(to + 2, static_cast<uint16_t>(propertiesSize));
    EXPECT_EQ(lzma_properties_encode(filters, to + 4), LZMA_OK);
    n = 4 + propertiesSize;
    EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, in, data.size(), to, &n, out.size()), LZMA_OK);
  } else if (method == 95) {
    EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, in, data.size(), to, &n, out.size()), LZMA_OK);
  } else {
    return data;
  }
  out.resize(n);
  return out;
}

// An archive written record by record, as the application note lays it,
// with the CRC-32 of every entry's data.
class ZipBuilder {
 public:
  // An entry of `data` stored under `method`; `descriptor`: its sizes
  // follow the data (the local header holds zeros).
  ZipBuilder& Add(const std::string& name, const std::string& data, uint16_t method = 0, bool descriptor = false,
                  const std::string& fileComment = "", const std::string& extra = "") {
    return AddEntry(name, data, method, descriptor ? Sizes::Descriptor : Sizes::Header, fileComment, extra);
  }
  ZipBuilder& AddEntry(const std::string& name, const std::string& data, uint16_t method, Sizes sizes,
                       const std::string& fileComment = "", const std::string& extra = "") {
    const uint64_t offset = m_prefix.size() + m_local.size();
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const bool follow = sizes != Sizes::Header && sizes != Sizes::Zip64Field;
    const bool zip64 =
        sizes == Sizes::Zip64Field || sizes == Sizes::Zip64Descriptor || sizes == Sizes::UnsignedZip64Descriptor;
    // Deflated, bzip2, LZMA and XZ entries are compressed for real (an
    // entry written to a stream ends where its stream ends); the others
    // hold `data` as it is.
    const std::string packed = Packed(data, method);
    const std::string localExtra =
        (zip64 ? Le16(1) + Le16(16) + Le64(follow ? 0 : data.size()) + Le64(follow ? 0 : packed.size()) : "") + extra;
    std::string h(30, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(&h[0]);
    WriteLE32(p, 0x04034B50);
    WriteLE16(p + 4, zip64 ? 45 : 20);
    // An LZMA stream ends with its end marker (flag 1).
    WriteLE16(p + 6, (follow ? 8 : 0) | (method == 14 ? 2 : 0));
    WriteLE16(p + 8, method);
    WriteLE32(p + 14, follow ? 0 : crc);
    WriteLE32(p + 18, zip64 ? 0xFFFFFFFF : follow ? 0 : static_cast<uint32_t>(packed.size()));
    WriteLE32(p + 22, zip64 ? 0xFFFFFFFF : follow ? 0 : static_cast<uint32_t>(data.size()));
    WriteLE16(p + 26, static_cast<uint16_t>(name.size()));
    WriteLE16(p + 28, static_cast<uint16_t>(localExtra.size()));
    m_local += h + name + localExtra + packed;
    if (sizes == Sizes::Descriptor) m_local += Le32(0x08074B50) + Le32(crc) + Le32(packed.size()) + Le32(data.size());
    if (sizes == Sizes::UnsignedDescriptor) m_local += Le32(crc) + Le32(packed.size()) + Le32(data.size());
    if (sizes == Sizes::Zip64Descriptor || sizes == Sizes::WideDescriptor)
      m_local += Le32(0x08074B50) + Le32(crc) + Le64(packed.size()) + Le64(data.size());
    if (sizes == Sizes::UnsignedZip64Descriptor) m_local += Le32(crc) + Le64(packed.size()) + Le64(data.size());
    std::string c(46, '\0');
    uint8_t* q = reinterpret_cast<uint8_t*>(&c[0]);
    WriteLE32(q, 0x02014B50);
    WriteLE16(q + 4, 20);
    WriteLE16(q + 6, 20);
    WriteLE16(q + 8, follow ? 8 : 0);
    WriteLE16(q + 10, method);
    WriteLE32(q + 16, crc);
    WriteLE32(q + 20, static_cast<uint32_t>(packed.size()));
    WriteLE32(q + 24, static_cast<uint32_t>(data.size()));
    WriteLE16(q + 28, static_cast<uint16_t>(name.size()));
    WriteLE16(q + 30, static_cast<uint16_t>(extra.size()));
    WriteLE16(q + 32, static_cast<uint16_t>(fileComment.size()));
    WriteLE32(q + 42, static_cast<uint32_t>(offset));
    m_central += c + name + extra + fileComment;
    ++m_entries;
    return *this;
  }
  // Bytes in front of the first entry, counted in the directory's offsets
  // (a self-extracting archive's program); not part of the built archive.
  ZipBuilder& Prefix(const std::string& bytes) {
    m_prefix = bytes;
    return *this;
  }
  // The archive: its entries, the central directory, with `zip64End` a
  // Zip64 end record and its locator, then the end record and `comment`.
  std::string Finish(const std::string& comment = "", bool zip64End = false) const {
    const uint64_t directory = m_prefix.size() + m_local.size();
    std::string ends;
    if (zip64End) {
      ends += Le32(0x06064B50) + Le64(44) + Le16(45) + Le16(45) + Le32(0) + Le32(0) + Le64(m_entries) +
              Le64(m_entries) + Le64(m_central.size()) + Le64(directory);
      ends += Le32(0x07064B50) + Le32(0) + Le64(directory + m_central.size()) + Le32(1);
    }
    std::string e(22, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(&e[0]);
    WriteLE32(p, 0x06054B50);
    WriteLE16(p + 8, zip64End ? 0xFFFF : static_cast<uint16_t>(m_entries));
    WriteLE16(p + 10, zip64End ? 0xFFFF : static_cast<uint16_t>(m_entries));
    WriteLE32(p + 12, zip64End ? 0xFFFFFFFF : static_cast<uint32_t>(m_central.size()));
    WriteLE32(p + 16, zip64End ? 0xFFFFFFFF : static_cast<uint32_t>(directory));
    WriteLE16(p + 20, static_cast<uint16_t>(comment.size()));
    return m_local + m_central + ends + e + comment;
  }

 private:
  std::string m_prefix, m_local, m_central;
  int m_entries = 0;
};

struct ZipCarve {
  int matched = 0;
  int type = 0;
  uint64_t size = 0;
  std::string prefix;
  uint32_t marks = 0;
  bool proven = false;
};

// `file` carved from a device where `after` follows its last sector
// (two sectors of other bytes when empty).
ZipCarve CarveZip(const std::string& file, int ss, const std::string& after = "") {
  const std::vector<uint8_t> disk =
      DiskWith(file, ss, after.empty() ? std::string(2 * static_cast<size_t>(ss), 'k') : after);
  testutil::MemoryDevice dev(disk, ss);
  FileZIPAnalyser zip;
  CRawFileInfo info;
  ZipCarve c;
  c.matched = zip.MatchHeader(disk.data() + kStart * ss, &info);
  info.SetStartSector(kStart);
  if (c.matched) zip.FindFileSize(&info, &dev);
  c.type = info.GetFileType();
  c.size = info.GetFileSize();
  c.marks = info.GetRecoveryMarks();
  c.proven = info.IsSizeProven();
  c.prefix = zip.GetNamePrefix();
  EXPECT_EQ(c.prefix, info.GetNamePrefix());
  return c;
}

}  // namespace

TEST(ZipFiles, OfficeAndCorelDrawDetection) {
  const std::string xml = std::string(300, 'x');
  struct Row {
    std::string file;
    int type;
  };
  const Row rows[] = {
      {ZipBuilder().Add("[Content_Types].xml", xml).Add("word/_rels/document.xml.rels", xml).Finish(), 73},
      {ZipBuilder().Add("[Content_Types].xml", xml).Add("xl/_rels/workbook.xml.rels", xml).Finish(), 74},
      {ZipBuilder().Add("docProps/app.xml", xml).Add("ppt/_rels/presentation.xml.rels", xml).Finish(), 75},
      {ZipBuilder().Add("mydoc.txt", xml).Add("words", xml).Finish(), 73},  // "doc" anywhere; "word..."
      {ZipBuilder().Add("[Content_Types].xml", xml).Add("word", xml).Finish(), 72},
      // The package's relationships first, as LibreOffice writes them.
      {ZipBuilder().Add("_rels/.rels", xml).Add("word/_rels/document.xml.rels", xml).Finish(), 73},
      // The same parts after a first entry that tells no package: a plain archive.
      {ZipBuilder().Add("readme.txt", xml).Add("word/_rels/document.xml.rels", xml).Finish(), 72},
      {ZipBuilder().Add("content/riffData.cdr", xml).Add("content/data.xml", xml).Finish(), 13},
      // The last matching entry wins.
      {ZipBuilder().Add("[Content_Types].xml", xml).Add("xl/_rels/workbook.xml.rels", xml).Add("wordy", xml).Finish(),
       73},
  };
  for (const Row& row : rows)
    for (int ss : {512, 4096}) {
      const ZipCarve c = CarveZip(row.file, ss);
      EXPECT_EQ(c.type, row.type) << row.type << " " << ss;
      EXPECT_EQ(c.size, row.file.size());
    }
}

// `file` with the 4-byte little-endian field at `at` set to `value`.
std::string WithField(std::string file, size_t at, uint32_t value) {
  return file.replace(at, 4, Le32(value));
}

TEST(ZipFiles, WalkFollowsEveryRecordToTheEndRecordAndChecksTheArchive) {
  const std::string data = std::string(700, 'z');
  const std::string plain = ZipBuilder().Add("a.txt", data).Add("b.txt", data).Finish();
  const size_t firstData = 30 + 5;  // where a.txt's data starts
  const size_t directory = 2 * (firstData + 700);
  std::string zip64 = plain;
  zip64.replace(zip64.size() - 22, 4, "PK\x06\x06");
  std::string badByte = plain;
  badByte[firstData + 100] = 'y';
  const std::string sfx = ZipBuilder().Prefix(std::string(1000, 'x')).Add("a.txt", data).Add("b.txt", data).Finish();
  // Entries of every method, their sizes in their local headers: whole,
  // and with one byte of a deflated or bzip2 entry's data changed (its
  // stream still ends where its size says).
  const std::string mixed = data + carvingtest::Noise(3000, 7);
  const std::string methods = ZipBuilder()
                                  .Add("a.txt", mixed, 8)
                                  .Add("b.bz2", mixed, 12)
                                  .Add("c.lzma", mixed, 14)
                                  .Add("d.xz", mixed, 95)
                                  .Add("e.d64", mixed, 9)
                                  .Add("f.zst", mixed, 93)
                                  .Add("g.ppmd", mixed, 98)
                                  .Finish();
  // `methods` with a byte changed 800 bytes into the data of the entry
  // named `name` (1000 bytes before the end of a.txt's).
  const auto flipped = [&methods](const std::string& name) {
    std::string file = methods;
    const size_t at = name == "a.txt" ? methods.find("b.bz2") - 30 - 1000 : methods.find(name) + name.size() + 800;
    file[at] ^= 0x10;
    return file;
  };
  struct Row {
    const char* what;
    std::string file;
    uint64_t size;
    bool damaged;
  };
  const Row rows[] = {
      {"plain", plain, plain.size(), false},
      {"comments", ZipBuilder().Add("a.txt", data, 8, false, "a file comment").Finish("archive note"), 0, false},
      // Sizes after the data: descriptors with a signature, without one,
      // and of 64-bit sizes behind a Zip64 field; a stored entry too.
      {"descriptors",
       ZipBuilder()
           .AddEntry("a.txt", data, 8, Sizes::Descriptor)
           .AddEntry("b.txt", data, 0, Sizes::Descriptor)
           .AddEntry("c.txt", data, 8, Sizes::UnsignedDescriptor)
           .AddEntry("d.txt", data, 8, Sizes::Zip64Descriptor)
           .AddEntry("e.txt", "", 8, Sizes::Descriptor)
           .AddEntry("f.txt", data, 8, Sizes::WideDescriptor)
           .AddEntry("g.txt", data, 0, Sizes::WideDescriptor)
           .AddEntry("h.txt", data, 8, Sizes::UnsignedZip64Descriptor)
           .AddEntry("i.txt", data, 12, Sizes::Descriptor)
           .AddEntry("j.txt", data, 12, Sizes::Zip64Descriptor)
           .AddEntry("k.d64", data, 9, Sizes::Descriptor)
           .AddEntry("l.txt", data, 14, Sizes::Descriptor)
           .AddEntry("m.txt", data, 14, Sizes::Zip64Descriptor)
           .AddEntry("n.txt", data, 95, Sizes::UnsignedDescriptor)
           .AddEntry("o.txt", data, 8, Sizes::Descriptor)
           .Finish(),
       0, false},
      {"every method", methods, 0, false},
      {"a deflated entry whose data is not its CRC-32's", flipped("a.txt"), 0, true},
      {"a bzip2 entry whose data is not its CRC-32's", flipped("b.bz2"), 0, true},
      {"an LZMA entry whose data is not its CRC-32's", flipped("c.lzma"), 0, true},
      {"an XZ entry whose data is not its CRC-32's", flipped("d.xz"), 0, true},
      // Data of a method not decoded here is not checked.
      {"a deflate64 entry whose data changed", flipped("e.d64"), 0, false},
      {"Zip64 fields and end records",
       ZipBuilder().AddEntry("a.txt", data, 0, Sizes::Zip64Field).Add("b.txt", data).Finish("", true), 0, false},
      // A self-extracting archive's offsets count its program in front.
      {"program in front", sfx, sfx.size(), false},
      // What breaks the format's rules ends the walk before it; without
      // its end record the archive is damaged.
      {"a method the application note does not name (7, reserved)",
       ZipBuilder().Add("a.txt", data).Add("b.bin", data, 7).Finish(), firstData + 700, true},
      {"no Zip64 end record after all", zip64, zip64.size() - 22, true},
      {"stored sizes that differ", WithField(plain, firstData + 700 + 18, 699), firstData + 700, true},
      {"sizes of FFFFFFFF without a Zip64 field",
       WithField(WithField(plain, firstData + 700 + 18, 0xFFFFFFFF), firstData + 700 + 22, 0xFFFFFFFF), firstData + 700,
       true},
      // A size past the device's end is none: the entry is not taken.
      {"an entry past the device's end",
       WithField(WithField(plain, firstData + 700 + 18, 0x7FFFFFF0), firstData + 700 + 22, 0x7FFFFFF0), firstData + 700,
       true},
      // Two pieces: the first entry, then bytes of another file.
      {"an entry followed by other bytes", plain.substr(0, firstData + 700) + std::string(900, 'k'), firstData + 700,
       true},
      // The archive's own checks.
      {"a stored entry whose CRC-32 is wrong", badByte, plain.size(), true},
      {"a directory CRC-32 that is not the entry's", WithField(plain, directory + 16, 1), plain.size(), true},
      {"a directory offset that is not the entry's", WithField(plain, directory + 46 + 5 + 42, 3), plain.size(), true},
      {"an end record counting other entries",
       plain.substr(0, plain.size() - 12) + Le16(3) + plain.substr(plain.size() - 10), plain.size(), true},
  };
  for (const Row& row : rows)
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(std::string(row.what) + " on " + std::to_string(ss));
      const ZipCarve c = CarveZip(row.file, ss);
      EXPECT_EQ(c.matched, 1);
      EXPECT_EQ(c.size, row.size ? row.size : row.file.size());
      EXPECT_EQ(c.marks, row.damaged ? kRecoveryMarkDamaged : 0u);
    }
  // A first local header that breaks the rules is no candidate.
  EXPECT_EQ(CarveZip(ZipBuilder().Add("b.bin", data, 7).Finish(), 512).matched, 0);
  EXPECT_EQ(CarveZip(ZipBuilder().Add("b.aes", data, 99).Finish(), 512).matched, 0);  // AES, not encrypted
  EXPECT_EQ(CarveZip(WithField(plain, 18, 699), 512).matched, 0);
  EXPECT_EQ(CarveZip(WithField(WithField(plain, 18, 0xFFFFFFFF), 22, 0xFFFFFFFF), 512).matched, 0);
  // A first entry of a size past the device's end, or of stored data whose
  // descriptor never comes, is no archive.
  std::string absurd = WithField(ZipBuilder().Add("a.txt", data, 8).Finish(), 18, 0xFFFFFFF0);
  EXPECT_EQ(CarveZip(absurd, 512).size, 0u);
  EXPECT_EQ(
      CarveZip(ZipBuilder().AddEntry("a.txt", carvingtest::Noise(700), 0, Sizes::Descriptor).Finish().substr(0, 600),
               512)
          .size,
      0u);
  // An archive directly followed by another ends at its own end record.
  const std::string second = ZipBuilder().Add("c.txt", data).Finish();
  std::string padded = ZipBuilder().Add("a.txt", data).Finish();
  const size_t pad = (4096 - padded.size() % 4096) % 4096;
  padded = ZipBuilder().Add("a.txt", data).Finish(std::string(pad, 'c'));
  ASSERT_EQ(padded.size() % 4096, 0u);
  for (int ss : {512, 4096}) {
    const ZipCarve c = CarveZip(padded, ss, second);
    EXPECT_EQ(c.size, padded.size()) << ss;
    EXPECT_EQ(c.marks, 0u);
  }
  // A record the device cannot hold ends the walk where the data ends.
  const std::string cut = plain.substr(0, plain.size() - 40);
  const std::vector<uint8_t> disk = DiskWith(cut, 512, "");
  testutil::MemoryDevice dev(disk, 512);
  FileZIPAnalyser zip;
  CRawFileInfo info;
  ASSERT_EQ(zip.MatchHeader(disk.data() + kStart * 512, &info), 1);
  info.SetStartSector(kStart);
  zip.FindFileSize(&info, &dev);
  EXPECT_LE(info.GetFileSize(), disk.size() - kStart * 512);
  EXPECT_GE(info.GetFileSize(), cut.size() - 200);
  EXPECT_EQ(info.GetRecoveryMarks(), kRecoveryMarkDamaged);
}

TEST(ZipFiles, AnArchiveWrittenToAStreamWhoseEndIsLostIsItsWholeEntries) {
  // Entries whose sizes follow their data, deflated and stored, as a
  // program writing to a pipe lays them; the archive cut inside its third
  // entry, zeros (or other bytes) behind it: it is carved up to the end of
  // its second entry's descriptor, marked damaged. A deflated entry's end is
  // where its deflate stream ends; a stored one's descriptor is looked for
  // up to the maximum carved size, which is noted as a cap.
  const char* const kCap = "ZIP files cut at the maximum carved size";
  const std::string text = std::string(2000, 'x') + carvingtest::Noise(3000, 2);
  ZipBuilder two;
  two.AddEntry("a.txt", text, 8, Sizes::Descriptor)
      .AddEntry("b.txt", carvingtest::Noise(1500, 3), 0, Sizes::Descriptor);
  const size_t whole = two.Finish().size() - 22 - 2 * (46 + 5);  // the two entries, descriptors included
  struct Row {
    const char* what;
    uint16_t method;
    std::string after;
    bool capped;
  };
  const Row rows[] = {
      {"a deflated entry, zeros after", 8, std::string(1 << 16, '\0'), false},
      {"a deflated entry, other bytes after", 8, carvingtest::Noise(1 << 16, 5), false},
      {"a stored entry, zeros after", 0, std::string(1 << 16, '\0'), true},
  };
  carvingtest::MaxCarvedSize most(40000);
  TakeCarvingCaps();
  for (const Row& row : rows)
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(std::string(row.what) + " on " + std::to_string(ss));
      ZipBuilder b = two;
      const std::string file = b.AddEntry("c.txt", carvingtest::Noise(6000, 4), row.method, Sizes::Descriptor).Finish();
      const ZipCarve c = CarveZip(file.substr(0, whole + 3000), ss, row.after);
      EXPECT_EQ(c.size, whole);
      EXPECT_EQ(c.marks, kRecoveryMarkDamaged);
      EXPECT_FALSE(c.proven);
      const CarvingCapCounts caps = TakeCarvingCaps();
      EXPECT_EQ(caps.size(), row.capped ? 1u : 0u);
      if (!caps.empty()) {
        EXPECT_STREQ(caps[0].first, kCap);
      }
    }
  // A deflated entry whose descriptor's CRC-32 is not its data's: the
  // archive is carved whole, marked damaged.
  std::string wrong = two.Finish();
  const size_t descriptor = wrong.find(std::string("PK\x07\x08", 4));
  ASSERT_NE(descriptor, std::string::npos);
  wrong[descriptor + 4] ^= 1;
  const ZipCarve c = CarveZip(wrong, 512);
  EXPECT_EQ(c.size, wrong.size());
  EXPECT_EQ(c.marks, kRecoveryMarkDamaged);
}

TEST(ZipFiles, AStreamedArchiveCutInsideItsFirstEntryIsWhatItsStreamDecodes) {
  // An archive written to a stream cut inside its first entry, zeros
  // behind the cut: what its stream decodes (a deflate, LZMA or XZ stream
  // up to the cut), marked damaged; data whose end only its descriptor
  // tells (stored, or a bzip2 stream cut inside its first block, which
  // gives nothing) makes no archive.
  std::string letters = carvingtest::Noise(60000, 9);
  for (char& ch : letters) ch = static_cast<char>('a' + static_cast<uint8_t>(ch) % 16);
  const struct {
    uint16_t method;
    bool kept;
  } firsts[] = {{8, true}, {14, true}, {95, true}, {12, false}, {0, false}};
  for (const auto& f : firsts)
    for (int ss : {512, 4096}) {
      SCOPED_TRACE("a first entry of method " + std::to_string(f.method) + " on " + std::to_string(ss));
      const std::string file = ZipBuilder().AddEntry("a.txt", letters, f.method, Sizes::Descriptor).Finish();
      const size_t cut = file.size() / 2;
      const ZipCarve c = CarveZip(file.substr(0, cut), ss, std::string(1 << 16, '\0'));
      if (!f.kept) {
        EXPECT_EQ(c.size, 0u);
        continue;
      }
      EXPECT_LE(c.size, cut);
      EXPECT_GE(c.size + 16, cut);
      EXPECT_EQ(c.marks, kRecoveryMarkDamaged);
      EXPECT_EQ(c.prefix, "a.txt");
    }
}

TEST(ZipFiles, AnArchiveCutInsideItsRecordsKeepsNoBytesReadBehindTheCut) {
  // Three entries; cut inside the second directory header, inside the end
  // record (its offset field) or inside the first entry's stored data,
  // other bytes or zeros right behind the cut: the archive keeps the
  // records that name its entries and the end record's fixed part, none of
  // the lengths read behind the cut (a comment, a name), and a first
  // entry's data up to the cut, marked damaged.
  const std::string data = carvingtest::Noise(3000, 11);
  const std::string file = ZipBuilder().Add("a.txt", data).Add("bb.txt", data).Add("ccc.txt", data).Finish("a note");
  const size_t directory = 3 * 30 + 5 + 6 + 7 + 3 * 3000;
  const size_t firstRecord = 46 + 5, end = file.size() - 22 - 6;
  ASSERT_EQ(file.compare(directory, 4, "PK\x01\x02"), 0);
  ASSERT_EQ(file.compare(end, 4, "PK\x05\x06"), 0);
  const struct {
    const char* what;
    size_t cut;
    size_t size;
  } rows[] = {
      {"inside the second directory header's fixed part", directory + firstRecord + 20, directory + firstRecord},
      {"inside the second directory header's name", directory + firstRecord + 48, directory + firstRecord},
      {"inside the end record's offset", end + 17, end + 22},
      {"inside the first entry's stored data", 30 + 5 + 1700, 30 + 5 + 1700},
  };
  for (const auto& row : rows)
    for (const bool zeros : {false, true})
      for (int ss : {512, 4096}) {
        SCOPED_TRACE(std::string(row.what) + (zeros ? ", zeros after" : ", other bytes after") + " on " +
                     std::to_string(ss));
        const std::string after = zeros ? std::string(8192, '\0') : carvingtest::Noise(8192, 12);
        const ZipCarve c = CarveZip(file.substr(0, row.cut) + after, ss);
        EXPECT_EQ(c.marks, kRecoveryMarkDamaged);
        // Other bytes behind a cut inside stored data are not told from it:
        // it is carried to its declared end.
        EXPECT_EQ(c.size, row.cut < directory && !zeros ? 30 + 5 + 3000 : row.size);
      }
}

TEST(ZipFiles, AnArchivePastTheMaximumCarvedSizeKeepsItsSizeOnlyWhenItsRecordsAgree) {
  const std::string data = std::string(3000, 'z');
  const char* const kCap = "ZIP files cut at the maximum carved size";
  carvingtest::MaxCarvedSize most(4000);
  TakeCarvingCaps();
  struct Row {
    const char* what;
    std::string file;
    bool proven;
    uint32_t marks;
  };
  const std::string sized = ZipBuilder().Add("a.txt", data).Add("b.txt", data).Finish();
  const size_t directory = 2 * (30 + 5 + 3000);
  const Row rows[] = {
      // Local headers, central directory and end record agree: the walk
      // steps from header to header past the maximum and keeps the size.
      {"sizes in the headers", sized, true, 0},
      // A directory that disagrees proves nothing: cut at the maximum.
      {"a directory CRC-32 that is not the entry's", WithField(sized, directory + 16, 1), false, kRecoveryMarkDamaged},
      // Sizes in a descriptor the walk never meets before the maximum.
      {"sizes after the data",
       ZipBuilder()
           .AddEntry("a.txt", carvingtest::Noise(3000), 8, Sizes::Descriptor)
           .AddEntry("b.txt", carvingtest::Noise(3000), 8, Sizes::Descriptor)
           .Finish(),
       false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ZipCarve c = CarveZip(row.file, 512);
    EXPECT_EQ(c.size, row.proven ? row.file.size() : 4000u);
    EXPECT_EQ(c.proven, row.proven);
    EXPECT_EQ(c.marks, row.marks);
    const CarvingCapCounts caps = TakeCarvingCaps();
    if (row.proven) {
      EXPECT_TRUE(caps.empty());
      continue;
    }
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_STREQ(caps[0].first, kCap);
  }
  // A first entry whose descriptor does not come before the maximum is no
  // archive: its data may be any bytes.
  EXPECT_EQ(CarveZip(ZipBuilder().AddEntry("a.txt", carvingtest::Noise(5000), 8, Sizes::Descriptor).Finish(), 512).size,
            0u);
  // One within it notes nothing.
  const std::string small = ZipBuilder().Add("a.txt", "x").Finish();
  EXPECT_EQ(CarveZip(small, 512).size, small.size());
  EXPECT_TRUE(TakeCarvingCaps().empty());
}

TEST(ZipFiles, EachMethodsStreamIsDecodedToItsEndWhereverItLies) {
  // A stream of each method the decoder knows, at the device's first byte
  // and with no limit (2^64 bytes to it), then other bytes; cut, zeros
  // after. Whole, it ends at its last byte with its content's length and
  // CRC-32; cut, it does not end.
  const std::string text = std::string(3000, 'q') + carvingtest::Noise(9000, 11);
  const uint32_t crc = static_cast<uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  // `bytes` from a device's first byte on, its last sector filled with zeros.
  const auto sectors = [](std::string bytes, int ss) {
    bytes.resize((bytes.size() + ss - 1) / ss * ss, '\0');
    return bytes;
  };
  ZipEntryDecoder decoder;
  for (uint16_t method : {8, 12, 14, 95}) {
    SCOPED_TRACE(method);
    const std::string stream = Packed(text, method);
    for (int ss : {512, 4096}) {
      const std::string whole = stream + carvingtest::Noise(5000, 12);
      testutil::MemoryDevice dev(sectors(whole, ss), ss);
      CSectorWindowReader reader(&dev, 0);
      ZipDataWalk w = decoder.Walk(reader, method, true, 0, UINT64_MAX, ZipEntryDecoder::kUnknownSize);
      EXPECT_EQ(w.state, ZipDataWalk::kEnded);
      EXPECT_EQ(w.end, stream.size());
      EXPECT_EQ(w.produced, text.size());
      EXPECT_EQ(w.crc, crc);
      const std::string cut = stream.substr(0, stream.size() / 2) + std::string(400000, '\0');
      testutil::MemoryDevice cutDev(sectors(cut, ss), ss);
      CSectorWindowReader cutReader(&cutDev, 0);
      w = decoder.Walk(cutReader, method, true, 0, UINT64_MAX, ZipEntryDecoder::kUnknownSize);
      EXPECT_NE(w.state, ZipDataWalk::kEnded);
      EXPECT_LE(w.taken, stream.size() / 2 + 300000);
    }
  }
  // An LZMA stream that tells neither its end marker nor its size, and one
  // whose dictionary is larger than a decoder is given, are not decoded.
  const std::string lzma = Packed(text, 14);
  testutil::MemoryDevice dev(sectors(lzma, 512), 512);
  CSectorWindowReader reader(&dev, 0);
  EXPECT_EQ(decoder.Walk(reader, 14, false, 0, lzma.size(), ZipEntryDecoder::kUnknownSize).state,
            ZipDataWalk::kNotDecoded);
  std::string huge = lzma;
  WriteLE32(reinterpret_cast<uint8_t*>(&huge[4 + 1]), 1u << 30);
  testutil::MemoryDevice hugeDev(sectors(huge, 512), 512);
  CSectorWindowReader hugeReader(&hugeDev, 0);
  EXPECT_EQ(decoder.Walk(hugeReader, 14, true, 0, huge.size(), ZipEntryDecoder::kUnknownSize).state,
            ZipDataWalk::kNotDecoded);
  // Its size known, the dictionary is no larger than that size.
  EXPECT_EQ(decoder.Walk(hugeReader, 14, true, 0, huge.size(), text.size()).state, ZipDataWalk::kEnded);
  EXPECT_EQ(decoder.Walk(hugeReader, 9, true, 0, huge.size(), text.size()).state, ZipDataWalk::kNotDecoded);
}

TEST(ZipFiles, LongNamesAreReadAcrossWindowsAndThePrefixIsBounded) {
  // A first entry of the longest name a local header may have, then an
  // Office part whose name straddles the reader's window end.
  const std::string longName = std::string(1040, 'n');
  ZipBuilder b;
  b.Add("doc-" + longName.substr(4), "x");
  const size_t window = 128 * 512;
  const size_t firstEnd = 30 + 1040 + 1;
  // The third local header starts 40 bytes before the window's end, its
  // name 10 bytes before it.
  b.Add("pad.bin", std::string(window - firstEnd - 37 - 40, 'p'));
  b.Add("word/_rels/document.xml.rels", "y");
  const std::string file = b.Finish();
  const ZipCarve c = CarveZip(file, 512);
  EXPECT_EQ(c.type, 73);
  EXPECT_EQ(c.size, file.size());
  EXPECT_EQ(c.prefix.size(), FileZIPAnalyser::kPrefixBytes);
  EXPECT_EQ(c.prefix.substr(0, 4), "doc-");
  // A name of 1041 bytes: no record.
  EXPECT_EQ(CarveZip(ZipBuilder().Add(longName + "n", "x").Finish(), 512).matched, 0);
  // Names become prefixes cut at a character boundary, without slashes.
  const std::string accented = "dossier/" + std::string(30, 'e') + "\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(40, 'f');
  const ZipCarve d = CarveZip(ZipBuilder().Add(accented, "x").Finish(), 512);
  EXPECT_LE(d.prefix.size(), FileZIPAnalyser::kPrefixBytes);
  EXPECT_EQ(d.prefix.find('/'), std::string::npos);
  EXPECT_EQ(d.prefix.substr(0, 8), "dossier_");
}

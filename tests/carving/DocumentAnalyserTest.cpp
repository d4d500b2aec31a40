// The rules of the document, database and drawing analysers case by case:
// the header tests, the SQLite page count and the end search of AutoCAD
// drawings, on bytes built here and carved from memory devices of 512- and
// 4096-byte sectors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/carving/AnalyserHarness.h"
#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "carving/formats/documents/FileDocumentAnalysers.h"

using namespace carvingtest;

namespace {

std::string Hex(const char* hex) {
  std::string s;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
    s += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
  return s;
}

Sector Chm(const char* secondGuid, uint32_t section0 = 0x1FE) {
  Sector s;
  s.Put(0, "ITSF").Le32(4, 3).Le32(8, 96).Put(24, Hex("10fd017caa7bd0119e0c00a0c922e6ec")).Put(40, Hex(secondGuid));
  return s.Le32(96, section0).Le64(104, 123456);
}

Sector Dbx(const char* signature) {
  return Sector().Put(0, Hex(signature)).Le32(124, 70000);
}

struct HeaderRow {
  const char* name;
  IRawFileAnalyser* analyser;
  Sector sector;
  int matched;
  uint64_t size;
};

}  // namespace

TEST(DocumentAnalysers, HeaderRules) {
  FileCHMAnalyser chm;
  FileHLPAnalyser hlp;
  FileONEAnalyser one;
  FilePSTAnalyser pst;
  FileDBXAnalyser dbx;
  FileDWGAnalyser dwg;
  const std::string oneGuid = Hex("e4525c7b8cd8a74daeb15378d02996d3");
  const HeaderRow rows[] = {
      {"compiled help", &chm, Chm("11fd017caa7bd0119e0c00a0c922e6ec"), 1, 123456},
      // chmcmd writes the first GUID twice; readers open its files.
      {"compiled help of chmcmd", &chm, Chm("10fd017caa7bd0119e0c00a0c922e6ec"), 1, 123456},
      {"compiled help, other second GUID", &chm, Chm("12fd017caa7bd0119e0c00a0c922e6ec"), 0, 0},
      {"compiled help, section 0 not 0x1FE", &chm, Chm("11fd017caa7bd0119e0c00a0c922e6ec", 0x1FF), 0, 0},
      {"compiled help, header of 88 bytes", &chm, Chm("11fd017caa7bd0119e0c00a0c922e6ec").Le32(8, 88), 0, 0},
      {"winhelp", &hlp, Sector().Put(0, Hex("3f5f0300")).Le32(4, 0x200).Le32(12, 7000), 1, 7000},
      {"winhelp of 511 bytes", &hlp, Sector().Put(0, Hex("3f5f0300")).Le32(4, 0x10).Le32(12, 511), 0, 0},
      {"winhelp, directory past its end", &hlp, Sector().Put(0, Hex("3f5f0300")).Le32(4, 8000).Le32(12, 7000), 0, 0},
      {"onenote", &one, Sector().Put(0, oneGuid).Le64(196, 9000), 1, 9000},
      {"onenote without a length", &one, Sector().Put(0, oneGuid), 1, 0x300000},
      {"onenote above 1 GiB", &one, Sector().Put(0, oneGuid).Le64(196, 0x40000001), 1, 0x300000},
      {"onenote, other GUID", &one, Sector().Put(0, oneGuid).Put(15, "x").Le64(196, 9000), 0, 0},
      {"ansi store", &pst, Sector().Put(0, "!BDN").Put(10, std::string("\x0e\x00", 2)).Le32(168, 17408), 1, 17408},
      {"unicode store", &pst, Sector().Put(0, "!BDN").Put(10, std::string("\x17\x00", 2)).Le64(184, 33792), 1, 33792},
      // The limit kept: the low 32 bits of the 64-bit end of file.
      {"unicode store above 4 GiB", &pst,
       Sector().Put(0, "!BDN").Put(10, std::string("\x17\x00", 2)).Le64(184, 0x100000000ull + 4096), 1, 4096},
      {"store of format 15", &pst, Sector().Put(0, "!BDN").Put(10, std::string("\x0f\x00", 2)), 1, 0x100000},
      // Its own key only.
      {"not a store", &pst, Sector().Put(0, "!BDX").Put(10, std::string("\x0e\x00", 2)).Le32(168, 17408), 0, 0},
      {"zeros offered to the store", &pst, Sector(), 0, 0},
      {"dbx folder", &dbx, Dbx("cfad12fec5fd746f66e3d1119a4e00c0"), 1, 70000},
      {"dbx folder C6", &dbx, Dbx("cfad12fec6fd746f66e3d1119a4e00c0"), 1, 70000},
      {"dbx folder C7", &dbx, Dbx("cfad12fec7fd746f66e3d1119a4e00c0"), 1, 70000},
      {"dbx folder C8", &dbx, Dbx("cfad12fec8fd746f66e3d1119a4e00c0"), 0, 0},
      {"dbx message store", &dbx, Dbx("cfad12fe309dfe268f1ad211aabf0060"), 1, 70000},
      {"jmf6", &dbx, Dbx("4a4d463603001000"), 1, 70000},
      {"jmf6 of another version", &dbx, Dbx("4a4d463604001000"), 0, 0},
      {"drawing R2004", &dwg, Sector().Put(0, std::string("AC1018\0\0", 8)), 1, 0},
      {"drawing R11", &dwg, Sector().Put(0, std::string("AC1009\0\0", 8)), 1, 0},
      {"drawing of an unknown version", &dwg, Sector().Put(0, std::string("AC1016\0\0", 8)), 0, 0},
      {"drawing without the zero bytes", &dwg, Sector().Put(0, "AC1018 1"), 0, 0},
  };
  for (const HeaderRow& r : rows) {
    SCOPED_TRACE(r.name);
    CRawFileInfo info;
    info.SetFileSize(12345);  // left by an analyser that declined
    EXPECT_EQ(r.analyser->MatchHeader(r.sector.b.data(), &info), r.matched);
    if (r.matched) {
      EXPECT_EQ(info.GetFileType(), r.analyser->GetTypeId());
      EXPECT_EQ(info.GetFileSize(), r.size);
    }
  }
}

namespace {

// An SQLite database of `pageSize`-byte pages (the header field holds
// `field`, the page count `pages`, valid unless told), page 1 and then one
// page per type byte.
std::string Database(uint32_t pageSize, uint16_t field, const std::vector<uint8_t>& types, uint32_t pages = 0,
                     bool countValid = true) {
  std::string db = SqliteHeader(field, pages, countValid);
  db += Filler(pageSize - db.size());
  for (uint8_t t : types)
    db += static_cast<char>(t) + (t ? Filler(pageSize - 1, 'b') : std::string(pageSize - 1, '\0'));
  return db;
}

// SQLite's variable-length integer of a value below 2^14.
std::string Varint(size_t v) {
  return v < 0x80 ? std::string(1, static_cast<char>(v))
                  : std::string{static_cast<char>(0x80 | v >> 7), static_cast<char>(v & 0x7F)};
}

// A schema row of a table `name` (type, name, table name, root page, SQL).
std::string SchemaCell(size_t rowid, const std::string& name) {
  const std::string sql = "CREATE TABLE " + name + " (Z_PK INTEGER PRIMARY KEY)";
  const std::string types = Varint(13 + 2 * 5) + Varint(13 + 2 * name.size()) + Varint(13 + 2 * name.size()) +
                            Varint(1) + Varint(13 + 2 * sql.size());
  const std::string record = Varint(1 + types.size()) + types + "table" + name + name + "\x02" + sql;
  return Varint(record.size()) + Varint(rowid) + record;
}

// Page `number` of a table b-tree: a leaf of rows for `tables`, or (with
// `children`) an interior page over them; `header` holds page 1's
// database header. Cells are placed from the page's end down.
std::string SchemaPage(size_t pageSize, size_t number, const std::vector<std::string>& tables,
                       const std::vector<uint32_t>& children = {}, const std::string& header = "") {
  std::string page = header + std::string(pageSize - header.size(), '\0');
  const size_t head = number == 1 ? 100 : 0;
  const bool interior = !children.empty();
  const size_t cells = interior ? children.size() - 1 : tables.size();
  page[head] = interior ? 5 : 13;
  page.replace(head + 3, 2, Be16(static_cast<uint16_t>(cells)));
  if (interior) page.replace(head + 8, 4, Be32(children.back()));
  size_t end = pageSize;
  for (size_t i = 0; i < cells; ++i) {
    const std::string cell = interior ? Be32(children[i]) + Varint(i + 1) : SchemaCell(i + 1, tables[i]);
    end -= cell.size();
    page.replace(end, cell.size(), cell);
    page.replace(head + (interior ? 12 : 8) + 2 * i, 2, Be16(static_cast<uint16_t>(end)));
  }
  page.replace(head + 5, 2, Be16(static_cast<uint16_t>(end)));
  return page;
}

}  // namespace

TEST(DocumentAnalysers, SqliteHeaderRules) {
  FileFCPEVENTAnalyser sqlite;
  const struct {
    const char* name;
    std::string header;
    int matched;
  } rows[] = {
      {"sqlite", SqliteHeader(4096), 1},
      {"page size 1 (65536)", SqliteHeader(1), 1},
      {"page size 1000", SqliteHeader(1000), 0},
      {"sqlite 2", "SQLite format 2" + SqliteHeader(4096).substr(15), 0},
      {"WAL file format", SqliteHeader(4096).replace(18, 2, "\x02\x02"), 1},
      {"file format 3", SqliteHeader(4096).replace(18, 2, "\x03\x01"), 0},
      {"payload fraction 65", SqliteHeader(4096).replace(21, 1, "\x41"), 0},
      {"leaf fraction 0", SqliteHeader(4096).replace(23, 1, std::string(1, '\0')), 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CRawFileInfo info;
    info.SetFileSize(12345);  // left by an analyser that declined
    EXPECT_EQ(sqlite.MatchHeader(Sector().Put(0, r.header).b.data(), &info), r.matched);
    if (r.matched) {
      EXPECT_EQ(info.GetFileType(), FileFCPEVENTAnalyser::kSqliteTypeId);
      EXPECT_EQ(info.GetFileSize(), 0u);
    }
  }
}

TEST(DocumentAnalysers, SqliteSizeByHeaderOrPages) {
  FileFCPEVENTAnalyser sqlite;
  // A valid page count gives the size, whatever the pages begin with (the
  // overflow and freelist pages at the end among them).
  EXPECT_EQ(CarvedSize(sqlite, Database(1024, 1024, {13, 0, 0, 0, 0, 0, 0, 0}, 9)), 9 * 1024u);
  EXPECT_EQ(CarvedSize(sqlite, Database(1024, 1024, {13, 5, 3, 13}, 5)), 5 * 1024u);
  // A count another change wrote, or one the device cannot hold, is no
  // count: the pages are counted.
  EXPECT_EQ(CarvedSize(sqlite, Database(1024, 1024, {13, 13, 0}, 4, false)), 3 * 1024u);
  EXPECT_EQ(CarvedSize(sqlite, Database(1024, 1024, {13, 13, 0}, 100000)), 3 * 1024u);
  // Every page type a database holds.
  EXPECT_EQ(CarvedSize(sqlite, Database(1024, 1024, {1, 2, 4, 5, 8, 10, 13})), 8 * 1024u);
  // 32768 is a page size, not a negative one; 1 stands for 65536.
  EXPECT_EQ(CarvedSize(sqlite, Database(32768, 32768, {13, 10})), 3 * 32768u);
  EXPECT_EQ(CarvedSize(sqlite, Database(65536, 1, {13, 10})), 3 * 65536u);
  // Six empty pages end the database before them; five are stepped over.
  EXPECT_EQ(CarvedSize(sqlite, Database(1024, 1024, {13, 0, 0, 0, 0, 0, 0, 13})), 2 * 1024u);
  EXPECT_EQ(CarvedSize(sqlite, Database(1024, 1024, {13, 0, 0, 0, 0, 0, 13})), 8 * 1024u);
  // A page of type 3 ends it there.
  EXPECT_EQ(CarvedSize(sqlite, Database(1024, 1024, {13, 5, 3, 13})), 3 * 1024u);
  // Empty pages up to the device's end are not counted.
  for (int ss : {512, 4096})
    EXPECT_EQ(Carve(sqlite, DiskEndingWith(Database(512, 512, {13, 13, 0}), ss, '\0'), ss).size, 3 * 512u);
  // Past the maximum carved size the count stops.
  MaxCarvedSize small(4096);
  EXPECT_EQ(CarvedSize(sqlite, Database(1024, 1024, {13, 13, 13, 13, 13, 13, 13})), 4096u);
}

TEST(DocumentAnalysers, SqliteEventStoreByItsSchema) {
  FileFCPEVENTAnalyser sqlite;
  const std::vector<std::string> event = {"ZCATALOGROOT", "ZCOLLECTION", "ZCOLLECTIONMD", "Z_PRIMARYKEY"};
  const struct {
    const char* name;
    std::string file;
    int type;
  } rows[] = {
      {"a plain database", SchemaPage(1024, 1, {"finds", "notes"}, {}, SqliteHeader(1024, 1)), 111},
      {"an event store", SchemaPage(1024, 1, event, {}, SqliteHeader(1024, 1)), 110},
      {"the object table alone", SchemaPage(1024, 1, {"ZCOLLECTION", "Z_METADATA"}, {}, SqliteHeader(1024, 1)), 111},
      // A schema of two leaves under page 1, and a child past the database.
      {"an event store's schema over three pages",
       SchemaPage(1024, 1, {}, {2, 3}, SqliteHeader(1024, 3)) + SchemaPage(1024, 2, {"ZCOLLECTION", "other"}) +
           SchemaPage(1024, 3, {"ZCOLLECTIONMD"}),
       110},
      {"a schema child past the database",
       SchemaPage(1024, 1, {}, {2, 9}, SqliteHeader(1024, 3)) + SchemaPage(1024, 2, {"ZCOLLECTION"}) +
           SchemaPage(1024, 3, {"ZCOLLECTIONMD"}),
       111},
      {"a schema page that loops to itself",
       SchemaPage(1024, 1, {}, {1, 1}, SqliteHeader(1024, 2)) + SchemaPage(1024, 2, {"ZCOLLECTION"}), 111},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const HarnessCarved c = Carve(sqlite, Disk(r.file, 512), 512);
    EXPECT_EQ(c.matched, 1);
    EXPECT_EQ(c.size, r.file.size());
    EXPECT_EQ(c.type, r.type);
  }
}

namespace {

const std::string kR18Marker = Hex("6840f8f7922ab5ef18dd0bf1f1bbe9eb");

// Bytes that hold no zero and neither marker.
std::string Body(size_t n, char first = 'a') {
  return Filler(n, first);
}

// A drawing of `version`: its 128-byte header, the 0x6C-byte block at 128
// that opens with `marker`, zeros to 0x100, `body` bytes, then the copy of
// the block that closes it (or `tail`).
std::string Drawing(const char* version, const std::string& marker, size_t body, const std::string& tail = "") {
  std::string d = std::string(version) + std::string(2, '\0') + Body(120, 'c');
  d += marker + Body(0x6C - marker.size(), 'e') + std::string(0x100 - 0x80 - 0x6C, '\0') + Body(body);
  return d + (tail.empty() ? marker + Body(0x6C - marker.size(), 'e') : tail);
}

}  // namespace

TEST(DocumentAnalysers, DrawingEndSearch) {
  FileDWGAnalyser dwg;
  const std::string r18 = Drawing("AC1018", kR18Marker, 5000);
  EXPECT_EQ(CarvedSize(dwg, r18), r18.size());
  // The block at 128 must be R2004's.
  EXPECT_EQ(CarvedSize(dwg, Drawing("AC1018", Hex("6840f8f7922ab5ef18dd0bf1f1bbe9ec"), 5000)), 0u);
  // R2010 looks for its own block; R11 is never sized.
  const std::string r24 = Drawing("AC1024", Hex("0102030405060708090a0b0c0d0e0f10"), 7000);
  EXPECT_EQ(CarvedSize(dwg, r24), r24.size());
  EXPECT_EQ(CarvedSize(dwg, Drawing("AC1009", kR18Marker, 5000)), 0u);

  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const size_t s = static_cast<size_t>(ss);
    // The search starts at 256: the block at 128 is not taken for the
    // end, so a drawing without its closing copy runs to the device's end.
    const std::string bare = Drawing("AC1018", kR18Marker, 0, std::string(1, 'x'));
    const std::vector<uint8_t> disk = Disk(bare, ss);
    EXPECT_EQ(Carve(dwg, disk, ss).size, disk.size() - kStart * s);

    // Another R2004 drawing behind one whose end is in no zero-tailed
    // sector (other bytes fill it up): the other's header block is not
    // this one's end. The sector before it is searched: the end found
    // there (on 512-byte sectors only there, being more than 256 bytes
    // before the other drawing).
    const size_t junk = s / 2 + 50;
    const std::string first = Drawing("AC1018", kR18Marker, 4 * s - 0x100 - 0x6C - junk);
    const std::string second = Drawing("AC1018", kR18Marker, 0, std::string(s - 0x100, '\0')) + Body(2000, 'f') +
                               kR18Marker + Body(0x6C - 16, 'e');
    EXPECT_EQ(Carve(dwg, Disk(first + Body(junk, 'q') + second, ss), ss).size, first.size());
    // Not there either: the drawing ends where the other one starts.
    const std::string cut = first.substr(0, first.size() - 0x6C) + Body(0x6C + junk + s, 'q');
    EXPECT_EQ(Carve(dwg, Disk(cut + second, ss), ss).size, cut.size());

    // R2007: the end lies 1024 bytes past the copy of its block, which
    // stands in a zero-tailed sector.
    const std::string r21Marker = Hex("aabbccddeeff00112233445566778899");
    std::string r21 = Drawing("AC1021", r21Marker, 3 * 4096 - 0x100, r21Marker + Body(200, 'g'));
    r21 += std::string(1024 - 216, '\0');
    EXPECT_EQ(Carve(dwg, Disk(r21, ss), ss).size, r21.size());
    // A sector ending in eight zero bytes before it ends the drawing.
    std::string early = r21;
    early.replace(4096 + s - 8, 8, std::string(8, '\0'));
    EXPECT_EQ(Carve(dwg, Disk(early, ss), ss).size, 4096u);
  }
  // Past the maximum carved size: the position reached.
  MaxCarvedSize small(2000);
  EXPECT_EQ(Carve(dwg, Disk(r18, 512), 512).size, 2048u + 256);
}

TEST(DocumentAnalysers, DrawingSectionLocators) {
  // An R2000 drawing: locators at 25, the preview's sentinel at 0x100.
  auto r15 = [](uint32_t count, uint32_t image, const std::string& sentinel, uint32_t lastSize) {
    std::string d = std::string("AC1015\0\0\0\0\0\x0f\x01", 13);
    uint8_t b[4];
    WriteLE32(b, image);
    d += std::string(reinterpret_cast<char*>(b), 4) + "\x1f\x0c\x1e" + std::string(1, '\0');
    WriteLE32(b, count);
    d += std::string(reinterpret_cast<char*>(b), 4);
    for (uint32_t i = 0; i < count; ++i) {
      // Offsets in a shuffled order; the one at 0x2000 lies last.
      const uint32_t at[] = {0x400, 0x2000, 0x800, 0xC00};
      d += static_cast<char>(i);
      WriteLE32(b, at[i % 4] + (i / 4) * 4);
      d += std::string(reinterpret_cast<char*>(b), 4);
      WriteLE32(b, at[i % 4] == 0x2000 && i < 4 ? lastSize : 0x100);
      d += std::string(reinterpret_cast<char*>(b), 4);
    }
    d += Body(0x100 - d.size());
    return d + sentinel + Body(0x2000 + lastSize - 0x110);
  };
  const std::string sentinel = Hex("1f256d07d43628289d57ca3f9d44102b");
  FileDWGAnalyser dwg;
  EXPECT_EQ(CarvedSize(dwg, r15(4, 0x100, sentinel, 0x300)), 0x2300u);
  EXPECT_EQ(CarvedSize(dwg, r15(4, 0x100, Hex("1f256d07d43628289d57ca3f9d44102c"), 0x300)), 0u);
  EXPECT_EQ(CarvedSize(dwg, r15(4, 0, sentinel, 0x300)), 0u);
  EXPECT_EQ(CarvedSize(dwg, r15(0, 0x100, sentinel, 0x300)), 0u);
  EXPECT_EQ(CarvedSize(dwg, r15(4, 0x100, sentinel, 0)), 0u);  // the last section's size is 0
}

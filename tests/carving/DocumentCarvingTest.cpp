// The document, database and drawing analysers over devices of 512- and
// 4096-byte sectors. SQLite databases that sqlite3 wrote at every page size,
// with overflow and freelist pages at their end, in WAL mode, and a Final
// Cut Pro event store (tests/fixtures/make-carving-stores.sh) are carved
// whole, typed by their schema, and pass sqlite3's integrity check as
// carved; compiled help that chmcmd wrote is
// carved whole; the help files, mail stores and drawings built
// from their formats' layouts (make-carving-built-files.sh) are carved
// whole, their damaged twins as their rules say.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/carving/CarvingFixtures.h"
#include "carving/formats/documents/FileDocumentAnalysers.h"
#include "tests/support/TestUtil.h"

using namespace carvingtest;

TEST(DocumentCarving, SqliteDatabasesPassTheirIntegrityCheck) {
  VT_REQUIRE_TOOL("sqlite3");
  const std::string folder = FixtureFolder("make-carving-stores.sh");
  ASSERT_FALSE(folder.empty());
  testutil::TempDir dir("sqlite-carving");
  // Every page size; databases that end in overflow pages (a blob larger
  // than a page), in freelist pages, and one in WAL mode: plain databases.
  // A Final Cut Pro event store is one by its schema.
  std::vector<std::pair<std::string, int>> files = {
      {"overflow.sqlite", 111}, {"freelist.sqlite", 111}, {"wal.sqlite", 111}, {"event.fcpevent", 110}};
  for (unsigned page = 512; page <= 65536; page *= 2)
    files.push_back({"page-" + std::to_string(page) + ".sqlite", 111});
  for (const auto& [name, type] : files) {
    const std::string file = testutil::ReadFile(folder + "/" + name);
    ASSERT_FALSE(file.empty()) << name;
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(name + " on " + std::to_string(ss));
      FileFCPEVENTAnalyser sqlite;
      const Carved c = CarveFile(sqlite, file, ss);
      EXPECT_EQ(c.matched, 1);
      EXPECT_EQ(c.fileType, type);
      EXPECT_EQ(c.size, file.size());
      const std::string copy = dir.file(std::to_string(ss) + "-" + name);
      testutil::WriteFile(copy, c.bytes);
      const testutil::CommandResult check = testutil::Run({"sqlite3", copy, "PRAGMA integrity_check;"});
      EXPECT_EQ(check.exitCode, 0);
      EXPECT_EQ(check.output, "ok\n");
    }
  }
}

TEST(DocumentCarving, FilesOfTheirFormatsAndDamagedTwins) {
  const std::string stores = FixtureFolder("make-carving-stores.sh");
  const std::string built = FixtureFolder("make-carving-built-files.sh");
  ASSERT_FALSE(stores.empty() || built.empty());
  struct Row {
    const char* name;
    std::function<IRawFileAnalyser*()> make;
    int matched, type;
    uint64_t size;
  };
  const uint64_t whole = ~0ull;  // the file's length
  const Row rows[] = {
      {"help.chm", AnalyserOf<FileCHMAnalyser>(), 1, 14, whole},
      {"help.hlp", AnalyserOf<FileHLPAnalyser>(), 1, 32, whole},
      {"notes.one", AnalyserOf<FileONEAnalyser>(), 1, 49, whole},
      // A length field of 0: 3 MiB.
      {"notes.zero.one", AnalyserOf<FileONEAnalyser>(), 1, 49, 0x300000},
      {"ansi.pst", AnalyserOf<FilePSTAnalyser>(), 1, 56, whole},
      {"unicode.pst", AnalyserOf<FilePSTAnalyser>(), 1, 56, whole},
      {"folder.dbx", AnalyserOf<FileDBXAnalyser>(), 1, 21, whole},
      {"r13.dwg", AnalyserOf<FileDWGAnalyser>(), 1, 24, whole},
      {"r14.dwg", AnalyserOf<FileDWGAnalyser>(), 1, 24, whole},
      {"r15.dwg", AnalyserOf<FileDWGAnalyser>(), 1, 24, whole},
      // 101 section locators: not sized.
      {"r15.many.dwg", AnalyserOf<FileDWGAnalyser>(), 1, 24, 0},
      {"r18.dwg", AnalyserOf<FileDWGAnalyser>(), 1, 24, whole},
  };
  for (const Row& row : rows) {
    const std::string file =
        testutil::ReadFile((row.name == std::string("help.chm") ? stores : built) + "/" + row.name);
    ASSERT_FALSE(file.empty()) << row.name;
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(std::string(row.name) + " on " + std::to_string(ss));
      std::unique_ptr<IRawFileAnalyser> a(row.make());
      const Carved c = CarveFile(*a, file, ss);
      EXPECT_EQ(c.matched, row.matched);
      EXPECT_EQ(c.fileType, row.type);
      if (row.size == whole) {
        EXPECT_EQ(c.size, file.size());
        EXPECT_TRUE(c.bytes == file);
      } else {
        EXPECT_EQ(c.size, row.size);
      }
    }
  }
}

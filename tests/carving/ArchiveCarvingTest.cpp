// The archive analysers over archives made by real tools (GNU tar, gzip,
// jlha, gcab) and built from the published layouts (RAR 4, StuffIt) by
// tests/fixtures/make-carving-archives.sh, each carved from a device of
// 512- and of 4096-byte sectors with other bytes around it. The carved copy
// is judged by an independent reader: `tar -tf`, `gzip -t`, `lhasa`,
// `cabextract -t` and `bsdtar -tvf` (libarchive) must read it as they read
// the original.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "carving/formats/archives/FileArchiveAnalysers.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/TestUtil.h"

namespace {

enum class Rule {
  Exact,     // the carved copy is the original
  Short1,    // the original without its last byte (an LZH archive's closing zero)
  Declined,  // not recognised (a known limitation)
  Missized,  // recognised and carved to another size (a known limitation)
};

struct Row {
  const char* name;
  std::function<IRawFileAnalyser*()> make;
  int type;
  Rule rule;
  // The reader: its arguments before the file's name; "" for none. Its
  // output over the carved copy must be its output over the original.
  std::vector<std::string> reader;
  std::string prefix;  // the name prefix the carve reports
};

template <class T>
std::function<IRawFileAnalyser*()> A() {
  return [] { return new T(); };
}

// `reader` run on `bytes` saved as `name` in a folder of its own.
testutil::CommandResult ReadBack(const std::vector<std::string>& reader, const std::string& name,
                                 const std::string& bytes, const std::string& folder) {
  std::string command = "cd " + testutil::Quote(folder) + " &&";
  testutil::Shell("mkdir -p " + testutil::Quote(folder));
  testutil::WriteFile(folder + "/" + name, bytes);
  for (const std::string& word : reader) command += " " + testutil::Quote(word);
  return testutil::Shell(command + " " + testutil::Quote(name) + " 2>&1");
}

}  // namespace

TEST(ArchiveCarving, MadeArchivesAreCarvedAndReadBack) {
  for (const char* tool : {"tar", "gzip", "jlha", "gcab", "python3", "lhasa", "cabextract", "bsdtar"})
    VT_REQUIRE_TOOL(tool);
  std::string error;
  const std::string folder = testutil::SharedFixture("make-carving-archives.sh", {}, "", error);
  ASSERT_FALSE(folder.empty()) << error;
  const Row rows[] = {
      {"plain.tar", A<FileTARAnalyser>(), 63, Rule::Exact, {"tar", "-tvf"}, ""},
      {"tree.tar", A<FileTARAnalyser>(), 63, Rule::Exact, {"tar", "-tvf"}, ""},
      {"best.gz", A<FileGZAnalyser>(), 31, Rule::Exact, {"gzip", "-t"}, "gpl.txt"},
      {"fast.gz", A<FileGZAnalyser>(), 31, Rule::Exact, {"gzip", "-t"}, ""},
      {"default.gz", A<FileGZAnalyser>(), 31, Rule::Exact, {"gzip", "-t"}, "gpl.txt"},
      {"python.gz", A<FileGZAnalyser>(), 31, Rule::Exact, {"gzip", "-t"}, ""},
      {"targz.tgz", A<FileGZAnalyser>(), 31, Rule::Exact, {"tar", "-tzvf"}, ""},
      {"multi.gz", A<FileGZAnalyser>(), 31, Rule::Exact, {"gzip", "-t"}, ""},
      {"flushed.gz", A<FileGZAnalyser>(), 31, Rule::Exact, {"gzip", "-t"}, ""},
      {"level0.lzh", A<FileLZHAnalyser>(), 36, Rule::Exact, {"lhasa", "t"}, ""},
      {"level1.lzh", A<FileLZHAnalyser>(), 36, Rule::Exact, {"lhasa", "t"}, ""},
      {"level2.lzh", A<FileLZHAnalyser>(), 36, Rule::Exact, {"lhasa", "t"}, ""},
      {"lh6.lzh", A<FileLZHAnalyser>(), 36, Rule::Exact, {"lhasa", "t"}, ""},
      {"lh7.lzh", A<FileLZHAnalyser>(), 36, Rule::Exact, {"lhasa", "t"}, ""},
      {"stored.cab", A<FileCABAnalyser>(), 12, Rule::Exact, {"cabextract", "-t"}, ""},
      {"mszip.cab", A<FileCABAnalyser>(), 12, Rule::Exact, {"cabextract", "-t"}, ""},
      {"rar4.rar", A<FileRARAnalyser>(), 58, Rule::Exact, {"bsdtar", "-tvf"}, ""},
      {"rar4-noend.rar", A<FileRARAnalyser>(), 58, Rule::Exact, {"bsdtar", "-tvf"}, ""},
      {"rar4-datacrc.rar", A<FileRARAnalyser>(), 58, Rule::Exact, {"bsdtar", "-tvf"}, ""},
      {"rar5.rar", A<FileRARAnalyser>(), 0, Rule::Declined, {}, ""},
      {"sit5.sit", A<FileSITAnalyser>(), 92, Rule::Exact, {}, ""},
      {"sitx.sitx", A<FileSITAnalyser>(), 93, Rule::Exact, {}, ""},
  };
  testutil::TempDir dir("archive-carving");
  for (const Row& row : rows) {
    const std::string original = testutil::ReadFile(folder + "/" + row.name);
    ASSERT_FALSE(original.empty()) << row.name;
    std::string expectedListing;
    if (!row.reader.empty()) {
      const testutil::CommandResult r = ReadBack(row.reader, row.name, original, dir.file("original"));
      ASSERT_EQ(r.exitCode, 0) << row.name << ": the reader refuses the original: " << r.output;
      expectedListing = r.output;
    }
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(std::string(row.name) + " on " + std::to_string(ss));
      std::unique_ptr<IRawFileAnalyser> a(row.make());
      const carvingtest::Carved c = carvingtest::CarveFile(*a, original, ss);
      if (row.rule == Rule::Declined) {
        EXPECT_EQ(c.matched, 0);
        continue;
      }
      EXPECT_EQ(c.matched, 1);
      EXPECT_EQ(c.fileType, row.type);
      EXPECT_EQ(c.prefix, row.prefix);
      switch (row.rule) {
        case Rule::Exact:
          EXPECT_EQ(c.size, original.size());
          EXPECT_TRUE(c.bytes == original);
          break;
        case Rule::Short1:
          EXPECT_EQ(c.size + 1, original.size());
          break;
        case Rule::Missized:
          EXPECT_NE(c.size, original.size());
          break;
        case Rule::Declined:
          break;
      }
      if (row.reader.empty()) continue;
      const testutil::CommandResult r =
          ReadBack(row.reader, row.name, c.bytes, dir.file("carved-" + std::to_string(ss)));
      EXPECT_EQ(r.exitCode, 0) << r.output;
      EXPECT_EQ(r.output, expectedListing);
    }
  }
}

// The archive analysers over archives made by real tools (GNU tar, gzip,
// jlha, gcab) and built from the published layouts (RAR 4, StuffIt) by
// tests/fixtures/make-carving-archives.sh, each carved from a device of
// 512- and of 4096-byte sectors with other bytes around it. The carved copy
// is judged by an independent reader: `tar -tf`, `gzip -t`, `lhasa`,
// `cabextract -t` and `bsdtar -tvf` (libarchive) must read it as they read
// the original.
//
// Then ZIP archives of every layout (tests/fixtures/make-carving-zips.sh:
// Python's zipfile to a file and to a pipe, with and without Zip64, deflate,
// bzip2 and LZMA; Info-ZIP's zip; bsdtar with traditional and AES
// encryption; OpenDocument and jar layouts) carved end to end through
// `vtctl recover --raw-only --extract-carved` (and the RAW search on
// 4096-byte sectors beside): whole, each is its exact bytes, unmarked, and
// passes its reader (unzip -t; Python's zipfile for LZMA, bsdtar for AES);
// with a 4 KiB cluster of its data overwritten, or cut inside an entry
// (the first entry of one written to a pipe too) or inside its central
// directory with random bytes behind the cut, each is marked damaged, no
// longer than the cut, but for the encrypted ones, whose content is not
// checked. Names with control characters in a ZIP's first entry stay in
// their field of the `carved` line, and the tree's names hold none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "carving/formats/archives/FileArchiveAnalysers.h"
#include "scan/IFileProperties.h"
#include "tests/carving/CarvedListing.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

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

namespace {

// Whether the ZIP archive at `path` passes its reader: unzip -t (with the
// fixtures' passphrase), Python's zipfile for LZMA entries (unzip 6 does
// not know the method), bsdtar for AES encryption.
bool ZipReaderPasses(const std::string& path, const std::string& name) {
  if (name.find("lzma") != std::string::npos)
    return testutil::Run({"python3", "-c",
                          "import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)", path})
               .exitCode == 0;
  if (name.find("aes") != std::string::npos)
    return testutil::Shell("bsdtar -xOf " + testutil::Quote(path) + " --passphrase pw >/dev/null 2>&1").exitCode == 0;
  return testutil::Run({"unzip", "-tq", "-P", "pw", path}).exitCode == 0;
}

// One image of tests/fixtures/make-carving-zips.sh carved through vtctl
// (its files written to a folder of `dir`) and by the RAW search on
// 4096-byte sectors.
struct ZipImage {
  std::string image, written;
  std::vector<carvingtest::PlacedFile> placed;
  testutil::RecoverOutcome outcome;
  std::map<uint64_t, carvingtest::CarvedListing> listed;
  std::map<uint64_t, carvingtest::SearchRecord> at4096;
};

ZipImage CarveZipImage(const testutil::TempDir& dir, const std::string& folder, const std::string& name) {
  ZipImage z;
  z.image = folder + "/" + name + ".img";
  z.placed = carvingtest::ReadPlacedFiles(folder + "/" + name + ".layout");
  z.written = dir.file("carved-" + name);
  EXPECT_EQ(mkdir(z.written.c_str(), 0755), 0);
  z.outcome = testutil::RunVtctlRecover(dir, z.image, {"0", "--raw-only", "--extract-carved", z.written});
  z.listed = carvingtest::CarvedByOffset(z.outcome);
  z.at4096 = carvingtest::RunRawSearchByOffset(z.image, 4096);
  return z;
}

}  // namespace

TEST(ArchiveCarving, WholeZipArchivesOfEveryLayoutAndMethodAreCarvedExactAndUnmarked) {
  for (const char* tool : {"python3", "zip", "unzip", "bsdtar", "cmp"}) VT_REQUIRE_TOOL(tool);
  const std::string folder = carvingtest::FixtureFolder("make-carving-zips.sh");
  ASSERT_FALSE(folder.empty());
  testutil::TempDir dir("zip-layouts");
  const ZipImage z = CarveZipImage(dir, folder, "whole");
  EXPECT_EQ(z.outcome.exitCode, 0) << z.outcome.err;
  // Every layout the fixture writes, each once.
  const std::set<std::string> kinds = {
      "py-file-deflate.zip", "py-pipe-deflate.zip", "py-file-bzip2.zip", "py-pipe-bzip2.zip",  "py-file-lzma.zip",
      "py-pipe-lzma.zip",    "py-file-zip64.zip",   "py-pipe-zip64.zip", "py-pipe-lzma64.zip", "zip.zip",
      "zip-pipe.zip",        "zipcrypto.zip",       "aes256.zip",        "odt-like.odt",       "jar-like.jar"};
  std::set<std::string> seen;
  for (const carvingtest::PlacedFile& p : z.placed) {
    SCOPED_TRACE(p.name);
    seen.insert(p.name);
    const auto found = z.listed.find(p.offset);
    ASSERT_NE(found, z.listed.end()) << "not carved:\n" << z.outcome.out;
    const carvingtest::CarvedListing& l = found->second;
    EXPECT_EQ(l.extension, "zip");
    EXPECT_EQ(l.size, p.size);
    EXPECT_EQ(l.marks, "");
    const std::string written = carvingtest::ExpectNodeAndFileAsListed(l, p.offset, z.image, z.written);
    EXPECT_TRUE(ZipReaderPasses(written, p.name)) << written;
    const auto big = z.at4096.find(p.offset);
    ASSERT_NE(big, z.at4096.end()) << "not carved on 4096-byte sectors";
    EXPECT_EQ(big->second.size, p.size);
    EXPECT_EQ(big->second.marks, 0u);
  }
  EXPECT_EQ(seen, kinds);
}

TEST(ArchiveCarving, ZipArchivesWithAnOverwrittenClusterOrCutInsideAnEntryAreMarked) {
  for (const char* tool : {"python3", "zip", "unzip", "bsdtar", "cmp"}) VT_REQUIRE_TOOL(tool);
  const std::string folder = carvingtest::FixtureFolder("make-carving-zips.sh");
  ASSERT_FALSE(folder.empty());
  // Where each cut copy was cut.
  std::map<std::string, uint64_t> cuts;
  {
    std::istringstream lines(testutil::ReadFile(folder + "/damaged.list"));
    std::string name;
    uint64_t at = 0;
    while (lines >> name >> at) cuts[name] = at;
  }
  ASSERT_EQ(cuts.size(), 7u);
  // The encrypted entries' content is not checked (no passphrase): their
  // sizes and the records that follow decide, and a cluster overwritten
  // inside their data leaves the archive whole in size and unmarked.
  const std::set<std::string> unchecked = {"over-zipcrypto.zip", "over-aes256.zip"};
  testutil::TempDir dir("zip-damage");
  const ZipImage z = CarveZipImage(dir, folder, "damaged");
  EXPECT_EQ(z.outcome.exitCode, 6) << z.outcome.err;
  EXPECT_EQ(z.placed.size(), 22u);
  for (const carvingtest::PlacedFile& p : z.placed) {
    SCOPED_TRACE(p.name);
    const auto found = z.listed.find(p.offset);
    ASSERT_NE(found, z.listed.end()) << "not carved:\n" << z.outcome.out;
    const carvingtest::CarvedListing& l = found->second;
    carvingtest::ExpectNodeAndFileAsListed(l, p.offset, z.image, z.written);
    const auto big = z.at4096.find(p.offset);
    ASSERT_NE(big, z.at4096.end()) << "not carved on 4096-byte sectors";
    EXPECT_EQ(big->second.size, l.size);
    if (unchecked.count(p.name)) {
      EXPECT_EQ(l.size, p.size);
      EXPECT_EQ(l.marks, "");
      continue;
    }
    EXPECT_EQ(l.marks, "damaged") << l.size << " of " << p.size;
    EXPECT_EQ(big->second.marks, kRecoveryMarkDamaged);
    EXPECT_LE(l.size, p.size);
    if (cuts.count(p.name)) {
      EXPECT_LE(l.size, cuts.at(p.name));
    }
  }
}

TEST(ArchiveCarving, ControlCharactersInAZipEntryNameStayInTheNamePrefixFieldAndLeaveTheTreeNames) {
  for (const char* tool : {"python3", "zip", "unzip", "bsdtar", "cmp"}) VT_REQUIRE_TOOL(tool);
  const std::string folder = carvingtest::FixtureFolder("make-carving-zips.sh");
  ASSERT_FALSE(folder.empty());
  // The first entry's name, as the carved line's name prefix writes it
  // (as node names are: control characters \xHH; CR and LF, which no file
  // name holds, already '_'), and the tree's name of the file.
  const struct {
    const char* file;
    const char* prefix;
    const char* treeName;
  } rows[] = {
      {"name-0.zip", "tab\\x09here.txt", "tab_here.txt000.ZIP"},
      {"name-1.zip", "line_end.txt", "line_end.txt001.ZIP"},
      {"name-2.zip", "carriage_return.txt", "carriage_return.txt002.ZIP"},
      {"name-3.zip", "bell\\x07esc\\x1B.txt", "bell_esc_.txt003.ZIP"},
      {"name-4.zip", "forged\\x09damaged", "forged_damaged004.ZIP"},
      // Control characters above ASCII: a next-line control and a line
      // separator, in UTF-8.
      {"name-5.zip", "next\\xC2\\x85line\\xE2\\x80\\xA8sep.txt", "next_line_sep.txt005.ZIP"},
  };
  testutil::TempDir dir("zip-names");
  const ZipImage z = CarveZipImage(dir, folder, "names");
  EXPECT_EQ(z.outcome.exitCode, 0) << z.outcome.err;
  std::map<uint64_t, std::vector<std::string>> lines;
  std::set<std::string> treeNames;
  for (const auto& f : z.outcome.Records()) {
    if (!f.empty() && f[0] == "carved") lines[std::stoull(f[1])] = f;
    if (f.size() >= 7 && f[0] == "node" && f[2] == "f") treeNames.insert(f[6].substr(f[6].rfind('/') + 1));
  }
  ASSERT_EQ(z.placed.size(), std::size(rows));
  for (size_t i = 0; i < z.placed.size(); ++i) {
    const carvingtest::PlacedFile& p = z.placed[i];
    SCOPED_TRACE(p.name);
    ASSERT_EQ(p.name, rows[i].file);
    const auto line = lines.find(p.offset);
    ASSERT_NE(line, lines.end()) << z.outcome.out;
    // Start, size, type, extension, name prefix; no marks.
    ASSERT_EQ(line->second.size(), 6u) << z.outcome.out;
    EXPECT_EQ(line->second[2], std::to_string(p.size));
    EXPECT_EQ(line->second[5], rows[i].prefix);
    EXPECT_EQ(treeNames.count(rows[i].treeName), 1u) << z.outcome.out;
  }
}

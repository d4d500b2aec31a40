// ISO media files ffmpeg wrote, laid out in a sparse image at test time
// (tests/fixtures/make-carving-movies.sh) and carved end to end through
// `vtctl recover --raw-only --extract-carved`:
//  - a Motion JPEG movie past the maximum carved size, its media data
//    first and its movie box last: its top-level boxes end after a movie
//    box whose chunk offsets lie inside it and whose chunks begin as JPEG
//    pictures do, so its size is proven: carved whole, unmarked;
//  - a fragmented movie of more top-level boxes than the walk takes: cut at
//    that limit, so marked damaged beside its cap line;
//  - AAC audio with its movie box first, whole (unmarked), and the same
//    with its last 60 % zeros: the samples its chunk offsets point to ahead
//    of the movie box are zeros, no AAC frames, so it is marked damaged;
//  - the same audio with its movie box last, whole.
// The files --extract-carved writes are as long as the listing says and
// hold the image's bytes at their offsets; one extracted alone exits 6
// when it is marked damaged. photorec, beside, is the oracle:
// per type this carver carves at least as many files whole as it does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/carving/CarvingFixtures.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

// What the listing says of the file that starts at an offset: its carved
// size, its node's marks ("" for none) and its extension.
struct Listed {
  uint64_t size = 0;
  std::string marks, extension;
};

// The carved files of a listing by start offset. A node's name is its type
// folder's, numbered in start order; the carved lines give the offsets of
// each extension in that order.
std::map<uint64_t, Listed> ListedByOffset(const testutil::RecoverOutcome& o) {
  std::map<std::string, std::vector<uint64_t>> offsets;  // by extension, in start order
  std::map<uint64_t, Listed> listed;
  for (const auto& f : o.Records()) {
    if (f.size() < 5 || f[0] != "carved") continue;
    const uint64_t offset = std::stoull(f[1]);
    listed[offset] = {std::stoull(f[2]), "", f[4]};
    offsets[f[4]].push_back(offset);
  }
  for (const auto& f : o.Records()) {
    if (f.size() < 7 || f[0] != "node" || f[2] != "f") continue;
    // ".../FILE001.M4A": the second m4a file.
    const std::string name = f[6].substr(f[6].rfind('/') + 1);
    const size_t dot = name.rfind('.');
    if (name.compare(0, 4, "FILE") != 0 || dot == std::string::npos) continue;
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    const size_t number = std::stoul(name.substr(4, dot - 4));
    const auto of = offsets.find(extension);
    if (of == offsets.end() || number >= of->second.size()) continue;
    listed[of->second[number]].marks = f.size() > 7 ? f[7] : "";
  }
  return listed;
}

// Whether the `size` bytes of `path` are those at `offset` of `image` (cmp
// reads the image's holes as zeros).
bool SameBytes(const std::string& image, uint64_t offset, uint64_t size, const std::string& path) {
  return testutil::Shell("cmp -s -n " + std::to_string(size) + " -i " + std::to_string(offset) + ":0 " +
                         testutil::Quote(image) + " " + testutil::Quote(path))
             .exitCode == 0;
}

}  // namespace

TEST(MovieImageCarving, SizesTheStructureProvesStayWholeAndCutOrZeroedFilesAreMarked) {
  for (const char* tool : {"ffmpeg", "ffprobe", "sox", "python3", "cmp"}) VT_REQUIRE_TOOL(tool);
  const std::string folder = carvingtest::FixtureFolder("make-carving-movies.sh");
  ASSERT_FALSE(folder.empty());
  const std::string image = folder + "/movies.img";
  std::map<std::string, std::pair<uint64_t, uint64_t>> placed;  // name: offset, size
  std::istringstream lines(testutil::ReadFile(folder + "/movies.layout"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    uint64_t offset = 0, size = 0;
    std::string name;
    if (f >> offset >> size >> name) placed[name] = {offset, size};
  }
  ASSERT_EQ(placed.size(), 5u);
  ASSERT_GT(placed["large.mp4"].second, 200000000u);

  const struct {
    const char* name;
    const char* extension;
    bool whole;         // carved to its full size; else cut short of it
    const char* marks;  // of its node
  } rows[] = {
      {"large.mp4", "mp4", true, ""},      {"fragmented.mp4", "mp4", false, "damaged"},
      {"faststart.m4a", "m4a", true, ""},  {"faststart-zeroed.m4a", "m4a", true, "damaged"},
      {"data-first.m4a", "m4a", true, ""},
  };

  testutil::TempDir dir("movie-image");
  const std::string out = dir.file("carved");
  ASSERT_EQ(testutil::Shell("mkdir " + testutil::Quote(out)).exitCode, 0);
  const testutil::RecoverOutcome o =
      testutil::RunVtctlRecover(dir, image, {"0", "--raw-only", "--extract-carved", out});
  // Two of them are written marked damaged: the run says so.
  ASSERT_EQ(o.exitCode, 6) << o.err;
  EXPECT_NE(o.err.find("carved files written marked damaged (cut at a limit, or failing their format's own check): 2;"),
            std::string::npos)
      << o.err;
  const std::map<uint64_t, Listed> listed = ListedByOffset(o);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto [offset, size] = placed.at(row.name);
    const auto found = listed.find(offset);
    ASSERT_NE(found, listed.end()) << "not carved:\n" << o.out;
    const Listed& l = found->second;
    EXPECT_EQ(l.extension, row.extension);
    if (row.whole) {
      EXPECT_EQ(l.size, size);
    } else {
      EXPECT_GT(l.size, 0u);
      EXPECT_LT(l.size, size);
    }
    EXPECT_EQ(l.marks, row.marks);
    // The file written out is the listed size of the image's bytes there.
    const std::string written = out + "/" + std::to_string(offset) + "." + row.extension;
    struct stat st {};
    ASSERT_EQ(stat(written.c_str(), &st), 0) << written;
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), l.size) << written;
    EXPECT_TRUE(SameBytes(image, offset, l.size, written)) << written;
  }
  // The cut is said on its cap line too; the large movie is cut by none.
  EXPECT_NE(o.out.find("cap\tMP4 files cut at the box count limit\t1\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("cap\tMP4 files cut at their size limit"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("cap\tcarved files cut at the maximum carved size"), std::string::npos) << o.out;

  // One file extracted: a damaged one is written as listed, and the exit
  // status says that it is not the whole file.
  const struct {
    const char* path;
    const char* name;
    int exitCode;
  } extractions[] = {
      {"M4A Multimedia file/FILE000.M4A", "faststart.m4a", 0},
      {"M4A Multimedia file/FILE001.M4A", "faststart-zeroed.m4a", 6},
      {"MP4 Multimedia file/FILE001.MP4", "fragmented.mp4", 6},
  };
  for (const auto& x : extractions) {
    SCOPED_TRACE(x.path);
    const std::string file = dir.file(x.name);
    const testutil::RecoverOutcome e =
        testutil::RunVtctlRecover(dir, image, {"0", "--raw-only", "--extract", x.path, file});
    EXPECT_EQ(e.exitCode, x.exitCode) << e.err;
    EXPECT_EQ(e.err.find("marked damaged") != std::string::npos, x.exitCode != 0) << e.err;
    const uint64_t offset = placed.at(x.name).first;
    EXPECT_TRUE(SameBytes(image, offset, listed.at(offset).size, file));
  }

  // photorec over the same image: per extension, the intact files it
  // carves whole (the zeroed audio is no intact file).
  if (!testutil::HaveTool("photorec")) return;
  std::map<std::string, std::pair<int, int>> whole;  // extension: ours, photorec's
  std::map<uint64_t, uint64_t> theirs;
  for (const carvingtest::PhotorecFile& f : carvingtest::RunPhotorec(image, dir.path())) theirs[f.offset] = f.size;
  for (const auto& row : rows) {
    if (std::string(row.marks) == "damaged" && row.whole) continue;
    const auto [offset, size] = placed.at(row.name);
    const bool ours = listed.at(offset).size == size && listed.at(offset).marks.empty();
    const bool photorec = theirs.count(offset) && theirs[offset] == size;
    whole[row.extension].first += ours;
    whole[row.extension].second += photorec;
    printf("%s: ours %s, photorec %s\n", row.name, ours ? "whole" : "not whole",
           !theirs.count(offset) ? "not carved"
           : photorec            ? "whole"
                                 : std::to_string(theirs[offset]).c_str());
  }
  for (const auto& [extension, counts] : whole) EXPECT_GE(counts.first, counts.second) << extension;
}

// Files whose structure breaks where they were cut, and archives whose end
// their writer decides, carved end to end through `vtctl recover --raw-only
// --extract-carved` (512-byte sectors; the RAW search on 4096-byte sectors
// beside for the images of zeros) over files the real tools made
// (tests/fixtures/make-carving-breaks.sh), each whole and cut, zeros or
// random bytes behind it; one table per kind, read back by the tools that
// read the kind:
//  - a gzip file of one deflate block cut inside it: a prefix marked
//    damaged, no further than the cut where zeros follow, from which zcat
//    gets what it gets of the cut file at least;
//  - GIF pictures of ImageMagick and ffmpeg (static, GIF87a, interlaced,
//    animated with local colour tables), cut inside their data: ended where
//    their walk breaks, a few bytes past the cut at most where random bytes
//    follow, marked damaged, frames identify reads; a noise image with GIF
//    signatures and cut GIF pictures in it gives no unmarked GIF;
//  - arithmetic-coded JPEG pictures of cjpeg (sequential, progressive,
//    restart markers) cut inside their scans: no further than the cut where
//    zeros follow, marked damaged, decoded by djpeg;
//  - ustar archives of bsdtar (no record padding) and GNU tar (padded to
//    10240 bytes): exact, unmarked, zeros or random bytes behind them.
// Whole files of each kind are exact and unmarked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "scan/IFileProperties.h"
#include "tests/carving/CarvedListing.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

// One laid file as carved from one of its kind's images.
struct Laid {
  carvingtest::PlacedFile placed;
  std::string source;     // the fixture's file it was cut from
  bool cut = false;
  bool zerosAfter = false;
  carvingtest::CarvedListing listed;
  std::string written;    // the file --extract-carved wrote
};

// Carves the images of `kind` (zeros and random bytes after each file) and
// hands each laid file, carved and checked against the listing, to `check`.
template <class Check>
void CarveKind(const std::string& kind, Check check) {
  const std::string folder = carvingtest::FixtureFolder("make-carving-breaks.sh");
  ASSERT_FALSE(folder.empty());
  const std::vector<carvingtest::PlacedFile> placed = carvingtest::ReadPlacedFiles(folder + "/" + kind + ".layout");
  ASSERT_GE(placed.size(), 3u);
  testutil::TempDir dir("broken-" + kind);
  for (const char* mode : {"zeros", "random"}) {
    SCOPED_TRACE(mode);
    const std::string image = folder + "/" + kind + "-" + mode + ".img";
    const std::string out = dir.file(std::string("carved-") + mode);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const testutil::RecoverOutcome o = testutil::RunVtctlRecover(dir, image, {"0", "--raw-only", "--extract-carved", out});
    bool anyCut = false;
    for (const carvingtest::PlacedFile& p : placed) anyCut = anyCut || p.name.compare(0, 4, "cut-") == 0;
    // Files written marked damaged: the run says they are not whole.
    EXPECT_EQ(o.exitCode, anyCut ? 6 : 0) << o.err;
    const std::map<uint64_t, carvingtest::CarvedListing> listed = carvingtest::CarvedByOffset(o);
    std::map<uint64_t, carvingtest::SearchRecord> at4096;
    if (std::string(mode) == "zeros") at4096 = carvingtest::RunRawSearchByOffset(image, 4096);
    for (size_t i = 0; i < placed.size(); ++i) {
      Laid l;
      l.placed = placed[i];
      SCOPED_TRACE(l.placed.name);
      l.cut = l.placed.name.compare(0, 4, "cut-") == 0;
      l.source = folder + "/" + (l.cut ? l.placed.name.substr(4, l.placed.name.rfind('-') - 4) : l.placed.name);
      l.zerosAfter = std::string(mode) == "zeros";
      const auto found = listed.find(l.placed.offset);
      ASSERT_NE(found, listed.end()) << "not carved:\n" << o.out;
      l.listed = found->second;
      // Nothing past the next laid file; the listing, the node and the
      // written file alike.
      if (i + 1 < placed.size()) {
        EXPECT_LE(l.placed.offset + l.listed.size, placed[i + 1].offset);
      }
      l.written = carvingtest::ExpectNodeAndFileAsListed(l.listed, l.placed.offset, image, out);
      // Whole files exact and unmarked, cut ones marked damaged.
      EXPECT_EQ(l.listed.marks, l.cut ? "damaged" : "") << l.listed.size;
      if (!l.cut) {
        EXPECT_EQ(l.listed.size, l.placed.size);
      }
      // The bytes carved are the file's own as far as they were kept.
      const std::string source = testutil::ReadFile(l.source), bytes = testutil::ReadFile(l.written);
      const uint64_t own = std::min<uint64_t>(l.listed.size, l.placed.size);
      EXPECT_EQ(bytes.compare(0, own, source, 0, own), 0);
      if (!at4096.empty()) {
        const auto big = at4096.find(l.placed.offset);
        ASSERT_NE(big, at4096.end()) << "not carved on 4096-byte sectors";
        EXPECT_EQ(big->second.size, l.listed.size);
        EXPECT_EQ((big->second.marks & kRecoveryMarkDamaged) != 0, l.cut);
      }
      check(l, dir);
    }
  }
}

// A tool's output and status over one file.
testutil::CommandResult Read(const std::string& command, const std::string& path) {
  return testutil::Shell(command + " " + testutil::Quote(path) + " 2>/dev/null");
}

// The frames ImageMagick's identify lists of a GIF (whatever it says of a
// fault).
size_t Frames(const std::string& path) {
  const std::string listing = Read("identify", path).output;
  size_t frames = 0;
  for (size_t at = listing.find(" GIF "); at != std::string::npos; at = listing.find(" GIF ", at + 1)) ++frames;
  return frames;
}

}  // namespace

TEST(BrokenStructureCarving, AGzipFileCutInsideItsFirstBlockIsAMarkedPrefixOfWhatInflates) {
  for (const char* tool : {"gzip", "cmp"}) VT_REQUIRE_TOOL(tool);
  CarveKind("gz", [](const Laid& l, const testutil::TempDir& dir) {
    const testutil::CommandResult test = Read("gzip -t", l.written);
    const std::string text = Read("gzip -cd <", l.written).output;
    const std::string whole = Read("gzip -cd <", l.source).output;
    if (!l.cut) {
      EXPECT_EQ(test.exitCode, 0);
      return;
    }
    EXPECT_NE(test.exitCode, 0) << "read as whole";
    // What gzip gets of the cut bytes alone, a part of the text.
    testutil::WriteFile(dir.file("alone.gz"), testutil::ReadFile(l.source).substr(0, l.placed.size));
    const std::string alone = Read("gzip -cd <", dir.file("alone.gz")).output;
    ASSERT_GT(alone.size(), 1000u);
    ASSERT_EQ(whole.compare(0, alone.size(), alone), 0);
    EXPECT_EQ(text.compare(0, alone.size(), alone), 0) << text.size() << " of " << alone.size();
    if (l.zerosAfter) {
      EXPECT_EQ(l.listed.size, l.placed.size);
      EXPECT_EQ(text, alone);
    } else {
      // Random bytes may inflate on behind the cut, and close its block.
      EXPECT_GE(l.listed.size, l.placed.size);
    }
  });
}

TEST(BrokenStructureCarving, AGifEndsWhereItsBlocksOrCodesBreak) {
  for (const char* tool : {"convert", "identify", "ffmpeg", "cmp"}) VT_REQUIRE_TOOL(tool);
  CarveKind("gif", [](const Laid& l, const testutil::TempDir&) {
    const size_t frames = Frames(l.written), whole = Frames(l.source);
    if (!l.cut) {
      EXPECT_EQ(Read("identify", l.written).exitCode, 0);
      EXPECT_EQ(frames, whole);
      return;
    }
    // Ended where its walk broke: at the cut, or the start of the block
    // the cut lies in (an image's colour table, say), or a few bytes past
    // the cut where the codes of random bytes break.
    EXPECT_GE(frames, 1u);
    EXPECT_LE(frames, whole);
    EXPECT_GE(l.listed.size + 1024, l.placed.size);
    if (l.zerosAfter) {
      EXPECT_LE(l.listed.size, l.placed.size);
    } else {
      EXPECT_LE(l.listed.size, l.placed.size + 64);
    }
  });
}

TEST(BrokenStructureCarving, NoiseWithGifSignaturesAndCutGifsGivesNoUnmarkedGif) {
  VT_REQUIRE_TOOL("convert");
  const std::string folder = carvingtest::FixtureFolder("make-carving-breaks.sh");
  ASSERT_FALSE(folder.empty());
  std::map<uint64_t, uint64_t> planted;
  for (const carvingtest::PlacedFile& p : carvingtest::ReadPlacedFiles(folder + "/noise.layout"))
    planted[p.offset] = p.size;
  ASSERT_GT(planted.size(), 200u);
  testutil::TempDir dir("gif-noise");
  const testutil::RecoverOutcome o = testutil::RunVtctlRecover(dir, folder + "/noise.img", {"0", "--raw-only"});
  size_t gifs = 0;
  for (const auto& [offset, l] : carvingtest::CarvedByOffset(o)) {
    if (l.extension != "gif") continue;
    ++gifs;
    SCOPED_TRACE(offset);
    EXPECT_EQ(l.marks, "damaged");
    // Only a cut picture's first bytes (no signature alone), and no more
    // than a few random bytes past them.
    const auto p = planted.find(offset);
    ASSERT_NE(p, planted.end()) << "a GIF of random bytes";
    EXPECT_GT(p->second, 6u);
    EXPECT_LE(l.size, p->second + 512);
  }
  EXPECT_GT(gifs, 50u) << "the cut pictures' prefixes";
}

TEST(BrokenStructureCarving, AnArithmeticCodedJpegEndsWhereItsScanBreaks) {
  for (const char* tool : {"cjpeg", "djpeg", "convert", "cmp"}) VT_REQUIRE_TOOL(tool);
  CarveKind("jpg", [](const Laid& l, const testutil::TempDir&) {
    const testutil::CommandResult decoded = Read("djpeg", l.written);
    if (!l.cut) {
      EXPECT_EQ(decoded.exitCode, 0);
      EXPECT_TRUE(decoded.output == Read("djpeg", l.source).output) << "not the picture djpeg decodes";
      return;
    }
    // djpeg decodes a picture of the frame's size from it (its end lost).
    EXPECT_EQ(decoded.output.compare(0, 11, "P6\n320 240\n"), 0);
    if (l.zerosAfter) {
      EXPECT_EQ(l.listed.size, l.placed.size);
    } else {
      // Random bytes are stepped over up to a marker that breaks it (a
      // table segment's length they give leads nowhere: the picture ends
      // before that segment).
      EXPECT_GE(l.listed.size, l.placed.size);
      EXPECT_LE(l.listed.size, l.placed.size + 4096);
    }
  });
}

TEST(BrokenStructureCarving, UstarArchivesOfBsdtarAndGnuTarEndAsTheirWriterEndsThem) {
  for (const char* tool : {"bsdtar", "tar", "cmp"}) VT_REQUIRE_TOOL(tool);
  CarveKind("tar", [](const Laid& l, const testutil::TempDir&) {
    const testutil::CommandResult listing = Read("tar -tf", l.written);
    EXPECT_EQ(listing.exitCode, 0);
    EXPECT_EQ(listing.output, Read("tar -tf", l.source).output);
    EXPECT_NE(listing.output.find("tree/docs/gpl.txt"), std::string::npos) << listing.output;
  });
}

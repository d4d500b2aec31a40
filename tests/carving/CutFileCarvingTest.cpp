// Files whose end is lost, streams that meet, and files past the maximum
// carved size whose structure proves their size, carved end to end through
// `vtctl recover --raw-only --extract-carved` (512-byte sectors), the RAW
// search on 4096-byte sectors beside, over files made at test time
// (tests/fixtures/make-carving-truncations.sh, make-carving-large-streams.sh):
//  - a gzip file of twenty members (gzip -c) and tar archives (GNU tar, gnu
//    and posix formats) cut inside a member's data, inside a member's header
//    and inside the end-of-archive blocks, zeros, random bytes or zeros and
//    a whole file of the same kind behind the cut: each is carved from its
//    own bytes (no further than the cut, but for a tar header the cut ends
//    inside whose lost bytes were zeros, and a gzip member's last block
//    that random bytes behind the cut close; its whole members before the
//    cut at least), marked damaged on its carved line and its node alike,
//    and written as listed; what gzip -d and tar -t read of it is part of
//    what they read of the source file (of a gzip file, less; zeros behind
//    the cut, all gzip -d reads of the cut file). A cut that
//    lost nothing but zeros gives the whole file; the whole files behind
//    the cut ones are exact and unmarked;
//  - an MP3 stream with an ID3v2 tag and no Xing or Info frame, then zeros
//    (or other bytes) to the end of its last sector, and at the next sector
//    (or after 4 KiB more of zeros) a stream without a tag of the same
//    settings: two files, each exact and unmarked; MP3 files ending in a
//    Lyrics3 block (version 2 or 1) and an ID3v1 trailer, after an APE tag
//    too: whole, named by the trailer where no ID3v2 tag names them;
//  - an audiobook of 230 MB (an ID3v2 tag and MP3 frames, chapters joined)
//    and a .tar.gz of 230 MB: each whole past the maximum carved size,
//    unmarked, as tar -tz (through gzip) and ffprobe read them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "scan/IFileProperties.h"
#include "storage/CScanOptions.h"
#include "tests/carving/AnalyserHarness.h"
#include "tests/carving/CarvedListing.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/carving/Mp3Tags.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

constexpr uint64_t kBlock = 4096;

uint64_t RoundUp(uint64_t n, uint64_t to) {
  return (n + to - 1) / to * to;
}

// What an independent reader reads of the archive at `path`: gzip -d its
// output, tar -t its listing (whatever it says of a fault).
testutil::CommandResult ReadArchive(const std::string& path) {
  const bool gz = path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0;
  return testutil::Shell((gz ? "gzip -cd < " : "tar -tf ") + testutil::Quote(path) + " 2>/dev/null");
}

}  // namespace

TEST(CutFileCarving, GzipFilesAndTarArchivesCutAnywhereAreBoundedAndMarkedAlikeInListingAndFiles) {
  for (const char* tool : {"gzip", "tar", "sox", "lame", "ffmpeg", "cmp"}) VT_REQUIRE_TOOL(tool);
  const std::string folder = carvingtest::FixtureFolder("make-carving-truncations.sh");
  ASSERT_FALSE(folder.empty());
  // The least a carve of each cut keeps, by the cut file's name.
  std::map<std::string, uint64_t> floors;
  {
    std::istringstream lines(testutil::ReadFile(folder + "/cuts.list"));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream f(line);
      std::string name;
      uint64_t kept = 0, floor = 0;
      if (f >> name >> kept >> floor) floors["cut-" + name + "-" + std::to_string(kept)] = floor;
    }
  }
  ASSERT_EQ(floors.size(), 20u);
  std::map<std::string, std::string> originals, read;
  for (const char* name : {"members.gz", "gnu.tar", "posix.tar", "whole.gz", "whole.tar"}) {
    originals[name] = testutil::ReadFile(folder + "/" + name);
    const testutil::CommandResult r = ReadArchive(folder + "/" + name);
    ASSERT_EQ(r.exitCode, 0) << name << ": " << r.output;
    read[name] = r.output;
  }

  testutil::TempDir dir("cut-archives");
  for (const char* mode : {"zeros", "random", "whole"}) {
    SCOPED_TRACE(mode);
    const std::string image = folder + "/" + mode + ".img";
    const std::vector<carvingtest::PlacedFile> placed = carvingtest::ReadPlacedFiles(folder + "/" + mode + ".layout");
    ASSERT_GE(placed.size(), 20u);
    const std::string out = dir.file(std::string("carved-") + mode);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const testutil::RecoverOutcome o =
        testutil::RunVtctlRecover(dir, image, {"0", "--raw-only", "--extract-carved", out});
    // The cut files are written, and the run says they are not whole.
    EXPECT_EQ(o.exitCode, 6) << o.err;
    EXPECT_NE(o.err.find("carved files written marked damaged"), std::string::npos) << o.err;
    const std::map<uint64_t, carvingtest::CarvedListing> listed = carvingtest::CarvedByOffset(o);
    const std::map<uint64_t, carvingtest::SearchRecord> at4096 = carvingtest::RunRawSearchByOffset(image, 4096);

    for (size_t i = 0; i < placed.size(); ++i) {
      const carvingtest::PlacedFile& p = placed[i];
      SCOPED_TRACE(p.name);
      const auto found = listed.find(p.offset);
      ASSERT_NE(found, listed.end()) << "not carved:\n" << o.out;
      const carvingtest::CarvedListing& l = found->second;
      const bool cut = p.name.compare(0, 4, "cut-") == 0;
      const std::string original = cut ? p.name.substr(4, p.name.rfind('-') - 4) : p.name;
      const bool gz = original.find(".gz") != std::string::npos;
      EXPECT_EQ(l.extension, gz ? "gz" : "tar");
      // The listing and the written file tell the same size and marks.
      ASSERT_TRUE(l.hasNode) << o.out;
      const std::string written = carvingtest::ExpectNodeAndFileAsListed(l, p.offset, image, out);
      // On sectors of 4096 bytes, alike.
      const auto big = at4096.find(p.offset);
      ASSERT_NE(big, at4096.end()) << "not carved on 4096-byte sectors";
      EXPECT_EQ(big->second.size, l.size);
      EXPECT_EQ((big->second.marks & kRecoveryMarkDamaged) != 0, l.marks == "damaged");

      const testutil::CommandResult r = ReadArchive(written);
      // A cut that lost nothing but zeros (inside the end blocks of a tar
      // archive, zeros after): the whole file.
      const bool lostNothing = cut && l.size == originals[original].size() &&
                               testutil::ReadFile(written) == originals[original];
      if (!cut || lostNothing) {
        EXPECT_EQ(l.size, cut ? originals[original].size() : p.size);
        EXPECT_EQ(l.marks, "");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output, read[original]);
        continue;
      }
      EXPECT_EQ(l.marks, "damaged") << l.size << " of " << p.size;
      // Its own bytes: no further than the cut (a tar archive's header the
      // cut ends inside, whose bytes after the cut were zeros, whole), its
      // whole members before the cut at least; where random bytes follow
      // the cut, a member of a gzip file that breaks off keeps its last
      // whole block, which those bytes may close.
      const std::string& whole = originals[original];
      EXPECT_GE(l.size, floors[p.name]);
      if (i + 1 < placed.size()) {
        EXPECT_LE(p.offset + l.size, placed[i + 1].offset);
      }
      const std::string bytes = testutil::ReadFile(written);
      const uint64_t own = std::min<uint64_t>(l.size, p.size);
      EXPECT_TRUE(bytes.compare(0, own, whole, 0, own) == 0);
      if (gz && std::string(mode) == "random") {
        // What gzip reads of it begins with what it reads of the whole
        // members before the cut.
        testutil::WriteFile(dir.file("floor.gz"), whole.substr(0, floors[p.name]));
        const std::string before = ReadArchive(dir.file("floor.gz")).output;
        EXPECT_EQ(r.output.compare(0, before.size(), before), 0);
        continue;
      }
      EXPECT_LE(l.size, gz ? p.size : RoundUp(p.size, 512));
      EXPECT_TRUE(bytes == whole.substr(0, l.size));
      // What a reader reads of it is part of what it reads of the
      // original: of a gzip file less, of a tar archive, whose members
      // may all be whole (its end blocks cut), no more.
      EXPECT_EQ(read[original].compare(0, r.output.size(), r.output), 0) << r.output;
      if (gz) {
        EXPECT_LT(r.output.size(), read[original].size()) << "read as the whole original";
        // Zeros behind the cut: all a reader gets of the cut file.
        testutil::WriteFile(dir.file("cut.gz"), whole.substr(0, p.size));
        const std::string all = ReadArchive(dir.file("cut.gz")).output;
        EXPECT_EQ(r.output.size(), all.size());
        EXPECT_TRUE(r.output == all);
      }
    }
  }
}

TEST(CutFileCarving, Mp3StreamsThatMeetAreTwoFilesAndLyricsAndTrailersStayWithTheirStream) {
  for (const char* tool : {"sox", "lame", "ffmpeg", "ffprobe", "gzip", "tar"}) VT_REQUIRE_TOOL(tool);
  const std::string folder = carvingtest::FixtureFolder("make-carving-truncations.sh");
  ASSERT_FALSE(folder.empty());
  const auto mp3 = [&folder](const char* name) {
    const std::string bytes = testutil::ReadFile(folder + "/" + name);
    EXPECT_GT(bytes.size(), 30000u) << name;
    return bytes;
  };
  const std::string tagged = mp3("tagged.mp3"), taggedFf = mp3("tagged-ff.mp3"), plain = mp3("plain.mp3"),
                    info = mp3("info.mp3");
  ASSERT_EQ(tagged.compare(0, 3, "ID3"), 0);
  ASSERT_EQ(taggedFf.compare(0, 3, "ID3"), 0);
  ASSERT_EQ(tagged.find("Xing"), std::string::npos);
  ASSERT_EQ(tagged.find("Info"), std::string::npos);
  ASSERT_EQ(taggedFf.find("Xing"), std::string::npos);
  ASSERT_NE(tagged.size() % kBlock, 0u) << "no slack after it";
  ASSERT_NE(taggedFf.size() % kBlock, 0u) << "no slack after it";

  const std::string v1 = carvingtest::Id3v1Trailer("Lyric Title", "Lyric Artist", "2004");
  const std::string lyrics2 = carvingtest::Lyrics3v2(
      {{"IND", "10"}, {"ETT", "Lyric Title"}, {"LYR", "[00:01]One line\r\n[00:05]Another line\r\n"}});
  const std::string lyrics1 = carvingtest::Lyrics3v1("One line\r\nAnother line\r\n");
  const std::string ape = carvingtest::ApeTag({{"REPLAYGAIN_TRACK_GAIN", "-3.10 dB", 0}}, true);

  // One place of the image: a file, what fills the rest of its last 4 KiB
  // (zeros, or other bytes), zeros after it, then a second file (or none).
  struct Slot {
    std::string name, first;
    bool noiseSlack;
    uint64_t zerosAfter;
    std::string second, prefix;
  };
  const std::vector<Slot> slots = {
      {"ID3v2 tag (lame), no Xing frame, then one without a tag in the next sector", tagged, false, 0, plain,
       "First Take_Cut Tester"},
      {"ID3v2 tag (lame), then one without a tag after 4 KiB of zeros", tagged, false, kBlock, plain, ""},
      {"ID3v2 tag (ffmpeg), no Xing frame, then one without a tag in the next sector", taggedFf, false, 0, plain,
       "Second Take_Cut Tester"},
      {"ID3v2 tag, other bytes in its last sector's slack, then one without a tag", tagged, true, 0, plain, ""},
      {"no tag, Lyrics3v2 and ID3v1", plain + lyrics2 + v1, false, 0, "", "Lyric Title_Lyric Artist"},
      {"ID3v2 tag, Lyrics3v2 and ID3v1", tagged + lyrics2 + v1, true, 0, "", "First Take_Cut Tester"},
      {"an Info frame, APE tag, Lyrics3v2 and ID3v1", info + ape + lyrics2 + v1, true, 0, "",
       "Lyric Title_Lyric Artist"},
      {"no tag, Lyrics3 version 1 and ID3v1", plain + lyrics1 + v1, true, 0, "", "Lyric Title_Lyric Artist"},
  };
  testutil::TempDir dir("mp3-meetings");
  std::string image(65536, '\0');
  std::vector<uint64_t> firstAt, secondAt;
  for (size_t i = 0; i < slots.size(); ++i) {
    const Slot& s = slots[i];
    image += carvingtest::Noise(65536, static_cast<uint32_t>(i + 1));
    firstAt.push_back(image.size());
    image += s.first;
    const size_t slack = RoundUp(image.size(), kBlock) - image.size();
    image += s.noiseSlack ? carvingtest::Noise(slack, static_cast<uint32_t>(i + 50)) : std::string(slack, '\0');
    image += std::string(s.zerosAfter, '\0');
    secondAt.push_back(image.size());
    image += s.second;
    image += carvingtest::Noise(RoundUp(image.size(), kBlock) - image.size(), static_cast<uint32_t>(i + 70));
  }
  image += carvingtest::Noise(65536, 99);
  testutil::WriteFile(dir.file("disk.img"), image);

  const std::string out = dir.file("carved");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  const testutil::RecoverOutcome o =
      testutil::RunVtctlRecover(dir, dir.file("disk.img"), {"0", "--raw-only", "--extract-carved", out});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  const std::map<uint64_t, carvingtest::CarvedListing> listed = carvingtest::CarvedByOffset(o);
  std::map<uint64_t, std::string> prefixes;
  for (const auto& f : o.Records())
    if (f.size() >= 6 && f[0] == "carved") prefixes[std::stoull(f[1])] = f[5];
  const std::map<uint64_t, carvingtest::SearchRecord> at4096 =
      carvingtest::RunRawSearchByOffset(dir.file("disk.img"), 4096);
  // ffprobe's duration of a file.
  const auto duration = [](const std::string& path) {
    return testutil::Run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path})
        .output;
  };

  std::map<std::string, std::string> alone;  // ffprobe's duration of a first file alone
  for (size_t i = 0; i < slots.size(); ++i) {
    const Slot& s = slots[i];
    SCOPED_TRACE(s.name);
    for (const auto& [at, file] : {std::make_pair(firstAt[i], s.first), std::make_pair(secondAt[i], s.second)}) {
      if (file.empty()) continue;
      SCOPED_TRACE(at == firstAt[i] ? "first" : "second");
      const auto l = listed.find(at);
      ASSERT_NE(l, listed.end()) << "not carved:\n" << o.out;
      EXPECT_EQ(l->second.extension, "mp3");
      EXPECT_EQ(l->second.size, file.size());
      EXPECT_EQ(l->second.marks, "");
      const std::string written = carvingtest::ExpectNodeAndFileAsListed(l->second, at, dir.file("disk.img"), out);
      EXPECT_TRUE(testutil::ReadFile(written) == file) << "not the file's bytes";
      const auto r = at4096.find(at);
      ASSERT_NE(r, at4096.end()) << "not carved on 4096-byte sectors";
      EXPECT_EQ(r->second.size, file.size());
      EXPECT_EQ(r->second.marks, 0u);
      if (at == firstAt[i] && !s.prefix.empty()) {
        EXPECT_EQ(prefixes[at], s.prefix);
      }
    }
    // ffprobe gives the first of two as long as it is alone.
    if (!s.second.empty()) {
      if (!alone.count(s.first)) {
        testutil::WriteFile(dir.file("alone.mp3"), s.first);
        alone[s.first] = duration(dir.file("alone.mp3"));
      }
      EXPECT_EQ(duration(out + "/" + std::to_string(firstAt[i]) + ".mp3"), alone[s.first]);
    }
  }
}

TEST(CutFileCarving, AnAudiobookAndATarGzPastTheMaximumCarvedSizeAreWholeAsTheirStructureProves) {
  for (const char* tool : {"sox", "lame", "gzip", "tar", "ffprobe", "cmp"}) VT_REQUIRE_TOOL(tool);
  const std::string folder = carvingtest::FixtureFolder("make-carving-large-streams.sh");
  ASSERT_FALSE(folder.empty());
  const std::string head = testutil::ReadFile(folder + "/head.mp3"), chunk = testutil::ReadFile(folder + "/chunk.mp3");
  ASSERT_EQ(head.compare(0, 3, "ID3"), 0);
  ASSERT_GT(chunk.size(), 100000u);
  const std::string tgzPath = folder + "/big.tar.gz";
  struct stat st {};
  ASSERT_EQ(stat(tgzPath.c_str(), &st), 0);
  const uint64_t tgzSize = static_cast<uint64_t>(st.st_size);
  const uint64_t most = GetScanOptions()->raw.maxCarvedSize;
  ASSERT_GT(tgzSize, most);

  // The image: the audiobook (its tagged first chapter, then chapters
  // joined up to 230 MB) at 1 MiB, the .tar.gz 1 MiB past its end; holes
  // where the archive holds zeros.
  testutil::TempDir dir("large-streams");
  const std::string image = dir.file("large.img");
  const uint64_t mib = 1 << 20, mp3At = mib;
  uint64_t mp3Size = 0;
  {
    const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const auto put = [&](uint64_t at, const char* bytes, size_t n) {
      ASSERT_EQ(pwrite(fd, bytes, n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
    };
    put(mp3At, head.data(), head.size());
    mp3Size = head.size();
    for (; mp3Size < 230000000; mp3Size += chunk.size()) put(mp3At + mp3Size, chunk.data(), chunk.size());
    const uint64_t tgzAt = RoundUp(mp3At + mp3Size, mib) + mib;
    const int in = open(tgzPath.c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    std::string page(kBlock, '\0');
    for (uint64_t at = 0; at < tgzSize; at += kBlock) {
      const ssize_t got = pread(in, &page[0], kBlock, static_cast<off_t>(at));
      ASSERT_GT(got, 0);
      if (page.find_first_not_of('\0', 0) < static_cast<size_t>(got)) put(tgzAt + at, page.data(), static_cast<size_t>(got));
    }
    close(in);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(tgzAt + tgzSize + mib)), 0);
    close(fd);
  }
  const uint64_t tgzAt = RoundUp(mp3At + mp3Size, mib) + mib;
  ASSERT_GT(mp3Size, most);

  const std::string out = dir.file("carved");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  const testutil::RecoverOutcome o = testutil::RunVtctlRecover(dir, image, {"0", "--raw-only", "--extract-carved", out});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  for (const auto& f : o.Records()) EXPECT_NE(f[0], "cap") << "a cap cut or dropped a file:\n" << o.out;
  const std::map<uint64_t, carvingtest::CarvedListing> listed = carvingtest::CarvedByOffset(o);
  for (const auto& [at, size, extension] :
       {std::make_tuple(mp3At, mp3Size, "mp3"), std::make_tuple(tgzAt, tgzSize, "gz")}) {
    SCOPED_TRACE(extension);
    const auto l = listed.find(at);
    ASSERT_NE(l, listed.end()) << o.out;
    EXPECT_EQ(l->second.extension, extension);
    EXPECT_EQ(l->second.size, size);
    EXPECT_EQ(l->second.marks, "");
    carvingtest::ExpectNodeAndFileAsListed(l->second, at, image, out);
  }
  // tar -tz reads the archive through gzip, which checks its CRC-32.
  const std::string tgz = out + "/" + std::to_string(tgzAt) + ".gz";
  const testutil::CommandResult list = testutil::Shell("tar -tzf " + testutil::Quote(tgz) + " 2>&1");
  EXPECT_EQ(list.exitCode, 0) << list.output;
  EXPECT_NE(list.output.find("book/disk.img"), std::string::npos) << list.output;
  // ffprobe reads the whole book: its chapters' time.
  const testutil::CommandResult probe =
      testutil::Run({"ffprobe", "-v", "error", "-show_entries", "format=duration:format_tags=title", "-of",
                     "default=nw=1", out + "/" + std::to_string(mp3At) + ".mp3"});
  EXPECT_EQ(probe.exitCode, 0) << probe.output;
  EXPECT_NE(probe.output.find("TAG:title=Long Book"), std::string::npos) << probe.output;
  const double seconds = 5.0 + 30.0 * static_cast<double>((mp3Size - head.size()) / chunk.size());
  const size_t eq = probe.output.find("duration=");
  ASSERT_NE(eq, std::string::npos) << probe.output;
  EXPECT_NEAR(std::stod(probe.output.substr(eq + 9)), seconds, seconds / 100) << probe.output;
}

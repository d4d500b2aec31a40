// MP3 files and JPEG pictures in the shapes old music libraries, tag
// editors and encoders leave, made at test time (sox, lame and ffmpeg:
// tests/fixtures/make-mp3-stream-files.sh; ImageMagick and cjpeg:
// make-jpeg-files.sh), laid out raw and carved end to end through
// `vtctl recover --raw-only --extract-carved` (512-byte sectors) and by the
// RAW search on 4096-byte sectors, photorec beside:
//  - an ID3v2.2 tag (three-letter frames TT2, TP1, TYE and PIC, written
//    here) before a stream: carved whole, named by the tag;
//  - APE tags behind the audio, with a header and without, before and after
//    an ID3v1 trailer, behind streams with and without an ID3v2 tag: whole;
//  - streams without tag or Xing frame right behind a stream of another bit
//    rate, channel mode, channel count, sample rate, MPEG version or layer:
//    where the second starts on a sector boundary, both are carved whole
//    and unmarked; where it starts inside the first's last sector, the
//    first is whole and unmarked, and what is carved of the second is
//    marked damaged;
//  - streams of varying bit rates without an Xing frame whose first three
//    seconds keep the lowest rate: whole;
//  - JPEG pictures with fill bytes before their first marker and between
//    segments: whole and unmarked.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "scan/IFileProperties.h"
#include "tests/carving/AnalyserHarness.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/carving/Mp3Tags.h"
#include "tests/support/TestUtil.h"
#include "tests/support/VtctlRecover.h"

namespace {

using carvingtest::ApeItem;
using carvingtest::ApeTag;
using carvingtest::Id3v1Trailer;
using carvingtest::Id3v22Tag;

constexpr uint64_t kBlock = 4096;

uint64_t RoundUp(uint64_t n, uint64_t to) {
  return (n + to - 1) / to * to;
}

// One place of the image: a file, or two back to back.
struct Slot {
  std::string name;
  std::string first, second;
  std::string prefix;  // the first's name prefix ("" where not checked)
  int type = 43;
};

// What one side carved: type, size, marks and bytes by start offset.
struct Find {
  int type = 0;
  uint64_t size = 0;
  uint32_t marks = 0;
  std::string bytes;
};

// Whether each listed carved file of `extension` ("MP3") is marked damaged,
// by the number in its name: the nodes of one type are numbered in start
// order, as the carved lines are listed.
std::map<int, bool> DamagedByNumber(const testutil::RecoverOutcome& o, const std::string& extension) {
  std::map<int, bool> damaged;
  const std::string suffix = "." + extension;
  for (const auto& f : o.Records()) {
    if (f.size() < 7 || f[0] != "node" || f[2] != "f") continue;
    const std::string& path = f[6];
    if (path.size() < suffix.size() + 3 || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const int number = std::stoi(path.substr(path.size() - suffix.size() - 3, 3));
    damaged[number] = f.size() > 7 && ("," + f[7] + ",").find(",damaged,") != std::string::npos;
  }
  return damaged;
}

// What `vtctl recover` carved, read back from the folder it wrote the files
// to.
std::map<uint64_t, Find> VtctlFinds(const testutil::RecoverOutcome& o, const std::string& folder) {
  std::map<uint64_t, Find> finds;
  std::map<std::string, int> numbers;  // the next node number of each extension
  std::map<std::string, std::map<int, bool>> damaged;
  for (const auto& f : o.Records()) {
    if (f.size() < 5 || f[0] != "carved") continue;
    std::string ext = f[4];
    for (char& c : ext) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (!damaged.count(ext)) damaged[ext] = DamagedByNumber(o, ext);
    const uint64_t offset = std::stoull(f[1]);
    Find& find = finds[offset];
    find.type = std::stoi(f[3]);
    find.size = std::stoull(f[2]);
    const int number = numbers[ext]++;
    EXPECT_TRUE(damaged[ext].count(number)) << "no node " << number << " of ." << ext << " for " << offset;
    find.marks = damaged[ext][number] ? static_cast<uint32_t>(kRecoveryMarkDamaged) : 0u;
    find.bytes = testutil::ReadFile(folder + "/" + std::to_string(offset) + "." + f[4]);
  }
  return finds;
}

}  // namespace

TEST(StreamEdgeCarving, TagsTrailersMeetingStreamsAndFillBytesAreCarvedAsTheFilesWere) {
  for (const char* tool : {"sox", "lame", "ffmpeg", "convert", "exiftool", "cjpeg", "djpeg"}) VT_REQUIRE_TOOL(tool);
  const std::string streams = carvingtest::FixtureFolder("make-mp3-stream-files.sh");
  const std::string pictures = carvingtest::FixtureFolder("make-jpeg-files.sh");
  ASSERT_FALSE(streams.empty());
  ASSERT_FALSE(pictures.empty());
  const auto mp3 = [&streams](const char* name) {
    const std::string bytes = testutil::ReadFile(streams + "/" + name);
    EXPECT_GT(bytes.size(), 30000u) << name;
    return bytes;
  };
  const std::string info44 = mp3("info-44.mp3"), j128x44 = mp3("j128-44.mp3"), j192x44 = mp3("j192-44.mp3"),
                    tagged44 = mp3("tagged-44.mp3");
  // A stream of 384-byte frames (48 kHz, 128 kbit/s) cut after 192 of
  // them: it ends on a 4096-byte boundary, so the stream behind it starts
  // on a sector boundary at both sector sizes.
  const std::string j128x48 = mp3("j128-48.mp3").substr(0, 192 * 384);
  ASSERT_EQ(j128x48.size() % kBlock, 0u);

  // A small picture and a tag's worth of texts in ID3v2.2's frames: the
  // title in UTF-16 with its byte-order mark in the second tag.
  const std::string pic = std::string("\0JPG\x03\0", 6) + testutil::ReadFile(pictures + "/jfif-progressive.jpg");
  const std::string id3v22 = Id3v22Tag({{"TT2", std::string(1, '\0') + "Old Library"},
                                        {"TP1", std::string(1, '\0') + "Early Artist"},
                                        {"TYE", std::string(1, '\0') + "1998"},
                                        {"PIC", pic}},
                                       300);
  const std::string id3v22Utf16 = Id3v22Tag(
      {{"TT2", std::string("\x01\xFF\xFE\xC4\x00n\x00g\x00s\x00t\x00", 13)}, {"TP1", std::string(1, '\0') + "Zweite"}},
      0);
  // APE items as MP3Gain and foobar2000 write them; a binary item with FF
  // bytes (a picture).
  const std::vector<ApeItem> named = {{"Title", "Ape Title", 0},
                                      {"Artist", "Ape Artist", 0},
                                      {"REPLAYGAIN_TRACK_GAIN", "-6.20 dB", 0},
                                      {"Cover Art (Front)", "cover.jpg" + pic, 2}};
  const std::vector<ApeItem> gain = {{"MP3GAIN_MINMAX", "102,210", 0}, {"REPLAYGAIN_TRACK_GAIN", "+1.50 dB", 0}};
  const std::string v1 = Id3v1Trailer("V1 Title", "V1 Artist", "2001");

  // Fill bytes after the start of image, before the Huffman tables and
  // before the scan; three before an Exif picture's first marker.
  std::string filled = testutil::ReadFile(pictures + "/jfif-baseline.jpg");
  ASSERT_EQ(filled.compare(0, 4, "\xFF\xD8\xFF\xE0"), 0);
  filled.insert(filled.find("\xFF\xDA"), "\xFF\xFF");
  filled.insert(filled.find("\xFF\xC4"), "\xFF");
  filled.insert(2, "\xFF");
  std::string exif = testutil::ReadFile(pictures + "/exif-II.jpg");
  exif.insert(2, "\xFF\xFF\xFF");

  const std::vector<Slot> slots = {
      {"ID3v2.2 tag, LAME's stream with its Info frame", id3v22 + info44, "", "Old Library_Early Artist"},
      {"ID3v2.2 tag in UTF-16, a stream without Xing frame", id3v22Utf16 + j128x44, "", "\xC3\x84ngst_Zweite"},
      {"APE tag with its header, then ID3v1", j128x44 + ApeTag(named, true) + v1, "", "Ape Title_Ape Artist"},
      {"MP3Gain's APE tag without header behind an Info frame's stream", info44 + ApeTag(gain, false), "", "_"},
      {"ID3v1, then an APE tag", j128x44 + v1 + ApeTag(named, true), "", "V1 Title_V1 Artist"},
      {"ID3v2 tag, APE tag without header, ID3v1", tagged44 + ApeTag(named, false) + v1, "",
       "Tagged Tone_Stream Tester"},
      {"48 kHz at 128 kbit/s, then ffmpeg's at 192 kbit/s", j128x48, mp3("ff192-48.mp3"), "_"},
      {"joint stereo, then simple stereo", j128x48, mp3("s128-48.mp3"), "_"},
      {"stereo, then mono", j128x48, mp3("m128-48.mp3"), "_"},
      {"48 kHz, then 44.1 kHz", j128x48, j128x44, "_"},
      {"MPEG-1, then MPEG-2 at 24 kHz", j128x48, mp3("m64-24.mp3"), "_"},
      {"Layer III, then Layer II", j128x48, mp3("l2-48.mp2"), "_"},
      {"128 kbit/s, then 192 kbit/s inside its last sector", j128x44, j192x44, "_"},
      {"ID3v2 tag and 128 kbit/s, then 192 kbit/s inside its last sector", tagged44, j192x44,
       "Tagged Tone_Stream Tester"},
      {"LAME's varying rates, silence first", mp3("quiet-lame.mp3"), "", "_"},
      {"ffmpeg's varying rates, silence first", mp3("quiet-ffmpeg.mp3"), "", "_"},
      {"JPEG with fill bytes", filled, "", "", 35},
      {"Exif JPEG with fill bytes before its first marker", exif, "", "", 35},
  };
  testutil::TempDir dir("stream-edges");
  std::string image(65536, '\0');
  std::vector<uint64_t> at;
  for (const Slot& s : slots) {
    image += carvingtest::Noise(65536, static_cast<uint32_t>(at.size() + 1));
    at.push_back(image.size());
    image += s.first + s.second;
    // Old bytes in the slack of the last sector: no part of the file.
    image += carvingtest::Noise(RoundUp(image.size(), kBlock) - image.size(), static_cast<uint32_t>(at.size() + 50));
  }
  image += carvingtest::Noise(65536, 99);
  testutil::WriteFile(dir.file("disk.img"), image);

  // Ours: through vtctl on 512-byte sectors, the files written out; the
  // RAW search on 4096-byte sectors.
  const std::string out = dir.file("carved");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  const testutil::RecoverOutcome o =
      testutil::RunVtctlRecover(dir, dir.file("disk.img"), {"0", "--raw-only", "--extract-carved", out});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  const std::map<uint64_t, Find> at512 = VtctlFinds(o, out);
  std::map<uint64_t, Find> at4096;
  for (const auto& [offset, r] : carvingtest::RunRawSearchByOffset(dir.file("disk.img"), 4096))
    if (r.size) at4096[offset] = {r.fileType, r.size, r.marks, image.substr(offset, r.size)};
  // The name prefixes vtctl lists.
  std::map<uint64_t, std::string> prefixes;
  for (const auto& f : o.Records())
    if (f.size() >= 6 && f[0] == "carved") prefixes[std::stoull(f[1])] = f[5];

  for (const auto& [ss, carved] : {std::make_pair(512, at512), std::make_pair(4096, at4096)}) {
    SCOPED_TRACE(ss);
    for (size_t i = 0; i < slots.size(); ++i) {
      const Slot& s = slots[i];
      SCOPED_TRACE(s.name);
      const auto first = carved.find(at[i]);
      if (first == carved.end()) {
        ADD_FAILURE() << "not carved";
      } else {
        EXPECT_EQ(first->second.type, s.type);
        EXPECT_EQ(first->second.size, s.first.size());
        EXPECT_TRUE(first->second.bytes == s.first) << "not the file's bytes";
        EXPECT_EQ(first->second.marks, 0u);
      }
      if (ss == 512 && !s.prefix.empty()) {
        EXPECT_EQ(prefixes[at[i]], s.prefix);
      }
      // Nothing else starts inside the first; the second is whole where it
      // starts on a sector boundary, and what starts inside it elsewhere
      // lacks its stream's start.
      const uint64_t secondAt = at[i] + s.first.size(), end = secondAt + s.second.size();
      for (auto r = carved.upper_bound(at[i]); r != carved.end() && r->first < end; ++r) {
        if (s.second.empty() || r->first < secondAt) {
          ADD_FAILURE() << "a file at " << r->first << " inside the first";
        } else if (r->first == secondAt) {
          EXPECT_TRUE(r->second.bytes == s.second) << "the second is not whole: " << r->second.size;
          EXPECT_EQ(r->second.marks, 0u);
        } else {
          EXPECT_NE(r->second.marks & kRecoveryMarkDamaged, 0u) << "an unmarked part at " << r->first;
        }
      }
      if (!s.second.empty() && secondAt % static_cast<uint64_t>(ss) == 0) {
        EXPECT_EQ(carved.count(secondAt), 1u) << "the second is not carved";
      }
    }
  }

  // photorec, beside: it gives back no more of these files whole.
  if (!testutil::HaveTool("photorec")) return;
  std::map<uint64_t, carvingtest::PhotorecFile> theirs;
  for (const carvingtest::PhotorecFile& f : carvingtest::RunPhotorec(dir.file("disk.img"), dir.path()))
    theirs[f.offset] = f;
  size_t oursWhole = 0, theirsWhole = 0;
  const auto whole = [](const std::map<uint64_t, Find>& carved, uint64_t offset, const std::string& file) {
    const auto f = carved.find(offset);
    return f != carved.end() && f->second.bytes == file;
  };
  for (size_t i = 0; i < slots.size(); ++i) {
    const Slot& s = slots[i];
    for (const auto& [offset, file] :
         {std::make_pair(at[i], s.first), std::make_pair(at[i] + s.first.size(), s.second)}) {
      if (file.empty() || offset % 512) continue;
      const auto t = theirs.find(offset);
      const bool theirsIs = t != theirs.end() && t->second.size == file.size() && !t->second.path.empty() &&
                            testutil::ReadFile(t->second.path) == file;
      const bool oursIs = whole(at512, offset, file);
      oursWhole += oursIs;
      theirsWhole += theirsIs;
      printf("%-70s %s: ours %s, photorec %s\n", s.name.c_str(), offset == at[i] ? "first" : "second",
             oursIs ? "whole" : "not whole",
             theirsIs            ? "whole"
             : t == theirs.end() ? "not carved"
                                 : "not whole");
    }
  }
  EXPECT_GE(oursWhole, theirsWhole);
}

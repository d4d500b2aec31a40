// Streams that meet other bytes where no end marker tells it, made at test
// time by sox, lame and ffmpeg, laid out raw and carved at both sector
// sizes, photorec beside:
//  - MP3 files back to back, the second starting inside a sector right
//    behind the first's last frame: the first is carved whole and unmarked;
//    a file the second's frames give from a later sector boundary lacks
//    that stream's start and is marked damaged. Each file alone on a sector
//    boundary is carved whole and unmarked.
//  - Audio-only MP4, M4A and QuickTime files (AAC LC of several rates and
//    channel counts, MP3 and AC-3 in MP4), whole and with their media data
//    replaced after its first tenth by random bytes or by another file's
//    AAC frames: the whole files are unmarked, the mixes marked damaged.
//  - MPEG program streams of 2048-byte packs (MPEG-2 as on a DVD, MPEG-1)
//    cut between packs: followed by their own later packs or by packs from
//    the middle of another stream, the stream ends at the cut, marked
//    damaged; followed by another whole stream, both are whole.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "scan/IFileProperties.h"
#include "tests/carving/AnalyserHarness.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/TestUtil.h"

namespace {

constexpr uint64_t kBlock = 4096;

uint64_t RoundUp(uint64_t n, uint64_t to) {
  return (n + to - 1) / to * to;
}

// Runs `commands` in `dir`; false (and a failure) when one fails.
bool Make(const testutil::TempDir& dir, const std::string& commands) {
  const testutil::CommandResult made = testutil::Shell("cd " + dir.path() + " && " + commands);
  EXPECT_EQ(made.exitCode, 0) << made.output;
  return made.exitCode == 0;
}

uint32_t ReadBE32At(const std::string& s, size_t p) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[p])) << 24 | static_cast<uint8_t>(s[p + 1]) << 16 |
         static_cast<uint8_t>(s[p + 2]) << 8 | static_cast<uint8_t>(s[p + 3]);
}

// Where the top-level box `type` of an ISO media file lies: its start and
// end (0, 0 when it has none).
std::pair<size_t, size_t> TopBox(const std::string& file, const char* type) {
  for (size_t p = 0; p + 8 <= file.size();) {
    const size_t size = ReadBE32At(file, p);
    if (size < 8) break;
    if (file.compare(p + 4, 4, type) == 0) return {p, p + size};
    p += size;
  }
  return {0, 0};
}

}  // namespace

TEST(SplicedStreamCarving, AnMp3StartingInsideASectorBehindAnotherGivesNoUnmarkedPart) {
  for (const char* tool : {"sox", "lame", "ffmpeg"}) VT_REQUIRE_TOOL(tool);
  testutil::TempDir dir("mp3-spliced");
  // Noise and tones whose frames vary in length, so that some of them meet
  // sector boundaries.
  const std::string ff = "ffmpeg -hide_banner -loglevel error -y ";
  ASSERT_TRUE(
      Make(dir,
           "sox -R -n -r 44100 -c 2 noise.wav synth 12 pinknoise vol 0.4 && "
           "sox -R -n -r 22050 -c 1 tones.wav synth 12 sine 200-2000 vol 0.5 && "
           "sox -R -n -r 48000 -c 2 mix.wav synth 12 brownnoise sine 440 vol 0.4 && "
           "lame --quiet -V 2 noise.wav xing.mp3 && lame --quiet -t --abr 56 tones.wav plain.mp3 && " +
               ff + "-i mix.wav -c:a libmp3lame -q:a 5 -metadata title=Spliced -metadata artist=Tester tagged.mp3 && " +
               ff + "-i noise.wav -c:a mp2 -b:a 160k layer2.mp2"));
  // name: a file without a tag that opens with its Xing frame, one with
  // neither tag nor Xing frame, one with an ID3v2 tag and an Info frame,
  // a Layer II stream.
  std::map<std::string, std::string> files;
  for (const char* name : {"xing.mp3", "plain.mp3", "tagged.mp3", "layer2.mp2"}) {
    files[name] = testutil::ReadFile(dir.file(name));
    ASSERT_GT(files[name].size(), 40000u) << name;
  }
  ASSERT_EQ(files["tagged.mp3"].compare(0, 3, "ID3"), 0);
  ASSERT_EQ(files["plain.mp3"].find("Xing"), std::string::npos);

  // Each file alone after other bytes, then every pair back to back.
  struct Placed {
    std::string first, second;
    uint64_t at, secondAt, end;
  };
  std::vector<Placed> placed;
  std::string image(65536, '\0');
  for (const auto& [name, bytes] : files) {
    image += carvingtest::Noise(65536, static_cast<uint32_t>(image.size()));
    placed.push_back({name, "", image.size(), 0, image.size() + bytes.size()});
    image += bytes;
    image.resize(RoundUp(image.size(), kBlock), '\0');
  }
  for (const auto& [a, first] : files) {
    for (const auto& [b, second] : files) {
      if (a == b) continue;
      image += std::string(65536, '\0');
      placed.push_back({a, b, image.size(), image.size() + first.size(), image.size() + first.size() + second.size()});
      image += first + second;
      image.resize(RoundUp(image.size(), kBlock), '\0');
    }
  }
  image += carvingtest::Noise(65536, 7);
  testutil::WriteFile(dir.file("disk.img"), image);

  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const auto carved = carvingtest::RunRawSearchByOffset(dir.file("disk.img"), ss);
    size_t parts = 0;
    for (const Placed& p : placed) {
      SCOPED_TRACE(p.first + (p.second.empty() ? "" : " then " + p.second));
      const auto found = carved.find(p.at);
      ASSERT_NE(found, carved.end()) << "not carved";
      EXPECT_EQ(found->second.fileType, 43);
      EXPECT_EQ(found->second.size, files[p.first].size());
      EXPECT_EQ(found->second.marks & kRecoveryMarkDamaged, 0u);
      // Nothing else starts inside the first file; what starts inside the
      // second lacks its stream's start.
      for (auto r = carved.upper_bound(p.at); r != carved.end() && r->first < p.end; ++r) {
        if (r->second.size == 0) continue;  // a header whose size stays unknown: no file
        ASSERT_TRUE(p.secondAt && r->first >= p.secondAt) << "a file at " << r->first << " inside the first";
        EXPECT_EQ(r->second.fileType, 43);
        if (r->first == p.secondAt) {  // the first ended on a sector boundary: the second is whole
          EXPECT_EQ(r->second.size, files[p.second].size());
          EXPECT_EQ(r->second.marks & kRecoveryMarkDamaged, 0u);
          continue;
        }
        EXPECT_NE(r->second.marks & kRecoveryMarkDamaged, 0u) << "an unmarked part at " << r->first;
        ++parts;
      }
    }
    printf("%d-byte sectors: %zu parts of a second file carved, each marked damaged\n", ss, parts);
    // The layout shows the fault: on 512-byte sectors, frames of the second
    // files meet sector boundaries.
    if (ss == 512) {
      EXPECT_GT(parts, 0u);
    }
  }

  // photorec, beside: what it carves of each pair.
  if (!testutil::HaveTool("photorec")) return;
  std::map<uint64_t, carvingtest::PhotorecFile> theirs;
  for (const carvingtest::PhotorecFile& f : carvingtest::RunPhotorec(dir.file("disk.img"), dir.path()))
    theirs[f.offset] = f;
  for (const Placed& p : placed) {
    const auto first = theirs.find(p.at);
    size_t inside = 0;
    for (auto r = theirs.upper_bound(p.at); r != theirs.end() && r->first < p.end; ++r) ++inside;
    printf("photorec: %s%s%s: first %s, %zu more files inside\n", p.first.c_str(), p.second.empty() ? "" : " then ",
           p.second.c_str(),
           first == theirs.end()                         ? "not carved"
           : first->second.size == files[p.first].size() ? "whole"
                                                         : "not whole",
           inside);
  }
}

TEST(SplicedStreamCarving, AudioOnlyMoviesWhoseMediaDataOtherBytesReplaceAreDamaged) {
  VT_REQUIRE_TOOL("ffmpeg");
  testutil::TempDir dir("audio-movies");
  const std::string ff = "ffmpeg -hide_banner -loglevel error -y ";
  const auto tone = [](int rate, int seconds, int hz) {
    return "-f lavfi -i sine=frequency=" + std::to_string(hz) + ":sample_rate=" + std::to_string(rate) +
           ":duration=" + std::to_string(seconds) + " ";
  };
  const std::string noise = "-f lavfi -i anoisesrc=d=6:c=pink:a=0.3:r=44100 ";
  // name, ffmpeg input and output options
  const std::vector<std::pair<std::string, std::string>> made = {
      {"lc-8k-mono.m4a", tone(8000, 8, 300) + "-ac 1 -c:a aac -b:a 12k"},
      {"lc-22k-stereo.m4a", tone(22050, 6, 500) + "-ac 2 -c:a aac -b:a 48k -movflags +faststart"},
      {"lc-44k-noise.m4a", noise + "-ac 2 -c:a aac -b:a 128k"},
      {"lc-48k-mono.mp4", tone(48000, 6, 700) + "-ac 1 -c:a aac -q:a 1.5 -movflags +faststart"},
      {"lc-32k-fast.m4a", tone(32000, 6, 900) + "-ac 2 -c:a aac -aac_coder fast -b:a 64k"},
      {"mp3.mp4", tone(44100, 6, 400) + "-c:a libmp3lame -b:a 96k"},
      {"ac3.mp4", tone(48000, 6, 600) + "-c:a ac3 -b:a 128k -movflags +faststart"},
      {"aac.mov", noise + "-c:a aac -b:a 96k -f mov"},
  };
  std::string commands = "true";
  for (const auto& [name, options] : made) commands += " && " + ff + options + " " + name;
  ASSERT_TRUE(Make(dir, commands));
  std::map<std::string, std::string> files;
  for (const auto& m : made) files[m.first] = testutil::ReadFile(dir.file(m.first));
  // Another file's AAC frames: the media data of the noise.
  const std::string& donor = files["lc-44k-noise.m4a"];
  const auto [donorStart, donorEnd] = TopBox(donor, "mdat");
  ASSERT_GT(donorEnd, donorStart + 8);
  const std::string donorFrames = donor.substr(donorStart + 8, donorEnd - donorStart - 8);

  // Each file whole, then its media data after the first tenth replaced
  // by random bytes, then by zeros (AAC frames' first bits may be zeros
  // too, their last byte never is), then by the other file's frames (its
  // own frames for the donor itself: another stretch of them).
  struct Placed {
    std::string name;
    uint64_t at, size;
    bool damaged;
  };
  std::vector<Placed> placed;
  std::string image(65536, '\0');
  const auto put = [&](const std::string& name, const std::string& bytes, bool damaged) {
    placed.push_back({name, image.size(), bytes.size(), damaged});
    image += bytes;
    image.resize(RoundUp(image.size(), kBlock) + 65536, '\0');
  };
  for (const auto& [name, bytes] : files) {
    const auto [start, end] = TopBox(bytes, "mdat");
    ASSERT_GT(end, start + 8) << name;
    const size_t from = start + 8 + (end - start - 8) / 10, n = end - from;
    put(name, bytes, false);
    std::string mixed = bytes;
    mixed.replace(from, n, carvingtest::Noise(n, static_cast<uint32_t>(from)));
    put(name + " with random bytes", mixed, true);
    mixed.replace(from, n, std::string(n, '\0'));
    put(name + " with zeros", mixed, true);
    std::string frames;
    while (frames.size() < n + donorFrames.size() / 3) frames += donorFrames;
    mixed.replace(from, n, frames.substr(donorFrames.size() / 3, n));
    put(name + " with other frames", mixed, true);
  }
  testutil::WriteFile(dir.file("disk.img"), image);

  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const auto carved = carvingtest::RunRawSearchByOffset(dir.file("disk.img"), ss);
    for (const Placed& p : placed) {
      SCOPED_TRACE(p.name);
      const auto found = carved.find(p.at);
      ASSERT_NE(found, carved.end()) << "not carved";
      EXPECT_EQ(found->second.size, p.size);
      EXPECT_EQ((found->second.marks & kRecoveryMarkDamaged) != 0, p.damaged);
      // A mix's size is not proven; a whole file's is.
      EXPECT_EQ(found->second.proven, !p.damaged);
    }
  }

  // photorec, beside: it carves the mixes as it carves the whole files.
  if (!testutil::HaveTool("photorec")) return;
  std::map<uint64_t, uint64_t> theirs;
  for (const carvingtest::PhotorecFile& f : carvingtest::RunPhotorec(dir.file("disk.img"), dir.path()))
    theirs[f.offset] = f.size;
  for (const Placed& p : placed)
    printf("photorec: %s: %s\n", p.name.c_str(),
           !theirs.count(p.at)      ? "not carved"
           : theirs[p.at] == p.size ? "carved to its size"
                                    : "carved to another size");
}

TEST(SplicedStreamCarving, AProgramStreamCutBetweenPacksEndsThereWhereAnotherStreamsPacksFollow) {
  VT_REQUIRE_TOOL("ffmpeg");
  testutil::TempDir dir("program-streams");
  const std::string ff = "ffmpeg -hide_banner -loglevel error -y ";
  const auto clip = [](const char* source, int seconds, int hz, int rate) {
    return std::string("-f lavfi -i ") + source + "=size=160x120:rate=25:duration=" + std::to_string(seconds) +
           " -f lavfi -i sine=frequency=" + std::to_string(hz) + ":sample_rate=" + std::to_string(rate) +
           ":duration=" + std::to_string(seconds) + " ";
  };
  // One encoder thread: with more, the encoder's rate control depends on
  // how many there are, and so do the streams' sizes (an odd or even count
  // of packs) from one machine to the next.
  ASSERT_TRUE(
      Make(dir, ff + clip("testsrc", 30, 330, 48000) +
                    "-threads 1 -c:v mpeg2video -b:v 150k -c:a mp2 -b:a 64k -f vob a.vob && " + ff +
                    clip("testsrc2", 20, 500, 48000) +
                    "-threads 1 -c:v mpeg2video -b:v 150k -c:a mp2 -b:a 64k -f dvd b.vob && " + ff +
                    clip("testsrc", 30, 330, 44100) +
                    "-threads 1 -c:v mpeg1video -b:v 150k -c:a mp2 -b:a 64k -packetsize 2048 -f mpeg a.mpg && " + ff +
                    clip("testsrc2", 20, 500, 44100) +
                    "-threads 1 -c:v mpeg1video -b:v 150k -c:a mp2 -b:a 64k -packetsize 2048 -f mpeg b.mpg"));
  const std::string a2 = testutil::ReadFile(dir.file("a.vob")), b2 = testutil::ReadFile(dir.file("b.vob")),
                    a1 = testutil::ReadFile(dir.file("a.mpg")), b1 = testutil::ReadFile(dir.file("b.mpg"));
  // The pack that starts at or after `at` (a multiple of 4096, so that it
  // is a sector boundary of either size): where a piece is cut.
  const auto packAt = [](const std::string& s, size_t at) {
    for (size_t p = at; p + 4 <= s.size(); p += kBlock)
      if (s.compare(p, 4, std::string("\0\0\1\xBA", 4)) == 0) return p;
    return std::string::npos;
  };
  struct Case {
    std::string name, bytes;
    uint64_t size;  // the carved size
    bool damaged;
  };
  std::vector<Case> cases;
  for (const auto& [kind, a, b] : {std::tuple<std::string, std::string, std::string>{"MPEG-2", a2, b2},
                                   std::tuple<std::string, std::string, std::string>{"MPEG-1", a1, b1}}) {
    const size_t cut = packAt(a, a.size() * 4 / 10 / kBlock * kBlock),
                 later = packAt(a, a.size() * 8 / 10 / kBlock * kBlock),
                 middle = packAt(b, b.size() / 2 / kBlock * kBlock),
                 earlier = packAt(b, b.size() / 10 / kBlock * kBlock);
    ASSERT_NE(cut, std::string::npos) << kind;
    ASSERT_NE(later, std::string::npos) << kind;
    ASSERT_NE(middle, std::string::npos) << kind;
    ASSERT_NE(earlier, std::string::npos) << kind;
    cases.push_back({kind + " whole", a, a.size(), false});
    // Its own packs twelve seconds on: its clock leaps ahead.
    cases.push_back({kind + " cut, then its later packs", a.substr(0, cut) + a.substr(later), cut, true});
    // Another stream's packs: their clock goes back, or leaps ahead.
    cases.push_back({kind + " cut, then another's middle", a.substr(0, cut) + b.substr(middle), cut, true});
    cases.push_back({kind + " cut, then another's early packs", a.substr(0, cut) + b.substr(earlier), cut, true});
    // Another stream whole behind it: that one's first pack.
    cases.push_back({kind + " whole, then another whole", a + b, a.size(), false});
  }
  std::string image(65536, '\0');
  std::vector<uint64_t> at;
  for (const Case& c : cases) {
    image += carvingtest::Noise(65536, static_cast<uint32_t>(at.size()));
    at.push_back(image.size());
    image += c.bytes;
    image.resize(RoundUp(image.size(), kBlock), '\0');
  }
  image += carvingtest::Noise(65536, 99);
  testutil::WriteFile(dir.file("disk.img"), image);

  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const auto carved = carvingtest::RunRawSearchByOffset(dir.file("disk.img"), ss);
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      // Two files never meet inside a sector: a whole stream of an odd
      // count of packs followed at once by another is no layout of a disk
      // of 4096-byte sectors.
      const bool another = cases[i].bytes.size() != cases[i].size && !cases[i].damaged;
      if (another && (at[i] + cases[i].size) % static_cast<uint64_t>(ss) != 0) continue;
      const auto found = carved.find(at[i]);
      ASSERT_NE(found, carved.end()) << "not carved";
      EXPECT_EQ(found->second.fileType, 109);
      EXPECT_EQ(found->second.size, cases[i].size);
      EXPECT_EQ((found->second.marks & kRecoveryMarkDamaged) != 0, cases[i].damaged);
    }
    // The stream behind a whole one is carved whole on its own, at every
    // sector size of which its start is a boundary: packs are 2048 bytes,
    // so 512-byte sectors always, 4096-byte ones when the first stream
    // holds an even count of packs (as the one-thread encodes above do).
    for (size_t i = 0; i < cases.size(); ++i) {
      if (cases[i].bytes.size() == cases[i].size || cases[i].damaged) continue;
      ASSERT_EQ(cases[i].size % 2048, 0u) << "a program stream is made of whole packs";
      if ((at[i] + cases[i].size) % static_cast<uint64_t>(ss) != 0) continue;
      const auto second = carved.find(at[i] + cases[i].size);
      ASSERT_NE(second, carved.end()) << cases[i].name;
      EXPECT_EQ(second->second.size, cases[i].bytes.size() - cases[i].size) << cases[i].name;
      EXPECT_EQ(second->second.marks & kRecoveryMarkDamaged, 0u) << cases[i].name;
    }
  }

  // photorec, beside: where it ends each stream.
  if (!testutil::HaveTool("photorec")) return;
  std::map<uint64_t, uint64_t> theirs;
  for (const carvingtest::PhotorecFile& f : carvingtest::RunPhotorec(dir.file("disk.img"), dir.path()))
    theirs[f.offset] = f.size;
  for (size_t i = 0; i < cases.size(); ++i)
    printf("photorec: %s: %s\n", cases[i].name.c_str(),
           !theirs.count(at[i])             ? "not carved"
           : theirs[at[i]] == cases[i].size ? "ended where this carver ends it"
           : theirs[at[i]] > cases[i].size  ? "carved past that"
                                            : "ended before that");
}

// The ISO media and MP3 files that ffmpeg and lame made once
// (tests/fixtures/make-media-files.sh, committed in tests/fixtures/media)
// carved from devices of 512- and 4096-byte sectors: each whole, typed by
// its brand, its carved copy read by ffprobe without a complaint, and the
// MP3 files named after the title and artist of their tags. The same for
// the other streams and containers ffmpeg made there (MPEG, RealMedia, ASF,
// Matroska, Sun audio, FLV, SWF) and for the MIDI and Ogg files Debian
// packages install.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "scan/CRawFileInfo.h"
#include "carving/formats/media/FileFlashAnalysers.h"
#include "carving/formats/media/FileMP3Analyser.h"
#include "carving/formats/media/FileMP4Analyser.h"
#include "carving/formats/media/FileStreamAnalysers.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/TestUtil.h"

namespace {

std::string MediaPath(const std::string& name) {
  return testutil::SourceDir() + "/tests/fixtures/media/" + name;
}

struct Carved {
  int matched = 0;
  int type = 0;
  uint64_t size = 0;
  std::string bytes;
  CRawFileInfo info;
};

// `file` at sector 3 of a device: three sectors of other bytes before it,
// zeros to its last sector's end, then two sectors of `after`.
Carved Carve(IRawFileAnalyser& analyser, const std::string& file, int sectorSize, char after) {
  const size_t ss = static_cast<size_t>(sectorSize);
  const std::vector<uint8_t> before = testutil::PatternBytes(0, 3 * ss);
  std::string disk(before.begin(), before.end());
  disk += file;
  disk.resize((disk.size() + ss - 1) / ss * ss, '\0');
  disk.append(2 * ss, after);
  testutil::MemoryDevice dev(disk, sectorSize);
  Carved c;
  c.matched = analyser.MatchHeader(reinterpret_cast<const uint8_t*>(disk.data()) + 3 * ss, &c.info);
  c.type = c.info.GetFileType();
  c.info.SetStartSector(3);
  if (c.matched) analyser.FindFileSize(&c.info, &dev);
  c.size = c.info.GetFileSize();
  c.bytes = disk.substr(3 * ss, static_cast<size_t>(std::min<uint64_t>(c.size, disk.size() - 3 * ss)));
  return c;
}

// What ffprobe says of `bytes` (empty: nothing to complain about).
std::string Ffprobe(const std::string& bytes, const std::string& extension) {
  testutil::TempDir dir("media-carving");
  const std::string path = dir.path() + "/carved." + extension;
  testutil::WriteFile(path, bytes);
  const testutil::CommandResult r = testutil::Run({"ffprobe", "-v", "error", "-i", path});
  return r.exitCode == 0 ? r.output : "exit " + std::to_string(r.exitCode) + ": " + r.output;
}

}  // namespace

TEST(MediaCarving, IsoMediaFilesAreCarvedWhole) {
  const bool probe = testutil::HaveTool("ffprobe");
  struct Case {
    const char* name;
    int type;
  };
  const Case cases[] = {{"isom.mp4", 44}, {"ipod.m4a", 45}, {"qt.mov", 42},
                        {"h263.3gp", 2},  {"h263.3g2", 2},  {"iso5.mp4", 42}};  // an unusual brand is typed MOV
  for (const Case& c : cases) {
    const std::string file = testutil::ReadFile(MediaPath(c.name));
    ASSERT_FALSE(file.empty()) << c.name;
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(ss));
      FileMP4Analyser mp4;
      File3GPAnalyser gp3;
      FileMOVAnalyser mov;
      IRawFileAnalyser* owner = c.type == 42  ? static_cast<IRawFileAnalyser*>(&mov)
                                : c.type == 2 ? static_cast<IRawFileAnalyser*>(&gp3)
                                              : &mp4;
      int claims = 0;
      for (IRawFileAnalyser* a : {static_cast<IRawFileAnalyser*>(&mp4), static_cast<IRawFileAnalyser*>(&gp3),
                                  static_cast<IRawFileAnalyser*>(&mov)}) {
        const Carved carved = Carve(*a, file, ss, '\x5A');
        claims += carved.matched != 0;
        if (a != owner) continue;
        EXPECT_NE(carved.matched, 0);
        EXPECT_EQ(carved.type, c.type);
        EXPECT_EQ(carved.size, file.size());
        if (probe && carved.size) {
          EXPECT_EQ(Ffprobe(carved.bytes, "mp4"), "");
        }
      }
      EXPECT_EQ(claims, 1);
    }
  }
  // A QuickTime movie without an "ftyp" box (a "free" box in its place) is
  // recognised by the boxes it opens with, and carved whole.
  const std::string noFtyp = testutil::ReadFile(MediaPath("noftyp.mov"));
  ASSERT_FALSE(noFtyp.empty());
  FileMOVAnalyser mov;
  const Carved movie = Carve(mov, noFtyp, 512, '\0');
  EXPECT_EQ(movie.matched, 1);
  EXPECT_EQ(movie.size, noFtyp.size());
  if (!probe) GTEST_SKIP() << "carved copies not checked: needs ffprobe (ffmpeg, scripts/install-deps)";
}

TEST(MediaCarving, Mp3FilesAreCarvedWholeAndNamedByTheirTags) {
  const bool probe = testutil::HaveTool("ffprobe");
  std::istringstream lines(testutil::ReadFile(MediaPath("media.list")));
  int files = 0;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '|');) f.push_back(field);
    ASSERT_EQ(f.size(), 4u) << line;
    const std::string file = testutil::ReadFile(MediaPath(f[0]));
    ASSERT_FALSE(file.empty()) << f[0];
    ++files;
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(f[0] + " " + std::to_string(ss));
      // After a file ending in a trailer, other bytes; after one without,
      // free space of zeros (where the walk ends).
      const bool trailer = file.compare(file.size() - 128, 3, "TAG") == 0;
      FileMP3Analyser mp3;
      const Carved carved = Carve(mp3, file, ss, trailer ? '\xFF' : '\0');
      EXPECT_NE(carved.matched, 0);
      EXPECT_EQ(carved.type, FileMP3Analyser::kTypeId);
      EXPECT_EQ(carved.size, file.size());
      EXPECT_EQ(carved.info.GetNamePrefix(), f[1] + "_" + f[2]);
      EXPECT_EQ(mp3.GetNamePrefix(), f[1] + "_" + f[2]);
      EXPECT_EQ(carved.info.GetDateText(), f[3]);
      int rawType = 0;
      std::string artist;
      carved.info.GetRawFileType(rawType, artist);
      EXPECT_EQ(rawType, FileMP3Analyser::kArtistRawType);
      EXPECT_EQ(artist, f[2]);
      if (probe && carved.size) {
        EXPECT_EQ(Ffprobe(carved.bytes, "mp3"), "");
      }
    }
  }
  EXPECT_EQ(files, 3);
  // An MP3 file without an ID3v2 tag (lame -t) is found by its chain of
  // frames and sized by it, whatever bytes follow it.
  const std::string untagged = testutil::ReadFile(MediaPath("untagged.mp3"));
  ASSERT_FALSE(untagged.empty());
  const std::vector<uint8_t> slack = testutil::PatternBytes(5, 700);
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    FileMP3Analyser mp3;
    const Carved carved = Carve(mp3, untagged + std::string(slack.begin(), slack.end()), ss, '\x5A');
    EXPECT_EQ(carved.matched, 1);
    EXPECT_EQ(carved.type, FileMP3Analyser::kTypeId);
    EXPECT_TRUE(carved.bytes == untagged) << carved.size << " of " << untagged.size();
    if (probe) {
      EXPECT_EQ(Ffprobe(carved.bytes, "mp3"), "");
    }
  }
  // ID3v2.4 frame sizes are sync-safe and read as plain numbers: the title
  // frame of 161 bytes (00 00 01 21) is taken as 289, cut at the tag's end,
  // so the title runs on into the artist frame's identifier and the artist
  // and year are lost; the file is still carved whole.
  const std::string longTitle = testutil::ReadFile(MediaPath("v24-long.mp3"));
  for (int ss : {512, 4096}) {
    SCOPED_TRACE("v24-long.mp3 " + std::to_string(ss));
    FileMP3Analyser limited;
    const Carved carved = Carve(limited, longTitle, ss, '\0');
    EXPECT_EQ(carved.size, longTitle.size());
    std::string ballade;
    for (int i = 0; i < 20; ++i) ballade += "Ballade ";
    EXPECT_EQ(carved.info.GetNamePrefix(), ballade + "TPE1_");
    EXPECT_EQ(carved.info.GetDateText(), "");
    int rawType = 0;
    std::string artist;
    carved.info.GetRawFileType(rawType, artist);
    EXPECT_EQ(rawType, -1);
    if (probe && carved.size) {
      EXPECT_EQ(Ffprobe(carved.bytes, "mp3"), "");
    }
  }
  if (!probe) GTEST_SKIP() << "carved copies not checked: needs ffprobe (ffmpeg, scripts/install-deps)";
}

namespace {

// The files of `package` whose names end in `suffix`.
std::vector<std::string> PackageFiles(const std::string& package, const std::string& suffix) {
  std::vector<std::string> paths;
  const testutil::CommandResult list = testutil::Run({"dpkg-query", "-L", package});
  std::istringstream lines(list.output);
  for (std::string path; std::getline(lines, path);)
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
      paths.push_back(path);
  return paths;
}

}  // namespace

TEST(MediaCarving, StreamFilesAreCarvedWholeAndReadBackCleanly) {
  const bool probe = testutil::HaveTool("ffprobe");
  struct Case {
    const char* name;
    std::function<IRawFileAnalyser*()> make;
    int type;
    uint64_t more;  // bytes carved beyond the file
  };
  const Case cases[] = {
      {"program.mpg", [] { return new FileMPGAnalyser; }, 109, 0},
      {"dvd.vob", [] { return new FileMPGAnalyser; }, 109, 0},
      // ffmpeg's DATA chunk counts 10 bytes more than it wrote.
      {"real.rm", [] { return new FileRM_RMVBAnalyser; }, 94, 10},
      {"video.wmv", [] { return new FileASFAnalyser; }, 8, 0},
      {"audio.wma", [] { return new FileASFAnalyser; }, 7, 0},
      {"movie.mkv", [] { return new FileMKVAnalyser; }, 96, 0},
      {"piped.mkv", [] { return new FileMKVAnalyser; }, 96, 0},  // the segment's size unknown
      {"sound.au", [] { return new FileAUAnalyser; }, 9, 0},
      {"video.flv", [] { return new FileFLVAnalyser; }, 90, 0},
      {"movie.swf", [] { return new FileSWFAnalyser; }, 62, 0},
  };
  for (const Case& c : cases) {
    const std::string file = testutil::ReadFile(MediaPath(c.name));
    ASSERT_FALSE(file.empty()) << c.name;
    for (int ss : {512, 4096}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(ss));
      std::unique_ptr<IRawFileAnalyser> a(c.make());
      const Carved carved = Carve(*a, file, ss, '\x5A');
      EXPECT_NE(carved.matched, 0);
      EXPECT_EQ(carved.info.GetFileType(), c.type);  // ASF is told WMV or WMA by its size walk
      EXPECT_EQ(carved.size, file.size() + c.more);
      EXPECT_EQ(carved.bytes.substr(0, file.size()), file);
      // The bytes are the same at both sector sizes: read back once.
      if (probe && carved.size && ss == 512) {
        const std::string name = c.name;
        EXPECT_EQ(Ffprobe(carved.bytes, name.substr(name.find('.') + 1)), "");
      }
    }
  }
  // A known limit: a Sun audio file written to a pipe (data size FFFFFFFF)
  // is not carved. A zlib movie ends with its stream, an LZMA movie after
  // the compressed length its header tells.
  FileAUAnalyser au;
  EXPECT_EQ(Carve(au, testutil::ReadFile(MediaPath("piped.au")), 512, '\0').matched, 0);
  FileSWFAnalyser swf;
  for (const char* name : {"deflated.swf", "lzma.swf"}) {
    const std::string movie = testutil::ReadFile(MediaPath(name));
    const Carved c = Carve(swf, movie, 512, '\0');
    EXPECT_EQ(c.matched, 1) << name;
    EXPECT_EQ(c.size, movie.size()) << name;
  }
  if (!probe) GTEST_SKIP() << "carved copies not checked: needs ffprobe (ffmpeg, scripts/install-deps)";
}

TEST(MediaCarving, PackagedMidiAndOggFilesAreCarvedWhole) {
  // planetblupi-music-midi's songs and sound-theme-freedesktop's sounds.
  const bool probe = testutil::HaveTool("ffprobe");
  struct Source {
    const char* package;
    const char* suffix;
    std::function<IRawFileAnalyser*()> make;
    int type;
  };
  const Source sources[] = {
      {"planetblupi-music-midi", ".mid", [] { return new FileMIDAnalyser; }, 38},
      {"sound-theme-freedesktop", ".oga", [] { return new CFileOggAnalyser; }, 82},
  };
  for (const Source& s : sources) {
    const std::vector<std::string> paths = PackageFiles(s.package, s.suffix);
    ASSERT_FALSE(paths.empty()) << s.package << " is missing (scripts/install-deps)";
    for (const std::string& path : paths) {
      const std::string file = testutil::ReadFile(path);
      if (file.empty()) continue;  // a link to a sound listed too
      for (int ss : {512, 4096}) {
        SCOPED_TRACE(path + " " + std::to_string(ss));
        std::unique_ptr<IRawFileAnalyser> a(s.make());
        const Carved carved = Carve(*a, file, ss, '\x5A');
        EXPECT_NE(carved.matched, 0);
        EXPECT_EQ(carved.type, s.type);
        EXPECT_EQ(carved.bytes, file);
        // ffmpeg reads no MIDI; the bell it reads back.
        if (probe && ss == 512 && path.find("/bell.oga") != std::string::npos) {
          EXPECT_EQ(Ffprobe(carved.bytes, "oga"), "");
        }
      }
    }
  }
  EXPECT_EQ(testutil::ReadFile(PackageFiles("planetblupi-music-midi", "/music000.mid").at(0)).size(), 131400u);
}

// The ISO media (MP4, 3GP, MOV) and MP3 analysers over files built here box
// by box and frame by frame: brands, box walks and their stops, MPEG audio
// frame headers, ID3 texts, where one MP3 stream ends and the next begins,
// ID3v2.2 tags, APE tags (and a table of damaged ones), and the faults of
// sizes taken from disk (64-bit box sizes, 4 GiB tag frames).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "carving/formats/media/FileMP3Analyser.h"
#include "carving/formats/media/FileMP4Analyser.h"
#include "carving/formats/media/MpegAudioFrameHeader.h"
#include "scan/CRawFileInfo.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/carving/Mp3Tags.h"
#include "tests/support/MemoryDevice.h"

namespace {

std::string BE32(uint64_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A box of `size` bytes (its header included), filled with zeros.
std::string Box(const char* type, uint32_t size) {
  std::string b = BE32(size) + type;
  b.resize(size, '\0');
  return b;
}

// A box header with size 1 and the 64-bit size `large`, and no content.
std::string LargeBox(const char* type, uint64_t large) {
  return BE32(1) + type + BE32(large >> 32) + BE32(large & 0xFFFFFFFF);
}

struct Sized {
  int answer = 0;
  uint64_t size = 0;
};

// `file` at sector 2 of a device of `sectorSize` sectors, zeros after it up
// to `deviceBytes` bytes from the file's start (at least its whole sectors).
template <class Analyser>
Sized Size(Analyser& analyser, const std::string& file, int sectorSize = 512, size_t deviceBytes = 0) {
  const size_t ss = static_cast<size_t>(sectorSize);
  std::string disk(2 * ss, '\x5A');
  disk += file;
  disk.resize(std::max((disk.size() + ss - 1) / ss * ss, 2 * ss + deviceBytes), '\0');
  testutil::MemoryDevice dev(disk, sectorSize);
  CRawFileInfo info;
  info.SetStartSector(2);
  Sized s;
  s.answer = analyser.FindFileSize(&info, &dev);
  s.size = info.GetFileSize();
  return s;
}

std::string Sector(const std::string& head) {
  std::string s(4096, '\0');
  s.replace(0, head.size(), head);
  return s;
}

}  // namespace

TEST(IsoMediaAnalysers, BrandsChooseTheAnalyserAndType) {
  struct Case {
    const char* head;               // bytes 4 to 11
    int mp4Type, gp3Type, movType;  // 0: declined
  };
  const Case cases[] = {
      {"ftypisom", 44, 0, 0}, {"FTYPIsoM", 44, 0, 0},    {"ftypmp41", 44, 0, 0}, {"ftypmp42", 44, 0, 0},
      {"ftypM4A ", 45, 0, 0}, {"ftypm4v ", 46, 0, 0},    {"ftyp3gp4", 0, 2, 0},  {"ftyp3G2A", 0, 2, 0},
      {"ftypmmp4", 0, 2, 0},  {"ftyp3gp5", 0, 2, 42},    {"ftypqt  ", 0, 0, 42}, {"ftypiso5", 0, 0, 42},
      {"FTYPqt  ", 0, 0, 0},  {"moov\0\0\0\0", 0, 0, 0},
  };
  FileMP4Analyser mp4;
  File3GPAnalyser gp3;
  FileMOVAnalyser mov;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    const std::string sector = Sector(BE32(32) + std::string(c.head, 8));
    const auto* bytes = reinterpret_cast<const uint8_t*>(sector.data());
    IRawFileAnalyser* analysers[] = {&mp4, &gp3, &mov};
    const int expected[] = {c.mp4Type, c.gp3Type, c.movType};
    for (int i = 0; i < 3; ++i) {
      CRawFileInfo info;
      info.SetFileSize(77);
      EXPECT_EQ(analysers[i]->MatchHeader(bytes, &info) != 0, expected[i] != 0) << i;
      EXPECT_EQ(info.GetFileType(), expected[i]) << i;
      // MP4 and 3GP forget a size left by an earlier analyser; MOV keeps it.
      if (expected[i]) {
        EXPECT_EQ(info.GetFileSize(), i == 2 ? 77u : 0u) << i;
      }
    }
  }
}

TEST(IsoMediaAnalysers, Mp4WalkStepsOverKnownBoxesOnly) {
  const std::string ftyp = Box("ftyp", 24);
  struct Case {
    const char* name;
    std::string file;
    uint64_t size;  // 0: none found
    size_t deviceBytes = 0;
  };
  std::string manyFree = ftyp;
  for (int i = 0; i < 600; ++i) manyFree += Box("free", 8);
  std::string large = ftyp + LargeBox("mdat", 2000);
  large.resize(24 + 2000, '\0');
  const Case cases[] = {
      {"ftyp moov mdat", ftyp + Box("moov", 100) + Box("MDAT", 1000), 1124},
      {"a box of another type ends the walk before it", ftyp + Box("moov", 100) + Box("skip", 50) + Box("mdat", 1000),
       124},
      {"a type at offset 12 counts", ftyp + Box("xxxx", 16).replace(12, 4, "uuid") + Box("free", 8), 48},
      {"size 1 mdat: the 64-bit size", large + Box("moov", 40), 2064},
      // A file type box with no box taken after it is no movie.
      {"size 1 of another type ends the walk", ftyp + LargeBox("moov", 2000), 0},
      {"size 1 of another type ends the walk after a box", ftyp + Box("free", 8) + LargeBox("moov", 2000), 32},
      // Sizes that the low 32 bits and a sign made small or negative.
      {"a 64-bit size above 4 GiB is not its low bits", ftyp + LargeBox("mdat", 0x100000100ull) + Box("moov", 40), 0},
      {"a 64-bit size with bit 31 set is not negative", ftyp + LargeBox("mdat", 0x80000010ull), 0},
      {"a box past the device's end is not taken", ftyp + Box("moov", 100) + BE32(100000) + "mdat", 124, 4096},
      {"at most 500 boxes after the first", manyFree, 24 + 500 * 8},
      {"a first box of size 0: nothing", Box("ftyp", 24).replace(0, 4, BE32(0)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int ss : {512, 4096}) {
      FileMP4Analyser mp4;
      File3GPAnalyser gp3;
      const Sized a = Size(mp4, c.file, ss, c.deviceBytes);
      const Sized b = Size(gp3, c.file, ss, c.deviceBytes);
      EXPECT_EQ(a.size, c.size) << ss;
      EXPECT_EQ(a.answer != 0, c.size != 0) << ss;
      EXPECT_EQ(b.size, c.size) << ss;
    }
  }
}

TEST(IsoMediaAnalysers, MovWalkStepsOverItsOwnBoxTypes) {
  const std::string ftyp = Box("ftyp", 20);
  struct Case {
    const char* name;
    std::string file;
    uint64_t size;
    size_t deviceBytes = 0;
  };
  const Case cases[] = {
      {"ftyp wide mdat moov", ftyp + Box("wide", 8) + Box("mdat", 300) + Box("moov", 100), 428},
      {"a second box of another type", ftyp + Box("moof", 100) + Box("mdat", 300), 20},
      {"types in exact case only", ftyp + Box("MDAT", 300), 20},
      {"a size below 8 ends the walk", ftyp + BE32(4) + "free" + Box("mdat", 300), 20},
      {"a box past the device's end is not taken", ftyp + Box("wide", 8) + BE32(9000) + "mdat", 28, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileMOVAnalyser mov;
    const Sized s = Size(mov, c.file, 512, c.deviceBytes);
    EXPECT_EQ(s.size, c.size);
    EXPECT_EQ(s.answer, 1);
  }
}

TEST(MpegAudioFrames, HeadersParseToTheirFrameLength) {
  struct Case {
    uint8_t b[4];
    uint32_t length;  // 0: rejected
    int allocationTable = 0;
  };
  const Case cases[] = {
      {{0xFF, 0xFB, 0x90, 0x00}, 417},     // MPEG-1 Layer III 128 kbit/s 44100 Hz
      {{0xFF, 0xFB, 0x92, 0x00}, 418},     // the same, padded
      {{0xFF, 0xF3, 0x90, 0x00}, 261},     // MPEG-2 Layer III 80 kbit/s 22050 Hz
      {{0xFF, 0xE3, 0x18, 0xC0}, 72},      // MPEG-2.5 Layer III 8 kbit/s 8000 Hz
      {{0xFF, 0xFF, 0x90, 0x00}, 312},     // MPEG-1 Layer I 288 kbit/s 44100 Hz
      {{0xFF, 0xFD, 0xB0, 0x00}, 731, 1},  // MPEG-1 Layer II 224 kbit/s stereo 44100 Hz
      {{0xFF, 0xFD, 0xA4, 0x00}, 576, 0},  // 192 kbit/s stereo 48000 Hz
      {{0xFF, 0xFD, 0x48, 0x00}, 288, 3},  // 64 kbit/s stereo 32000 Hz
      {{0xFF, 0xF5, 0x90, 0x00}, 522, 4},  // MPEG-2 Layer II
      {{0xFF, 0xFD, 0xB0, 0xC0}, 0},       // Layer II single channel at 224 kbit/s
      {{0xFF, 0xFD, 0x50, 0x00}, 0},       // Layer II stereo at 80 kbit/s
      {{0xFF, 0xFB, 0xF0, 0x00}, 0},       // bit-rate code 15
      {{0xFF, 0xFB, 0x00, 0x00}, 0},       // free format
      {{0xFF, 0xFB, 0x9C, 0x00}, 0},       // sample-rate code 3
      {{0xFF, 0xEB, 0x90, 0x00}, 0},       // version code 1
      {{0xFF, 0xF9, 0x90, 0x00}, 0},       // reserved layer
      {{0xFF, 0xFB, 0x90, 0x02}, 0},       // emphasis 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.b[1]) << " " << int(c.b[2]) << " " << int(c.b[3]));
    MpegAudioFrameHeader h;
    h.Clear();
    EXPECT_EQ(h.Parse(c.b) != 0, c.length != 0);
    if (c.length) {
      EXPECT_EQ(h.FrameLength(), c.length);
      EXPECT_EQ(h.allocationTable, c.allocationTable);
    }
  }
}

TEST(Id3Texts, SyncSafeIntegers) {
  const uint8_t ok[4] = {0x00, 0x00, 0x20, 0x00}, top[4] = {0x7F, 0x7F, 0x7F, 0x7F}, bad[4] = {0, 0x80, 0, 0};
  uint32_t v = 0;
  EXPECT_TRUE(ReadSyncSafeInt(ok, &v));
  EXPECT_EQ(v, 0x1000u);
  EXPECT_TRUE(ReadSyncSafeInt(top, &v));
  EXPECT_EQ(v, 0x0FFFFFFFu);
  EXPECT_FALSE(ReadSyncSafeInt(bad, &v));
  EXPECT_FALSE(ReadSyncSafeInt(nullptr, &v));
}

TEST(Id3Texts, DecodedToUtf8WithinTheDestination) {
  struct Case {
    std::string data;
    std::string text;
  };
  const Case cases[] = {
      {std::string("\0Caf\xE9 No\xEBl", 10), "Café Noël"},
      {std::string("\1\xFF\xFE\x1F\x04\x40\x04\x38\x04\0\0", 11), "При"},
      {std::string("\1\xFE\xFF\x04\x1F\x04\x40", 7), ""},  // big-endian mark
      {std::string("\1\xFF\xFE", 3), ""},
      {"\3Ωμέγα", "Ωμέγα"},
      {std::string("\3\xC3", 2), ""},  // malformed UTF-8
      {"\2xx", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[FileMP3Analyser::kTextBytes];
    memset(out, 'x', sizeof out);
    DecodeId3Text(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(), out, sizeof out);
    EXPECT_EQ(std::string(out), c.text);
  }

  // A frame size of 4 GiB over as many bytes as the destination can take:
  // the input is read no further, the output cut at a character boundary.
  for (const std::string& unit : {std::string("\xE9"), std::string("\x1F\x04", 2), std::string("\xD0\x9F")}) {
    const char encoding = unit.size() == 1 ? 0 : unit[0] == '\x1F' ? 1 : 3;
    std::string frame(1, encoding);
    if (encoding == 1) frame += "\xFF\xFE";
    const size_t most = frame.size() + 2 * (FileMP3Analyser::kTextBytes - 1);
    while (frame.size() + unit.size() <= most) frame += unit;
    std::vector<uint8_t> input(frame.begin(), frame.end());  // exactly sized: ASan sees a read past it
    std::vector<char> out(FileMP3Analyser::kTextBytes + 16, '#');
    DecodeId3Text(input.data(), 0xFFFFFFFFull, out.data(), FileMP3Analyser::kTextBytes);
    const std::string text(out.data());
    SCOPED_TRACE(int(encoding));
    EXPECT_LE(text.size(), FileMP3Analyser::kTextBytes - 1);
    EXPECT_GE(text.size(), FileMP3Analyser::kTextBytes - 3);
    EXPECT_EQ(text.size() % 2, 0u);  // whole two-byte characters
    EXPECT_EQ(std::string(out.data() + FileMP3Analyser::kTextBytes, 16), std::string(16, '#'));
  }
}

namespace {

using carvingtest::Id3v1Trailer;

std::string Id3Frame(const char* id, const std::string& data, uint64_t sizeField = ~0ull) {
  return std::string(id) + BE32(sizeField == ~0ull ? data.size() : sizeField) + std::string(2, '\0') + data;
}

// An ID3v2.3 tag of `tagSize` bytes after its header, holding `frames`.
std::string Id3Tag(const std::string& frames, uint32_t tagSize = 0x1000, uint8_t version = 3) {
  std::string t = "ID3";
  t += static_cast<char>(version);
  t += std::string(2, '\0');
  for (int shift : {21, 14, 7, 0}) t += static_cast<char>((tagSize >> shift) & 0x7F);
  std::string body = frames;
  body.resize(tagSize, '\0');
  return t + body;
}

// `count` MPEG-1 Layer III frames of 417 bytes.
std::string Frames(int count) {
  std::string f;
  for (int i = 0; i < count; ++i) {
    std::string frame(417, '\x55');
    frame.replace(0, 4, "\xFF\xFB\x90\x00", 4);
    f += frame;
  }
  return f;
}

// `count` frames as Frames makes them whose main data takes nothing from
// the frames before (as a stream's first frame).
std::string FreshFrames(int count) {
  std::string f = Frames(count);
  for (size_t at = 0; at < f.size(); at += 417) f[at + 4] = f[at + 5] = '\0';
  return f;
}

// `count` MPEG-1 Layer III frames of 384 bytes at 48 kHz (another stream).
std::string OtherRateFrames(int count) {
  std::string f;
  for (int i = 0; i < count; ++i) {
    std::string frame(384, '\x55');
    frame.replace(0, 4, "\xFF\xFB\x94\x00", 4);
    f += frame;
  }
  return f;
}

struct Mp3Result {
  uint64_t size = 0;
  std::string prefix, date, artist;
  int rawType = -1;
};

Mp3Result CarveMp3(const std::string& file, int sectorSize = 512, size_t deviceBytes = 0) {
  const size_t ss = static_cast<size_t>(sectorSize);
  std::string disk(ss, '\x33');
  disk += file;
  disk.resize(std::max((disk.size() + ss - 1) / ss * ss, ss + deviceBytes), '\0');
  testutil::MemoryDevice dev(disk, sectorSize);
  FileMP3Analyser mp3;
  CRawFileInfo info;
  EXPECT_TRUE(mp3.MatchHeader(reinterpret_cast<const uint8_t*>(disk.data()) + ss, &info));
  EXPECT_EQ(info.GetFileType(), FileMP3Analyser::kTypeId);
  info.SetStartSector(1);
  mp3.FindFileSize(&info, &dev);
  Mp3Result r;
  r.size = info.GetFileSize();
  r.prefix = mp3.GetNamePrefix();
  r.date = mp3.GetDateText();
  mp3.GetRawFileType(&r.rawType, r.artist);
  if (r.size) {
    EXPECT_EQ(info.GetNamePrefix(), r.prefix);
    EXPECT_EQ(info.GetDateText(), r.date);
    EXPECT_EQ(info.GetRawFileTypeId(), r.rawType);
  }
  return r;
}

}  // namespace

TEST(Mp3Analyser, SizedOverTheAudioFrames) {
  const std::string tags = Id3Frame("TIT2", std::string("\0Song", 5)) + Id3Frame("TPE1", std::string("\0Band", 5)) +
                           Id3Frame("TYER", std::string("\0"
                                                        "2001",
                                                        5));
  const std::string tagged = Id3Tag(tags) + Frames(20);  // 4106 + 8340 = 12446 bytes
  const uint64_t audioEnd = 12446;
  // The trailer placed so that it ends on a sector boundary (12800).
  const std::string junk(12800 - 128 - audioEnd, '\x11');
  std::string sectorId3 = tagged;
  sectorId3.resize(16384, '\0');
  sectorId3 += Id3Tag("", 0x200) + Frames(3);
  std::string cutFrame = tagged;
  cutFrame.resize(16380, '\0');
  cutFrame += std::string("\xFF\xFB\x90\x00", 4);
  std::string silence = tagged + std::string(70000, '\0') + Frames(5);
  std::string zerosThenFrames = tagged;
  zerosThenFrames.resize(16384, '\0');
  zerosThenFrames += Frames(5);
  std::string otherThenFresh = tagged;
  otherThenFresh.resize(16384, '\x11');
  otherThenFresh += FreshFrames(5);
  const std::string lyrics2 = carvingtest::Lyrics3v2({{"IND", "00"}, {"LYR", "[00:01]A line\r\n"}});
  const std::string lyrics1 = carvingtest::Lyrics3v1("A line\r\n");
  std::string badHeaders =
      Id3Tag(tags) + std::string("\xFF\xFB\xF0\x00\xFF\xFB\x9C\x00\xFF\xEB\x90\x00\xFF\xFB\x90\x02", 16) + Frames(2);
  struct Case {
    const char* name;
    std::string file;
    uint64_t size;
  };
  const Case cases[] = {
      {"frames up to zeros", tagged, audioEnd},
      {"a trailer ending on a sector boundary", tagged + junk + Id3v1Trailer("T", "A", "1999"), 12800},
      {"a trailer followed by zeros to the sector's end", tagged + Id3v1Trailer("T", "A", "1999"), audioEnd + 128},
      // The trailer right behind the last frame is the file's end, whatever
      // follows it; one after stepped-over bytes must end the data.
      {"a trailer right behind the frames, other bytes after it", tagged + Id3v1Trailer("T", "A", "1999") + "xyz",
       audioEnd + 128},
      {"a trailer after other bytes, other bytes after it, is not taken",
       tagged + std::string(100, '\x11') + Id3v1Trailer("T", "A", "1999") + "xyz", audioEnd},
      {"a sector-aligned tag ends the walk", sectorId3, audioEnd},
      {"65536 bytes without a frame end the walk", silence, audioEnd},
      {"rejected headers are skipped byte by byte", badHeaders, 4106 + 16 + 2 * 417},
      {"no frame: nothing", Id3Tag(tags) + std::string(5000, '\0'), 0},
      {"a frame running past the device's end is not taken", cutFrame, audioEnd},
      // After bytes that are no frame, a frame counts only when another of
      // the same stream follows it: a lone frame-like word in the next
      // file's data does not carry the carve on.
      {"frames after other bytes are taken", tagged + std::string(100, '\x11') + Frames(3), audioEnd + 100 + 3 * 417},
      // Zeros right behind the last frame up to a sector boundary end the
      // stream; so do other bytes before a frame on a sector boundary that
      // could be a stream's first: a file of its own starts there.
      {"frames after zeros up to a sector boundary are another file's", zerosThenFrames, audioEnd},
      {"fresh frames on a sector boundary after other bytes are another file's", otherThenFresh, audioEnd},
      // Lyrics3 blocks stand before the ID3v1 trailer.
      {"a Lyrics3v2 block and the trailer", tagged + lyrics2 + Id3v1Trailer("T", "A", "1999") + "xyz",
       audioEnd + lyrics2.size() + 128},
      {"a Lyrics3 version 1 block and the trailer", tagged + lyrics1 + Id3v1Trailer("T", "A", "1999") + "xyz",
       audioEnd + lyrics1.size() + 128},
      {"a Lyrics3 version 1 block without the trailer is not taken", tagged + lyrics1 + std::string(300, '\x11'),
       audioEnd},
      {"a lone frame after other bytes is not taken",
       tagged + std::string(100, '\x11') + Frames(1) + std::string(600, '\x11'), audioEnd},
      {"frames of another sample rate after other bytes are not taken",
       tagged + std::string(100, '\x11') + OtherRateFrames(3), audioEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int ss : {512, 4096}) {
      const Mp3Result r = CarveMp3(c.file, ss);
      EXPECT_EQ(r.size, c.size) << ss;
      if (c.size) {
        EXPECT_EQ(r.prefix, "Song_Band");
        EXPECT_EQ(r.date, "2001");
        EXPECT_EQ(r.rawType, FileMP3Analyser::kArtistRawType);
        EXPECT_EQ(r.artist, "Band");
      }
    }
  }
}

TEST(Mp3Analyser, UntaggedFilesAreFoundAndSizedByTheirFrameChain) {
  // A chain of frames from the sector's start: at least three headers in
  // its first 4096 bytes, each where the one before ends, of one stream.
  const std::vector<uint8_t> pattern = testutil::PatternBytes(0, 8192);
  const std::string random(pattern.begin(), pattern.end());
  const std::string lyrics = carvingtest::Lyrics3v2({{"IND", "00"}, {"ETT", "Title"}, {"LYR", "Words"}});
  const struct {
    const char* name;
    std::string file;
    int matched;
    uint64_t size;
  } cases[] = {
      {"frames followed by zeros", Frames(30), 1, 30 * 417},
      {"frames followed by other bytes", Frames(30) + random, 1, 30 * 417},
      {"frames and the ID3v1 trailer right behind them, other bytes after it",
       Frames(30) + Id3v1Trailer("T", "A", "1999") + random, 1, 30 * 417 + 128},
      {"frames, a Lyrics3v2 block and the ID3v1 trailer", Frames(30) + lyrics + Id3v1Trailer("T", "A", "1999") + random,
       1, 30 * 417 + lyrics.size() + 128},
      {"a chain shorter than the least is no file",
       Frames(static_cast<int>(FileMP3Analyser::kMinChainFrames) - 1) + random, 0, 0},
      {"frames of another sample rate break the chain", Frames(2) + OtherRateFrames(20), 0, 0},
      {"a frame header with other bytes behind it", std::string("\xFF\xFB\x90\x00", 4) + random, 0, 0},
      // Zeros where the next frame would start (the data, or the search's
      // block, ends there): the sizing judges the chain, too short here.
      {"two frames and zeros", Frames(2), 1, 0},
      {"random bytes", random, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int ss : {512, 4096}) {
      FileMP3Analyser mp3;
      const carvingtest::Carved r = carvingtest::CarveFile(mp3, c.file, ss);
      EXPECT_EQ(r.matched, c.matched) << ss;
      EXPECT_EQ(r.size, c.size) << ss;
      if (c.matched) {
        EXPECT_EQ(r.fileType, FileMP3Analyser::kTypeId);
      }
    }
  }
}

TEST(Mp3Analyser, AStreamFollowedToItsEndProvesItsSizePastTheMaximumCarvedSize) {
  // Frames past a maximum carved size of 4096 bytes: each where the one
  // before ends, from the stream's first, they prove the size; bytes
  // stepped over between them prove none.
  carvingtest::MaxCarvedSize most(4096);
  const std::string tagged = Id3Tag("") + Frames(40);
  const struct {
    const char* what;
    std::string file;
    uint64_t size;
    bool proven;
  } cases[] = {
      {"a tag and its frames", tagged, tagged.size(), true},
      {"frames without a tag", Frames(40), 40 * 417, true},
      {"a tag and frames with other bytes among them", tagged + std::string(100, '\x11') + Frames(3),
       tagged.size() + 100 + 3 * 417, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileMP3Analyser mp3;
    const carvingtest::HarnessCarved carved = carvingtest::Carve(mp3, carvingtest::Disk(c.file, 512), 512);
    EXPECT_EQ(carved.matched, 1);
    EXPECT_EQ(carved.size, c.size);
    EXPECT_EQ(carved.proven, c.proven);
    EXPECT_EQ(carved.marks, 0u);
  }
}

TEST(Mp3Analyser, NamesFromTheTagOrTheTrailer) {
  struct Case {
    const char* name;
    std::string frames;
    std::string trailer;
    std::string prefix, date, artist;
  };
  const Case cases[] = {
      {"no texts", "", "", "_", "", ""},
      {"a big-endian UTF-16 artist stays empty", Id3Frame("TPE1", std::string("\1\xFE\xFF\0A", 5)), "", "_", "", ""},
      {"the trailer fills what the tag lacks", Id3Frame("TIT2", std::string("\3Tag", 4)),
       Id3v1Trailer("V1 title", "V1/Artist", "1987"), "Tag_V1_Artist", "1987", "V1_Artist"},
      {"a trailer's Latin-1 becomes UTF-8", "", Id3v1Trailer("Caf\xE9", "Zo\xEB", "2000"), "Café_Zoë", "2000", "Zoë"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = Id3Tag(c.frames) + Frames(3);
    if (!c.trailer.empty()) {
      file.resize((file.size() + 128 + 511) / 512 * 512 - 128, '\0');
      file += c.trailer;
    }
    const Mp3Result r = CarveMp3(file);
    EXPECT_EQ(r.size, file.size());
    EXPECT_EQ(r.prefix, c.prefix);
    EXPECT_EQ(r.date, c.date);
    EXPECT_EQ(r.artist, c.artist);
    EXPECT_EQ(r.rawType, c.artist.empty() ? -1 : FileMP3Analyser::kArtistRawType);
  }
}

TEST(Mp3Analyser, SizeFieldsFromDiskAreBounded) {
  // A title frame claiming 4 GiB (and one whose size would bring a 32-bit
  // position back to where it was): the title is cut, the frame ends at
  // the tag's end, the frames behind the tag are found.
  for (uint64_t field : {0xFFFFFFFFull, 0xFFFFFFF6ull}) {
    std::string title(1, '\0');
    title += std::string(3000, 'a');
    const std::string file = Id3Tag(Id3Frame("TIT2", title, field)) + Frames(4);
    const Mp3Result r = CarveMp3(file);
    EXPECT_EQ(r.size, file.size());
    EXPECT_EQ(r.prefix, std::string(FileMP3Analyser::kTextBytes - 1, 'a') + "_");
  }
  // A tag size that is not sync-safe: no file.
  std::string bad = Id3Tag("") + Frames(3);
  bad[7] = '\x80';
  EXPECT_EQ(CarveMp3(bad).size, 0u);
}

namespace {

// A Layer III frame of MPEG-1 at 44.1 kHz of bit-rate code `rate` (9: 128
// kbit/s, 417 bytes; 10: 160 kbit/s, 522 bytes) and channel mode `mode` (0
// stereo, 1 joint stereo, 3 single channel); `fresh`: its main data takes
// nothing from the frames before it (main_data_begin 0), as a stream's
// first frame.
std::string Frame(int rate, bool fresh, int mode = 1) {
  const uint8_t b[4] = {0xFF, 0xFB, static_cast<uint8_t>(rate << 4), static_cast<uint8_t>(mode << 6)};
  MpegAudioFrameHeader h;
  EXPECT_TRUE(h.Parse(b));
  std::string f(h.FrameLength(), '\x55');
  f.replace(0, 4, reinterpret_cast<const char*>(b), 4);
  if (fresh) f.replace(4, 2, std::string(2, '\0'));
  return f;
}

// `count` frames of one stream: the first fresh unless `continued`.
std::string Stream(int count, int rate, int mode = 1, bool continued = false) {
  std::string s;
  for (int i = 0; i < count; ++i) s += Frame(rate, i == 0 && !continued, mode);
  return s;
}

// A stream's first frame holding an Xing or Info header that tells the
// frames of audio behind it.
std::string Opening(const char* kind, uint32_t frames) {
  std::string f = Frame(9, true);
  f.replace(36, 12, std::string(kind) + BE32(1) + BE32(frames));
  return f;
}

}  // namespace

TEST(Mp3Analyser, AStreamEndsWhereAnotherStreamsFramesBegin) {
  // Each case with and without an ID3v2 tag before it, zeros after it.
  const int settled = static_cast<int>(FileMP3Analyser::kSettledFrames);
  const struct {
    const char* name;
    std::string frames;
    uint64_t size;  // of the frames taken
  } cases[] = {
      {"one bit rate kept, then a stream of another", Stream(settled + 5, 9) + Stream(10, 10), (settled + 5) * 417ull},
      {"one bit rate kept, then frames of another that take from the reservoir: one stream",
       Stream(settled + 5, 9) + Stream(10, 10, 1, true), (settled + 5) * 417ull + 10 * 522},
      {"one bit rate for too few frames: one stream", Stream(settled - 10, 9) + Stream(10, 10),
       (settled - 10) * 417ull + 10 * 522},
      {"declared of varying rates by its Xing header: one stream",
       Opening("Xing", settled + 15) + Stream(settled + 5, 9) + Stream(10, 10), (settled + 6) * 417ull + 10 * 522},
      {"one channel mode kept, then a stream of another", Stream(settled + 5, 9, 1) + Stream(10, 9, 0),
       (settled + 5) * 417ull},
      {"joint stereo, then a single channel at once", Stream(10, 9, 1) + Stream(10, 9, 3), 10 * 417},
      {"the frames its Info header tells, then a stream of the same kind",
       Opening("Info", 20) + Stream(20, 9) + Stream(10, 9), 21 * 417},
      {"the frames its Info header tells, then frames that take from the reservoir: one stream",
       Opening("Info", 20) + Stream(20, 9) + Stream(10, 9, 1, true), 31 * 417},
  };
  const std::string tag = Id3Tag(Id3Frame("TIT2", std::string("\0Song", 5)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int ss : {512, 4096}) {
      EXPECT_EQ(CarveMp3(c.frames, ss).size, c.size) << ss;
      EXPECT_EQ(CarveMp3(tag + c.frames, ss).size, tag.size() + c.size) << ss << ", tagged";
    }
  }
}

TEST(Mp3Analyser, AnApeTagIsTakenWhereItsFooterCountsItsItems) {
  using carvingtest::ApeItem;
  using carvingtest::ApeItems;
  using carvingtest::ApeRecord;
  using carvingtest::ApeTag;
  const std::vector<ApeItem> items = {{"Title", "Ape Song", 0}, {"Artist", "Ape Band", 0}, {"Cover", "\xFF\xFB", 2}};
  const std::string body = ApeItems(items);
  const std::string footer = ApeRecord(body.size(), 3, false, false);
  const auto with = [&footer](size_t at, const std::string& bytes) {
    std::string f = footer;
    return f.replace(at, bytes.size(), bytes);
  };
  const std::string v1 = Id3v1Trailer("V1 Song", "V1 Band", "1999");
  const struct {
    const char* name;
    std::string trailers;
    bool taken;
    std::string prefix;
  } cases[] = {
      {"with its header", ApeTag(items, true), true, "Ape Song_Ape Band"},
      {"without", ApeTag(items, false), true, "Ape Song_Ape Band"},
      {"an empty tag: its footer alone", ApeRecord(0, 0, false, false), true, "_"},
      {"before the ID3v1 trailer: its texts first", ApeTag(items, true) + v1, true, "Ape Song_Ape Band"},
      {"after the ID3v1 trailer: the trailer's texts first", v1 + ApeTag(items, false), true, "V1 Song_V1 Band"},
      {"a count of one item more", body + ApeRecord(body.size(), 4, false, false), false, "_"},
      {"a size of one byte more", body + ApeRecord(body.size() + 1, 3, false, false), false, "_"},
      {"header and footer of other sizes",
       ApeRecord(body.size() + 8, 3, true, true) + body + ApeRecord(body.size(), 3, false, true), false, "_"},
      {"a key with a control character", ApeItems({{"Ti\ttle", "x", 0}}) + ApeRecord(15, 1, false, false), false, "_"},
      {"a key of one letter", ApeItems({{"T", "x", 0}}) + ApeRecord(11, 1, false, false), false, "_"},
      {"an item flag no version defines", ApeItems({{"Title", "x", 8}}) + ApeRecord(15, 1, false, false), false, "_"},
      {"another version", body + with(8, carvingtest::Le32(3000)), false, "_"},
      {"reserved bytes not zero", body + with(24, "x"), false, "_"},
      {"a value running past the device",
       carvingtest::Le32(0x7FFFFFFF) + carvingtest::Le32(0) + std::string("Title\0abc", 9), false, "_"},
  };
  const std::string frames = Stream(30, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int ss : {512, 4096}) {
      const Mp3Result r = CarveMp3(frames + c.trailers, ss);
      EXPECT_EQ(r.size, frames.size() + (c.taken ? c.trailers.size() : 0)) << ss;
      EXPECT_EQ(r.prefix, c.prefix) << ss;
    }
  }
}

TEST(Mp3Analyser, Id3v22TagsAreWalkedByTheirSixByteFrameHeaders) {
  using carvingtest::Id3v22Tag;
  const struct {
    const char* name;
    std::string tag;
    std::string prefix, date;
  } cases[] = {
      {"Latin-1 texts and a picture",
       Id3v22Tag({{"PIC", std::string("\0JPG\3\0", 6) + std::string(3000, '\xFF')},
                  {"TT2", std::string("\0Old Song", 9)},
                  {"TP1", std::string("\0Old Band", 9)},
                  {"TYE", std::string("\0"
                                      "1998",
                                      5)}},
                 100),
       "Old Song_Old Band", "1998"},
      {"UTF-16 with its byte-order mark", Id3v22Tag({{"TT2", std::string("\1\xFF\xFEL\0i\0e\0d\0", 11)}}), "Lied_", ""},
      // A frame claiming more than the tag holds is cut at the tag's end.
      {"a frame past the tag's end",
       Id3v22Tag({{"TT2", std::string("\0Cut", 4)}}).replace(13, 3, std::string("\xFF\xFF\xFF", 3)), "Cut_", ""},
      // An ID3v2.3 title frame's bytes in an ID3v2.2 tag are no title.
      {"a four-letter id", Id3v22Tag({{"TIT", std::string("2\0\0\0\5\0\0\0Song", 12)}}), "_", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.tag + Stream(10, 9);
    for (int ss : {512, 4096}) {
      const Mp3Result r = CarveMp3(file, ss);
      EXPECT_EQ(r.size, file.size()) << ss;
      EXPECT_EQ(r.prefix, c.prefix) << ss;
      EXPECT_EQ(r.date, c.date) << ss;
    }
  }
}

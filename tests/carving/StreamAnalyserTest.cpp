// The analysers of audio and video streams (MPEG, RealMedia, ASF, Matroska,
// Monkey's Audio, Sun audio, MIDI, Ogg) and of the Flash formats (SWF, FLV)
// over files built here packet by packet, chunk by chunk, from the formats'
// layouts, on memory devices of 512- and 4096-byte sectors: each file a few
// sectors into the device, zeros to its last sector's end, text bytes
// after. Besides the formats' own edge cases, the walks that lengths taken
// from disk could turn into endless loops or sizes from stale bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "carving/formats/media/FileFlashAnalysers.h"
#include "carving/formats/media/FileStreamAnalysers.h"
#include "scan/CRawFileInfo.h"
#include "scan/IFileProperties.h"
#include "tests/carving/AnalyserHarness.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/TestUtil.h"

using namespace carvingtest;

namespace {

std::string BE16(uint32_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string BE24(uint32_t v) {
  return {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string BE32(uint32_t v) {
  return BE16(v >> 16) + BE16(v & 0xFFFF);
}
std::string LE32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string LE64(uint64_t v) {
  return LE32(static_cast<uint32_t>(v)) + LE32(static_cast<uint32_t>(v >> 32));
}
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// MatchHeader and FindFileSize over `file` at both sector sizes: every
// answer the same at both, returned for the 512-byte device.
template <class A>
HarnessCarved CarveBoth(const std::string& file, const std::string& after = "") {
  HarnessCarved first;
  for (int ss : {512, 4096}) {
    A a;
    const HarnessCarved c = Carve(a, Disk(file, ss, after), ss);
    if (ss == 512) {
      first = c;
    } else {
      EXPECT_EQ(c.matched, first.matched) << "at 4096-byte sectors";
      EXPECT_EQ(c.type, first.type) << "at 4096-byte sectors";
      EXPECT_EQ(c.size, first.size) << "at 4096-byte sectors";
    }
  }
  return first;
}

// ---------------------------------------------------------------- MPEG

// An MPEG-1 pack header; the first pack of a file has the clock bytes the
// analyser knows (21 00 01 00), a later one a clock 0.84 s on.
std::string Pack(bool first = false) {
  return Bytes({0, 0, 1, 0xBA}) + (first ? Bytes({0x21, 0, 1, 0}) : Bytes({0x21, 0, 0x05, 0x4F})) +
         Bytes({0x01, 0x80, 0x1B, 0x91});
}
std::string Packet(int id, size_t n) {
  return Bytes({0, 0, 1, id}) + BE16(static_cast<uint32_t>(n)) + Filler(n, 'b');
}
std::string SystemHeader() {
  return Bytes({0, 0, 1, 0xBB}) + BE16(6) + Bytes({0x80, 0x1B, 0x91, 0x04, 0xE1, 0xFF});
}

}  // namespace

TEST(StreamAnalysers, MpegWalkStepsOverPacksAndPackets) {
  const std::string head = Pack(true) + SystemHeader() + Packet(0xE0, 1000) + Packet(0xC0, 500);
  const std::string body = head + Pack() + Packet(0xE0, 2000) + Packet(0xBE, 100);
  struct Case {
    const char* name;
    std::string file;
    uint64_t size;
  };
  const Case cases[] = {
      {"packs and packets", body, body.size()},
      {"zero bytes between packets are bridged", head + std::string(300, '\0') + Pack() + Packet(0xE0, 700),
       head.size() + 300 + 12 + 706},
      // Trailing zero bytes (the file's own or the free space after it) are
      // not the stream's.
      {"zeros after the last packet are not counted", body + std::string(5000, '\0'), body.size()},
      {"a zero run of 65526 positions ends the walk at its start",
       body + std::string(70000, '\0') + Pack() + Packet(0xE0, 100), body.size()},
      {"the program end code ends the stream", body + Bytes({0, 0, 1, 0xB9}) + Packet(0xE0, 100), body.size() + 4},
      {"a packet of another kind than a start code ends the walk", body + "stray bytes", body.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HarnessCarved carved = CarveBoth<FileMPGAnalyser>(c.file);
    EXPECT_NE(carved.matched, 0);
    EXPECT_EQ(carved.type, FileMPGAnalyser::kTypeId);
    EXPECT_EQ(carved.size, c.size);
  }
}

TEST(StreamAnalysers, MpegStreamEndsWhereAnotherBeginsOnASectorBoundary) {
  // Two 4096-byte streams stored one after the other (as a file system
  // stores files): the second's first pack starts its clock again.
  auto stream = [](bool mpeg1) {
    std::string s = Pack(true) + SystemHeader() + Packet(0xE0, 1000);
    if (!mpeg1) s.replace(4, 4, Bytes({0x44, 0, 4, 0}));
    return s + Packet(0xBE, 4096 - s.size() - 6);  // padding to the end
  };
  const std::string first = stream(true);
  EXPECT_EQ(CarveBoth<FileMPGAnalyser>(first + stream(true)).size, 4096u);
  // A stream of the other kind (MPEG-2 after MPEG-1) begins another too.
  EXPECT_EQ(CarveBoth<FileMPGAnalyser>(first + stream(false)).size, 4096u);
  // A pack of the same stream on a sector boundary goes on (its clock
  // runs on); so does one of an earlier clock within a sector.
  const std::string on = first + Pack() + Packet(0xE0, 500);
  EXPECT_EQ(CarveBoth<FileMPGAnalyser>(on).size, on.size());
  const std::string inside = Pack() + SystemHeader() + Packet(0xE0, 100) + Pack(true) + Packet(0xE0, 100);
  EXPECT_EQ(CarveBoth<FileMPGAnalyser>(Pack(true) + SystemHeader() + Packet(0xE0, 100) + inside).size,
            12 + 12 + 106 + inside.size());
}

TEST(StreamAnalysers, MpegSystemHeaderFollowedByNoStartCode) {
  // Short: no size. Once the stream has reached 102400 bytes: kept up to
  // the end of that system header.
  const std::string shortOne = Pack(true) + SystemHeader() + "not a packet";
  EXPECT_EQ(CarveBoth<FileMPGAnalyser>(shortOne).size, 0u);
  std::string longOne = Pack(true) + SystemHeader() + Packet(0xE0, 1000);
  while (longOne.size() < FileMPGAnalyser::kShortestKeptStream) longOne += Pack() + Packet(0xE0, 2030);
  longOne += Pack() + SystemHeader();
  const size_t end = longOne.size();
  EXPECT_EQ(CarveBoth<FileMPGAnalyser>(longOne + "not a packet").size, end);
}

TEST(StreamAnalysers, MpegHeaderNeedsAFirstPacksClock) {
  struct Case {
    std::string head;
    bool matched;
  };
  const Case cases[] = {
      {Bytes({0, 0, 1, 0xBA, 0x21, 0, 1, 0}), true},        {Bytes({0, 0, 1, 0xBA, 0x21, 0, 0x71, 0x6F}), true},
      {Bytes({0, 0, 1, 0xBA, 0x44, 0, 0x2C, 0x48}), true},  {Bytes({0, 0, 1, 0xBA, 0x21, 0, 1, 9}), true},
      {Bytes({0, 0, 1, 0xBA, 0x44, 0, 4, 0}), true},        {Bytes({0, 0, 1, 0xB3, 0x2F, 0xFF, 0xFF, 0x13}), true},
      {Bytes({0, 0, 1, 0xBA, 0x21, 0, 0x35, 0x4F}), false}, {Bytes({0, 0, 1, 0xB9, 0x21, 0, 1, 0}), false},
  };
  for (const Case& c : cases) {
    FileMPGAnalyser mpg;
    std::string sector = c.head;
    sector.resize(4096, '\0');
    CRawFileInfo info;
    EXPECT_EQ(mpg.MatchHeader(reinterpret_cast<const uint8_t*>(sector.data()), &info) != 0, c.matched);
  }
}

// ---------------------------------------------------------------- RealMedia

namespace {

std::string RmChunk(const char* id, uint32_t size) {
  std::string c = std::string(id, 4) + BE32(size);
  c.resize(std::max<size_t>(size, 8), 'r');
  return c;
}

// The file header as ffmpeg writes it (object version 0): typed RM.
std::string RmHeader() {
  return std::string(".RMF") + BE32(18) + BE16(0) + BE32(0) + BE32(4);
}

// RealProducer's header of a variable-bit-rate file: typed RMVB.
std::string RmvbHeader() {
  std::string prop = std::string("PROP") + BE32(50) + std::string(3, '\0');
  prop.resize(50, 'r');
  return std::string(".RMF") + BE32(18) + BE16(1) + BE32(0) + BE32(7) + prop;
}

}  // namespace

TEST(StreamAnalysers, RealMediaIsSizedByItsChunksOrItsFinalEmptyIndex) {
  const std::string rm =
      RmHeader() + RmChunk("PROP", 50) + RmChunk("MDPR", 120) + RmChunk("DATA", 3000) + RmChunk("INDX", 44);
  HarnessCarved c = CarveBoth<FileRM_RMVBAnalyser>(rm);
  EXPECT_EQ(c.type, FileRM_RMVBAnalyser::kTypeId);
  EXPECT_EQ(c.size, rm.size());

  const std::string emptyIndex = std::string("INDX") + BE32(20) + BE16(0) + BE32(0) + BE16(2) + BE32(0);
  const std::string rmvb = RmvbHeader() + RmChunk("MDPR", 120) + RmChunk("DATA", 5000) + emptyIndex;
  c = CarveBoth<FileRM_RMVBAnalyser>(rmvb);
  EXPECT_EQ(c.type, FileRM_RMVBAnalyser::kRmvbTypeId);
  EXPECT_EQ(c.size, rmvb.size());

  // Without the empty index the scan runs to the device's end, and the size
  // stops a sector before it.
  for (int ss : {512, 4096}) {
    const std::vector<uint8_t> disk = Disk(RmvbHeader() + RmChunk("DATA", 5000), ss, std::string(3 * ss, '\0'));
    FileRM_RMVBAnalyser a;
    c = Carve(a, disk, ss);
    EXPECT_EQ(c.size, disk.size() - kStart * ss - ss) << ss;
  }
}

TEST(StreamAnalysers, RealMediaChunkLengthsThatWrapIn32BitsEndTheWalk) {
  // 18 + 100 + (2^32 - 100) is 18 again in 32 bits: the walk went back to
  // the first chunk for ever. Counted in 64 bits it passes the device's end:
  // a chunk the device cannot hold ends the walk before it.
  const std::string file = RmHeader() + RmChunk("PROP", 100) + std::string("DATA") + BE32(0xFFFFFF9C) + Filler(200);
  for (int ss : {512, 4096}) {
    const std::vector<uint8_t> disk = Disk(file, ss);
    FileRM_RMVBAnalyser a;
    const HarnessCarved c = Carve(a, disk, ss);
    EXPECT_EQ(c.type, FileRM_RMVBAnalyser::kTypeId);
    EXPECT_EQ(c.size, 18u + 100u) << ss;
  }
  // A first chunk the device cannot hold, or a file header of a size no
  // version has: no file.
  EXPECT_EQ(CarveBoth<FileRM_RMVBAnalyser>(RmHeader() + std::string("PROP") + BE32(0xFFFFFF00) + Filler(200)).size, 0u);
  std::string oddHeader = RmHeader() + RmChunk("PROP", 100);
  oddHeader.replace(4, 4, BE32(0x10000));
  EXPECT_EQ(CarveBoth<FileRM_RMVBAnalyser>(oddHeader).size, 0u);
  // A chunk of length 0 ends the walk where it stands.
  const std::string zero = RmHeader() + RmChunk("PROP", 50) + std::string("DATA") + BE32(0) + Filler(100);
  EXPECT_EQ(CarveBoth<FileRM_RMVBAnalyser>(zero).size, 68u);
}

// ---------------------------------------------------------------- ASF

namespace {

const std::string kHeaderGuid =
    Bytes({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
const std::string kDataGuid =
    Bytes({0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
const std::string kIndexGuid =
    Bytes({0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB});
const std::string kStreamGuid =
    Bytes({0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
const std::string kVideoGuid =
    Bytes({0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B});
const std::string kAudioGuid =
    Bytes({0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B});
const std::string kCommandGuid =
    Bytes({0xC0, 0xCF, 0xDA, 0x59, 0xE6, 0x59, 0xD0, 0x11, 0xA3, 0xAC, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6});

std::string AsfObject(const std::string& guid, uint64_t size, const std::string& content = "") {
  std::string o = guid + LE64(size) + content;
  o.resize(static_cast<size_t>(size), 'q');
  return o;
}

// A header object of `size` bytes listing one stream-properties object per
// media GUID.
std::string AsfHeader(uint64_t size, const std::vector<std::string>& media) {
  std::string streams = LE32(static_cast<uint32_t>(media.size())) + "\x01\x02";
  for (const std::string& m : media) streams += AsfObject(kStreamGuid, 80, m);
  return AsfObject(kHeaderGuid, size, streams);
}

}  // namespace

TEST(StreamAnalysers, AsfKindAndObjects) {
  struct Case {
    const char* name;
    std::string file;
    int type;
  };
  const std::string data = AsfObject(kDataGuid, 3000);
  const std::string index = AsfObject(kIndexGuid, 90);
  const Case cases[] = {
      {"video and audio, with an index", AsfHeader(400, {kVideoGuid, kAudioGuid}) + data + index,
       FileASFAnalyser::kWmvTypeId},
      {"audio alone, without an index: ends after the data", AsfHeader(400, {kAudioGuid}) + data,
       FileASFAnalyser::kWmaTypeId},
      {"video with command media stays ASF", AsfHeader(400, {kVideoGuid, kCommandGuid}) + data + index,
       FileASFAnalyser::kTypeId},
      {"no stream listed", AsfObject(kHeaderGuid, 400, LE32(1) + "\x01\x02") + data, FileASFAnalyser::kTypeId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HarnessCarved carved = CarveBoth<FileASFAnalyser>(c.file);
    EXPECT_NE(carved.matched, 0);
    EXPECT_EQ(carved.type, c.type);
    EXPECT_EQ(carved.size, c.file.size());
  }
  // A data object that does not follow the header: no size.
  EXPECT_EQ(CarveBoth<FileASFAnalyser>(AsfHeader(400, {kAudioGuid}) + index).size, 0u);
  // A header object of no objects, without its reserved bytes, or smaller
  // than its fields; a data object smaller than its fields, or one the
  // device cannot hold: no file. An index it cannot hold is left out.
  std::string noReserved = AsfHeader(400, {kAudioGuid}) + data;
  noReserved[29] = 0;
  EXPECT_EQ(CarveBoth<FileASFAnalyser>(AsfObject(kHeaderGuid, 400, LE32(0) + "\x01\x02") + data).size, 0u);
  EXPECT_EQ(CarveBoth<FileASFAnalyser>(noReserved).size, 0u);
  EXPECT_EQ(CarveBoth<FileASFAnalyser>(kHeaderGuid + LE64(29) + LE32(1) + "\x01\x02" + data).size, 0u);
  EXPECT_EQ(CarveBoth<FileASFAnalyser>(AsfHeader(400, {kAudioGuid}) + AsfObject(kDataGuid, 49)).size, 0u);
  EXPECT_EQ(CarveBoth<FileASFAnalyser>(AsfHeader(400, {kAudioGuid}) + kDataGuid + LE64(1ull << 40) + Filler(100)).size,
            0u);
  const std::string wildIndex = AsfHeader(400, {kAudioGuid}) + data + kIndexGuid + LE64(1ull << 40);
  EXPECT_EQ(CarveBoth<FileASFAnalyser>(wildIndex).size, 400u + 3000u);
}

TEST(StreamAnalysers, AsfObjectSizeAcrossASectorBoundaryIsReadWhole) {
  // The data object starts 17 to 23 bytes before a sector's end, so its
  // 64-bit size lies partly in the next sector (whose bytes were once taken
  // from a stale buffer). Its upper bytes are set, so a size read with any
  // stale byte there is wrong.
  for (int ss : {512, 4096}) {
    for (int before = 17; before <= 23; ++before) {
      SCOPED_TRACE(std::to_string(ss) + " " + std::to_string(before));
      const uint64_t headerSize = static_cast<uint64_t>(ss - before);
      const uint64_t dataSize = 0x1000001F0ull;  // above 4 GiB: runs past the device, no file
      const std::string file = AsfHeader(headerSize, {kAudioGuid}) + kDataGuid + LE64(dataSize) + Filler(600);
      FileASFAnalyser a;
      const std::vector<uint8_t> disk = Disk(file, ss);
      HarnessCarved c = Carve(a, disk, ss);
      EXPECT_EQ(c.size, 0u);
      // The same with a size that fits: the whole file.
      const std::string fits = AsfHeader(headerSize, {kAudioGuid}) + AsfObject(kDataGuid, 700);
      c = Carve(a, Disk(fits, ss), ss);
      EXPECT_EQ(c.size, fits.size());
    }
  }
}

// ---------------------------------------------------------------- Matroska

namespace {

// An EBML header of `headerBytes` content bytes (size field of one byte up
// to 126, else of two), then the segment id and `sizeField`.
std::string Ebml(size_t headerBytes, const std::string& sizeField) {
  std::string h = Bytes({0x1A, 0x45, 0xDF, 0xA3});
  h += headerBytes < 127 ? Bytes({static_cast<int>(0x80 | headerBytes)})
                         : Bytes({static_cast<int>(0x40 | (headerBytes >> 8)), static_cast<int>(headerBytes & 0xFF)});
  h += std::string("\x42\x82\x88matroska", 11);
  h.resize(h.size() + headerBytes - 11, '\x01');
  return h + Bytes({0x18, 0x53, 0x80, 0x67}) + sizeField;
}

// A top-level element: its id, a size field of 4 bytes and `n` content bytes.
std::string Element(const std::string& id, uint32_t n) {
  return id +
         Bytes({0x10, static_cast<int>(n >> 16 & 0xFF), static_cast<int>(n >> 8 & 0xFF), static_cast<int>(n & 0xFF)}) +
         Filler(n, 'm');
}

const std::string kInfo = Bytes({0x15, 0x49, 0xA9, 0x66});
const std::string kTracks = Bytes({0x16, 0x54, 0xAE, 0x6B});
const std::string kCluster = Bytes({0x1F, 0x43, 0xB6, 0x75});
const std::string kCues = Bytes({0x1C, 0x53, 0xBB, 0x6B});
const std::string kUnknownSize = Bytes({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});

}  // namespace

TEST(StreamAnalysers, MatroskaSegmentSizeIsDecodedByItsLength) {
  const std::string content = Element(kInfo, 40) + Element(kTracks, 100) + Element(kCluster, 2000);
  struct Case {
    const char* name;
    std::string sizeField;
  };
  const Case cases[] = {
      {"eight bytes", Bytes({0x01, 0, 0, 0, 0, 0}) + BE16(static_cast<uint32_t>(content.size()))},
      {"four bytes", BE32(0x10000000u | static_cast<uint32_t>(content.size()))},
      {"two bytes", BE16(0x4000u | static_cast<uint32_t>(content.size()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Ebml(31, c.sizeField) + content;
    const HarnessCarved carved = CarveBoth<FileMKVAnalyser>(file);
    EXPECT_NE(carved.matched, 0);
    EXPECT_EQ(carved.type, FileMKVAnalyser::kTypeId);
    EXPECT_EQ(carved.size, file.size());
  }
  // The segment may start at 512 at the latest (an EBML header of at most
  // 508 bytes before it).
  EXPECT_EQ(CarveBoth<FileMKVAnalyser>(Ebml(200, BE32(0x10000100)) + content).matched, 1);
  EXPECT_EQ(CarveBoth<FileMKVAnalyser>(Ebml(508 - 2, BE32(0x10000100)) + content).matched, 1);
  EXPECT_EQ(CarveBoth<FileMKVAnalyser>(Ebml(509 - 2, BE32(0x10000100)) + content).matched, 0);
  // No segment where the header says.
  EXPECT_EQ(CarveBoth<FileMKVAnalyser>(Ebml(31, BE32(0x10000100)).replace(36, 1, "\x19") + content).matched, 0);
}

TEST(StreamAnalysers, MatroskaSegmentOfUnknownSizeIsWalked) {
  // A live recording: the segment's size all ones. Its top-level elements
  // are stepped over up to the first that is none.
  const std::string content = Element(kInfo, 40) + Element(kTracks, 100) + Element(kCluster, 2000) +
                              Element(kCluster, 3000) + Element(kCues, 60);
  const std::string file = Ebml(31, kUnknownSize) + content;
  HarnessCarved c = CarveBoth<FileMKVAnalyser>(file);
  EXPECT_EQ(c.type, FileMKVAnalyser::kTypeId);
  EXPECT_EQ(c.size, file.size());
  // Another file's EBML header right after it ends it too.
  c = CarveBoth<FileMKVAnalyser>(file + Ebml(31, kUnknownSize));
  EXPECT_EQ(c.size, file.size());

  // A cluster of unknown size in it: the walk's limit, the maximum carved
  // size, cut at the device's end.
  const std::string runsOn = Ebml(31, kUnknownSize) + Element(kInfo, 40) + kCluster + kUnknownSize + Filler(9000);
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    const std::vector<uint8_t> disk = Disk(runsOn, ss);
    FileMKVAnalyser a;
    EXPECT_EQ(Carve(a, disk, ss).size, disk.size() - kStart * ss);
    MaxCarvedSize most(5000);
    EXPECT_EQ(Carve(a, disk, ss).size, 5000u);
  }
}

// ---------------------------------------------------------------- Monkey's Audio

namespace {

std::string MediaFile(const std::string& name) {
  return testutil::ReadFile(testutil::SourceDir() + "/tests/fixtures/media/" + name);
}

// A version-3990 file: its descriptor tells the parts' lengths (frames of
// filler bytes, without a zero).
std::string NewApe(uint32_t frameBytes) {
  std::string d = std::string("MAC ") + Bytes({0x96, 0x0F, 0, 0}) + LE32(52) + LE32(24) + LE32(8) + LE32(44) +
                  LE32(frameBytes) + LE32(0) + LE32(0) + std::string(16, '\x11');
  return d + Filler(24 + 8 + 44 + frameBytes, 'e');
}

std::string ApeTagRecord(bool header, uint32_t tagBytes) {
  const uint32_t flags = 0x80000000u | (header ? 0x20000000u : 0);
  return std::string("APETAGEX") + LE32(2000) + LE32(tagBytes) + LE32(1) + LE32(flags) + std::string(8, '\0');
}

}  // namespace

TEST(StreamAnalysers, MonkeysAudioOldAndNewLayouts) {
  // The files built from the layouts (make-media-files.sh).
  for (const char* name : {"old.ape", "old-riff.ape", "new.ape", "new-tag.ape"}) {
    SCOPED_TRACE(name);
    const std::string file = MediaFile(name);
    ASSERT_FALSE(file.empty());
    const HarnessCarved c = CarveBoth<CFileAPEAnalyser>(file);
    EXPECT_NE(c.matched, 0);
    EXPECT_EQ(c.type, CFileAPEAnalyser::kFileTypeId);
    EXPECT_EQ(c.size, file.size());
  }
  const std::string plain = NewApe(3000);
  // A tag footer of its own (an empty tag) adds its 32 bytes; a tag with a
  // header adds the whole tag the header tells.
  const std::string footer = plain + ApeTagRecord(false, 32);
  EXPECT_EQ(CarveBoth<CFileAPEAnalyser>(footer).size, footer.size());
  const std::string item = LE32(5) + LE32(0) + std::string("Title\0Tone1", 11);
  const std::string tagged = plain + ApeTagRecord(true, 32 + 19) + item + ApeTagRecord(false, 32 + 19);
  EXPECT_EQ(CarveBoth<CFileAPEAnalyser>(tagged).size, tagged.size());
  // Frames longer than the maximum carved size end there.
  MaxCarvedSize most(100);
  EXPECT_EQ(CarveBoth<CFileAPEAnalyser>(plain).size, 100u);
}

TEST(StreamAnalysers, MonkeysAudioAndOggCheckTheirKeys) {
  // Both once took any sector that was not null.
  std::string sector(4096, '\0');
  sector.replace(0, 8, "RIFF\x10\0\0\0", 8);
  CFileAPEAnalyser ape;
  CFileOggAnalyser ogg;
  CRawFileInfo info;
  const auto* bytes = reinterpret_cast<const uint8_t*>(sector.data());
  EXPECT_EQ(ape.MatchHeader(bytes, &info), 0);
  EXPECT_EQ(ogg.MatchHeader(bytes, &info), 0);
  EXPECT_EQ(ape.MatchHeader(nullptr, &info), 0);
  EXPECT_EQ(ogg.MatchHeader(nullptr, &info), 0);
  sector.replace(0, 4, "MAC ");
  EXPECT_NE(ape.MatchHeader(bytes, &info), 0);
  EXPECT_EQ(info.GetFileType(), CFileAPEAnalyser::kFileTypeId);
  EXPECT_EQ(ape.GetTypeId(), -1);  // the analyser itself keeps no type
  EXPECT_EQ(ogg.MatchHeader(bytes, &info), 0);
  sector.replace(0, 4, "OggS");
  EXPECT_NE(ogg.MatchHeader(bytes, &info), 0);
  EXPECT_EQ(info.GetFileType(), CFileOggAnalyser::kTypeId);
  EXPECT_EQ(ape.MatchHeader(bytes, &info), 0);
}

// ---------------------------------------------------------------- Sun audio, MIDI, Ogg

TEST(StreamAnalysers, SunAudioIsSizedByItsHeader) {
  struct Case {
    uint32_t header, data;
    uint64_t size;  // 0: declined
  };
  const Case cases[] = {
      {24, 1000, 1024},
      {32, 0, 32},
      {23, 1000, 0},        // header too short
      {32, 0xFFFFFFFF, 0},  // written to a pipe: the data size unknown
      // Summed in 64 bits: never a small size from a wrapped sum.
      {0x100000, 0xFFFFFFF0, 0x1000FFFF0ull},
      {0x100001, 1000, 0},  // a header longer than 1 MiB
  };
  for (const Case& c : cases) {
    std::string sector = std::string(".snd") + BE32(c.header) + BE32(c.data) + BE32(1) + BE32(8000) + BE32(1);
    sector.resize(4096, '\0');
    FileAUAnalyser au;
    CRawFileInfo info;
    EXPECT_EQ(au.MatchHeader(reinterpret_cast<const uint8_t*>(sector.data()), &info) != 0, c.size != 0);
    EXPECT_EQ(info.GetFileSize(), c.size);
    EXPECT_EQ(info.GetFileType(), FileAUAnalyser::kTypeId);
  }
  // An encoding the format does not define, no sample rate, no channels or
  // more than 64: declined.
  for (const auto& [encoding, rate, channels] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
           {0, 8000, 1}, {30, 8000, 1}, {3, 0, 1}, {3, 8000, 0}, {3, 8000, 65}, {3, 2000000, 1}}) {
    std::string sector = std::string(".snd") + BE32(24) + BE32(1000) + BE32(encoding) + BE32(rate) + BE32(channels);
    sector.resize(4096, '\0');
    FileAUAnalyser au;
    CRawFileInfo info;
    EXPECT_EQ(au.MatchHeader(reinterpret_cast<const uint8_t*>(sector.data()), &info), 0) << encoding << " " << rate;
  }
}

namespace {

std::string MidiHeader(int format = 1, int tracks = 3) {
  return std::string("MThd") + BE32(6) + BE16(format) + BE16(tracks) + BE16(96);
}
std::string Track(uint32_t n, const char* id = "MTrk") {
  return std::string(id, 4) + BE32(n) + Filler(n, 't');
}

}  // namespace

TEST(StreamAnalysers, MidiIsSizedByItsTracks) {
  const std::string three = MidiHeader() + Track(100) + Track(2000) + Track(30);
  EXPECT_EQ(CarveBoth<FileMIDAnalyser>(three + Track(50, "MThd")).size, three.size());
  // The chunk name is compared without regard to case.
  const std::string lower = MidiHeader() + Track(100) + Track(40, "mtrk");
  EXPECT_EQ(CarveBoth<FileMIDAnalyser>(lower).size, lower.size());

  // Header tests: length 6, format up to 2, a track.
  EXPECT_EQ(CarveBoth<FileMIDAnalyser>(MidiHeader(2, 1) + Track(10)).matched, 1);
  EXPECT_EQ(CarveBoth<FileMIDAnalyser>(MidiHeader(3, 1) + Track(10)).matched, 0);
  EXPECT_EQ(CarveBoth<FileMIDAnalyser>(MidiHeader(1, 0) + Track(10)).matched, 0);
  EXPECT_EQ(
      CarveBoth<FileMIDAnalyser>(std::string("MThd") + BE32(7) + BE16(0) + BE16(1) + BE16(96) + Track(10)).matched, 0);
}

TEST(StreamAnalysers, MidiTrackOfNegativeLengthEndsTheWalk) {
  // A length of -8 kept the walk in place (and others sent it back to an
  // earlier track) for ever. Such a track now ends the walk before it: as
  // the first track, the file has no size.
  EXPECT_EQ(CarveBoth<FileMIDAnalyser>(MidiHeader() + std::string("MTrk") + BE32(0xFFFFFFF8) + Track(10)).size, 0u);
  const std::string one = MidiHeader() + Track(100);
  EXPECT_EQ(CarveBoth<FileMIDAnalyser>(one + std::string("MTrk") + BE32(0xFFFFFF00) + one).size, one.size());
  EXPECT_EQ(CarveBoth<FileMIDAnalyser>(one + std::string("MTrk") + BE32(0x80000000) + one).size, one.size());
}

TEST(StreamAnalysers, OggIsSizedByItsPages) {
  // A page: "OggS", version, flags, position, serial, sequence, CRC, the
  // segment count and the lacing values; then the segments.
  auto page = [](const std::vector<int>& lacing) {
    std::string p = std::string("OggS") + '\0' + std::string(21, '\x02') + static_cast<char>(lacing.size());
    size_t data = 0;
    for (int v : lacing) {
      p += static_cast<char>(v);
      data += static_cast<size_t>(v);
    }
    return p + Filler(data, 'g');
  };
  std::vector<int> full(255, 255);
  full.back() = 17;
  const std::string file = page({30}) + page({255, 255, 10}) + page(full) + page({});
  const HarnessCarved c = CarveBoth<CFileOggAnalyser>(file);
  EXPECT_EQ(c.type, CFileOggAnalyser::kTypeId);
  EXPECT_EQ(c.size, file.size());
}

// ---------------------------------------------------------------- SWF, FLV

TEST(FlashAnalysers, SwfIsSizedByItsHeader) {
  // Offered every sector: the header must hold together beyond its three
  // letters (a version of 1 to 64, a length that holds an uncompressed
  // movie's frame rectangle, rate and count, a zlib header behind a
  // compressed movie's).
  struct Case {
    const char* key;
    int version;
    uint32_t length;
    std::string after;  // bytes 8 on
    uint64_t size;      // 0: declined
  };
  const std::string rect = Bytes({0x68, 0, 0x14, 0, 0, 0x03, 0xC0, 0});  // fields of 13 bits
  const std::string zlib = Bytes({0x78, 0xDA});
  const Case cases[] = {
      {"FWS", 10, 1000, rect, 1000},
      {"CWS", 5, 1000, zlib, 0},
      {"CWS", 6, 1000, Bytes({0x78, 0xDB}), 0},  // no zlib header
      // LZMA: the compressed length and the 17 bytes before the data; the
      // properties' first byte below 225, a dictionary of 4 KiB at least.
      {"ZWS", 13, 1000, LE32(500) + Bytes({0x5D, 0, 0, 0x80, 0}), 517},
      {"ZWS", 12, 1000, LE32(500) + Bytes({0x5D, 0, 0, 0x80, 0}), 0},
      {"ZWS", 13, 1000, LE32(500) + Bytes({0xE1, 0, 0, 0x80, 0}), 0},
      {"ZWS", 13, 1000, LE32(500) + Bytes({0x5D, 0, 0x08, 0, 0}), 0},
      {"ZWS", 13, 1000, LE32(0) + Bytes({0x5D, 0, 0, 0x80, 0}), 0},
      {"FWS", 10, 19, rect, 0},            // shorter than its header (8 + 8 + 4)
      {"FWS", 10, 14, Bytes({0x08}), 14},  // fields of 1 bit: a header of 8 + 2 + 4
      {"FWS", 10, 13, Bytes({0x08}), 0},
      {"FWS", 0, 1000, rect, 0},
      {"FWS", 65, 1000, rect, 0},
      {"FWX", 10, 1000, rect, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.version) + " " + std::to_string(c.length));
    std::string sector = std::string(c.key) + static_cast<char>(c.version) + LE32(c.length) + c.after;
    sector.resize(4096, '\0');
    FileSWFAnalyser swf;
    CRawFileInfo info;
    const int matched = swf.MatchHeader(reinterpret_cast<const uint8_t*>(sector.data()), &info);
    EXPECT_EQ(matched != 0, c.size != 0);
    EXPECT_EQ(info.GetFileSize(), c.size);
    if (matched) {
      EXPECT_EQ(info.GetFileType(), FileSWFAnalyser::kTypeId);
    }
  }
}

namespace {

std::string FlvHeader(int version = 1) {
  return std::string("FLV") + static_cast<char>(version) + Bytes({5}) + BE32(9);
}
// A back-pointer and a tag of `n` data bytes.
std::string FlvTag(uint32_t back, int type, uint32_t n) {
  return BE32(back) + static_cast<char>(type) + BE24(n) + std::string(7, '\0') + Filler(n, 'f');
}

}  // namespace

TEST(FlashAnalysers, CompressedMovieEndsWithItsStream) {
  // A zlib movie: the header tells its uncompressed length; its size is
  // the end of its stream. One whose stream does not inflate is sized by
  // its header and marked damaged.
  const std::string movie = std::string(200, 'm') + Filler(3000, 'a');
  uLongf packedSize = compressBound(static_cast<uLong>(movie.size()));
  std::string packed(packedSize, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(movie.data()),
                      static_cast<uLong>(movie.size()), 9),
            Z_OK);
  packed.resize(packedSize);
  const std::string cws = std::string("CWS\x0A") + LE32(static_cast<uint32_t>(movie.size() + 8)) + packed;
  HarnessCarved c = CarveBoth<FileSWFAnalyser>(cws);
  EXPECT_EQ(c.matched, 1);
  EXPECT_EQ(c.size, cws.size());
  EXPECT_EQ(carvingtest::CarveFile(*std::make_unique<FileSWFAnalyser>(), cws, 512).marks, 0u);
  std::string broken = cws;
  broken.replace(40, 20, std::string(20, '\xFF'));
  const carvingtest::Carved b = carvingtest::CarveFile(*std::make_unique<FileSWFAnalyser>(), broken, 512, 10);
  EXPECT_EQ(b.size, movie.size() + 8);
  EXPECT_EQ(b.marks, kRecoveryMarkDamaged);
}

TEST(FlashAnalysers, FlvWalkChecksEachBackPointer) {
  struct Case {
    const char* name;
    std::string file;
    uint64_t size;  // 0: none
    std::string after;
  };
  const Case cases[] = {
      // 9 + 115 + 215 + the last back-pointer.
      {"audio and video, zeros after", FlvHeader() + FlvTag(0, 8, 100) + FlvTag(111, 9, 200) + BE32(211), 343,
       std::string(1024, '\0')},
      {"a script tag first", FlvHeader() + FlvTag(0, 18, 50) + FlvTag(61, 9, 200) + BE32(211), 9 + 65 + 215 + 4, ""},
      // The tag whose back-pointer is wrong still counts.
      {"a wrong second back-pointer", FlvHeader() + FlvTag(0, 8, 100) + FlvTag(112, 9, 200) + FlvTag(211, 8, 10),
       9 + 115 + 215, ""},
      {"a tag of type 20 ends the walk after its back-pointer", FlvHeader() + FlvTag(0, 8, 100) + FlvTag(111, 20, 200),
       9 + 115 + 4, ""},
      // A last tag whose size no back-pointer confirms is not the movie's:
      // a header and such a tag (of any size) is no movie.
      {"a last tag no back-pointer confirms", FlvHeader() + FlvTag(0, 8, 100) + FlvTag(111, 9, 5000), 9 + 115 + 4, ""},
      {"a lone tag no back-pointer confirms", FlvHeader() + FlvTag(0, 9, 0xFFFFFF), 0, std::string(1024, '\0')},
      {"version 2", FlvHeader(2) + FlvTag(0, 8, 100), 0, ""},
      {"a back-pointer before the first tag", FlvHeader() + FlvTag(5, 8, 100), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HarnessCarved carved = CarveBoth<FileFLVAnalyser>(c.file, c.after);
    EXPECT_EQ(carved.size, c.size);
    if (c.size) {
      EXPECT_EQ(carved.type, FileFLVAnalyser::kTypeId);
    }
  }
  // The maximum carved size ends the walk there.
  std::string many = FlvHeader();
  uint32_t back = 0;
  for (int i = 0; i < 40; ++i) {
    many += FlvTag(back, 9, 100);
    back = 111;
  }
  MaxCarvedSize most(200);
  EXPECT_EQ(CarveBoth<FileFLVAnalyser>(many).size, 200u);
}

TEST(FlashAnalysers, FlvTagStep) {
  EXPECT_EQ(FlvTagTypeCode(8), 2);
  EXPECT_EQ(FlvTagTypeCode(9), 4);
  EXPECT_EQ(FlvTagTypeCode(18), 8);
  EXPECT_EQ(FlvTagTypeCode(20), FileFLVAnalyser::kInvalidTag);
  EXPECT_EQ(FlvTagTypeCode(9, false), FileFLVAnalyser::kInvalidTag);
  // The 15 bytes of a back-pointer and a tag header.
  const std::string t = BE32(111) + '\x09' + BE24(0x123456) + std::string(7, '\0');
  uint32_t previous = 0;
  bool stop = false;
  const auto* p = reinterpret_cast<const uint8_t*>(t.data());
  EXPECT_EQ(ReadFlvTag(previous, 100, p, 15, stop), 0x123456u);
  EXPECT_EQ(previous, 111u);
  EXPECT_FALSE(stop);
  // A back-pointer equal to the data size before (1 when that was 0) stops.
  EXPECT_EQ(ReadFlvTag(previous, 111, p, 15, stop), 0u);
  EXPECT_TRUE(stop);
  const std::string one = BE32(1) + '\x09' + BE24(10) + std::string(7, '\0');
  EXPECT_EQ(ReadFlvTag(previous, 0, reinterpret_cast<const uint8_t*>(one.data()), 15, stop), 0u);
  EXPECT_TRUE(stop);
  // Only a back-pointer, no tag: stops.
  EXPECT_EQ(ReadFlvTag(previous, 100, p, 4, stop), 0x123456u);
  EXPECT_TRUE(stop);
}

// The archive analysers (TAR, LZH, gzip, RAR, cabinets, StuffIt) over
// archives built here from their layouts, on memory devices of 512- and
// 4096-byte sectors: each file lies some sectors into the device, its last
// sector padded with zeros, other bytes after it. The walks' rules case by
// case, the damaged headers that end them, their bounds, and the StuffIt
// analyser's own type id through the carved-file tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "carving/CRawAnalyserRegistry.h"
#include "carving/CRawFileNodeBuilder.h"
#include "carving/CarvingCaps.h"
#include "carving/formats/archives/FileArchiveAnalysers.h"
#include "include/ByteOrder.h"
#include "scan/CFileNode.h"
#include "scan/CFoundFileStore.h"
#include "scan/CRawFileInfo.h"
#include "scan/IFileProperties.h"
#include "scan/ScanEngineRegistry.h"
#include "storage/CScanOptions.h"
#include "tests/carving/AnalyserHarness.h"
#include "tests/carving/CarvingFixtures.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/RecordingTreeBuilder.h"

using testutil::MemoryDevice;
using namespace carvingtest;

namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Zeros up to the next multiple of `unit`.
std::string PadTo(std::string s, size_t unit) {
  s.append((unit - s.size() % unit) % unit, '\0');
  return s;
}

// Bytes as a device may hold after a file: no zero tail in any sector.
std::string After(size_t n) {
  return Filler(n, 'K');
}

// MatchHeader on `header` in a zeroed sector, over a record that an
// analyser which declined left a size in.
int Offer(IRawFileAnalyser& a, const std::string& header, CRawFileInfo& info) {
  std::vector<uint8_t> sector(4096, 0);
  memcpy(sector.data(), header.data(), std::min<size_t>(header.size(), sector.size()));
  info.SetFileSize(777);
  return a.MatchHeader(sector.data(), &info);
}

// One archive carved from devices of both sector sizes.
struct WalkCase {
  const char* what;
  std::string file;
  int matched;
  uint64_t size512, size4096;
  std::string after = After(8192);  // the bytes after the file's last sector
};

template <class T>
void ExpectWalks(const std::vector<WalkCase>& cases, int type) {
  for (int ss : {512, 4096})
    for (const WalkCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(ss));
      T analyser;
      const HarnessCarved carved = Carve(analyser, Disk(c.file, ss, c.after), ss);
      EXPECT_EQ(carved.matched, c.matched);
      EXPECT_EQ(carved.size, ss == 512 ? c.size512 : c.size4096);
      if (c.matched) {
        EXPECT_EQ(carved.type, type);
      }
    }
}

// ---------------------------------------------------------------- TAR

// A GNU tar header (the checksum right unless `badChecksum`).
std::string TarHeader(const std::string& name, uint64_t size, char type = '0', bool ustar = true,
                      bool badChecksum = false) {
  std::string h(512, '\0');
  memcpy(&h[0], name.data(), std::min<size_t>(name.size(), 100));
  snprintf(&h[100], 8, "%07o", 0644);
  snprintf(&h[108], 8, "%07o", 0);
  snprintf(&h[116], 8, "%07o", 0);
  snprintf(&h[124], 12, "%011llo", static_cast<unsigned long long>(size));
  snprintf(&h[136], 12, "%011o", 0x60000000u);
  h[156] = type;
  if (ustar) memcpy(&h[257], "ustar  ", 8);
  memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  snprintf(&h[148], 8, "%06o", sum + (badChecksum ? 1 : 0));
  h[155] = ' ';
  return h;
}

std::string TarMember(const std::string& name, size_t size, char type = '0') {
  return PadTo(TarHeader(name, size, type) + Filler(size, 'f'), 512);
}

// The member as libarchive (bsdtar) writes it: its size field ends in a
// blank.
std::string BlankEndedTarMember(const std::string& name, size_t size) {
  std::string h = TarHeader(name, size);
  h[135] = ' ';
  memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  snprintf(&h[148], 8, "%06o", sum);
  h[155] = ' ';
  return PadTo(h + Filler(size, 'f'), 512);
}

const std::string kZeroBlock(512, '\0');

}  // namespace

TEST(ArchiveAnalysers, TarOctalFields) {
  const struct {
    std::string field;
    uint64_t value;
  } cases[] = {
      {"00000001750", 1000},
      {std::string("00000001750\0", 12), 1000},
      {"     1750 \0", 1000},
      {std::string("\0\0\0\0\0\0\0\0\0\0\0\0", 12), 0},
      {"77777777777", 077777777777ull},
      {"12x4", 10},
      {Bytes({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}), 0x10000},
      {Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), UINT64_MAX},
  };
  for (const auto& c : cases) {
    std::string field = c.field;
    field.resize(12, '\0');
    EXPECT_EQ(ParseTarOctal(reinterpret_cast<const uint8_t*>(field.data())), c.value) << c.field;
  }
}

TEST(ArchiveAnalysers, TarWalk) {
  const std::string two = TarMember("a.txt", 1000) + TarMember("b.txt", 10);
  // A folder and an empty file between two files: members of size 0.
  const std::string tree = TarMember("d/", 0, '5') + TarMember("a.txt", 1000) + TarMember("d/empty", 0) +
                           TarMember("d/b.txt", 10) + TarMember("e/", 0, '5');
  // A header of a name that begins below 0x21 needs no "ustar".
  std::string blank = TarHeader(" old", 600, '0', false);
  const std::string bsd = BlankEndedTarMember("a.txt", 1000) + BlankEndedTarMember("b.txt", 10);
  ExpectWalks<FileTARAnalyser>(
      {
          // The zero end block is taken, and the zeros after it up to the
          // end of the archive's 10240-byte record.
          {"two files and the end block, other bytes after it", two + kZeroBlock, 1, 3072, 4096},
          {"two files in a whole GNU record", PadTo(two + kZeroBlock + kZeroBlock, 10240), 1, 10240, 10240},
          {"a record's zeros end where the record ends", PadTo(two, 10240), 1, 10240, 10240,
           std::string(20480, '\0') + After(4096)},
          // A writer whose numbers end in a blank pads no record: zeros
          // after its end blocks are none of its own.
          {"bsdtar's end blocks, zeros after them", bsd + kZeroBlock + kZeroBlock, 1, bsd.size() + 1024,
           bsd.size() + 1024, std::string(20480, '\0') + After(4096)},
          {"folders and empty files are stepped over", tree + kZeroBlock, 1, tree.size() + 512, 8192},
          {"a header whose checksum fails ends the walk", two + TarHeader("c", 10, '0', true, true) + kZeroBlock, 1,
           2560, 2560},
          {"a printable name without ustar ends the walk", two + TarHeader("c", 10, '0', false) + kZeroBlock, 1, 2560,
           2560},
          {"a name below 0x21 is taken without ustar", two + PadTo(blank + Filler(600), 512) + kZeroBlock, 1,
           2560 + 1536 + 512, 8192},
          {"no end block: the walk ends at the first block that is no header", two, 1, 2560, 4096},
          {"a first header without its checksum is declined", TarHeader("a", 10, '0', true, true), 0, 0, 0},
      },
      63);
  // A member the device cannot hold is none: an archive of only such a
  // member is no archive. One larger than the maximum carved size that
  // the device holds ends the walk past it.
  MaxCarvedSize small(4096);
  FileTARAnalyser tar;
  EXPECT_EQ(Carve(tar, Disk(TarHeader("big", 1000000) + Filler(5000), 512), 512).size, 0u);
  EXPECT_EQ(Carve(tar, Disk(TarHeader("big", 10000) + Filler(10240), 512), 512).size, 512u + 10240u);
}

TEST(ArchiveAnalysers, TarArchiveWithoutItsEndBlocksIsBoundedWhereItBreaksAndMarked) {
  // Two members of text: b.txt's 700 bytes of data begin at 2048.
  const std::string text = TarMember("a.txt", 1000) + TarMember("b.txt", 700);
  const uint64_t bData = 2048;
  const std::string textZeroEnded =
      TarMember("a.txt", 1000) + PadTo(TarHeader("b.txt", 700) + Filler(699, 'f') + std::string(1, '\0'), 512);
  // Bytes without a zero (compressed, random).
  std::string dense = Noise(3000, 7);
  for (char& c : dense)
    if (c == 0) c = 1;
  const std::string denseMember = PadTo(TarHeader("d.bin", dense.size()) + dense, 512);
  const std::string denseFewZeros = PadTo(TarHeader("d.bin", 3000) + dense.substr(0, 2996) + std::string(4, '\0'), 512);
  const std::string end = kZeroBlock + kZeroBlock;
  const std::string zeros(20480, '\0');
  const struct {
    const char* what;
    std::string file;  // laid on a device, zeros to its last sector's end
    std::string after;
    uint64_t size512, size4096;  // 0: not looked at
    bool damaged;
  } cases[] = {
      {"a whole archive", text + end, After(4096), 4096, 4096, false},
      {"a last file of bytes without zeros but its last four", text + denseFewZeros + end, After(4096),
       text.size() + denseFewZeros.size() + 1024, 8192, false},
      // Zeros where the data was lost: the archive ends where they begin,
      // whether the end blocks seem to follow or other bytes do.
      {"text ending in a zero byte, then the end blocks", textZeroEnded + end, After(4096), bData + 699, bData + 699,
       true},
      {"text cut, zeros after", text.substr(0, bData + 300), zeros + After(4096), bData + 300, bData + 300, true},
      {"bytes without zeros cut, zeros after", text + denseMember.substr(0, 512 + 2000), zeros + After(4096),
       text.size() + 512 + 2000, text.size() + 512 + 2000, true},
      {"text cut, zeros, then other bytes", text.substr(0, bData + 300) + std::string(300, '\0'), After(8192),
       bData + 300, bData + 300, true},
      // Other bytes right after the cut (at a sector's end): they fill the
      // padding, and of the broken member its header alone is kept.
      {"text cut, other bytes after", text.substr(0, bData + 512), After(8192), bData, bData + 512, true},
      {"a member that fills its blocks cut, other bytes after", text + TarMember("full.txt", 1024).substr(0, 1024),
       After(8192), text.size() + 512, text.size() + 512, true},
      // Other bytes where the next header would be that begin with a zero
      // byte are no end blocks cut.
      {"a member that fills its blocks cut, other bytes with a zero first after",
       text + TarMember("full.txt", 1024).substr(0, 1024), Filler(512, 'x') + std::string(1, '\0') + After(8191),
       text.size() + 512, text.size() + 512, true},
      // The next header broken, or the end blocks: the member before it is
      // whole.
      {"a header cut inside", text + TarHeader("c.txt", 10).substr(0, 150), After(8192), text.size(), text.size(),
       true},
      {"the end blocks cut, other bytes after", text + std::string(100, '\0') + Filler(412, 'K'), After(8192),
       text.size(), text.size(), true},
      {"one end block, then other bytes", text + kZeroBlock, After(8192), text.size() + 512, 0, true},
  };
  for (int ss : {512, 4096})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(ss));
      const uint64_t size = ss == 512 ? c.size512 : c.size4096;
      if (!size) continue;
      FileTARAnalyser tar;
      const HarnessCarved carved = Carve(tar, Disk(c.file, ss, c.after), ss);
      EXPECT_EQ(carved.matched, 1);
      EXPECT_EQ(carved.size, size);
      EXPECT_EQ((carved.marks & kRecoveryMarkDamaged) != 0, c.damaged);
    }
}

// ---------------------------------------------------------------- LZH

namespace {

// An LZH member of header level 0: header size, checksum, method, packed
// size, then name and data (the checksum wrong when told).
std::string LzhMember(const char* method, const std::string& data, uint8_t headerSize = 27, bool badSum = false) {
  std::string h(2 + headerSize, '\0');
  h[0] = static_cast<char>(headerSize);
  memcpy(&h[2], method, 5);
  memcpy(&h[7], Le32(static_cast<uint32_t>(data.size())).data(), 4);
  memcpy(&h[11], Le32(static_cast<uint32_t>(data.size() * 2)).data(), 4);
  h[21] = 4;
  memcpy(&h[22], "name", 4);
  uint8_t sum = 0;
  for (size_t i = 2; i < h.size(); ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(h[i]));
  h[1] = static_cast<char>(badSum ? sum + 1 : sum);
  return h + data;
}

// An LZH member of header level 2: the whole header's 16-bit size at 0,
// the level at 20, a CRC-16 and OS byte, then extension headers (a file
// name one) ending in a zero size.
std::string LzhLevel2Member(const char* method, const std::string& data) {
  std::string h(26, '\0');
  memcpy(&h[2], method, 5);
  memcpy(&h[7], Le32(static_cast<uint32_t>(data.size())).data(), 4);
  memcpy(&h[11], Le32(static_cast<uint32_t>(data.size() * 2)).data(), 4);
  h[20] = 2;
  h[25] = 'U';
  h += Le16(3 + 4) + "\x01name" + Le16(0);
  memcpy(&h[0], Le16(static_cast<uint16_t>(h.size())).data(), 2);
  return h + data;
}

}  // namespace

TEST(ArchiveAnalysers, LzhWalk) {
  const std::string one = LzhMember("-lh5-", Filler(3000)), two = LzhMember("-lh0-", Filler(700, 'q'));
  const std::string six = LzhMember("-lh6-", Filler(900)), seven = LzhLevel2Member("-lh7-", Filler(1300, 'r'));
  const uint64_t both = one.size() + two.size();
  const uint64_t all = both + six.size() + seven.size();
  ExpectWalks<FileLZHAnalyser>(
      {
          {"two members and the closing zero byte", one + two + std::string(1, '\0'), 1, both + 1, both + 1},
          {"members of every method and header level", six + one + seven + two + std::string(1, '\0'), 1, all + 1,
           all + 1},
          {"a member of an unknown method ends the walk before it", one + LzhMember("-lh9-", Filler(900)) + two, 1,
           one.size(), one.size()},
          {"a member whose header checksum fails ends the walk before it",
           one + LzhMember("-lh5-", Filler(900), 27, true) + two, 1, one.size(), one.size()},
          {"a first member of an unknown method is declined", LzhMember("-pm2-", Filler(900)), 0, 0, 0},
          {"a first member of a wrong checksum is declined", LzhMember("-lh5-", Filler(900), 27, true), 0, 0, 0},
      },
      36);
  // A packed size of 4 GiB - 1 is counted in 64 bits: a member the device
  // cannot hold is none, and ends the walk before it.
  FileLZHAnalyser lzh;
  std::string huge = LzhMember("-lh5-", Filler(3000));
  memcpy(&huge[7], Le32(0xFFFFFFFF).data(), 4);
  uint8_t sum = 0;
  for (size_t i = 2; i < 29; ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(huge[i]));
  huge[1] = static_cast<char>(sum);
  EXPECT_EQ(Carve(lzh, Disk(huge, 512), 512).size, 0u);
  EXPECT_EQ(Carve(lzh, Disk(one + huge, 512), 512).size, one.size());
}

// ---------------------------------------------------------------- gzip

namespace {

// The raw deflate stream of `data` in pieces of `piece` bytes, each ended
// by a full flush (as parallel compressors write), without its last block
// when `finish` is false.
std::string Deflated(const std::string& data, size_t piece, bool finish = true) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  for (size_t at = 0; at < data.size() || at == 0; at += piece) {
    const std::string in = data.substr(at, piece);
    const bool last = finish && at + piece >= data.size();
    std::string buffer(deflateBound(&z, static_cast<uLong>(in.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(&buffer[0]);
    z.avail_out = static_cast<uInt>(buffer.size());
    deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    out += buffer.substr(0, buffer.size() - z.avail_out);
    if (data.empty()) break;
  }
  deflateEnd(&z);
  return out;
}

std::string GzipTrailer(const std::string& data) {
  const uLong crc =
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  return Le32(static_cast<uint32_t>(crc)) + Le32(static_cast<uint32_t>(data.size()));
}

const std::string kGzipHead = Bytes({0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3});

}  // namespace

namespace {

// A gzip header of `flags`, extra flags and system, then the optional
// fields and a stream.
std::string Gzip(uint8_t flags, uint8_t xfl, uint8_t os, const std::string& fields = "",
                 const std::string& stream = Deflated(Filler(3000), 1 << 20)) {
  return Bytes({0x1F, 0x8B, 0x08, flags, 0x10, 0x20, 0x30, 0x40, xfl, os}) + fields + stream;
}

}  // namespace

TEST(ArchiveAnalysers, GzipHeaders) {
  // Every header the format allows: deflate, no reserved flag, extra flags
  // of 0, 2 or 4, any system; the stream's first bytes in the sector
  // inflate. The size is left to the inflating.
  const std::string fields = Le16(2) + "ex" + "name" + std::string(1, '\0') + "comment" + std::string(1, '\0') + "cc";
  const struct {
    const char* what;
    std::string header;
    int matched;
  } cases[] = {
      {"best compression on Unix", Gzip(0, 2, 3), 1},
      {"fastest compression", Gzip(0, 4, 3), 1},
      {"extra flags 0 (the default level)", Gzip(0, 0, 3), 1},
      {"system 13", Gzip(0, 2, 13), 1},
      {"system 255 (unknown)", Gzip(0, 0, 255), 1},
      {"every known flag", Gzip(0x1F, 2, 3, fields), 1},
      {"a name past the sector", Gzip(0x08, 0, 3, Filler(5000) + std::string(1, '\0')), 1},
      {"extra flags 3", Gzip(0, 3, 3), 0},
      {"extra flags 0x30", Gzip(0, 0x30, 3), 0},
      {"reserved flag 0x20", Gzip(0x20, 2, 3), 0},
      {"reserved flag 0x80", Gzip(0x80, 2, 3), 0},
      {"method 7", Bytes({0x1F, 0x8B, 0x07, 0, 0, 0, 0, 0, 2, 3}), 0},
      {"bytes that do not inflate", Gzip(0, 0, 3, "", std::string(100, '\xFF')), 0},
      {"the stream at the wrong place", Gzip(0x04, 0, 3, Le16(7)), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileGZAnalyser gz;
    CRawFileInfo info;
    EXPECT_EQ(Offer(gz, c.header, info), c.matched);
    if (c.matched) {
      EXPECT_EQ(info.GetFileType(), 31);
      EXPECT_EQ(info.GetFileSize(), 0u);
    }
  }
}

TEST(ArchiveAnalysers, GzipSizedByInflatingItsMembers) {
  const std::string text = Filler(20000) + Noise(3000);
  const std::string named = "report.txt" + std::string(1, '\0');
  // The header's CRC-32 (its low half) over the header and its fields.
  const std::string fields = Le16(5) + "extra" + named + "a comment" + std::string(1, '\0');
  const std::string hcrcHead = Bytes({0x1F, 0x8B, 0x08, 0x1E, 0, 0, 0, 0, 0, 3}) + fields;
  const uLong hcrc =
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(hcrcHead.data()), static_cast<uInt>(hcrcHead.size()));
  const std::string withHcrc =
      hcrcHead + Le16(static_cast<uint16_t>(hcrc)) + Deflated(text, 1 << 20) + GzipTrailer(text);
  const std::string one = GzipMember(text);
  const std::string two = one + GzipMember(Filler(5000, 'q'), 0x08, 2, 255, named, 9);
  const std::string pieces = kGzipHead + Deflated(text, 4096) + GzipTrailer(text);
  std::string badCrc = one;
  badCrc[badCrc.size() - 8] ^= 1;
  std::string badLength = one;
  badLength[badLength.size() - 1] ^= 1;
  std::string badHcrc = withHcrc;
  badHcrc[hcrcHead.size()] ^= 1;
  // A stream whose bytes after its first whole blocks are another file's
  // (FF: a block of a type deflate has not): up to those blocks.
  const std::string firstBlocks = kGzipHead + Deflated(text.substr(0, 8192), 4096, false);
  const std::string broken = firstBlocks + std::string(3000, '\xFF');
  const struct {
    const char* what;
    std::string file;
    uint64_t size;
    bool damaged;
    std::string prefix;
  } cases[] = {
      {"one member", one, one.size(), false, ""},
      {"extra field, name, comment and header CRC", withHcrc, withHcrc.size(), false, "report.txt"},
      {"two members back to back", two, two.size(), false, ""},
      {"full flushes every 4 KiB", pieces, pieces.size(), false, ""},
      // A member's header whose stream breaks before its first whole
      // block, or the first bytes of a header: a member of the file lost.
      {"a member and a header whose stream does not inflate", one + kGzipHead + std::string(600, '\xFF'), one.size(),
       true, ""},
      {"a member and the first bytes of a header", one + kGzipHead.substr(0, 5), one.size(), true, ""},
      {"a member and bytes that begin no header", one + std::string("\x1F\x70", 2) + After(100), one.size(), false,
       ""},
      {"a trailer CRC-32 that does not match", badCrc, badCrc.size(), true, ""},
      {"a trailer length that does not match", badLength, badLength.size(), true, ""},
      {"a broken stream", broken, firstBlocks.size(), true, ""},
      {"a member after a whole one, broken", one + broken, one.size() + firstBlocks.size(), true, ""},
      {"a header CRC that does not match", badHcrc, 0, false, ""},
      // A name longer than the first sector leaves the stream to the sizing.
      {"no whole block after a long name",
       Bytes({0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0, 3}) + Filler(5000) + std::string(1, '\0') +
           std::string(3000, '\xFF'),
       0, false, ""},
  };
  for (int ss : {512, 4096})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(ss));
      FileGZAnalyser gz;
      // Bytes with no zero tail after it: the size is the stream's alone.
      const carvingtest::Carved carved = carvingtest::CarveFile(gz, c.file + After(3000), ss);
      EXPECT_EQ(carved.matched, 1);
      EXPECT_EQ(carved.size, c.size);
      EXPECT_EQ((carved.marks & kRecoveryMarkDamaged) != 0, c.damaged);
      EXPECT_EQ(carved.prefix, c.prefix);
    }
  // A first member cut inside its first (and only) block: as far as its
  // stream inflates, damaged, up to the zeros where its bytes were lost (a
  // sector's worth of them, or those the stream breaks in), or past the
  // other bytes that inflate before the stream breaks; in the first sector
  // too. A stream that breaks before its first 64 bytes makes no file.
  const std::string stream = Deflated(Noise(6000, 7) + Filler(20000), 1 << 20);
  for (const size_t cut : {size_t{300}, size_t{1500}, size_t{5000}}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string prefix = kGzipHead + stream.substr(0, cut);
    ASSERT_NE(prefix.back(), '\0');
    for (int ss : {512, 4096}) {
      FileGZAnalyser gz;
      const HarnessCarved zeros = Carve(gz, Disk(prefix, ss, std::string(8192, '\0')), ss);
      EXPECT_EQ(zeros.size, prefix.size());
      EXPECT_EQ(zeros.marks, kRecoveryMarkDamaged);
      const HarnessCarved other = Carve(gz, Disk(prefix + Noise(3000, 9), ss), ss);
      EXPECT_GE(other.size, prefix.size());
      EXPECT_LT(other.size, prefix.size() + 3000);
      EXPECT_EQ(other.marks, kRecoveryMarkDamaged);
    }
  }
  for (int ss : {512, 4096}) {
    FileGZAnalyser gz;
    EXPECT_EQ(Carve(gz, Disk(kGzipHead + stream.substr(0, 40), ss, std::string(8192, '\0')), ss).size, 0u);
  }
  // A member cut inside a later block, zeros after: all that inflates, up
  // to the cut (as a reader gets it), not only its whole blocks; a later
  // member so too.
  const std::string blocks = Deflated(Noise(6000, 7) + Filler(20000) + Noise(6000, 8), 2048);
  for (const size_t cut : {blocks.size() / 2, blocks.size() * 9 / 10}) {
    ASSERT_NE(blocks[cut - 1], '\0');
    for (const std::string& before : {std::string(), GzipMember(Filler(3000, 'r'))})
      for (int ss : {512, 4096}) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + (before.empty() ? " of the first member" : " of the second") +
                     " on " + std::to_string(ss));
        const std::string prefix = before + kGzipHead + blocks.substr(0, cut);
        FileGZAnalyser gz;
        const HarnessCarved zeros = Carve(gz, Disk(prefix, ss, std::string(8192, '\0')), ss);
        EXPECT_EQ(zeros.size, prefix.size());
        EXPECT_EQ(zeros.marks, kRecoveryMarkDamaged);
      }
  }
  // The data ending in a stream's middle (the device's end): all of it
  // inflated, the file is damaged; a later member's stream cut so before
  // its first whole block leaves the members before it, damaged.
  const std::string noise = kGzipHead + Deflated(Noise(20000), 256);
  const std::string single = GzipMember(Filler(3000, 'r'));
  const std::string later = kGzipHead + Deflated(Noise(30000, 5), 1 << 20);
  for (int ss : {512, 4096}) {
    const size_t cutAt = 2 * static_cast<size_t>(ss);
    for (const auto& [file, size] : {std::make_pair(noise.substr(0, cutAt), cutAt),
                                     std::make_pair(single + later.substr(0, cutAt - single.size()), single.size())}) {
      const std::string disk = Filler(kStart * static_cast<size_t>(ss), 'A') + file;
      testutil::MemoryDevice dev(std::vector<uint8_t>(disk.begin(), disk.end()), ss);
      FileGZAnalyser gz;
      CRawFileInfo info;
      info.SetStartSector(kStart);
      gz.FindFileSize(&info, &dev);
      EXPECT_EQ(info.GetFileSize(), size);
      EXPECT_EQ(info.GetRecoveryMarks(), kRecoveryMarkDamaged);
    }
  }
}

TEST(ArchiveAnalysers, GzipMembersThatInflateWholeProveASizePastTheMaximumCarvedSize) {
  // Members of bytes that do not compress, past a maximum of 4096 bytes:
  // inflated to their ends, their trailers matching, they prove the size,
  // and no cap is noted; one that breaks off proves none.
  MaxCarvedSize most(4096);
  const std::string one = GzipMember(Noise(9000, 3)), two = GzipMember(Noise(7000, 4));
  std::string badCrc = one + two;
  badCrc[badCrc.size() - 8] ^= 1;
  const std::string broken = one + kGzipHead + std::string(600, '\xFF');
  const struct {
    const char* what;
    std::string file;
    uint64_t size;
    bool proven;
  } cases[] = {
      {"one member", one, one.size(), true},
      {"two members", one + two, one.size() + two.size(), true},
      {"a trailer that does not match", badCrc, badCrc.size(), false},
      {"a member that breaks off", broken, one.size(), false},
  };
  for (int ss : {512, 4096})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(ss));
      TakeCarvingCaps();
      FileGZAnalyser gz;
      const HarnessCarved carved = Carve(gz, Disk(c.file, ss, After(8192)), ss);
      EXPECT_EQ(carved.size, c.size);
      EXPECT_EQ(carved.proven, c.proven);
      EXPECT_EQ((carved.marks & kRecoveryMarkDamaged) != 0, !c.proven);
      EXPECT_TRUE(TakeCarvingCaps().empty());
    }
}

// ---------------------------------------------------------------- RAR

namespace {

// A RAR block: CRC (not checked by the walk), type, flags, header size,
// the fields after them, then the data.
std::string RarBlock(uint8_t type, uint16_t flags, const std::string& fields, const std::string& data = "") {
  return Le16(0x1234) + static_cast<char>(type) + Le16(flags) + Le16(static_cast<uint16_t>(7 + fields.size())) +
         fields + data;
}

const std::string kRarMark = Bytes({'R', 'a', 'r', '!', 0x1A, 0x07, 0x00});
const std::string kRarMain = RarBlock(0x73, 0, std::string(6, '\0'));
const std::string kRarEnd = Bytes({0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00});

// A stored file of a Unix host; `packed` and `unpacked` as given.
std::string RarFile(const std::string& data, uint32_t packed, uint32_t unpacked, uint8_t host = 3) {
  const std::string fields = Le32(packed) + Le32(unpacked) + static_cast<char>(host) + Le32(0) + Le32(0) +
                             static_cast<char>(20) + static_cast<char>(0x30) + Le16(4) + Le32(0100644) + "name";
  return RarBlock(0x74, 0x8000, fields, data);
}
std::string RarFile(const std::string& data) {
  return RarFile(data, static_cast<uint32_t>(data.size()), static_cast<uint32_t>(data.size()));
}

}  // namespace

TEST(ArchiveAnalysers, RarBlockSizes) {
  const std::string file = RarFile(Filler(100));
  const struct {
    const char* what;
    std::string block;
    size_t length;  // of the bytes handed over (0: all of the block)
    bool ok;
    uint64_t size;
  } cases[] = {
      {"archive header", kRarMain, 0, true, 13},
      {"archive header of 9 bytes", RarBlock(0x73, 0, "xx"), 0, false, 0},
      {"file: header and packed size", file, 0, true, file.size()},
      {"file of 4 GiB - 1 packed", RarFile("", 0xFFFFFFFF, 0xFFFFFFFF), 0, true, 36 + 0xFFFFFFFFull},
      {"file packed larger than unpacked", RarFile(Filler(100), 100, 99), 0, false, 0},
      {"file of host system 5", RarFile(Filler(100), 100, 100, 5), 0, false, 0},
      {"file header cut at 15 bytes", file, 15, false, 0},
      {"old comment: header and 16-bit size", RarBlock(0x75, 0, Le16(300)), 0, true, 9 + 300},
      {"old authenticity: header only", RarBlock(0x76, 0, Le32(999999)), 0, true, 11},
      {"old sub-block: header and data size", RarBlock(0x77, 0, Le32(50) + Bytes({0, 0, 0})), 0, true, 14 + 50},
      {"old sub-block, byte 13 set", RarBlock(0x77, 0, Le32(50) + Bytes({0, 0, 1})), 0, false, 0},
      {"old recovery record", RarBlock(0x78, 0x8000, Le32(1000) + "abcd"), 0, true, 15 + 1000},
      {"new sub-block", RarBlock(0x7A, 0x8000, Le32(64) + "abcdefgh"), 0, true, 19 + 64},
      {"new sub-block of a 7-byte header", RarBlock(0x7A, 0x8000, ""), 0, false, 0},
      {"end of archive: its header", kRarEnd, 0, true, 7},
      // The data CRC and volume number it may carry are no data size.
      {"end of archive with the data CRC", RarBlock(0x7B, 0x400A, Le32(0xFFFFFFFF) + Le16(0)), 0, true, 13},
      {"header size below 7", RarBlock(0x76, 0, Le32(0)).replace(5, 2, Le16(6)), 0, false, 0},
      {"the mark is no block of the walk", kRarMark, 0, false, 0},
      {"six bytes", kRarMain, 6, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t length = c.length ? c.length : c.block.size();
    uint64_t size = 0;
    EXPECT_EQ(GetRarBlockSize(reinterpret_cast<const uint8_t*>(c.block.data()), length, size), c.ok);
    if (c.ok) {
      EXPECT_EQ(size, c.size);
    }
  }
  uint64_t size = 0;
  EXPECT_FALSE(GetRarBlockSize(nullptr, 100, size));
  EXPECT_FALSE(IsRarBlockHeader(nullptr, 100));
}

TEST(ArchiveAnalysers, RarWalk) {
  const std::string body = kRarMark + kRarMain + RarFile(Filler(1000)) + RarFile("") + RarFile(Filler(300, 'p'));
  const std::string comment = RarBlock(0x7A, 0x8000, Le32(40) + "CMT1", Filler(40, 'c'));
  const uint64_t n = body.size();
  ExpectWalks<FileRARAnalyser>(
      {
          {"ending with the end-of-archive block", body + kRarEnd, 1, n + 7, n + 7},
          {"a sub-block amid the files", body + comment + kRarEnd, 1, n + comment.size() + 7, n + comment.size() + 7},
          {"cut before the end-of-archive block: the last whole block", body, 1, n, n},
          {"an end block with the data CRC", body + RarBlock(0x7B, 0x400A, Le32(0xFFFFFFFF) + Le16(0)), 1, n + 13,
           n + 13},
          {"a file packed larger than unpacked ends the walk there", body + RarFile(Filler(100), 100, 50) + kRarEnd, 1,
           n, n},
          {"RAR 5 is not recognised", Bytes({'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00}) + Filler(500), 0, 0, 0},
      },
      58);

  // An archive header of 9 bytes: nothing is sized.
  FileRARAnalyser rar;
  EXPECT_EQ(Carve(rar, Disk(kRarMark + RarBlock(0x73, 0, "xx") + RarFile("x"), 512), 512).size, 0u);
  // Ending at the device's end: the last read fails, the blocks walked stay.
  const std::string last = kRarMark + kRarMain + RarFile(Filler(1024 - 56));
  ASSERT_EQ(last.size(), 1024u);
  std::vector<uint8_t> disk = Disk(last, 512);
  disk.resize(kStart * 512 + last.size());
  EXPECT_EQ(Carve(rar, disk, 512).size, last.size());
  // A data size of 4 GiB - 1 is counted in 64 bits, and a block the device
  // cannot hold ends the walk before it: it does not wrap round to a small
  // size, nor run to the device's end. An archive header followed by no
  // block is no archive.
  disk = Disk(kRarMark + kRarMain + RarFile("x") + RarFile("", 0xFFFFFFFF, 0xFFFFFFFF) + kRarEnd, 512);
  EXPECT_EQ(Carve(rar, disk, 512).size, 20u + RarFile("x").size());
  disk = Disk(kRarMark + kRarMain + RarFile("", 0xFFFFFFFF, 0xFFFFFFFF) + kRarEnd, 512);
  EXPECT_EQ(Carve(rar, disk, 512).size, 0u);
  // The walk stops once it passes the maximum carved size.
  MaxCarvedSize small(100);
  std::string many = kRarMark + kRarMain;
  for (int i = 0; i < 20; ++i) many += RarFile(Filler(2000));
  const uint64_t step = RarFile(Filler(2000)).size();
  EXPECT_EQ(Carve(rar, Disk(many + kRarEnd, 512), 512).size, 20 + (100 / step + 1) * step);
}

// ---------------------------------------------------------------- cabinet

TEST(ArchiveAnalysers, CabinetHeaders) {
  auto cab = [](const char* key, uint32_t r4, uint32_t size, uint32_t r12, uint32_t r20, uint16_t version) {
    return std::string(key, 4) + Le32(r4) + Le32(size) + Le32(r12) + Le32(0x2C) + Le32(r20) + Le16(version) + Le16(1) +
           Le16(2);
  };
  const struct {
    const char* what;
    std::string header;
    int matched;
    uint64_t size;
  } cases[] = {
      {"MSCF version 1.3", cab("MSCF", 0, 20099, 0, 0, 0x0103), 1, 20099},
      {"mscf", cab("mscf", 0, 5000, 0, 0, 0x0103), 1, 5000},
      {"version 1.4: typed, declined", cab("MSCF", 0, 20099, 0, 0, 0x0104), 0, 0},
      {"reserved field at 4 set", cab("MSCF", 1, 20099, 0, 0, 0x0103), 0, 0},
      {"reserved field at 12 set", cab("MSCF", 0, 20099, 1, 0, 0x0103), 0, 0},
      {"reserved field at 20 set", cab("MSCF", 0, 20099, 0, 1, 0x0103), 0, 0},
      {"size 0", cab("MSCF", 0, 0, 0, 0, 0x0103), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileCABAnalyser a;
    CRawFileInfo info;
    EXPECT_EQ(Offer(a, c.header, info), c.matched);
    EXPECT_EQ(info.GetFileType(), 12);
    EXPECT_EQ(info.GetFileSize(), c.size);
  }
  FileCABAnalyser a;
  const std::string other = cab("MSCG", 0, 20099, 0, 0, 0x0103);
  CRawFileInfo info;
  EXPECT_EQ(Offer(a, other, info), 0);
  EXPECT_EQ(info.GetFileType(), 0);
}

// ---------------------------------------------------------------- StuffIt

namespace {

const std::string kSit5Text = "StuffIt (c)1997-2002 Aladdin Systems, Inc., http://www.aladdinsys.com/StuffIt/\r\n";

std::string Sit5(uint32_t field, size_t size) {
  std::string s = kSit5Text + Bytes({0x1A, 0x05, 0x10, 0x00}) + Be32(field);
  return s + Filler(size - s.size(), 's');
}

// "StuffIt!", `body` bytes, then the closing record with `kind` at 3.
std::string SitX(size_t body, uint8_t kind = 0x19) {
  return "StuffIt!" + Filler(body, 'x') + Bytes({0x02, 0xD7, 0x0A, kind, 0x98, 0xF6, 0x42, 0x88}) + "123456";
}

// A device of 2^40 bytes that holds `bytes` at its start and zeros after.
class TallDevice : public MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  uint64_t GetSectorCount() override { return (1ull << 40) / 512; }
  int ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    if (!buffer || first > GetSectorCount() || count > GetSectorCount() - first) return 0;
    memset(buffer, 0, static_cast<size_t>(count * 512));
    const uint64_t held = MemoryDevice::GetSectorCount();
    if (first < held) MemoryDevice::ReadSectors(buffer, first, std::min(count, held - first));
    return 1;
  }
};

uint64_t SizeOnTallDevice(FileSITAnalyser& a, const std::string& file) {
  TallDevice dev(PadTo(file, 512), 512);
  CRawFileInfo info;
  info.SetStartSector(0);
  a.FindFileSize(&info, &dev);
  return info.GetFileSize();
}

}  // namespace

TEST(ArchiveAnalysers, StuffItNumbers) {
  const uint8_t b[4] = {0xFF, 0xFF, 0xF0, 0x01};
  EXPECT_EQ(ReadStuffItNumber(b, 4, true), 0xFFFFF001u);
  EXPECT_EQ(ReadStuffItNumber(b, 4, false), 0x01F0FFFFu);
  EXPECT_EQ(ReadStuffItNumber(b, 3, true), 0xFFFFF0u);
  EXPECT_EQ(ReadStuffItNumber(b, 3, false), 0xF0FFFFu);
  EXPECT_EQ(ReadStuffItNumber(b, 2, true), 0u);
  EXPECT_EQ(ReadStuffItNumber(nullptr, 4, true), 0u);
}

TEST(ArchiveAnalysers, StuffIt5SizeFromItsHeader) {
  for (int ss : {512, 4096}) {
    SCOPED_TRACE(ss);
    FileSITAnalyser sit;
    const HarnessCarved c = Carve(sit, Disk(Sit5(9000, 9000), ss, After(8192)), ss);
    EXPECT_EQ(c.matched, 1);
    EXPECT_EQ(c.type, 92);
    EXPECT_EQ(c.size, 9000u);
  }
  FileSITAnalyser sit;
  // The field is unsigned: FF FF F0 00 is 4 GiB - 4096, not -4096; it is
  // bounded by the maximum carved size.
  EXPECT_EQ(SizeOnTallDevice(sit, Sit5(0xFFFFF000, 9000)), 200000000u);
  {
    MaxCarvedSize large(1000000000);
    EXPECT_EQ(SizeOnTallDevice(sit, Sit5(0xFFFFF000, 9000)), 1000000000u);
  }
  MaxCarvedSize small(1000);
  EXPECT_EQ(SizeOnTallDevice(sit, Sit5(0x7FFFFFFF, 9000)), 1000u);
  // A size the device cannot hold tells none.
  EXPECT_EQ(Carve(sit, Disk(Sit5(0x7FFFFFFF, 9000), 512), 512).size, 0u);
  // Without a device nothing is sized.
  CRawFileInfo info;
  info.SetFileSize(5);
  EXPECT_EQ(sit.FindFileSize(&info, nullptr), 0);
  EXPECT_EQ(info.GetFileSize(), 0u);
}

TEST(ArchiveAnalysers, StuffItXClosingRecord) {
  for (int ss : {512, 4096}) {
    const size_t s = static_cast<size_t>(ss);
    // The record split over the boundary into a sector of zero tail: the
    // 32 bytes around the boundary hold it. A record in the same sector
    // after bytes 02 D7 0A that are no record is found too.
    const std::string split = SitX(4 * s - 8 - 4);
    std::string decoy = SitX(2 * s + 100);
    decoy.replace(2 * s + 20, 4, Bytes({0x02, 0xD7, 0x0A, 0x19}));
    const struct {
      const char* what;
      std::string file;
      uint64_t size;
    } cases[] = {
        {"closing record 19: 4 bytes after it", SitX(3000), 8 + 3000 + 8 + 4},
        {"closing record 3B: 5 bytes after it", SitX(3000, 0x3B), 8 + 3000 + 8 + 5},
        {"another closing record: 6 bytes after it", SitX(3000, 0x77), 8 + 3000 + 8 + 6},
        {"split over a sector boundary", split, 4 * s + 8},
        {"after bytes that only begin a record", decoy, 8 + 2 * s + 100 + 8 + 4},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(ss));
      FileSITAnalyser sit;
      const HarnessCarved carved = Carve(sit, Disk(c.file, ss, After(8192)), ss);
      EXPECT_EQ(carved.matched, 1);
      EXPECT_EQ(carved.type, 93);
      EXPECT_EQ(carved.size, c.size);
      EXPECT_EQ(sit.GetTypeId(), 92) << "the analyser keeps its own type id";
    }
  }
  // No closing record: the first sector past the maximum.
  MaxCarvedSize small(1000);
  FileSITAnalyser sit;
  std::string open = "StuffIt!" + Filler(40000, 'x');
  for (size_t at = 510; at < open.size(); at += 512) open.replace(at, 2, std::string(2, '\0'));
  EXPECT_EQ(Carve(sit, Disk(open, 512), 512).size, 1024u);
}

// The registry's StuffIt analyser sizes the records of both formats at tree
// time; sizing a StuffIt X archive leaves its id 92, so the record of a
// StuffIt 5 archive after it still finds it, and each keeps its own type.
TEST(ArchiveAnalysers, StuffItRecordsSizedAtTreeTimeKeepTheirTypes) {
  CRawAnalyserRegistry::SetFactorySource(nullptr);
  CRawAnalyserRegistry::ForgetInstance();
  RegisterRawFilePlacement();
  std::string disk = std::string(512 * 10, '\0') + PadTo(SitX(3000), 512) + Sit5(9000, 9000);
  disk = PadTo(disk, 512) + After(512 * 4) + PadTo(SitX(100, 0x3B), 512) + After(4096);
  MemoryDevice dev(PadTo(disk, 512), 512);
  const uint64_t third = (512 * 10 + PadTo(SitX(3000), 512).size() + PadTo(Sit5(9000, 9000), 512).size()) / 512 + 4;
  CFoundFileStore store;
  for (const auto& [sector, type] : std::vector<std::pair<uint64_t, int>>{{10, 93}, {16, 92}, {third, 93}}) {
    auto* f = new CRawFileInfo;
    f->SetStartSector(sector);
    f->SetFileType(type);
    f->SetAnalyserTypeId(92);  // as the search sets it, from the analyser
    ASSERT_TRUE(store.AddFile(f));
  }
  testutil::RecordingTreeBuilder builder;
  builder.takeFound = true;
  ASSERT_EQ(PlaceRawFiles(&dev, &store, &builder, nullptr, nullptr), 1);
  std::vector<std::string> files;
  for (const auto& f : builder.found) {
    const IFileProperties* p = f.node->GetProperties();
    if (!(p->GetAttributes() & 0x10))
      files.push_back(std::to_string(f.node->GetParentId()) + " " + p->GetName() + " " +
                      std::to_string(p->GetFileSize()));
  }
  EXPECT_EQ(files, (std::vector<std::string>{"93 FILE000.SITX 3020", "92 FILE000.SIT 9000", "93 FILE001.SITX 121"}));
  ClearScanEngineRegistry();
  CRawAnalyserRegistry::ForgetInstance();
}

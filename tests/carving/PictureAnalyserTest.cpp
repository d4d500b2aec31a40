// The rules of the picture analysers case by case, on files built here
// and carved from memory devices of 512- and 4096-byte sectors.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "carving/CarvingCaps.h"
#include "carving/formats/pictures/FilePictureAnalysers.h"
#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "scan/IFileProperties.h"
#include "tests/carving/AnalyserHarness.h"
#include "tests/carving/CarvingFixtures.h"

using namespace carvingtest;

namespace {

// A PNG chunk: length, type, data, a CRC (not checked by the carving).
// A chunk with the CRC-32 of its type and data.
std::string Chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const uLong crc =
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return Be32(static_cast<uint32_t>(data.size())) + body + Be32(static_cast<uint32_t>(crc));
}

std::string PngHead(uint32_t width = 20, uint32_t height = 10) {
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         Chunk("IHDR", Be32(width) + Be32(height) + std::string("\x08\x02\0\0\0", 5));
}

}  // namespace

TEST(PictureAnalysers, PngChunkWalk) {
  FilePNGAnalyser png;
  const std::string image = Chunk("IDAT", Filler(3000));
  const std::string whole =
      PngHead() + Chunk("tEXt", std::string("Comment\0made here", 17)) + image + Chunk("IEND", "");
  EXPECT_EQ(CarvedSize(png, whole), whole.size());
  EXPECT_EQ(carvingtest::CarveFile(png, whole, 512).marks, 0u);
  // Nothing after IEND but the device's end.
  for (int ss : {512, 4096}) EXPECT_EQ(Carve(png, DiskEndingWith(whole, ss, '\0'), ss).size, whole.size());
  // A chunk length above the format's 2^31 - 1, or one the device cannot
  // hold, ends a picture with image data there (damaged: no IEND), else
  // there is none.
  for (uint32_t length : {0x80000000u, 0x7FFFFFF0u}) {
    const std::string wild = Be32(length) + "junk";
    EXPECT_EQ(CarvedSize(png, PngHead() + image + wild), PngHead().size() + image.size());
    EXPECT_EQ(carvingtest::CarveFile(png, PngHead() + image + wild, 512).marks, kRecoveryMarkDamaged);
    EXPECT_EQ(CarvedSize(png, PngHead() + Chunk("tEXt", "a") + wild), 0u);
  }
  // So does a chunk whose type is not four letters (zero bytes of another
  // file, say).
  EXPECT_EQ(CarvedSize(png, PngHead() + image + std::string(24, '\0')), PngHead().size() + image.size());
  // IHDR of no width or a negative height; no IHDR first.
  EXPECT_EQ(CarvedSize(png, PngHead(0, 10) + image + Chunk("IEND", "")), 0u);
  EXPECT_EQ(CarvedSize(png, PngHead(10, 0x80000000u) + image + Chunk("IEND", "")), 0u);
  std::string noHeader = whole;
  noHeader.replace(12, 4, "IHDX");
  EXPECT_EQ(CarvedSize(png, noHeader), 0u);
  // A picture of chunks past 20 MiB is whole; past the maximum carved size
  // it is cut there, and the cut noted.
  std::string large = PngHead();
  while (large.size() <= (21u << 20)) large += Chunk("IDAT", std::string(1 << 20, 'x'));
  large += Chunk("IEND", "");
  EXPECT_EQ(Carve(png, Disk(large, 4096), 4096).size, large.size());
  TakeCarvingCaps();
  MaxCarvedSize small(2000);
  EXPECT_EQ(CarvedSize(png, whole), 2000u);
  EXPECT_EQ(TakeCarvingCaps().size(), 1u);
}

TEST(PictureAnalysers, PngChunkWhoseCrcIsWrongMarksThePictureDamaged) {
  // Two pieces: the picture's first 1000 bytes of image data, then another
  // file's bytes where the rest of its IDAT chunk should be.
  FilePNGAnalyser png;
  const std::string image = Chunk("IDAT", Filler(3000));
  std::string twoPieces = PngHead() + image + Chunk("IEND", "");
  twoPieces.replace(PngHead().size() + 8 + 1000, 1500, std::string(1500, 'Q'));
  const carvingtest::Carved c = carvingtest::CarveFile(png, twoPieces, 512);
  EXPECT_EQ(c.size, twoPieces.size());
  EXPECT_EQ(c.marks, kRecoveryMarkDamaged);
}

TEST(PictureAnalysers, GifBlockWalk) {
  FileGIFAnalyser gif;
  // No global colour table: the blocks start at 13.
  const std::string screen87 = std::string("GIF87a") + Le16(8) + Le16(8) + std::string("\x00\x00\x00", 3);
  const std::string image =
      std::string(",") + Le16(0) + Le16(0) + Le16(8) + Le16(8) + std::string("\x00\x02\x05", 3) + "abcde" + '\0';
  EXPECT_EQ(CarvedSize(gif, screen87 + image + ";"), screen87.size() + image.size() + 1);
  // Up to 1024 bytes of junk before an image separator are stepped over.
  EXPECT_EQ(CarvedSize(gif, screen87 + Filler(1000) + image + ";"), screen87.size() + 1000 + image.size() + 1);
  EXPECT_EQ(CarvedSize(gif, screen87 + Filler(1100) + image + ";"), 0u);
  // A global and a local colour table, a comment and a graphic control
  // extension; a trailer right after the last extension.
  std::string screen89 = std::string("GIF89a") + Le16(8) + Le16(8) + std::string("\x81\x00\x00", 3) + Filler(12);
  std::string local = image;
  local[9] = static_cast<char>(0x80);  // two colours
  local.insert(10, Filler(6));
  const std::string comment = std::string("!\xFE\x05hello\0", 9);
  const std::string control = std::string("!\xF9\x04\x01\x02\x03\x04\0", 8);
  const std::string gif89 = screen89 + comment + control + local + control + image + ";";
  EXPECT_EQ(CarvedSize(gif, gif89), gif89.size());
  EXPECT_EQ(CarvedSize(gif, screen89 + image + comment + std::string(";\0", 2)), screen89.size() + image.size() + 10);
  // Image data that runs into the device's end: the walk ends there.
  for (int ss : {512, 4096}) {
    const std::vector<uint8_t> disk = DiskEndingWith(screen87 + image.substr(0, 12), ss, 'z');
    EXPECT_EQ(Carve(gif, disk, ss).size, disk.size() - kStart * ss);
  }
}

namespace {

// One image of an icon or cursor: its entry's fields and its bytes.
struct IconImage {
  uint8_t width = 16, height = 16, colours = 0;
  uint16_t a = 1, b = 32;  // planes and bit count, or the hot spot
  std::string bytes;
  int64_t offset = -1;  // where the entry points (-1: where the image lies)
  int64_t length = -1;  // the size the entry tells (-1: the image's)
};

// A bitmap of `w` x `h` pixels of `depth` bits: its header (of `headerSize`
// bytes told, `height` rows told), colour table, rows and mask.
std::string IconBitmap(uint32_t w, uint32_t h, uint16_t depth, uint32_t headerSize = 40, int32_t rowsTold = -1) {
  const uint32_t row = (w * depth + 31) / 32 * 4, mask = (w + 31) / 32 * 4;
  const uint32_t colours = depth <= 8 ? 1u << depth : 0;
  std::string s = Le32(headerSize) + Le32(w) + Le32(rowsTold < 0 ? 2 * h : static_cast<uint32_t>(rowsTold)) + Le16(1) +
                  Le16(depth) + Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0);
  return s + Filler(4 * colours + row * h + mask * h);
}

// A PNG of `w` x `h` pixels as an icon stores it.
std::string IconPng(uint32_t w, uint32_t h) {
  return PngHead(w, h) + Chunk("IDAT", Filler(300)) + Chunk("IEND", "");
}

// An icon (kind 1) or cursor (kind 2) file: the directory, then the
// images in turn.
std::string IconFile(uint16_t kind, const std::vector<IconImage>& images) {
  std::string dir = Le16(0) + Le16(kind) + Le16(static_cast<uint16_t>(images.size()));
  size_t at = 6 + 16 * images.size();
  std::string data;
  for (const IconImage& i : images) {
    const uint32_t offset = static_cast<uint32_t>(i.offset >= 0 ? static_cast<uint64_t>(i.offset) : at);
    const uint32_t length = static_cast<uint32_t>(i.length >= 0 ? static_cast<uint64_t>(i.length) : i.bytes.size());
    dir += std::string{static_cast<char>(i.width), static_cast<char>(i.height), static_cast<char>(i.colours), '\0'} +
           Le16(i.a) + Le16(i.b) + Le32(length) + Le32(offset);
    data += i.bytes;
    at += i.bytes.size();
  }
  return dir + data;
}

}  // namespace

TEST(PictureAnalysers, IconDirectoryRules) {
  FileICOAnalyser ico;
  const IconImage icon16{16, 16, 0, 1, 32, IconBitmap(16, 16, 32)};
  const IconImage icon32{32, 32, 0, 1, 8, IconBitmap(32, 32, 8)};
  const IconImage vista{0, 0, 0, 1, 32, IconPng(256, 256)};
  const IconImage pointer{32, 32, 0, 3, 5, IconBitmap(32, 32, 4)};
  const auto with = [](IconImage i, auto change) {
    change(i);
    return i;
  };
  // A 16-pixel icon's entry pointing at `image`, which follows 6000 bytes
  // of other data (after one image in an icon of two).
  const auto behind = [&](const std::string& image) {
    return with(icon16, [&](IconImage& i) {
      i.bytes = Filler(6000) + image;
      i.offset = 38 + 1128 + 6000;
      i.length = 1128;
    });
  };
  struct Row {
    const char* name;
    std::string file;
    int matched, type;  // MatchHeader's answer and type
    uint64_t size;      // the size found (MatchHeader's or FindFileSize's)
  };
  const std::string three = IconFile(1, {icon16, icon32, vista});
  std::vector<IconImage> sixteen(16, pointer);
  std::string reserved = IconFile(1, {icon16});
  reserved[6 + 3] = 1;
  const IconImage far = with(icon16, [](IconImage& i) { i.offset = 0xA00001; });
  const std::vector<Row> rows = {
      {"icon of 3 images, a PNG of 256 pixels among them", three, 1, 34, three.size()},
      {"cursor of 16 images", IconFile(2, sixteen), 1, 20, IconFile(2, sixteen).size()},
      {"a second image past the first sector", IconFile(1, {icon16, behind(icon16.bytes)}), 1, 34,
       38 + 1128 + 6000 + 1128},
      {"no image in the first sector", IconFile(1, {behind(icon16.bytes)}), 0, 0, 0},
      {"17 entries", IconFile(1, std::vector<IconImage>(17, icon16)), 0, 0, 0},
      {"no entry", IconFile(1, {}), 0, 0, 0},
      {"resource type 3", IconFile(3, {icon16}), 0, 0, 0},
      {"reserved byte 1", reserved, 0, 0, 0},
      // Program files: an entry that points into the directory, or at bytes
      // that are no image.
      {"an image at offset 0", IconFile(1, {with(icon16, [](IconImage& i) { i.offset = 0; })}), 0, 0, 0},
      {"an image inside the directory", IconFile(1, {with(icon16, [](IconImage& i) { i.offset = 21; })}), 0, 0, 0},
      {"no image header", IconFile(1, {with(icon16, [](IconImage& i) { i.bytes = Filler(1128); })}), 0, 0, 0},
      {"a header of 12 bytes", IconFile(1, {with(icon16, [](IconImage& i) { i.bytes = IconBitmap(16, 16, 32, 12); })}),
       0, 0, 0},
      {"another width", IconFile(1, {with(icon16, [](IconImage& i) { i.width = 24; })}), 0, 0, 0},
      {"rows not doubled", IconFile(1, {with(icon16, [](IconImage& i) { i.bytes = IconBitmap(16, 16, 32, 40, 16); })}),
       0, 0, 0},
      {"a PNG of another size",
       IconFile(1, {with(vista,
                         [](IconImage& i) {
                           i.width = 48;
                           i.height = 48;
                         })}),
       0, 0, 0},
      {"another bit count", IconFile(1, {with(icon16, [](IconImage& i) { i.b = 8; })}), 0, 0, 0},
      {"more colours than the depth holds",
       IconFile(1, {with(icon32,
                         [](IconImage& i) {
                           i.b = 0;
                           i.colours = 16;
                           i.bytes = IconBitmap(32, 32, 1);
                         })}),
       0, 0, 0},
      {"fewer bytes than its rows", IconFile(1, {with(icon16, [](IconImage& i) { i.length = 600; })}), 0, 0, 0},
      {"two planes", IconFile(1, {with(icon16, [](IconImage& i) { i.a = 2; })}), 0, 0, 0},
      {"257 bits a pixel", IconFile(1, {with(icon16, [](IconImage& i) { i.b = 257; })}), 0, 0, 0},
      {"a hot spot outside the cursor", IconFile(2, {with(pointer, [](IconImage& i) { i.a = 32; })}), 0, 0, 0},
      {"image offset past 10 MiB", IconFile(1, {far}), 0, 0, 0},
      // A cursor is typed before its size is judged.
      {"cursor above 1 MiB", IconFile(2, {with(pointer, [](IconImage& i) { i.length = 0x100000; })}), 0, 20, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CRawFileInfo info;
    info.SetFileSize(12345);  // left by an analyser that declined
    EXPECT_EQ(ico.MatchHeader(Sector().Put(0, r.file.substr(0, 4096)).b.data(), &info), r.matched);
    EXPECT_EQ(info.GetFileType(), r.type);
    if (r.matched || r.type) {
      EXPECT_EQ(CarvedSize(ico, r.file), r.size);
    }
  }
  // An image past the first sector that is none: found when the file is
  // sized.
  const std::string hidden = IconFile(1, {icon16, behind(Filler(1128))});
  EXPECT_EQ(Carve(ico, Disk(hidden, 512), 512).matched, 1);
  EXPECT_EQ(CarvedSize(ico, hidden), 0u);
}

TEST(PictureAnalysers, PhotoshopKeyHeaderAndCompression) {
  FilePSDAnalyser psd;
  // Only its own key: any other sector is declined.
  for (const std::string& other : {std::string(4096, '\0'), std::string("8BPX") + Filler(100), Filler(4096)}) {
    CRawFileInfo info;
    EXPECT_EQ(psd.MatchHeader(Sector().Put(0, other).b.data(), &info), 0);
    EXPECT_EQ(info.GetFileType(), 0);
  }
  // Header, empty colour-mode data, resources and layers, compression.
  auto file = [](uint16_t version, uint16_t compression, uint32_t height, const std::string& data) {
    std::string s = std::string("8BPS") + std::string(1, '\0') + std::string(1, static_cast<char>(version));
    s += std::string(6, '\0') + std::string("\0\x03", 2) + Be32(height) + Be32(10) + std::string("\0\x08\0\x03", 4);
    s += Be32(0) + Be32(4) + "8BIM" + Be32(0);
    s += std::string(1, '\0') + std::string(1, static_cast<char>(compression)) + data;
    return s;
  };
  const uint64_t head = 26 + 4 + 8 + 4 + 2;
  EXPECT_EQ(CarvedSize(psd, file(1, 0, 5, Filler(150))), head + 3 * 5 * 10);
  // Run-length rows: a byte count per row of each channel.
  std::string counts;
  for (int i = 0; i < 3 * 5; ++i) counts += std::string("\0", 1) + static_cast<char>(20 + i);
  uint64_t sum = 0;
  for (int i = 0; i < 3 * 5; ++i) sum += 20 + i;
  EXPECT_EQ(CarvedSize(psd, file(1, 1, 5, counts + Filler(sum))), head + counts.size() + sum);
  // A table that crosses the reader's windows: 36000 rows of one byte.
  std::string ones;
  for (int i = 0; i < 3 * 12000; ++i) ones += std::string("\0\x01", 2);
  const std::string tall = file(1, 1, 12000, ones + Filler(36000));
  EXPECT_EQ(CarvedSize(psd, tall), tall.size());
  {
    // Counts are read while they start within the maximum carved size.
    MaxCarvedSize small(1000);
    EXPECT_EQ(CarvedSize(psd, tall), head + 2 * 479 + 479);
  }
  EXPECT_EQ(CarvedSize(psd, file(1, 2, 5, Filler(150))), 0u);
  EXPECT_EQ(CarvedSize(psd, file(1, 3, 5, Filler(150))), 0u);
  EXPECT_EQ(CarvedSize(psd, file(2, 0, 5, Filler(150))), 0u);
  // A raw image whose size overflows 64 bits.
  std::string huge = file(1, 0, 0xFFFFFFFF, "");
  huge.replace(12, 2, std::string("\xFF\xFF", 2));
  huge.replace(18, 4, Be32(0xFFFFFFFF));
  huge.replace(22, 2, std::string("\xFF\xFF", 2));
  EXPECT_EQ(CarvedSize(psd, huge), 0u);
}

TEST(PictureAnalysers, PaintShopProBlocksStopAtTheMaximumCarvedSize) {
  // Four blocks of 1000 bytes; blocks are counted while they end within
  // the maximum carved size.
  std::string file = std::string("Paint Shop Pro Image File\n\x1a\0\0\0\0\0\x06\0\0\0", 36);
  for (uint16_t id = 0; id < 4; ++id) file += std::string("~BK\0", 4) + Le16(id) + Le32(1000) + Filler(1000);
  FilePSPAnalyser psp;
  EXPECT_EQ(CarvedSize(psp, file), file.size());
  MaxCarvedSize small(36 + 3 * 1010);
  EXPECT_EQ(CarvedSize(psp, file), 36u + 3 * 1010);
}

TEST(PictureAnalysers, CorelTableOffsetsAreChecked) {
  FileCPTAnalyser cpt;
  // The header with `entries` entries at table offset 316.
  auto head = [](uint32_t entries) {
    std::string s = "CPT9FILE" + Filler(32) + Le32(entries) + Filler(8) + Le32(316);
    return s + Filler(316 - s.size());
  };
  // No entry: the "last entry" would be 8 bytes before the table, inside
  // the header: its bytes are read as they are, at their own offset.
  std::string none = head(0) + Filler(2000);
  none.replace(308, 4, Le32(0x7FFFFFF0));  // a block far past the device
  EXPECT_EQ(CarvedSize(cpt, none), 0u);
  // A last entry that names a block past the device's end.
  EXPECT_EQ(CarvedSize(cpt, head(1) + Le32(0x7FFFFFF0) + Le32(0) + Filler(1000)), 0u);
  // Its key: the table must be at 316.
  std::string moved = head(1);
  moved.replace(52, 4, Le32(320));
  CRawFileInfo info;
  EXPECT_EQ(cpt.MatchHeader(Sector().Put(0, moved).b.data(), &info), 0);
}

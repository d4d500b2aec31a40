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

namespace {

// LZW data of `pixels` pixels of colour 0 at a minimum code size of
// `minimum`, in sub-blocks of up to 255 bytes and the terminator: a clear
// code before the table would widen the codes, the end code last.
// `extra` codes stand before the end code (one the table cannot hold, say),
// and `endCode` false leaves the end code out.
std::string GifData(uint64_t pixels, int minimum = 2, std::vector<uint32_t> extra = {}, bool endCode = true) {
  const uint32_t clear = 1u << minimum;
  const int width = minimum + 1;
  std::vector<uint32_t> codes;
  for (uint64_t i = 0; i < pixels; ++i) {
    if (i % (clear - 2) == 0) codes.push_back(clear);
    codes.push_back(0);
  }
  codes.insert(codes.end(), extra.begin(), extra.end());
  if (endCode) codes.push_back(clear + 1);
  std::string bytes;
  uint32_t bits = 0;
  int held = 0;
  for (uint32_t c : codes) {
    bits |= c << held;
    for (held += width; held >= 8; held -= 8, bits >>= 8) bytes += static_cast<char>(bits & 0xFF);
  }
  if (held) bytes += static_cast<char>(bits & 0xFF);
  std::string chain(1, static_cast<char>(minimum));
  for (size_t at = 0; at < bytes.size(); at += 255) {
    const std::string block = bytes.substr(at, 255);
    chain += static_cast<char>(block.size()) + block;
  }
  return chain + '\0';
}

// An image descriptor of `w` x `h` at `left`, `top` (`flags`, a local
// colour table of 2^(size + 1) colours where they tell one), its data.
std::string GifImage(uint16_t w, uint16_t h, const std::string& data, uint8_t flags = 0, uint16_t left = 0,
                     uint16_t top = 0) {
  std::string table = (flags & 0x80) ? Filler(3u << ((flags & 7) + 1)) : "";
  return "," + Le16(left) + Le16(top) + Le16(w) + Le16(h) + static_cast<char>(flags) + table + data;
}

std::string GifScreen(const char* version, uint16_t w, uint16_t h, uint8_t flags = 0) {
  std::string table = (flags & 0x80) ? Filler(3u << ((flags & 7) + 1)) : "";
  return std::string(version) + Le16(w) + Le16(h) + static_cast<char>(flags) + std::string(2, '\0') + table;
}

}  // namespace

TEST(PictureAnalysers, GifBlockWalk) {
  FileGIFAnalyser gif;
  // No global colour table: the blocks start at 13.
  const std::string screen87 = GifScreen("GIF87a", 8, 8);
  const std::string image = GifImage(8, 8, GifData(64));
  // A global and a local colour table, a comment, an application
  // extension and graphic control extensions; a trailer right after the
  // last extension.
  const std::string screen89 = GifScreen("GIF89a", 8, 8, 0x81);
  const std::string local = GifImage(4, 4, GifData(16, 3), 0x82, 4, 4);
  const std::string comment = std::string("!\xFE\x05hello\0", 9);
  const std::string loop = std::string("!\xFF\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  const std::string control = std::string("!\xF9\x04\x01\x02\x03\x04\0", 8);
  const std::string wide = GifImage(300, 2, GifData(600, 8));  // codes of 9 bits, several sub-blocks
  const std::string gif89 = screen89 + loop + comment + control + local + control + image + comment + ";";
  // The image data without its terminator, and its last byte.
  const std::string data = image.substr(0, image.size() - 1);
  const struct {
    const char* name;
    std::string file;
    uint64_t size;
    bool damaged;
  } cases[] = {
      {"GIF87a, one image", screen87 + image + ";", screen87.size() + image.size() + 1, false},
      {"GIF89a, extensions and a local colour table", gif89, gif89.size(), false},
      {"codes of 9 bits in sub-blocks of 255 bytes", GifScreen("GIF89a", 300, 2) + wide + ";",
       13 + wide.size() + 1, false},
      // Where the walk breaks, the picture ends there, damaged.
      {"other bytes where a block starts", screen87 + image + Filler(1000) + image + ";",
       screen87.size() + image.size(), true},
      {"zeros where a block starts", screen87 + image + image + std::string(600, '\0'),
       screen87.size() + 2 * image.size(), true},
      {"an extension of no known label", screen89 + image + "!\x42\x01x" + std::string(1, '\0') + ";",
       screen89.size() + image.size(), true},
      {"a graphic control extension of 5 bytes", screen89 + image + std::string("!\xF9\x05\1\2\3\4\5\0", 9) + ";",
       screen89.size() + image.size(), true},
      {"an LZW minimum code size of 9", screen87 + image + GifImage(8, 8, "\x09" + GifData(64).substr(1)) + ";",
       screen87.size() + image.size(), true},
      // The codes' bytes are kept up to the one the code that breaks ends in.
      {"a code the table cannot hold yet", screen87 + GifImage(8, 8, GifData(1, 2, {7})) + ";",
       screen87.size() + 10 + 1 + 1 + 1, true},
      {"an end code before the image's pixels", screen87 + image + GifImage(8, 8, GifData(10)) + ";",
       screen87.size() + image.size() + 10 + 1 + 1 + 5, true},
      {"a sub-block after the end code's", screen87 + data + std::string("\x02xy\0;", 5),
       screen87.size() + data.size(), true},
      // Zeros where the data was lost: the picture ends where they begin.
      {"zeros inside the image data", screen87 + image.substr(0, 16) + std::string(1000, '\0'),
       screen87.size() + 16, true},
      // An image whose data ends short of its pixels (no end code): the
      // walk goes on, the picture damaged.
      {"data short of its pixels, then the trailer", screen87 + GifImage(8, 8, GifData(60, 2, {}, false)) + ";",
       screen87.size() + GifImage(8, 8, GifData(60, 2, {}, false)).size() + 1, true},
      // A header whose blocks break before its first image is no GIF.
      {"no screen width", GifScreen("GIF87a", 0, 8) + image + ";", 0, false},
      {"a first block of neither kind", screen87 + "x" + image + ";", 0, false},
      {"a first image outside the screen", screen87 + GifImage(8, 8, GifData(64), 0, 1) + ";", 0, false},
      {"a first extension that breaks", screen89 + std::string("!\xF9\x03\1\2\3\0", 7) + image + ";", 0, false},
      {"the trailer before any image", screen89 + comment + ";", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int ss : {512, 4096}) {
      const HarnessCarved carved = Carve(gif, Disk(c.file, ss), ss);
      EXPECT_EQ(carved.size, c.size);
      EXPECT_EQ(carved.marks, c.damaged ? kRecoveryMarkDamaged : 0u);
    }
  }
  // Image data that runs into the device's end: the walk ends there,
  // damaged.
  const std::string large = GifScreen("GIF89a", 300, 20) + GifImage(300, 20, GifData(6000, 8));
  for (int ss : {512, 4096}) {
    const std::vector<uint8_t> disk = DiskEndingWith(large.substr(0, static_cast<size_t>(ss)), ss, 'z');
    const HarnessCarved carved = Carve(gif, disk, ss);
    EXPECT_EQ(carved.size, disk.size() - kStart * ss);
    EXPECT_EQ(carved.marks, kRecoveryMarkDamaged);
  }
  // A walk past the maximum carved size is cut there.
  TakeCarvingCaps();
  MaxCarvedSize small(100);
  EXPECT_EQ(CarvedSize(gif, gif89), 100u);
  EXPECT_EQ(TakeCarvingCaps().size(), 1u);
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

#include "carving/formats/pictures/FilePictureAnalysers.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "carving/AnalyserHelpers.h"
#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "carving/RawRunContext.h"
#include "carving/TextEndMarker.h"
#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "scan/IFileProperties.h"

namespace {

constexpr const char* kPngCap = "PNG files cut at the maximum carved size";
constexpr const char* kGifCap = "GIF files cut at the maximum carved size";
constexpr const char* kIconCap = "icon files dropped at their size limit";
constexpr const char* kPsdCap = "PSD files cut at the maximum carved size";
constexpr const char* kPspCap = "PSP files cut at the maximum carved size";

// The byte at `offset`, when it lies at most at `limit` and can be read.
bool ByteAt(CSectorWindowReader& reader, uint64_t offset, uint64_t limit, uint8_t& b) {
  if (offset > limit) return false;
  size_t available = 0;
  const uint8_t* p = reader.GetData(offset, available);
  if (!p || !available) return false;
  b = *p;
  return true;
}

int StoreSize(CRawFileInfo* info, IStorageDevice* device, uint64_t size) {
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), size));
  return 1;
}

}  // namespace

// ---------------------------------------------------------------- PNG

int FilePNGAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!sector || memcmp(sector, kSignature, 8) != 0) return 0;
  return Typed(info, kTypeId);
}

namespace {

// Whether the CRC-32 stored after the `n` data bytes of the chunk at `at`
// is that of its type and data.
bool ChunkCrcHolds(CSectorWindowReader& reader, uint64_t at, uint64_t n) {
  uint32_t crc = 0;
  uint8_t stored[4];
  return Crc32Of(reader, at + 4, n + 4, crc) && ReadExactly(reader, at + 8 + n, stored, sizeof stored) &&
         ReadBE32(stored) == crc;
}

}  // namespace

int FilePNGAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t head[24];
  if (!ReadExactly(reader, 0, head, sizeof head) || memcmp(head + 12, "IHDR", 4) != 0) return 0;
  const int32_t width = static_cast<int32_t>(ReadBE32(head + 16));
  const int32_t height = static_cast<int32_t>(ReadBE32(head + 20));
  if (width <= 0 || height <= 0) return 0;
  const uint64_t limit = RawMaxCarvedSize();
  uint64_t p = 8;
  bool imageData = false;
  bool damaged = false;  // a chunk whose CRC-32 is wrong, or no IEND
  for (;;) {
    if (p > limit) {
      NoteCarvingCap(kPngCap);
      p = limit;
      break;
    }
    uint8_t chunk[8];  // length and type
    if (!ReadExactly(reader, p, chunk, sizeof chunk)) return 0;
    const uint64_t n = ReadBE32(chunk);
    const bool letters = std::all_of(chunk + 4, chunk + 8, [](uint8_t c) { return isalpha(c); });
    if (n > kLongestChunk || !letters || reader.PassesDeviceEnd(p + n + 12)) {
      // No chunk is that long or of such a type, or the device holds none
      // that long: the picture ends here if it has its data (and lacks
      // its end).
      if (!imageData) return 0;
      damaged = true;
      break;
    }
    // The CRC of a chunk that runs past the maximum is not known.
    if (p + n + 12 <= limit && !ChunkCrcHolds(reader, p, n)) damaged = true;
    p += n + 12;
    if (memcmp(chunk + 4, "IDAT", 4) == 0) imageData = true;
    if (memcmp(chunk + 4, "IEND", 4) == 0) break;
  }
  if (damaged) info->AddRecoveryMarks(kRecoveryMarkDamaged);
  return StoreSize(info, device, p);
}

// ---------------------------------------------------------------- GIF

namespace {

uint64_t ColourTableBytes(uint8_t flags) {
  return (flags & 0x80) ? 3ull << ((flags & 7) + 1) : 0;
}

// The codes of one image's LZW data, taken as a decoder takes them: each
// code at most the table's next free entry (that entry itself only once a
// code came before it since the last clear code), their width growing with
// the table up to 12 bits; the pixels they give counted up to the end code,
// which may not come before the image's own count.
class GifLzwCodes {
 public:
  enum class Step { kGoing, kEnded, kBroken };

  GifLzwCodes(int minimumSize, uint64_t pixels)
      : m_minimum(minimumSize), m_clear(1u << minimumSize), m_expected(pixels) {
    Clear();
    std::fill(m_length, m_length + m_clear, uint16_t{1});
  }

  // Takes the next byte of the data.
  Step Take(uint8_t byte) {
    m_bits |= static_cast<uint32_t>(byte) << m_held;
    m_held += 8;
    while (m_held >= m_width) {
      const uint32_t code = m_bits & ((1u << m_width) - 1);
      m_bits >>= m_width;
      m_held -= m_width;
      if (code == m_clear) {
        Clear();
        continue;
      }
      if (code == m_clear + 1) return m_pixels >= m_expected ? Step::kEnded : Step::kBroken;
      if (m_previous < 0) {
        // The first code after a clear code: a literal.
        if (code > m_clear) return Step::kBroken;
        ++m_pixels;
        m_previous = static_cast<int>(code);
        continue;
      }
      uint64_t given = 0;
      if (code < m_next)
        given = m_length[code];
      else if (code == m_next && m_next < kEntries)
        given = uint64_t{m_length[m_previous]} + 1;
      else
        return Step::kBroken;
      if (m_next < kEntries) {
        m_length[m_next] = static_cast<uint16_t>(m_length[m_previous] + 1);
        ++m_next;
        if (m_next == (1u << m_width) && m_width < 12) ++m_width;
      }
      m_pixels += given;
      m_previous = static_cast<int>(code);
    }
    return Step::kGoing;
  }

  // Whether the codes so far gave the image's pixels.
  bool Full() const { return m_pixels >= m_expected; }

 private:
  static constexpr uint32_t kEntries = 4096;

  void Clear() {
    m_width = m_minimum + 1;
    m_next = m_clear + 2;
    m_previous = -1;
  }

  const int m_minimum;
  const uint32_t m_clear;
  const uint64_t m_expected;
  int m_width = 0;
  uint32_t m_next = 0;
  int m_previous = -1;
  uint64_t m_pixels = 0;
  uint32_t m_bits = 0;
  int m_held = 0;
  uint16_t m_length[kEntries];  // pixels of each entry
};

// How a chain of sub-blocks ended.
struct GifChain {
  enum Kind {
    kEnded,     // its zero terminator at `end - 1`
    kBroken,    // an image's codes broke in the byte at `end`
    kDataEnd,   // the data ended at `end`
    kCapped,    // it ran past the limit
  } kind = kDataEnd;
  uint64_t end = 0;
  bool whole = true;  // an image's codes reached its end code, or gave all its pixels
};

// Follows the chain of sub-blocks whose first length byte is at `p`, to
// its terminator; the image data's codes are checked by `codes` when given
// (the bits after the end code pad its sub-block, which the terminator
// follows: encoders write no data past it).
GifChain WalkGifChain(CSectorWindowReader& reader, uint64_t p, uint64_t limit, GifLzwCodes* codes) {
  GifChain chain;
  bool ended = false;
  for (;;) {
    if (p > limit) {
      chain.kind = GifChain::kCapped;
      return chain;
    }
    uint8_t n = 0;
    if (!ByteAt(reader, p, UINT64_MAX, n)) {
      chain.end = p;
      return chain;
    }
    if (n == 0) {
      chain.kind = GifChain::kEnded;
      chain.end = p + 1;
      chain.whole = !codes || ended || codes->Full();
      return chain;
    }
    if (ended) {
      chain.kind = GifChain::kBroken;
      chain.end = p;
      return chain;
    }
    uint64_t q = p + 1;
    const uint64_t blockEnd = q + n;
    while (q < blockEnd) {
      size_t available = 0;
      const uint8_t* d = reader.GetData(q, available);
      if (!d || !available) {
        chain.end = q;
        return chain;
      }
      const size_t span = static_cast<size_t>(std::min<uint64_t>(available, blockEnd - q));
      if (codes && !ended) {
        for (size_t i = 0; i < span; ++i) {
          const GifLzwCodes::Step step = codes->Take(d[i]);
          if (step == GifLzwCodes::Step::kGoing) continue;
          if (step == GifLzwCodes::Step::kBroken) {
            chain.kind = GifChain::kBroken;
            chain.end = q + i;
            return chain;
          }
          ended = true;
          break;
        }
      }
      q += span;
    }
    p = blockEnd;
  }
}

// Whether the 13 bytes of `head` (signature and logical screen
// descriptor) and the byte `first` where the first block starts open a
// GIF: a screen of some width and height, an extension or an image first.
bool GifOpens(const uint8_t* head, uint8_t first) {
  if (memcmp(head, "GIF8", 4) != 0 || (memcmp(head + 4, "7a", 2) != 0 && memcmp(head + 4, "9a", 2) != 0))
    return false;
  return ReadLE16(head + 6) != 0 && ReadLE16(head + 8) != 0 && (first == 0x21 || first == 0x2C);
}

}  // namespace

int FileGIFAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || !GifOpens(sector, sector[13 + ColourTableBytes(sector[10])])) return 0;
  return Typed(info, kTypeId);
}

int FileGIFAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  info->SetFileSize(0);
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t limit = RawMaxCarvedSize();
  uint8_t head[13];
  if (!ReadExactly(reader, 0, head, sizeof head)) return 0;
  const uint64_t screenWidth = ReadLE16(head + 6), screenHeight = ReadLE16(head + 8);
  uint64_t p = 13 + ColourTableBytes(head[10]);
  uint8_t b = 0;
  if (!ByteAt(reader, p, limit, b) || !GifOpens(head, b)) return 0;

  // The walk ends at the trailer, where the structure breaks (damaged),
  // where the data ends (damaged) or at the limit (a cap).
  enum class End { kTrailer, kBroken, kDataEnd, kCapped } how = End::kBroken;
  uint64_t end = p;
  uint64_t floor = p;       // the end of the last whole block
  bool imageSeen = false;   // the first image's data was walked
  bool damaged = false;     // an image whose codes stop short of its pixels
  while (how == End::kBroken) {
    if (p > limit) {
      how = End::kCapped;
      break;
    }
    end = p;
    if (!ByteAt(reader, p, UINT64_MAX, b)) {
      how = End::kDataEnd;
      break;
    }
    if (b == 0x3B) {
      how = End::kTrailer;
      end = p + 1;
      break;
    }
    GifChain chain;
    if (b == 0x21) {
      // An extension: its label, and the size its first sub-block must
      // have (0: any).
      uint8_t label = 0, first = 0;
      if (!ByteAt(reader, p + 1, UINT64_MAX, label) || !ByteAt(reader, p + 2, UINT64_MAX, first)) {
        how = End::kDataEnd;
        break;
      }
      const int size = label == 0xF9 ? 4 : label == 0xFF ? 11 : label == 0x01 ? 12 : label == 0xFE ? 0 : -1;
      if (size < 0 || (size > 0 && first != size)) break;
      chain = WalkGifChain(reader, p + 2, limit, nullptr);
      // A graphic control extension is its one block of four bytes.
      if (label == 0xF9 && chain.kind == GifChain::kEnded && chain.end != p + 8) break;
    } else if (b == 0x2C) {
      // An image: its descriptor, its local colour table, the LZW minimum
      // code size and its data.
      uint8_t descriptor[10];
      if (!ReadExactly(reader, p, descriptor, sizeof descriptor)) {
        how = End::kDataEnd;
        break;
      }
      const uint64_t left = ReadLE16(descriptor + 1), top = ReadLE16(descriptor + 3);
      const uint64_t width = ReadLE16(descriptor + 5), height = ReadLE16(descriptor + 7);
      if (width == 0 || height == 0) break;
      // The first image lies inside the screen.
      if (!imageSeen && (left + width > screenWidth || top + height > screenHeight)) return 0;
      const uint64_t sizeAt = p + 10 + ColourTableBytes(descriptor[9]);
      uint8_t minimum = 0;
      if (!ByteAt(reader, sizeAt, UINT64_MAX, minimum)) {
        how = End::kDataEnd;
        break;
      }
      if (minimum < 2 || minimum > 8) break;
      GifLzwCodes codes(minimum, width * height);
      chain = WalkGifChain(reader, sizeAt + 1, limit, &codes);
      imageSeen = true;
    } else {
      break;  // no block starts so
    }
    if (chain.kind == GifChain::kCapped) {
      how = End::kCapped;
      break;
    }
    if (chain.kind == GifChain::kDataEnd) {
      how = End::kDataEnd;
      end = chain.end;
      break;
    }
    if (chain.kind == GifChain::kBroken) {
      end = chain.end;
      break;
    }
    p = chain.end;
    if (chain.whole)
      floor = p;
    else
      damaged = true;
  }
  // Blocks that break before the first image's data are no GIF's.
  if (!imageSeen) return 0;
  switch (how) {
    case End::kTrailer:
      break;
    case End::kCapped:
      NoteCarvingCap(kGifCap);
      end = limit;
      break;
    case End::kDataEnd:
      damaged = true;
      break;
    case End::kBroken:
      // Zeros where the next block or the image's data should be are where
      // the picture's bytes were lost: it ends where they begin.
      end = ZerosBefore(reader, end, floor);
      damaged = true;
      break;
  }
  if (damaged) info->AddRecoveryMarks(kRecoveryMarkDamaged);
  return StoreSize(info, device, end);
}

// ---------------------------------------------------------------- ICO

namespace {

// Whether the image at `image` (kImageHeadBytes readable), `bytes` long,
// is one the icon directory's entry at `entry` can point at: a PNG whose
// IHDR tells the entry's size, or a bitmap whose 40-byte header does (the
// height counting the mask's rows too), of one plane, no compression but
// bit fields, a depth of the format, as many colours as the entry tells at
// most, its colour table and rows within its bytes.
bool IconImageAgrees(const uint8_t* entry, const uint8_t* image, uint32_t bytes) {
  const uint32_t width = entry[0] ? entry[0] : 256;
  const uint32_t height = entry[1] ? entry[1] : 256;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (memcmp(image, kPng, sizeof kPng) == 0) {
    // A size byte of 0 stands for 256 or more.
    if (ReadBE32(image + 8) != 13 || memcmp(image + 12, "IHDR", 4) != 0) return false;
    const uint32_t w = ReadBE32(image + 16), h = ReadBE32(image + 20);
    return (w == width || (entry[0] == 0 && w > 256)) && (h == height || (entry[1] == 0 && h > 256));
  }
  if (ReadLE32(image) != 40 || ReadLE32(image + 4) != width || ReadLE32(image + 8) != 2 * height) return false;
  const uint32_t depth = ReadLE16(image + 14);
  const uint32_t compression = ReadLE32(image + 16);
  if (ReadLE16(image + 12) != 1 || (compression != 0 && compression != 3)) return false;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) return false;
  if (entry[2] && depth <= 8 && entry[2] > (1u << depth)) return false;
  const uint64_t used = ReadLE32(image + 32);
  const uint64_t colours = depth <= 8 ? (used ? used : 1u << depth) : 0;
  if (colours > 256) return false;
  const uint64_t row = (uint64_t{width} * depth + 31) / 32 * 4;
  return uint64_t{bytes} >= 40 + 4 * colours + row * height;
}

}  // namespace

namespace {

// What an icon's directory tells: its kind, its entries and the end of the
// images they point at.
struct IconDirectory {
  unsigned kind = 0;  // 1 icon, 2 cursor
  unsigned count = 0;
  uint64_t first = ~0ull;  // where the first image lies
  uint64_t end = 0;        // the farthest image byte
  bool tooLarge = false;
};

// Whether the directory at `head` (6 + 16 x kMaxEntries readable) is one:
// each entry's image lies past the directory, within the image field's
// limit; an icon's entry tells one plane at most and a bit count the
// format has, a cursor's a hot spot inside the picture.
bool ReadIconDirectory(const uint8_t* head, IconDirectory& dir) {
  if (ReadLE16(head) != 0) return false;
  dir.kind = ReadLE16(head + 2);
  dir.count = ReadLE16(head + 4);
  if ((dir.kind != 1 && dir.kind != 2) || dir.count == 0 || dir.count > FileICOAnalyser::kMaxEntries) return false;
  const uint64_t directoryEnd = 6 + 16 * uint64_t{dir.count};
  for (unsigned k = 0; k < dir.count; ++k) {
    const uint8_t* e = head + 6 + 16 * k;
    const uint32_t bytes = ReadLE32(e + 8), offset = ReadLE32(e + 12);
    if (e[3] != 0 || bytes < 40 || bytes > FileICOAnalyser::kMaxImageField ||
        offset > FileICOAnalyser::kMaxImageField || offset < directoryEnd)
      return false;
    const unsigned a = ReadLE16(e + 4), b = ReadLE16(e + 6);
    if (dir.kind == 1) {
      if (a > 1 || (b != 0 && b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32)) return false;
    } else if (a >= (e[0] ? e[0] : 256u) || b >= (e[1] ? e[1] : 256u)) {
      return false;
    }
    dir.first = std::min<uint64_t>(dir.first, offset);
    dir.end = std::max<uint64_t>(dir.end, uint64_t{offset} + bytes);
  }
  dir.tooLarge = dir.end > FileICOAnalyser::kMaxSize;
  return true;
}

// Whether the icon's entry agrees with its image at `image`, the depth an
// icon's entry tells included.
bool EntryAgrees(unsigned kind, const uint8_t* entry, const uint8_t* image) {
  if (!IconImageAgrees(entry, image, ReadLE32(entry + 8))) return false;
  const unsigned bitCount = ReadLE16(entry + 6);
  return kind != 1 || bitCount == 0 || ReadLE32(image) != 40 || ReadLE16(image + 14) == bitCount;
}

}  // namespace

int FileICOAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  IconDirectory dir;
  if (!sector || !ReadIconDirectory(sector, dir)) return 0;
  // Every image whose header lies in the sector is checked here, the
  // others when the file is sized; the first image lies in it (writers put
  // it right after the directory).
  if (dir.first + kImageHeadBytes > 4096) return 0;
  bool allSeen = true;
  for (unsigned k = 0; k < dir.count; ++k) {
    const uint8_t* e = sector + 6 + 16 * k;
    const uint32_t offset = ReadLE32(e + 12);
    if (offset + kImageHeadBytes > 4096) {
      allSeen = false;
      continue;
    }
    if (!EntryAgrees(dir.kind, e, sector + offset)) return 0;
  }
  if (info) {  // typed before the size is judged
    info->SetFileType(dir.kind == 1 ? kTypeId : kCursorTypeId);
    info->SetFileSize(0);
  }
  if (dir.tooLarge) {
    NoteCarvingCap(kIconCap);
    return 0;
  }
  if (info && allSeen) info->SetFileSize(dir.end);
  return 1;
}

int FileICOAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  info->SetFileSize(0);
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t head[6 + 16 * kMaxEntries];
  IconDirectory dir;
  if (reader.ReadPadded(0, head, sizeof head) < 6 || !ReadIconDirectory(head, dir) || dir.tooLarge) return 0;
  for (unsigned k = 0; k < dir.count; ++k) {
    const uint8_t* e = head + 6 + 16 * k;
    uint8_t image[kImageHeadBytes];
    if (!ReadExactly(reader, ReadLE32(e + 12), image, sizeof image) || !EntryAgrees(dir.kind, e, image)) return 0;
  }
  info->SetFileType(dir.kind == 1 ? kTypeId : kCursorTypeId);
  return StoreSize(info, device, dir.end);
}

// ---------------------------------------------------------------- PSD

int FilePSDAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || memcmp(sector, "8BPS", 4) != 0) return 0;
  return Typed(info, kTypeId);
}

int FilePSDAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t head[30];
  if (!ReadExactly(reader, 0, head, sizeof head)) return 0;
  if (ReadBE16(head + 4) != 1 || ReadBE16(head + 6) != 0 || ReadBE32(head + 8) != 0) return 0;
  const uint64_t channels = ReadBE16(head + 12);
  const uint64_t height = ReadBE32(head + 14);
  const uint64_t width = ReadBE32(head + 18);
  const uint64_t depth = ReadBE16(head + 22);
  // Colour-mode data, then the image resources and the layers, each
  // behind its 4-byte length.
  uint64_t p = 30 + static_cast<uint64_t>(ReadBE32(head + 26));
  uint8_t field[4];
  for (int section = 0; section < 2; ++section) {
    if (!ReadExactly(reader, p, field, 4)) return 0;
    p += 4 + static_cast<uint64_t>(ReadBE32(field));
  }
  if (!ReadExactly(reader, p, field, 2)) return 0;
  const unsigned compression = ReadBE16(field);
  p += 2;
  if (compression == 0) {
    // Channels x height x width x depth bits, unless that overflows.
    uint64_t bits = 0;
    if (__builtin_mul_overflow(channels * height, width, &bits) || __builtin_mul_overflow(bits, depth, &bits)) return 0;
    // A picture the device cannot hold is none.
    if (reader.PassesDeviceEnd(p + bits / 8)) return 0;
    return StoreSize(info, device, p + bits / 8);
  }
  if (compression != 1) return 0;
  // Run-length data: a table of 16-bit byte counts, one per row of every
  // channel, then the rows.
  const uint64_t most = RawMaxCarvedSize();
  uint64_t rows = channels * height;
  uint64_t sum = 0;
  while (rows && p <= most) {
    // As many counts as the window holds, up to the maximum carved size.
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d || available < 2) return 0;
    const uint64_t n = std::min<uint64_t>({rows, available / 2, (most - p) / 2 + 1});
    for (uint64_t i = 0; i < n; ++i) sum += ReadBE16(d + 2 * i);
    p += 2 * n;
    rows -= n;
  }
  if (rows) NoteCarvingCap(kPsdCap);
  return StoreSize(info, device, p + sum);
}

// ---------------------------------------------------------------- PSP

int FilePSPAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  static const char kSignature[32] = "Paint Shop Pro Image File\n\x1a\0\0\0\0";
  if (!sector || memcmp(sector, kSignature, sizeof kSignature) != 0) return 0;
  return Typed(info, kTypeId);
}

int FilePSPAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  static const uint8_t kBlock[4] = {0x7E, 0x42, 0x4B, 0x00};  // "~BK" and a zero
  const uint64_t most = RawMaxCarvedSize();
  uint8_t header[10];  // tag, block id, length of the block's data
  if (!ReadExactly(reader, 0, header, 1)) return 0;
  uint64_t p = kFirstBlock;
  for (;;) {
    const size_t got = reader.Read(p, header, sizeof header);
    if (got < 4 || memcmp(header, kBlock, 4) != 0) {
      if (got == 0) return 0;
      break;
    }
    if (got < sizeof header) return 0;
    // Every block moves the walk on by at least its 10-byte header; one the
    // device cannot hold ends the walk before it.
    const uint64_t next = p + 10 + static_cast<uint64_t>(ReadLE32(header + 6));
    if (reader.PassesDeviceEnd(next)) break;
    if (next > most) {
      NoteCarvingCap(kPspCap);
      break;
    }
    p = next;
  }
  if (p < kMinSize) return 0;
  return StoreSize(info, device, p);
}

// ---------------------------------------------------------------- CPT

int FileCPTAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || memcmp(sector, "CPT", 3) != 0 || sector[3] < '7' || sector[3] > '9') return 0;
  if (memcmp(sector + 4, "FILE", 4) != 0 || ReadLE32(sector + 52) != kTableOffset) return 0;
  return Typed(info, kTypeId);
}

int FileCPTAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t head[56];
  if (!ReadExactly(reader, 0, head, sizeof head)) return 0;
  const uint64_t table = ReadLE32(head + 52);
  const uint64_t entries = ReadLE32(head + 40);
  uint8_t field[8];
  if (!ReadExactly(reader, table, field, 4)) return 0;
  // The last 8-byte entry of the table names the last block.
  const uint64_t lastEntry = table + 8 * entries;
  if (lastEntry < 8) return 0;
  if (!ReadExactly(reader, lastEntry - 8, field, 4)) return 0;
  const uint64_t block = ReadLE32(field);
  uint8_t blockHead[64];
  if (!ReadExactly(reader, block, blockHead, sizeof blockHead)) return 0;
  uint64_t end = block + 60;
  const uint32_t extra = ReadLE32(blockHead + 32);
  if (extra != 0 && extra == ReadLE32(blockHead + 60)) end = block + extra + 60;
  if (!ReadExactly(reader, end, field, 8)) return 0;
  const uint64_t a = ReadLE32(field);
  uint64_t size = block;
  if (a != 0 && ReadLE32(field + 4) != 0) {
    // An offset and a length stored just before position a.
    if (a < 8 || !ReadExactly(reader, a - 8, field, 8)) return 0;
    size = static_cast<uint64_t>(ReadLE32(field)) + ReadLE32(field + 4);
  }
  if (size == 0 || reader.PassesDeviceEnd(size)) return 0;
  return StoreSize(info, device, size);
}

const RawFormatRow& FileCPTAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "CPT", "Corel Photo Paint Image file")
                                      .Key("CPT7")
                                      .Holds(4, "FILE")
                                      .Holds(52, {0x3c, 0x01})
                                      .Key("CPT8")
                                      .Holds(4, "FILE")
                                      .Holds(52, {0x3c, 0x01})
                                      .Key("CPT9")
                                      .Holds(4, "FILE")
                                      .Holds(52, {0x3c, 0x01});
  return row;
}

const RawFormatRow& FileGIFAnalyser::Format() {
  // A screen of 1 x 1 pixel without a colour table, an image first.
  static const RawFormatRow row = RawFormatRow(kTypeId, "GIF", "GIF graphics file")
                                      .Key("GIF8")
                                      .Holds(4, "7a")
                                      .Holds(6, {0x01, 0x00, 0x01, 0x00})
                                      .Holds(13, {0x2c});
  return row;
}

const RawFormatRow& FileICOAnalyser::Format() {
  // One entry of 16 x 16 pixels of 32 bits (an icon's) or of a hot spot at
  // 3, 5 (a cursor's) and its bitmap's header right after the directory.
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "ICO", "Icon file")
          .Type(kCursorTypeId, "CUR", "Cursor file")
          .Key(0x00, 0x00, 0x01, 0x00)
          .Holds(4, {0x01, 0x00, 0x10, 0x10, 0x00, 0x00, 0x01, 0x00, 0x20, 0x00, 0x68, 0x04, 0x00, 0x00, 0x16})
          .Holds(22, {0x28, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x01, 0x00, 0x20})
          .Key(0x00, 0x00, 0x02, 0x00)
          .Holds(4, {0x01, 0x00, 0x10, 0x10, 0x00, 0x00, 0x03, 0x00, 0x05, 0x00, 0x68, 0x04, 0x00, 0x00, 0x16})
          .Holds(22, {0x28, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x01, 0x00, 0x20});
  return row;
}

const RawFormatRow& FilePNGAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "PNG", "Portable Network Graphic file")
                                      .Key(0x89, 0x50, 0x4e, 0x47)
                                      .Holds(4, {0x0d, 0x0a, 0x1a, 0x0a});
  return row;
}

const RawFormatRow& FilePSDAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "PSD", "Adobe Photoshop file").Key("8BPS");
  return row;
}

const RawFormatRow& FilePSPAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "PSP", "Paint Shop Pro file").Key("Pain").Holds(4, {0x74, 0x20, 0x53, 0x68, 0x6f, 0x70,
                                                                                0x20, 0x50, 0x72, 0x6f, 0x20, 0x49,
                                                                                0x6d, 0x61, 0x67, 0x65, 0x20, 0x46,
                                                                                0x69, 0x6c, 0x65, 0x0a, 0x1a});
  return row;
}

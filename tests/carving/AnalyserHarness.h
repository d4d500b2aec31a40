// How the analyser tests carve a file from a memory device: the file lies
// some sectors into the device, text bytes around it, its last sector
// padded with zeros.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "scan/IRawFileAnalyser.h"
#include "storage/CScanOptions.h"
#include "tests/support/MemoryDevice.h"
#include "tests/support/ScanOptionsGuard.h"

namespace carvingtest {

constexpr uint64_t kStart = 3;  // the file's first sector on the device

// Text filler without zero bytes, line ends or braces.
inline std::string Filler(size_t n, char first = 'a') {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 26);
  return s;
}

// A device: kStart sectors of filler, the file, zeros to its last sector's
// end, then `after` (filler when not given) for two sectors.
inline std::vector<uint8_t> Disk(const std::string& file, int ss, const std::string& after = "") {
  const size_t s = static_cast<size_t>(ss);
  std::string d = Filler(kStart * s, 'A') + file;
  d.append((s - d.size() % s) % s, '\0');
  const std::string tail = after.empty() ? Filler(2 * s, 'k') : after;
  d += tail;
  d.append((s - d.size() % s) % s, '\0');
  return std::vector<uint8_t>(d.begin(), d.end());
}

// What the harness carved (named apart from the fixtures' record: the
// two are linked into the same test programs).
struct HarnessCarved {
  int matched = 0;
  int found = 0;
  int type = 0;
  uint64_t size = 0;
  std::string prefix;  // the record's name prefix
  uint32_t marks = 0;  // the record's recovery marks
  bool proven = false;  // whether its structure proved the size
};

// MatchHeader on the file's first 4096 bytes, then FindFileSize on the
// device when the header left the size open.
inline HarnessCarved Carve(IRawFileAnalyser& a, const std::vector<uint8_t>& disk, int ss, uint64_t start = kStart) {
  testutil::MemoryDevice dev(disk, ss);
  std::vector<uint8_t> sector(4096, 0);
  const size_t from = static_cast<size_t>(start * ss);
  memcpy(sector.data(), disk.data() + from, std::min<size_t>(4096, disk.size() - from));
  CRawFileInfo info;
  HarnessCarved c;
  c.matched = a.MatchHeader(sector.data(), &info);
  info.SetStartSector(start);
  if (c.matched && info.GetFileSize() == 0) c.found = a.FindFileSize(&info, &dev);
  c.type = info.GetFileType();
  c.size = info.GetFileSize();
  c.prefix = info.GetNamePrefix();
  c.marks = info.GetRecoveryMarks();
  c.proven = info.IsSizeProven();
  return c;
}

// A device that ends with `file`: filler sectors, then the file, its last
// sector filled up with `pad`.
inline std::vector<uint8_t> DiskEndingWith(const std::string& file, int ss, char pad) {
  std::string d = Filler(kStart * static_cast<size_t>(ss), 'A') + file;
  d.append((static_cast<size_t>(ss) - d.size() % static_cast<size_t>(ss)) % static_cast<size_t>(ss), pad);
  return std::vector<uint8_t>(d.begin(), d.end());
}

// Carves `file` (followed by filler sectors) at both sector sizes; the
// sizes must agree.
inline uint64_t CarvedSize(IRawFileAnalyser& a, const std::string& file) {
  const uint64_t at512 = Carve(a, Disk(file, 512), 512).size;
  EXPECT_EQ(Carve(a, Disk(file, 4096), 4096).size, at512);
  return at512;
}

// Integers as the bytes a format stores them in.
template <class T, void (*Write)(uint8_t*, T)>
inline std::string Stored(T v) {
  std::string s(sizeof(T), '\0');
  Write(reinterpret_cast<uint8_t*>(&s[0]), v);
  return s;
}
inline std::string Le16(uint16_t v) {
  return Stored<uint16_t, WriteLE16>(v);
}
inline std::string Le32(uint32_t v) {
  return Stored<uint32_t, WriteLE32>(v);
}
inline std::string Be16(uint16_t v) {
  return Stored<uint16_t, WriteBE16>(v);
}
inline std::string Be32(uint32_t v) {
  return Stored<uint32_t, WriteBE32>(v);
}

// The 100-byte header of an SQLite database whose page-size field holds
// `field`: file format 1, payload fractions 64/32/32; `pages` in the page
// count, which is valid (its change counter repeated at 92) unless told.
inline std::string SqliteHeader(uint16_t field, uint32_t pages = 0, bool countValid = true) {
  std::string h = std::string("SQLite format 3", 16) + Be16(field) + std::string("\x01\x01\x00\x40\x20\x20", 6);
  h += Be32(7) + Be32(pages) + std::string(60, '\0') + Be32(countValid ? 7 : 6) + Be32(3042000);
  return h;
}

// A zeroed 4096-byte first sector with bytes put in place.
struct Sector {
  std::vector<uint8_t> b = std::vector<uint8_t>(4096, 0);
  Sector& Put(size_t offset, const std::string& bytes) {
    memcpy(b.data() + offset, bytes.data(), bytes.size());
    return *this;
  }
  Sector& Le16(size_t offset, uint16_t v) {
    WriteLE16(b.data() + offset, v);
    return *this;
  }
  Sector& Le32(size_t offset, uint32_t v) {
    WriteLE32(b.data() + offset, v);
    return *this;
  }
  Sector& Le64(size_t offset, uint64_t v) {
    WriteLE64(b.data() + offset, v);
    return *this;
  }
  Sector& Be16(size_t offset, uint16_t v) {
    WriteBE16(b.data() + offset, v);
    return *this;
  }
  Sector& Be32(size_t offset, uint32_t v) {
    WriteBE32(b.data() + offset, v);
    return *this;
  }
};

// `n` bytes that do not compress, the same for the same `seed`.
inline std::string Noise(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// `data` as a raw deflate stream of zlib's `level`.
inline std::string RawDeflate(const std::string& data, int level = 6) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string stream(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&stream[0]);
  z.avail_out = static_cast<uInt>(stream.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  stream.resize(z.total_out);
  deflateEnd(&z);
  return stream;
}

// A gzip member of `data`: its header of `flags`, extra flags `xfl` and
// system `os`, then `fields` (the header fields the flags announce), the
// deflate stream at `level` and the trailer (CRC-32 and length).
inline std::string GzipMember(const std::string& data, uint8_t flags = 0, uint8_t xfl = 0, uint8_t os = 3,
                              const std::string& fields = "", int level = 6) {
  const std::string stream = RawDeflate(data, level);
  const uLong crc =
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  const std::string head = std::string("\x1F\x8B\x08", 3) + static_cast<char>(flags) + std::string(4, '\0') +
                           static_cast<char>(xfl) + static_cast<char>(os);
  std::string trailer(8, '\0');
  WriteLE32(reinterpret_cast<uint8_t*>(&trailer[0]), static_cast<uint32_t>(crc));
  WriteLE32(reinterpret_cast<uint8_t*>(&trailer[4]), static_cast<uint32_t>(data.size()));
  return head + fields + stream + trailer;
}

// Scan options with another maximum carved size for one scope.
class MaxCarvedSize {
 public:
  explicit MaxCarvedSize(uint64_t bytes) { m_options->raw.maxCarvedSize = bytes; }

 private:
  testutil::ScanOptionsGuard m_options;
};

}  // namespace carvingtest

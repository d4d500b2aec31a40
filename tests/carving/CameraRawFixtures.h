// Camera-raw files built from their header layouts (Debian ships none):
// Fujifilm RAF, Sigma X3F, Minolta MRW and Canon CRW, each with non-zero
// filler where its data would be.
#pragma once

#include <cstdint>
#include <string>

#include "tests/carving/TiffBuilder.h"

namespace carvingtest {

inline void PutBE32(std::string& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, '\0');
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

inline void PutBE16(std::string& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2, '\0');
  b[at] = static_cast<char>(v >> 8);
  b[at + 1] = static_cast<char>(v);
}

// `n` bytes of filler, never zero.
inline std::string Filler(size_t n, uint8_t seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>((x >> 16) % 255 + 1);
  }
  return s;
}

// An Exif TIFF of a camera: Make, Model, and DateTimeOriginal in its Exif
// directory.
inline Tiff CameraExif(bool motorola, const std::string& make, const std::string& model, const std::string& date) {
  Tiff t(motorola, 8, 400);
  t.Directory(8, {{0x010F, 2, static_cast<uint32_t>(make.size() + 1), 100},
                  {0x0110, 2, static_cast<uint32_t>(model.size() + 1), 150},
                  {0x8769, 4, 1, 200}});
  t.PutText(100, make + '\0');
  t.PutText(150, model + '\0');
  t.Directory(200, {{0x9003, 2, 20, 300}});
  t.PutText(300, date + '\0');
  return t;
}

// A JPEG whose first segment is the APP1 Exif segment of `exif`, then
// `body` bytes of filler and the end marker.
inline std::string ExifJpeg(const Tiff& exif, size_t body) {
  const std::vector<uint8_t> segment = exif.Segment();
  std::string j = "\xFF\xD8\xFF\xE1";
  j.append(segment.begin(), segment.end());
  j += Filler(body, 3);
  j += "\xFF\xD9";
  return j;
}

// A RAF: the 16-byte mark, the JPEG at `jpegOffset`, a CFA header and the
// CFA data after it (their offset/length pairs at 0x5C and 0x64), and
// `trailer` counted by the length at 0x84.
struct Raf {
  std::string bytes;
  uint64_t jpegOffset = 0, jpegLength = 0;
};
inline Raf MakeRaf(uint32_t jpegOffset, const std::string& jpeg, uint32_t cfaLength, uint32_t trailer) {
  Raf r;
  r.bytes = "FUJIFILMCCD-RAW 0201FF383501";
  r.bytes += Filler(0x54 - r.bytes.size(), 5);
  r.jpegOffset = jpegOffset;
  r.jpegLength = jpeg.size();
  PutBE32(r.bytes, 0x54, jpegOffset);
  PutBE32(r.bytes, 0x58, static_cast<uint32_t>(jpeg.size()));
  const uint32_t cfaHeader = jpegOffset + static_cast<uint32_t>(jpeg.size());
  PutBE32(r.bytes, 0x5C, cfaHeader);
  PutBE32(r.bytes, 0x60, 64);
  PutBE32(r.bytes, 0x64, cfaHeader + 64);
  PutBE32(r.bytes, 0x68, cfaLength);
  r.bytes.resize(0x84, '\0');
  PutBE32(r.bytes, 0x84, trailer);
  r.bytes += Filler(jpegOffset - r.bytes.size(), 6);
  r.bytes += jpeg;
  r.bytes += Filler(64 + cfaLength + trailer, 7);
  return r;
}

// An X3F of `dataBytes` bytes of sections, then the directory: "SECd" and
// 72 bytes of entries and the pointer to it; the file ends there.
inline std::string MakeX3f(size_t dataBytes) {
  std::string x = "FOVb";
  x += Filler(dataBytes, 8);
  x += "SECd";
  x += Filler(72, 9);
  return x;
}

// An MRW header: the "MRM" block's length and the raw image's size.
inline std::string MrwHeader(uint32_t blockLength, uint16_t width, uint16_t height, uint8_t bits) {
  std::string m("\0MRM", 4);
  PutBE32(m, 4, blockLength);
  m += Filler(16, 10);
  PutBE16(m, 24, width);
  PutBE16(m, 26, height);
  m += Filler(4, 11);
  m.resize(33, '\0');
  m[32] = static_cast<char>(bits);
  return m;
}

// A CRW: its heap header, `dataBytes` bytes of heap, then the end record
// of kind `kind` (A8, B2 or E4) and the bytes that follow it.
inline std::string MakeCrw(size_t dataBytes, uint8_t kind = 0xA8, const char* heapKind = "CCDR") {
  std::string c("II\x1A\0\0\0HEAP", 10);
  c += heapKind;
  c += std::string("\x02\0\x01\0", 4);
  c += Filler(dataBytes, 12);
  c += std::string("\x07\x28", 2) + static_cast<char>(kind) + std::string(3, '\0');
  const size_t following = kind == 0xA8 ? 70 : kind == 0xB2 ? 60 : 50;
  c += Filler(following - 6, 13);
  return c;
}

}  // namespace carvingtest

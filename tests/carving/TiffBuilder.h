// TIFF structures built byte by byte, in either byte order, for the tests
// of the Exif reader and of the TIFF analyser.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace carvingtest {

struct Entry {
  uint16_t tag;
  uint16_t format;
  uint32_t count;
  uint32_t value;  // the value itself (left-aligned) or its offset
};

// A TIFF structure in either byte order; offsets count from its header.
class Tiff {
 public:
  explicit Tiff(bool motorola = false, uint32_t firstDirectory = 8, size_t size = 256)
      : m_mm(motorola), m_b(std::max<size_t>(size, 8)) {
    m_b[0] = m_b[1] = motorola ? 'M' : 'I';
    Put16(2, 42);
    Put32(4, firstDirectory);
  }
  void Put16(size_t at, uint16_t v) {
    Grow(at + 2);
    m_b[at + (m_mm ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
    m_b[at + (m_mm ? 1 : 0)] = static_cast<uint8_t>(v);
  }
  void Put32(size_t at, uint32_t v) {
    Grow(at + 4);
    for (int i = 0; i < 4; ++i) m_b[at + (m_mm ? 3 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
  }
  void PutText(size_t at, const std::string& text) {
    Grow(at + text.size());
    memcpy(m_b.data() + at, text.data(), text.size());
  }
  // A directory at `at`; SHORT values of one component sit in the upper
  // half of the value field, as the format places them.
  void Directory(size_t at, const std::vector<Entry>& entries, uint32_t next = 0) {
    Put16(at, static_cast<uint16_t>(entries.size()));
    size_t e = at + 2;
    for (const Entry& x : entries) {
      Put16(e, x.tag);
      Put16(e + 2, x.format);
      Put32(e + 4, x.count);
      if (x.format == 3 && x.count == 1) {
        Put16(e + 8, static_cast<uint16_t>(x.value));
        Put16(e + 10, 0);
      } else {
        Put32(e + 8, x.value);
      }
      e += 12;
    }
    Put32(e, next);
  }
  size_t Size() const { return m_b.size(); }
  const std::vector<uint8_t>& Bytes() const { return m_b; }
  std::string Text() const { return std::string(m_b.begin(), m_b.end()); }
  void Resize(size_t n) { m_b.resize(n); }
  // The APP1 segment: two length bytes, "Exif", two zero bytes, the TIFF
  // bytes; `lengthField` -1 gives the true length.
  std::vector<uint8_t> Segment(int lengthField = -1) const {
    const size_t length = lengthField < 0 ? 8 + m_b.size() : static_cast<size_t>(lengthField);
    std::vector<uint8_t> s = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 'E', 'x', 'i', 'f', 0, 0};
    s.insert(s.end(), m_b.begin(), m_b.end());
    return s;
  }

 private:
  void Grow(size_t n) {
    if (m_b.size() < n) m_b.resize(n);
  }
  bool m_mm;
  std::vector<uint8_t> m_b;
};

}  // namespace carvingtest

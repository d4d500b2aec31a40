#include "carving/formats/pictures/JpegScanWalk.h"

#include <algorithm>
#include <cstring>

#include "carving/CSectorWindowReader.h"
#include "include/ZeroBytes.h"

namespace {

// The standard's tables (ITU T.81, K.3), for a picture that defines none
// of its own: DC and AC of luminance and of chrominance. Counts of the
// codes of each length 1 to 16, then the values.
constexpr uint8_t kDcLuminanceCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kDcChrominanceCounts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kAcLuminanceCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kAcLuminanceValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kAcChrominanceCounts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kAcChrominanceValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Frames of progressive coding (Huffman or arithmetic, and their
// differential kinds): a component is in several scans.
bool IsProgressive(uint8_t marker) {
  return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

int PopCount(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

uint64_t CeilDiv(uint64_t a, uint64_t b) {
  return (a + b - 1) / b;
}

// Bits k to `last` (zigzag positions) of a block's word.
uint64_t Band(int k, int last) {
  if (k > last) return 0;
  return (~uint64_t{0} << k) & (~uint64_t{0} >> (63 - last));
}

constexpr uint64_t kMostFillBytes = CJpegScanWalk::kMostFillBytes;

// The bits of entropy-coded data, from a file offset on: stuffed bytes
// (FF 00) give FF, fill bytes before a marker are the marker's; at a
// marker, or where the data ends, zero bits follow, counted, so that a
// walk that takes any of them is known to have run past the data.
class EntropyBits {
 public:
  EntropyBits(CSectorWindowReader& reader, uint64_t from) : m_reader(reader), m_from(from), m_pos(from) {}

  // At least 57 bits to take (zeros past a marker or the data's end).
  void Fill() {
    while (m_bits <= 56) {
      if (!m_stopped && m_at + 8 <= m_available && TakeWord()) continue;
      if (m_stopped) {
        m_bits += 8;
        m_zeros += 8;
        continue;
      }
      if (m_at >= m_available && !Load()) {
        Stop(m_pos, m_pos);
        m_dataEnd = true;
        continue;
      }
      const uint8_t b = m_data[m_at];
      if (b != 0xFF) {
        Append(b);
        ++m_at;
        ++m_pos;
      } else if (m_at + 1 < m_available && m_data[m_at + 1] == 0x00) {
        Append(0xFF);
        m_at += 2;
        m_pos += 2;
      } else {
        TakeMarkerByte();
      }
    }
  }
  void Ensure(int n) {
    if (m_bits < n) Fill();
  }
  void Skip(int n) {
    m_buffer <<= n;
    m_bits -= n;
  }
  uint32_t Get(int n) {
    const uint32_t v = static_cast<uint32_t>(m_buffer >> (64 - n));
    Skip(n);
    return v;
  }
  // Up to 63 bits, Ensure'd as it goes.
  void SkipMany(int n) {
    if (n <= 32) {
      Ensure(32);
      Skip(n);
      return;
    }
    while (n > 0) {
      Ensure(32);
      const int step = std::min(n, 32);
      Skip(step);
      n -= step;
    }
  }
  // The symbol of the next code; -1 for a code the table lacks. Needs 16
  // bits Ensure'd.
  int Decode(const CJpegScanWalk::HuffmanTable& t) {
    const uint16_t e = t.fast[m_buffer >> (64 - CJpegScanWalk::kFastBits)];
    if (e) {
      Skip(e >> 8);
      return e & 0xFF;
    }
    const uint32_t c16 = static_cast<uint32_t>(m_buffer >> 48);
    for (int length = CJpegScanWalk::kFastBits + 1; length <= 16; ++length) {
      const int32_t code = static_cast<int32_t>(c16 >> (16 - length));
      if (code <= t.maxCode[length]) {
        Skip(length);
        return t.values[static_cast<size_t>(t.offset[length] + code) & 0xFF];
      }
    }
    return -1;
  }

  // Whether the walk took bits past a marker or the data's end.
  bool PastData() const { return m_stopped && m_bits < m_zeros; }
  bool Stopped() const { return m_stopped; }
  bool DataEnd() const { return m_dataEnd; }
  // The offset of the next byte to load.
  uint64_t Position() const { return m_pos; }
  uint8_t Marker() const { return m_marker; }
  uint64_t MarkerAt() const { return m_markerAt; }
  uint64_t MarkerEnd() const { return m_markerEnd; }
  // Whole bytes of data read ahead and not taken (bits of a byte begun
  // are not counted).
  int UntakenBytes() const { return (m_bits - m_zeros) / 8; }
  // The offset of the byte where the next bit lies (`whole`: of the first
  // byte none of whose bits were taken).
  uint64_t Offset(bool whole) const {
    const int real = m_bits - m_zeros;
    return Back(whole ? real / 8 : (real + 7) / 8);
  }

  // Past a restart marker: the data starts anew behind it.
  void Restart() { StartAt(m_markerEnd); }
  // The data starts anew at `at` (behind a restart marker found past
  // sectors that could not be read).
  void StartAt(uint64_t at) {
    m_pos = at;
    m_buffer = 0;
    m_bits = m_zeros = 0;
    m_stopped = false;
    m_dataEnd = false;
    m_at = m_available = 0;
  }

 private:
  // As many whole bytes as the buffer takes, at once, when none of them is
  // FF.
  bool TakeWord() {
    uint64_t w;
    memcpy(&w, m_data + m_at, sizeof w);
    w = __builtin_bswap64(w);  // the first byte on top
    const int bytes = (64 - m_bits) / 8;
    const uint64_t mask = ~uint64_t{0} << (64 - 8 * bytes);
    // A byte of ~w that is zero is an FF of w (a borrow may flag a byte
    // before it too: then the bytes are taken one by one).
    const uint64_t x = ~w;
    if ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull & mask) return false;
    m_buffer |= (w & mask) >> m_bits;
    m_bits += 8 * bytes;
    m_at += static_cast<size_t>(bytes);
    m_pos += static_cast<uint64_t>(bytes);
    return true;
  }
  void Append(uint8_t b) {
    m_buffer |= static_cast<uint64_t>(b) << (56 - m_bits);
    m_bits += 8;
  }
  bool Load() {
    size_t available = 0;
    m_data = m_reader.GetData(m_pos, available);
    m_at = 0;
    m_available = m_data ? available : 0;
    return m_available > 0;
  }
  void Stop(uint64_t at, uint64_t end) {
    m_stopped = true;
    m_markerAt = at;
    m_markerEnd = end;
  }
  // An FF whose next byte lies in the next window, or is no stuffed zero:
  // fill bytes, then a stuffed zero or a marker.
  void TakeMarkerByte() {
    uint64_t q = m_pos + 1;
    uint8_t next = 0;
    for (;;) {
      size_t available = 0;
      const uint8_t* d = m_reader.GetData(q, available);
      if (!d || !available) {
        Stop(m_pos, m_pos);
        m_dataEnd = true;
        return;
      }
      size_t i = 0;
      while (i < available && d[i] == 0xFF) ++i;
      q += i;
      if (q - m_pos > kMostFillBytes) {  // erased memory: no marker
        m_marker = 0xFF;
        Stop(m_pos, q);
        return;
      }
      if (i < available) {
        next = d[i];
        break;
      }
    }
    if (next == 0x00) {  // a stuffed FF (fill bytes before it are dropped)
      Append(0xFF);
      m_pos = q + 1;
      m_at = m_available = 0;
      return;
    }
    m_marker = next;
    Stop(m_pos, q + 1);
  }
  // `n` bytes of data back from where the loading stands (a stuffed pair
  // counts as one).
  uint64_t Back(int n) const {
    if (n <= 0) return m_pos;
    uint8_t before[16];
    const uint64_t span = std::min<uint64_t>(m_pos - m_from, 2 * static_cast<uint64_t>(n));
    const uint64_t first = m_pos - span;
    const size_t got = m_reader.Read(first, before, static_cast<size_t>(span));
    uint64_t q = m_pos;
    for (int i = 0; i < n && q > m_from; ++i) {
      const uint64_t k = q - first;  // index of the byte after the one stepped over
      if (k >= 2 && k <= got && before[k - 1] == 0x00 && before[k - 2] == 0xFF)
        q -= 2;
      else
        q -= 1;
    }
    return q;
  }

  CSectorWindowReader& m_reader;
  const uint64_t m_from;
  uint64_t m_pos;  // offset of the next byte to load
  const uint8_t* m_data = nullptr;
  size_t m_at = 0, m_available = 0;  // m_data[m_at] is at m_pos
  uint64_t m_buffer = 0;             // bits to take, from the top
  int m_bits = 0;                    // how many
  int m_zeros = 0;                   // of them (the last ones) zeros past the data
  bool m_stopped = false;
  bool m_dataEnd = false;
  uint8_t m_marker = 0;
  uint64_t m_markerAt = 0, m_markerEnd = 0;
};

}  // namespace

bool CJpegScanWalk::HuffmanTable::Build(const uint8_t* counts, const uint8_t* symbols, size_t n) {
  defined = false;
  fast.fill(0);
  std::copy(symbols, symbols + std::min<size_t>(n, 256), values.begin());
  int32_t code = 0;
  int32_t index = 0;
  maxCode[0] = -1;
  for (int length = 1; length <= 16; ++length) {
    offset[length] = index - code;
    const int count = counts[length - 1];
    for (int i = 0; i < count; ++i, ++code, ++index) {
      // Each code fits its length and none is all ones.
      if (code + 1 >= (1 << length)) return false;
      if (length > kFastBits) continue;
      const int spread = kFastBits - length;
      const uint16_t entry = static_cast<uint16_t>(length << 8 | values[static_cast<size_t>(index)]);
      const int32_t first = code << spread;
      for (int32_t j = 0; j < (1 << spread); ++j) fast[static_cast<size_t>(first + j)] = entry;
    }
    maxCode[length] = count ? code - 1 : -1;
    code <<= 1;
  }
  defined = true;
  return true;
}

CJpegScanWalk::CJpegScanWalk() {
  m_standard[0].Build(kDcLuminanceCounts, kDcValues, sizeof kDcValues);
  m_standard[1].Build(kDcChrominanceCounts, kDcValues, sizeof kDcValues);
  m_standard[2].Build(kAcLuminanceCounts, kAcLuminanceValues, sizeof kAcLuminanceValues);
  m_standard[3].Build(kAcChrominanceCounts, kAcChrominanceValues, sizeof kAcChrominanceValues);
}

void CJpegScanWalk::Reset() {
  for (auto& t : m_dc) t.defined = false;
  for (auto& t : m_ac) t.defined = false;
  m_componentCount = 0;
  m_frameMarker = 0;
  m_walkable = false;
  m_mcusWide = m_mcusHigh = 0;
  m_restartInterval = 0;
  m_covered = 0;
  m_scanCount = 0;
  m_hasHistory = false;
  m_historyLost = false;
  // A large picture's history is not kept for the next one.
  if (m_history.capacity() > (uint64_t{1} << 20)) std::vector<uint64_t>().swap(m_history);
}

bool CJpegScanWalk::TakeHuffmanTables(const uint8_t* content, size_t length) {
  size_t p = 0;
  while (p < length) {
    if (length - p < 17) return false;
    const uint8_t classAndNumber = content[p];
    const int tableClass = classAndNumber >> 4, number = classAndNumber & 15;
    if (tableClass > 1 || number > 3) return false;
    const uint8_t* counts = content + p + 1;
    size_t n = 0;
    for (int i = 0; i < 16; ++i) n += counts[i];
    if (n > 256 || n > length - p - 17) return false;
    const uint8_t* symbols = content + p + 17;
    if (tableClass == 0)
      for (size_t i = 0; i < n; ++i)
        if (symbols[i] > 15) return false;
    HuffmanTable& t = tableClass == 0 ? m_dc[static_cast<size_t>(number)] : m_ac[static_cast<size_t>(number)];
    if (!t.Build(counts, symbols, n)) return false;
    p += 17 + n;
  }
  return true;
}

bool CJpegScanWalk::TakeFrame(uint8_t marker, const uint8_t* content, size_t length) {
  if (m_frameMarker) return false;  // one frame to a picture
  if (length < 6) return false;
  const int components = content[5];
  if (components < 1 || components > 4 || length < 6 + 3 * static_cast<size_t>(components)) return false;
  m_frameMarker = marker;
  m_componentCount = components;
  const uint64_t height = static_cast<uint64_t>(content[1] << 8 | content[2]);
  const uint64_t width = static_cast<uint64_t>(content[3] << 8 | content[4]);
  int hMax = 1, vMax = 1;
  for (int i = 0; i < components; ++i) {
    const uint8_t* c = content + 6 + 3 * i;
    Component& k = m_components[static_cast<size_t>(i)];
    k.id = c[0];
    k.h = c[1] >> 4;
    k.v = c[1] & 15;
    if (k.h < 1 || k.h > 4 || k.v < 1 || k.v > 4 || c[2] > 3) return false;
    for (int j = 0; j < i; ++j)
      if (m_components[static_cast<size_t>(j)].id == k.id) return false;
    hMax = std::max<int>(hMax, k.h);
    vMax = std::max<int>(vMax, k.v);
  }
  // Huffman-coded DCT frames: baseline, extended and progressive; their
  // size must be known from the frame (a height of 0 waits for a later
  // number of lines).
  const bool huffmanDct = marker == 0xC0 || marker == 0xC1 || marker == 0xC2;
  m_walkable = huffmanDct && content[0] == 8 && width && height;
  if (!m_walkable) return true;
  m_mcusWide = CeilDiv(width, 8u * static_cast<uint64_t>(hMax));
  m_mcusHigh = CeilDiv(height, 8u * static_cast<uint64_t>(vMax));
  uint64_t blocks = 0;
  for (int i = 0; i < components; ++i) {
    Component& k = m_components[static_cast<size_t>(i)];
    k.blocksWide = CeilDiv(CeilDiv(width * k.h, static_cast<uint64_t>(hMax)), 8);
    k.blocksHigh = CeilDiv(CeilDiv(height * k.v, static_cast<uint64_t>(vMax)), 8);
    k.historyFirst = blocks;
    blocks += k.blocksWide * k.blocksHigh;
  }
  if (marker == 0xC2 && blocks <= kMostHistoryBlocks) {
    m_history.assign(static_cast<size_t>(blocks), 0);
    m_hasHistory = true;
  }
  return true;
}

const CJpegScanWalk::HuffmanTable* CJpegScanWalk::Table(int tableClass, int number) {
  const HuffmanTable& own = tableClass == 0 ? m_dc[static_cast<size_t>(number)] : m_ac[static_cast<size_t>(number)];
  if (own.defined) return &own;
  if (number < 2) return &m_standard[static_cast<size_t>(tableClass * 2 + number)];
  return nullptr;
}

CJpegScanWalk::Scan CJpegScanWalk::TakeScan(const uint8_t* content, size_t length) {
  if (!m_frameMarker || length < 1) return Scan::Broken;
  const int count = content[0];
  if (count < 1 || count > 4 || length != 4 + 2 * static_cast<size_t>(count)) return Scan::Broken;
  if (!ScanComponentsFit(content, static_cast<size_t>(count))) return Scan::Broken;
  const uint8_t* tail = content + 1 + 2 * count;
  m_ss = tail[0];
  m_se = tail[1];
  const int ah = tail[2] >> 4;
  m_al = tail[2] & 15;
  unsigned held = 0;
  for (int i = 0; i < m_scanCount; ++i) held |= 1u << m_scan[static_cast<size_t>(i)].component;
  if (IsProgressive(m_frameMarker)) {
    const bool dc = m_ss == 0;
    if (dc ? m_se != 0 : (m_ss > m_se || m_se > 63 || count != 1)) return Scan::Broken;
    if ((ah && m_al != ah - 1) || m_al > 13) return Scan::Broken;
    m_mode = dc ? (ah ? Mode::DcRefine : Mode::DcFirst) : (ah ? Mode::AcRefine : Mode::AcFirst);
  } else {
    m_mode = Mode::Sequential;
    // A sequential frame codes each component in one scan.
    if (m_covered & held) return Scan::Broken;
    m_ss = 0;
    m_se = 63;
  }
  m_covered |= held;
  if (!m_walkable) return Scan::Stepped;
  for (int i = 0; i < m_scanCount; ++i) {
    ScanComponent& s = m_scan[static_cast<size_t>(i)];
    const uint8_t tables = content[2 + 2 * i];
    const bool needsDc = m_mode == Mode::Sequential || m_mode == Mode::DcFirst;
    const bool needsAc = m_mode == Mode::Sequential || m_mode == Mode::AcFirst || m_mode == Mode::AcRefine;
    s.dc = needsDc ? Table(0, tables >> 4) : nullptr;
    s.ac = needsAc ? Table(1, tables & 15) : nullptr;
    if ((needsDc && !s.dc) || (needsAc && !s.ac)) return Scan::Stepped;
  }
  if (m_mode == Mode::AcRefine && (!m_hasHistory || m_historyLost)) return Scan::Stepped;
  // An interleaved scan's MCU holds at most 10 blocks.
  if (m_scanCount > 1) {
    int blocks = 0;
    for (int i = 0; i < m_scanCount; ++i) {
      const Component& k = m_components[static_cast<size_t>(m_scan[static_cast<size_t>(i)].component)];
      blocks += k.h * k.v;
    }
    if (blocks > 10) return Scan::Broken;
  }
  return Scan::Walked;
}

bool CJpegScanWalk::ScanComponentsFit(const uint8_t* content, size_t count) {
  m_scanCount = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t id = content[1 + 2 * i];
    const uint8_t tables = content[2 + 2 * i];
    if ((tables >> 4) > 3 || (tables & 15) > 3) return false;
    int found = -1;
    for (int c = 0; c < m_componentCount; ++c)
      if (m_components[static_cast<size_t>(c)].id == id) found = c;
    if (found < 0) return false;
    for (int j = 0; j < m_scanCount; ++j)
      if (m_scan[static_cast<size_t>(j)].component == found) return false;
    m_scan[static_cast<size_t>(m_scanCount++)].component = found;
  }
  return true;
}

bool CJpegScanWalk::FrameCovered() const {
  if (IsProgressive(m_frameMarker) || !m_componentCount) return true;
  return m_covered == (1u << m_componentCount) - 1;
}

namespace {

// One block of a sequential scan: its DC difference, then its AC
// coefficients up to the end of block or the 63rd.
inline bool SequentialBlock(EntropyBits& in, const CJpegScanWalk::HuffmanTable& dc,
                            const CJpegScanWalk::HuffmanTable& ac) {
  in.Ensure(32);
  const int s = in.Decode(dc);
  if (s < 0) return false;
  if (s) in.Skip(s);
  for (int k = 1; k < 64;) {
    in.Ensure(32);
    const int rs = in.Decode(ac);
    if (rs < 0) return false;
    const int r = rs >> 4, size = rs & 15;
    if (size) {
      k += r;
      if (k > 63) return false;  // a coefficient past the block
      in.Skip(size);
      ++k;
    } else if (r == 15) {
      k += 16;
      if (k > 64) return false;
    } else {
      break;  // end of block
    }
  }
  return true;
}

}  // namespace

CJpegScanWalk::Outcome CJpegScanWalk::WalkScan(CSectorWindowReader& reader, uint64_t from, uint64_t bound) {
  EntropyBits in(reader, from);
  const bool interleaved = m_scanCount > 1;
  const Component& only = m_components[static_cast<size_t>(m_scan[0].component)];
  const uint64_t units = interleaved ? m_mcusWide * m_mcusHigh : only.blocksWide * only.blocksHigh;
  uint64_t* history = m_hasHistory ? m_history.data() + only.historyFirst : nullptr;
  const uint64_t interval = m_restartInterval;
  // Where the walk last knew its way: the scan's start or the data behind
  // its last restart marker, and the unit it walked next from there.
  uint64_t synced = from, syncedUnit = 0;

  // Where a walk that took bits past the data broke: at the marker, but
  // behind the end of the image.
  const auto pastData = [&in]() -> Outcome {
    if (in.DataEnd()) return {Outcome::DataEnd, in.MarkerAt()};
    return {Outcome::Broken, in.Marker() == 0xD9 ? in.MarkerEnd() : in.MarkerAt()};
  };
  const auto badCode = [&in, &pastData]() -> Outcome {
    if (in.PastData()) return pastData();
    return {Outcome::Broken, in.Offset(false)};
  };
  // The data's end right after the last block (or interval): no whole byte
  // left before the marker.
  const auto atMarker = [&in]() -> int {
    in.Fill();
    if (in.PastData()) return -1;
    if (!in.Stopped() || in.UntakenBytes() > 0) return 1;
    return 0;
  };

  // Walks the units from `u` on (the first of an interval, the restart
  // marker `expected` due next), up to the scan's end or a break. Its
  // counters are its own: kept out of the state the walk resumes from,
  // the loop runs as fast as one that never resumes.
  const auto walk = [&](uint64_t u, int expected) -> Outcome {
    uint64_t untilRestart = interval;
    uint32_t endOfBands = 0;  // blocks left in an end-of-band run
    for (; u < units; ++u) {
      if (interval && untilRestart == 0) {
        if (endOfBands) return {Outcome::Broken, in.Offset(true)};
        const int at = atMarker();
        if (at < 0) return pastData();
        if (at > 0) return {Outcome::Broken, in.Offset(true)};  // bytes before the marker
        if (in.DataEnd() || in.Marker() != 0xD0 + expected) return pastData();
        in.Restart();
        expected = (expected + 1) & 7;
        untilRestart = interval;
        synced = in.Position();
        syncedUnit = u;
      }
      --untilRestart;
      switch (m_mode) {
        case Mode::Sequential:
          for (int i = 0; i < m_scanCount; ++i) {
            const ScanComponent& s = m_scan[static_cast<size_t>(i)];
            const Component& k = m_components[static_cast<size_t>(s.component)];
            const int blocks = interleaved ? k.h * k.v : 1;
            for (int b = 0; b < blocks; ++b)
              if (!SequentialBlock(in, *s.dc, *s.ac)) return badCode();
          }
          break;
        case Mode::DcFirst:
          for (int i = 0; i < m_scanCount; ++i) {
            const ScanComponent& s = m_scan[static_cast<size_t>(i)];
            const Component& k = m_components[static_cast<size_t>(s.component)];
            const int blocks = interleaved ? k.h * k.v : 1;
            for (int b = 0; b < blocks; ++b) {
              in.Ensure(32);
              const int size = in.Decode(*s.dc);
              if (size < 0) return badCode();
              if (size) in.Skip(size);
            }
          }
          break;
        case Mode::DcRefine:
          for (int i = 0; i < m_scanCount; ++i) {
            const Component& k = m_components[static_cast<size_t>(m_scan[static_cast<size_t>(i)].component)];
            const int blocks = interleaved ? k.h * k.v : 1;
            in.Ensure(32);
            in.Skip(blocks);  // one bit a block
          }
          break;
        case Mode::AcFirst: {
          if (endOfBands) {
            --endOfBands;
            break;
          }
          const HuffmanTable& ac = *m_scan[0].ac;
          uint64_t word = history ? history[u] : 0;
          for (int k = m_ss; k <= m_se;) {
            in.Ensure(32);
            const int rs = in.Decode(ac);
            if (rs < 0) return badCode();
            const int r = rs >> 4, size = rs & 15;
            if (size) {
              k += r;
              if (k > m_se) return badCode();  // a coefficient past the band
              in.Skip(size);
              word |= uint64_t{1} << k;
              ++k;
            } else if (r == 15) {
              k += 16;
              if (k > m_se + 1) return badCode();
            } else {
              endOfBands = (1u << r) - 1;
              if (r) endOfBands += in.Get(r);
              break;
            }
          }
          if (history) history[u] = word;
          break;
        }
        case Mode::AcRefine: {
          uint64_t word = history[u];
          int k = m_ss;
          if (!endOfBands) {
            for (; k <= m_se; ++k) {
              in.Ensure(32);
              const int rs = in.Decode(*m_scan[0].ac);
              if (rs < 0) return badCode();
              int r = rs >> 4;
              const int size = rs & 15;
              if (size) {
                if (size != 1) return badCode();
                in.Skip(1);  // its sign
              } else if (r != 15) {
                endOfBands = 1u << r;
                if (r) endOfBands += in.Get(r);
                break;
              }
              // Past coefficients already not zero (a correction bit each) and
              // r zero ones, to the next zero one (or past the band).
              uint64_t zeros = ~word & Band(k, m_se);
              for (; r > 0 && zeros; --r) zeros &= zeros - 1;
              const int target = zeros ? __builtin_ctzll(zeros) : m_se + 1;
              in.SkipMany(PopCount(word & Band(k, target - 1)));
              k = target;
              if (size) {
                if (k > m_se) return badCode();
                word |= uint64_t{1} << k;
              }
            }
          }
          if (endOfBands) {
            // The rest of the band: a correction bit for each coefficient
            // not zero.
            in.SkipMany(PopCount(word & Band(k, m_se)));
            --endOfBands;
          }
          history[u] = word;
          break;
        }
      }
      if (in.PastData()) return pastData();
      if ((u & 63) == 63 && in.Position() > bound) return {Outcome::Bound, bound};
    }
    if (endOfBands) return {Outcome::Broken, in.Offset(true)};
    const int at = atMarker();
    if (at < 0) return pastData();
    if (at > 0) return {Outcome::Broken, in.Offset(true)};  // bytes before the marker
    if (in.DataEnd()) return {Outcome::DataEnd, in.MarkerAt()};
    return {Outcome::Ended, in.MarkerAt()};
  };

  uint64_t regained = 0;  // behind the restart marker the walk found its way at last
  // Restart markers counted up to the scan's end past unread sectors: a
  // few times a scan (each count reads the rest of the scan).
  constexpr int kMostCounts = 4;
  int counts = 0;
  uint64_t u = 0;    // the unit walked first
  int expected = 0;  // the restart marker due next
  for (;;) {
    Outcome o = walk(u, expected);
    o.pastUnread = regained;
    if (o.kind != Outcome::Broken) return o;
    // Bytes the break was decoded from: up to a code's 16 bits past `at`.
    constexpr uint64_t kLookedPast = 8;
    const uint64_t runEnd = reader.UnreadRunEnd(synced, o.at + kLookedPast);
    const bool run = runEnd != 0;
    if (!run && !regained) return o;
    // Sectors that could not be read lie where the walk broke (or it broke
    // after it went past them by a restart marker whose count was a
    // guess): its way again past them.
    m_historyLost = true;
    Restarts restarts;
    if (interval && run && counts++ >= kMostCounts) restarts.most = 1;
    const uint64_t past = run ? std::max(runEnd, synced) : synced;
    const Outcome stepped = StepOver(reader, past, bound, -1, &restarts);
    const uint64_t total = interval ? (units + interval - 1) / interval : 0;  // intervals in the scan
    const uint64_t doneBefore = interval ? syncedUnit / interval : 0;        // intervals before `synced`
    // Where restart markers give no count: the data stepped over to the
    // scan's end.
    const auto lost = [&]() {
      Outcome toEnd = restarts.count >= restarts.most ? StepOver(reader, past, bound, -1) : stepped;
      toEnd.pastUnread = past;
      toEnd.lost = true;
      return toEnd;
    };
    if (!run || !interval || !restarts.count || total < 2) return lost();
    // The interval behind restart marker m is one whose number before it
    // leaves m (mod 8), after the one the walk broke in; where the
    // restart markers up to the scan's end were all met in turn, the one
    // that leaves as many intervals as they close.
    const uint64_t m = static_cast<uint64_t>(restarts.first);
    uint64_t next = doneBefore + 1 + (m + 8 - doneBefore % 8) % 8;  // least: (next - 1) % 8 == m
    if (stepped.kind == Outcome::Ended && restarts.count < total) {
      uint64_t counted = total - restarts.count;
      if (counted >= next) next = counted - (counted - next) % 8;
    }
    if (next >= total) return lost();
    regained = restarts.firstAt + 2;
    in.StartAt(regained);
    u = next * interval;
    synced = regained;
    syncedUnit = u;
    expected = static_cast<int>((m + 1) & 7);
  }
}

uint64_t CJpegScanWalk::PastFillBytes(CSectorWindowReader& reader, uint64_t from, uint64_t bound) {
  while (from < bound) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(from, available);
    if (!d || !available) break;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(available, bound - from));
    size_t fill = 0;
    while (fill < n && d[fill] == 0xFF) ++fill;
    from += fill;
    if (fill < n) break;
  }
  return from;
}

CJpegScanWalk::Outcome CJpegScanWalk::StepOver(CSectorWindowReader& reader, uint64_t from, uint64_t bound, int turn,
                                               Restarts* restarts, bool zerosEnd) {
  uint64_t p = from;
  uint64_t lastRestart = from;  // where the data behind the last restart marker starts
  uint64_t looked = 0;          // the blocks before it hold other bytes than zeros
  while (p < bound) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d || !available) return {Outcome::DataEnd, p};
    size_t span = static_cast<size_t>(std::min<uint64_t>(available, bound - p));
    // A block of zeros in the span: the data ends there, unless a marker
    // comes first.
    uint64_t zeros = UINT64_MAX;
    if (zerosEnd) {
      uint64_t b = std::max(looked, (p + kZeroBlock - 1) / kZeroBlock * kZeroBlock);
      for (; b + kZeroBlock <= p + span; b += kZeroBlock) {
        if (!AllZeroBytes(d + (b - p), kZeroBlock) || reader.UnreadRunEnd(b, b + kZeroBlock)) continue;
        zeros = b;
        span = static_cast<size_t>(b - p);
        break;
      }
      looked = b;
    }
    const uint8_t* ff = static_cast<const uint8_t*>(memchr(d, 0xFF, span));
    if (!ff) {
      if (zeros != UINT64_MAX) return {Outcome::Broken, zeros};
      p += span;
      continue;
    }
    p += static_cast<uint64_t>(ff - d);
    uint8_t m[2];
    const size_t got = reader.Read(p, m, sizeof m);
    if (got < 2) return {Outcome::DataEnd, p + got};
    if (m[1] == 0xFF) {  // fill bytes, a few at most
      const uint64_t past = PastFillBytes(reader, p + 1, std::min(bound, p + 1 + kMostFillBytes));
      if (past - p > kMostFillBytes) return {Outcome::Broken, p};
      if (past >= bound) return {Outcome::Bound, bound};
      p = past - 1;
      continue;
    }
    if (m[1] == 0x00) {  // a stuffed byte
      p += 2;
      continue;
    }
    if (m[1] >= 0xD0 && m[1] <= 0xD7) {  // restart markers count 0 to 7 round
      const int number = m[1] - 0xD0;
      if (turn >= 0 && number != turn && !reader.UnreadRunEnd(lastRestart, p)) return {Outcome::Broken, p};
      if (restarts && restarts->count++ == 0) {
        restarts->first = number;
        restarts->firstAt = p;
      }
      if (restarts && restarts->count >= restarts->most) return {Outcome::Bound, p};
      turn = (number + 1) & 7;
      p += 2;
      lastRestart = p;
      continue;
    }
    return {Outcome::Ended, p};
  }
  return {Outcome::Bound, bound};
}

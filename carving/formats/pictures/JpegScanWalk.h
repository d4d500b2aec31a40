// The entropy-coded data of a JPEG picture walked with the picture's own
// Huffman tables, block by block, as a decoder reads it but without its
// arithmetic: each scan must hold exactly the blocks its frame's size and
// sampling give it (4:4:4, 4:2:2, 4:2:0 and any other factors of 1 to 4),
// every code must be one of its tables', every restart marker must come
// after its interval's count and in its turn (0 to 7 round), and the scan
// must end right before the marker that follows it (no more than the bits
// that pad its last byte). Baseline and extended sequential frames and
// progressive ones (spectral selection and successive approximation) are
// walked; the other coding processes (arithmetic, lossless, hierarchical)
// are not, and neither is a scan whose tables or frame leave it unknown
// (those the caller steps over by their markers alone).
//
// The walker takes the segments the caller reads (Huffman tables, frame,
// restart interval, scan header) and walks one scan at a time from where
// its data starts. A code that is none of its table's, a marker before the
// scan's count, a restart marker out of its turn, or bytes between the
// scan's last block and its marker break the walk; zero bytes decode as
// blocks like any others, so a scan cut and followed by zeros breaks where
// its count is reached and bytes still follow (the caller takes the zeros
// back off). Missing tables 0 and 1 are the standard's (Motion JPEG frames
// leave them out). Nothing is allocated per byte or bit; a progressive
// picture's refinement scans need one 64-bit word per block, kept between
// pictures up to a bound (beyond it those scans are stepped over).
//
// Sectors the device could not read read as zeros, which decode as blocks
// like any others: the walk breaks a little past them. Where it breaks
// with such sectors between the point it last knew its way (the scan's
// start, or the data behind its last restart marker) and the break, it
// finds its way again past them: at the next restart marker, whose number
// and the restart markers left up to the scan's end tell how many blocks
// went before it, or, with no restart marker to go by, at the marker that
// ends the scan (its data stepped over by its markers, the decode state
// lost: a refinement scan after it cannot be walked).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class CSectorWindowReader;

class CJpegScanWalk {
 public:
  // Codes up to this many bits are decoded by one table look-up.
  static constexpr int kFastBits = 10;
  // Fill bytes (FF) before a marker: a longer run is erased memory (it
  // reads FF), which stops the data as a marker would.
  static constexpr uint64_t kMostFillBytes = 4096;
  // The most blocks whose coefficients' history a progressive picture's
  // refinement scans are walked with (8 bytes each).
  static constexpr uint64_t kMostHistoryBlocks = uint64_t{4} << 20;

  CJpegScanWalk();

  // Before a picture: no tables, no frame, no restart interval.
  void Reset();

  // A Huffman-table segment's content (past its length field); false when
  // a table breaks the rules (more than 256 codes, codes that overflow
  // their lengths or take the code of all ones, a DC symbol over 15, a
  // class or number out of range, a length that does not fit).
  bool TakeHuffmanTables(const uint8_t* content, size_t length);
  // A frame segment (marker C0 to CF but C4, C8, CC) and its content;
  // false when its fields break the rules.
  bool TakeFrame(uint8_t marker, const uint8_t* content, size_t length);
  void TakeRestartInterval(uint16_t interval) { m_restartInterval = interval; }

  enum class Scan {
    Walked,   // its data is walked by WalkScan
    Stepped,  // its data cannot be walked here: step over it by its markers
    Broken,   // the scan header breaks the frame's or the coding's rules
  };
  // A scan header's content (past its length field).
  Scan TakeScan(const uint8_t* content, size_t length);

  struct Outcome {
    enum Kind {
      Ended,     // the count held; `at`: the first FF of the marker behind it
      Broken,    // the data breaks at `at` (the bytes before it are kept)
      DataEnd,   // the data ends at `at` (device end, an unreadable sector)
      Bound,     // the walk reached the bound
    } kind;
    uint64_t at;
    // Where the walk found its way again past sectors that could not be
    // read, the last time (0: it met none): behind a restart marker, which
    // gave it its count again, or, `lost`, where it stepped over the rest
    // of the data by its markers.
    uint64_t pastUnread = 0;
    bool lost = false;
  };
  // Walks the data of the scan TakeScan took last, from offset `from`
  // of the file, no further than `bound`. A marker met before the count
  // breaks it there, but the end of the image is kept (`at` past it).
  Outcome WalkScan(CSectorWindowReader& reader, uint64_t from, uint64_t bound);

  // What StepOver met of restart markers: how many, the first one's number
  // (0 to 7) and where it stands; it stops (Bound, at the marker) once it
  // met `most` of them.
  struct Restarts {
    uint64_t count = 0;
    int first = -1;
    uint64_t firstAt = 0;
    uint64_t most = UINT64_MAX;
  };
  // Steps over entropy-coded data from `from` by its markers alone (a scan
  // that cannot be walked: arithmetic, lossless or hierarchical coding,
  // tables the picture lacks), below `bound`: every FF byte stuffed, fill
  // bytes, restart markers in their turn (0 to 7 round, from `turn`; -1:
  // from whichever comes first); Ended at the first other marker, Broken
  // at a restart marker out of its turn but where unread sectors lie
  // between it and the one before (the count goes on from it), or at a
  // run of fill bytes too long for a marker's. With `zerosEnd` (data of
  // arithmetic coding, whose coder writes a few zero bytes in a row at
  // most), kZeroBlock zero bytes at an offset of a multiple of kZeroBlock
  // are where the data was cut: Broken there, but in sectors that could
  // not be read.
  static constexpr uint64_t kZeroBlock = 512;
  static Outcome StepOver(CSectorWindowReader& reader, uint64_t from, uint64_t bound, int turn,
                          Restarts* restarts = nullptr, bool zerosEnd = false);
  // The offset of the first byte from `from` on that is not a fill byte
  // (FF), `bound` at most; where the data ends before, there.
  static uint64_t PastFillBytes(CSectorWindowReader& reader, uint64_t from, uint64_t bound);

  // Whether every component of a sequential frame was in a scan (a
  // progressive frame: always).
  bool FrameCovered() const;

  struct HuffmanTable {
    bool defined = false;
    // (length << 8 | symbol) by the next kFastBits bits; 0: a longer code
    // or none.
    std::array<uint16_t, 1u << kFastBits> fast{};
    std::array<int32_t, 17> maxCode{};  // by length; -1: no code
    std::array<int32_t, 17> offset{};   // index of a code's value: offset + code
    std::array<uint8_t, 256> values{};
    // From the counts of each length (1 to 16) and the values; false when
    // the codes overflow their lengths or one is all ones.
    bool Build(const uint8_t* counts, const uint8_t* values, size_t n);
  };

 private:
  struct Component {
    uint8_t id = 0;
    uint8_t h = 1, v = 1;
    uint64_t blocksWide = 0, blocksHigh = 0;
    uint64_t historyFirst = 0;  // its blocks' first word in m_history
  };
  struct ScanComponent {
    int component = 0;  // index in m_components
    const HuffmanTable* dc = nullptr;
    const HuffmanTable* ac = nullptr;
  };
  enum class Mode { Sequential, DcFirst, DcRefine, AcFirst, AcRefine };

  const HuffmanTable* Table(int tableClass, int number);
  bool ScanComponentsFit(const uint8_t* content, size_t count);

  std::array<HuffmanTable, 4> m_dc;
  std::array<HuffmanTable, 4> m_ac;
  std::array<HuffmanTable, 4> m_standard;  // DC 0 and 1, AC 0 and 1 (indices 0 to 3)
  std::array<Component, 4> m_components;
  int m_componentCount = 0;
  uint8_t m_frameMarker = 0;
  bool m_walkable = false;  // a Huffman-coded DCT frame of a known size
  uint64_t m_mcusWide = 0, m_mcusHigh = 0;
  uint16_t m_restartInterval = 0;
  unsigned m_covered = 0;  // components a scan held (bit by index)

  // The scan taken last.
  Mode m_mode = Mode::Sequential;
  std::array<ScanComponent, 4> m_scan;
  int m_scanCount = 0;
  int m_ss = 0, m_se = 63, m_al = 0;

  std::vector<uint64_t> m_history;  // per block: which coefficients are not zero
  bool m_hasHistory = false;
  bool m_historyLost = false;  // a scan went past unread sectors: some blocks' words are wrong
};

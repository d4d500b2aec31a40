// Inflating a raw deflate stream where it lies on the device: the gzip
// members and the ZIP entries whose size only their data tells are sized
// by it. The output is not kept, only its CRC-32 and length.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class CSectorWindowReader;

// What a walk of one deflate stream found, offsets from the file's start.
struct DeflateWalk {
  // A run of zero bytes longer than this inside one block is none a
  // deflater wrote: the walk stops where it begins (kZeros).
  static constexpr uint64_t kLongestZeroRun = 256 * 1024;
  enum State {
    kEnded,      // the stream's last block ended at `end`
    kBroken,     // bytes that are no deflate data came first
    kZeros,      // a run of zeros longer than kLongestZeroRun came first (where a stream was cut)
    kDataEnded,  // the data (the device, a readable run) ended first
    kPastLimit,  // no fault, and no end, up to the limit
  };
  State state = kBroken;
  uint64_t end = 0;       // kEnded: past the stream's last byte; else where the walk stopped
  uint64_t blockEnd = 0;  // the end of the last whole block, 0 for none
  // The bytes the inflater took without a fault end here: `end`, but at a
  // fault the byte it came at, and at a run of zeros where the run began.
  uint64_t taken = 0;
  uint64_t inflated = 0;  // bytes the stream gave, modulo 2^64
  uint32_t crc = 0;       // their CRC-32
};

// One inflater and its output buffer, made once and reset for each stream.
class RawDeflateInflater {
 public:
  RawDeflateInflater();
  ~RawDeflateInflater();
  RawDeflateInflater(const RawDeflateInflater&) = delete;
  RawDeflateInflater& operator=(const RawDeflateInflater&) = delete;

  // Inflates the stream that starts at `from`, handing it no byte past
  // `limit`.
  DeflateWalk Walk(CSectorWindowReader& reader, uint64_t from, uint64_t limit);
  // Whether the `length` bytes at `bytes`, a stream's first, inflate
  // without a fault before a whole block or before their first `least`
  // bytes were taken.
  bool StartInflates(const uint8_t* bytes, size_t length, size_t least);

 private:
  static constexpr size_t kOutBytes = 128 * 1024;
  z_stream m_stream{};
  bool m_ready = false;
  std::unique_ptr<uint8_t[]> m_out;
};

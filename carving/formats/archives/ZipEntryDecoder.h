// The data of one ZIP entry decoded where it lies on the device, by the
// library of its method: deflate by zlib, bzip2 by libbz2, LZMA (a 4-byte
// header, 5 bytes of properties, then a raw LZMA stream) and XZ by liblzma.
// The output is not kept, only its length and CRC-32: it passes through a
// buffer of fixed size, and a stream that would ask for more memory than
// kLargestDictionary (an LZMA dictionary, an XZ stream's decoder) is not
// decoded. An LZMA dictionary larger than the entry's size is made no
// larger than that size.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class CSectorWindowReader;
class RawDeflateInflater;

// What decoding one entry's data found, offsets from the file's start.
struct ZipDataWalk {
  enum State {
    kEnded,       // the method's stream ended at `end`
    kBroken,      // bytes its method does not decode came first
    kZeros,       // a run of zeros longer than any that stream holds came first (where it was cut)
    kDataEnded,   // the data (the device, a readable run) ended first
    kPastLimit,   // no fault, and no end, up to the limit
    kNotDecoded,  // the method is not decoded here, or its stream asks for more memory than is given
  };
  State state = kNotDecoded;
  uint64_t end = 0;       // kEnded: past the stream's last byte; else where decoding stopped
  uint64_t blockEnd = 0;  // deflate: the end of its last whole block, 0 for none
  // The bytes taken without a fault end here: `end`, but at a fault the
  // byte it came at, and at a run of zeros where the run began.
  uint64_t taken = 0;
  uint64_t produced = 0;  // bytes the stream gave, modulo 2^64
  uint32_t crc = 0;       // their CRC-32
};

class ZipEntryDecoder {
 public:
  static constexpr uint16_t kDeflate = 8;
  static constexpr uint16_t kBzip2 = 12;
  static constexpr uint16_t kLzma = 14;
  static constexpr uint16_t kXz = 95;
  static constexpr uint64_t kUnknownSize = UINT64_MAX;
  static constexpr uint64_t kLargestDictionary = 64ull << 20;

  ZipEntryDecoder();
  ~ZipEntryDecoder();
  ZipEntryDecoder(const ZipEntryDecoder&) = delete;
  ZipEntryDecoder& operator=(const ZipEntryDecoder&) = delete;

  // Whether the data of `method` is decoded here (stored data is not: it
  // is its own content).
  static bool Decodes(uint16_t method);
  // Decodes the data of an entry of `method` that starts at `from`, handing
  // the library no byte past `limit`. `uncompressed` is the entry's size as
  // its records tell it (kUnknownSize where they follow the data), and
  // `endMarker` whether its LZMA stream ends with an end marker (general
  // purpose flag 1): an LZMA stream with neither is not decoded.
  ZipDataWalk Walk(CSectorWindowReader& reader, uint16_t method, bool endMarker, uint64_t from, uint64_t limit,
                   uint64_t uncompressed);

 private:
  // One call of a library: takes bytes from `in` (`used`), gives bytes to
  // the output buffer (`given`).
  enum class Step { kGoing, kEnded, kFault, kNoMemory };
  template <class Code>
  ZipDataWalk Feed(CSectorWindowReader& reader, uint64_t from, uint64_t limit, Code code);
  ZipDataWalk Bzip2(CSectorWindowReader& reader, uint64_t from, uint64_t limit);
  ZipDataWalk Lzma(CSectorWindowReader& reader, bool endMarker, uint64_t from, uint64_t limit, uint64_t uncompressed);
  ZipDataWalk Xz(CSectorWindowReader& reader, uint64_t from, uint64_t limit);
  Step LzmaStep(const uint8_t* in, size_t n, size_t& used, size_t& given);

  static constexpr size_t kOutBytes = 64 * 1024;
  std::unique_ptr<uint8_t[]> m_out;
  std::unique_ptr<RawDeflateInflater> m_inflater;  // made at the first deflated entry
  lzma_stream m_lzma = LZMA_STREAM_INIT;
};

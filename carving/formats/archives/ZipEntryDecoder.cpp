#include "carving/formats/archives/ZipEntryDecoder.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "carving/CSectorWindowReader.h"
#include "carving/RawDeflateWalk.h"
#include "include/ByteOrder.h"

namespace {

// An LZMA entry's data opens with the version of the library that wrote it
// (2 bytes), the length of the properties (2 bytes, 5 for LZMA) and the
// properties.
constexpr size_t kLzmaHeader = 4;
constexpr size_t kLzmaProperties = 5;

ZipDataWalk FromDeflate(const DeflateWalk& d) {
  ZipDataWalk w;
  switch (d.state) {
    case DeflateWalk::kEnded:
      w.state = ZipDataWalk::kEnded;
      break;
    case DeflateWalk::kBroken:
      w.state = ZipDataWalk::kBroken;
      break;
    case DeflateWalk::kZeros:
      w.state = ZipDataWalk::kZeros;
      break;
    case DeflateWalk::kDataEnded:
      w.state = ZipDataWalk::kDataEnded;
      break;
    case DeflateWalk::kPastLimit:
      w.state = ZipDataWalk::kPastLimit;
      break;
  }
  w.end = d.end;
  w.blockEnd = d.blockEnd;
  w.taken = d.taken;
  w.produced = d.inflated;
  w.crc = d.crc;
  return w;
}

}  // namespace

ZipEntryDecoder::ZipEntryDecoder() : m_out(new uint8_t[kOutBytes]) {}

ZipEntryDecoder::~ZipEntryDecoder() {
  lzma_end(&m_lzma);
}

bool ZipEntryDecoder::Decodes(uint16_t method) {
  return method == kDeflate || method == kBzip2 || method == kLzma || method == kXz;
}

ZipDataWalk ZipEntryDecoder::Walk(CSectorWindowReader& reader, uint16_t method, bool endMarker, uint64_t from,
                                  uint64_t limit, uint64_t uncompressed) {
  switch (method) {
    case kDeflate:
      if (!m_inflater) m_inflater.reset(new RawDeflateInflater);
      return FromDeflate(m_inflater->Walk(reader, from, limit));
    case kBzip2:
      return Bzip2(reader, from, limit);
    case kLzma:
      return Lzma(reader, endMarker, from, limit, uncompressed);
    case kXz:
      return Xz(reader, from, limit);
    default:
      return ZipDataWalk();
  }
}

template <class Code>
ZipDataWalk ZipEntryDecoder::Feed(CSectorWindowReader& reader, uint64_t from, uint64_t limit, Code code) {
  ZipDataWalk w;
  w.state = ZipDataWalk::kDataEnded;
  uint64_t in = from;  // the next byte to hand the library
  // Where the zero bytes handed last began (kNone: the last byte handed was
  // no zero).
  constexpr uint64_t kNone = UINT64_MAX;
  uint64_t zerosFrom = kNone;
  uLong crc = crc32(0L, Z_NULL, 0);
  bool going = true;
  while (going) {
    if (in > limit) {
      w.state = ZipDataWalk::kPastLimit;
      break;
    }
    size_t available = 0;
    const uint8_t* d = reader.GetData(in, available);
    if (!d || !available) {
      w.state = ZipDataWalk::kDataEnded;
      break;
    }
    // Zeros are handed a quarter of the longest run at a time, so that a
    // run too long is seen soon after it passes that length.
    const uint64_t room = limit - in;  // bytes after `in` up to the limit
    const size_t n = static_cast<size_t>(std::min<uint64_t>(
        {available, room < DeflateWalk::kLongestZeroRun ? room + 1 : room, DeflateWalk::kLongestZeroRun / 4}));
    size_t pos = 0;
    for (;;) {
      size_t used = 0, given = 0;
      const Step s = code(d + pos, n - pos, used, given);
      crc = crc32(crc, m_out.get(), static_cast<uInt>(given));
      w.produced += given;
      pos += used;
      if (s == Step::kEnded) {
        w.state = ZipDataWalk::kEnded;
        w.end = in + pos;
        going = false;
        break;
      }
      if (s == Step::kNoMemory) {
        w = ZipDataWalk();
        return w;
      }
      // A library that takes no byte and gives none while bytes wait
      // stands still: its data is none it decodes.
      if (s == Step::kFault || (used == 0 && given == 0 && pos < n)) {
        w.state = ZipDataWalk::kBroken;
        w.end = w.taken = in + pos;
        going = false;
        break;
      }
      if (pos == n && given < kOutBytes) break;
    }
    if (!going) break;
    // Zeros where the data was cut: a run of them longer than any the
    // stream holds ends the walk where they began.
    size_t last = n;
    while (last > 0 && d[last - 1] == 0) --last;
    if (last > 0) zerosFrom = kNone;
    if (last < n && zerosFrom == kNone) zerosFrom = in + last;
    in += n;
    if (zerosFrom != kNone && in - zerosFrom > DeflateWalk::kLongestZeroRun) {
      w.state = ZipDataWalk::kZeros;
      in = zerosFrom;
      break;
    }
  }
  if (w.state != ZipDataWalk::kEnded && w.state != ZipDataWalk::kBroken) w.end = w.taken = in;
  if (w.state == ZipDataWalk::kEnded) w.taken = w.end;
  w.crc = static_cast<uint32_t>(crc);
  return w;
}

ZipDataWalk ZipEntryDecoder::Bzip2(CSectorWindowReader& reader, uint64_t from, uint64_t limit) {
  bz_stream bz{};
  if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return ZipDataWalk();
  const ZipDataWalk w =
      Feed(reader, from, limit, [this, &bz](const uint8_t* in, size_t n, size_t& used, size_t& given) {
        bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
        bz.avail_in = static_cast<unsigned>(n);
        bz.next_out = reinterpret_cast<char*>(m_out.get());
        bz.avail_out = static_cast<unsigned>(kOutBytes);
        const int r = BZ2_bzDecompress(&bz);
        used = n - bz.avail_in;
        given = kOutBytes - bz.avail_out;
        if (r == BZ_STREAM_END) return Step::kEnded;
        if (r == BZ_MEM_ERROR) return Step::kNoMemory;
        return r == BZ_OK ? Step::kGoing : Step::kFault;
      });
  BZ2_bzDecompressEnd(&bz);
  return w;
}

ZipEntryDecoder::Step ZipEntryDecoder::LzmaStep(const uint8_t* in, size_t n, size_t& used, size_t& given) {
  m_lzma.next_in = in;
  m_lzma.avail_in = n;
  m_lzma.next_out = m_out.get();
  m_lzma.avail_out = kOutBytes;
  const lzma_ret r = lzma_code(&m_lzma, LZMA_RUN);
  used = n - m_lzma.avail_in;
  given = kOutBytes - m_lzma.avail_out;
  switch (r) {
    case LZMA_STREAM_END:
      return Step::kEnded;
    case LZMA_OK:
    case LZMA_BUF_ERROR:  // no progress: more input is wanted
      return Step::kGoing;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR:
      return Step::kNoMemory;
    default:
      return Step::kFault;
  }
}

ZipDataWalk ZipEntryDecoder::Lzma(CSectorWindowReader& reader, bool endMarker, uint64_t from, uint64_t limit,
                                  uint64_t uncompressed) {
  ZipDataWalk broken;
  broken.state = ZipDataWalk::kBroken;
  broken.end = broken.taken = from;
  uint8_t header[kLzmaHeader + kLzmaProperties];
  if (from > limit || limit - from < sizeof header - 1) return broken;
  if (reader.Read(from, header, sizeof header) != sizeof header) {
    ZipDataWalk ended;
    ended.state = ZipDataWalk::kDataEnded;
    ended.end = ended.taken = from;
    return ended;
  }
  if (ReadLE16(header + 2) != kLzmaProperties) return broken;
  // Without its size or an end marker a stream does not tell where it ends.
  if (uncompressed == kUnknownSize && !endMarker) return ZipDataWalk();
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, header + kLzmaHeader, kLzmaProperties) != LZMA_OK) return broken;
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  // The stream refers no further back than its own length.
  if (uncompressed != kUnknownSize && uncompressed < options->dict_size)
    options->dict_size = static_cast<uint32_t>(std::max<uint64_t>(uncompressed, LZMA_DICT_SIZE_MIN));
  lzma_ret r = LZMA_OPTIONS_ERROR;
  if (options->dict_size <= kLargestDictionary) {
    if (uncompressed != kUnknownSize) {
      // Its size known, an end marker after it is allowed too.
      filters[0].id = LZMA_FILTER_LZMA1EXT;
      options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
      options->ext_size_low = static_cast<uint32_t>(uncompressed);
      options->ext_size_high = static_cast<uint32_t>(uncompressed >> 32);
    }
    r = lzma_raw_decoder(&m_lzma, filters);
  }
  free(options);
  if (r != LZMA_OK) return ZipDataWalk();
  ZipDataWalk w =
      Feed(reader, from + sizeof header, limit,
           [this](const uint8_t* in, size_t n, size_t& used, size_t& given) { return LzmaStep(in, n, used, given); });
  if (w.state == ZipDataWalk::kBroken && w.taken < from + sizeof header) w.taken = from;
  return w;
}

ZipDataWalk ZipEntryDecoder::Xz(CSectorWindowReader& reader, uint64_t from, uint64_t limit) {
  if (lzma_stream_decoder(&m_lzma, 2 * kLargestDictionary, 0) != LZMA_OK) return ZipDataWalk();
  return Feed(reader, from, limit, [this](const uint8_t* in, size_t n, size_t& used, size_t& given) {
    return LzmaStep(in, n, used, given);
  });
}

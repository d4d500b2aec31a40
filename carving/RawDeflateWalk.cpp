#include "carving/RawDeflateWalk.h"

#include <algorithm>

#include "carving/CSectorWindowReader.h"

RawDeflateInflater::RawDeflateInflater() : m_out(new uint8_t[kOutBytes]) {
  m_ready = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK;
}

RawDeflateInflater::~RawDeflateInflater() {
  if (m_ready) inflateEnd(&m_stream);
}

bool RawDeflateInflater::StartInflates(const uint8_t* bytes, size_t length, size_t least) {
  if (!m_ready || inflateReset(&m_stream) != Z_OK) return false;
  z_stream& s = m_stream;
  s.next_in = const_cast<Bytef*>(bytes);
  s.avail_in = static_cast<uInt>(length);
  // A fault after a whole block, or after the least bytes, leaves a
  // damaged file, as the sizing finds; one before both, no file.
  bool wholeBlock = false;
  for (;;) {
    s.next_out = m_out.get();
    s.avail_out = static_cast<uInt>(kOutBytes);
    const int r = inflate(&s, Z_BLOCK);
    if (r == Z_STREAM_END || (r == Z_BUF_ERROR && s.avail_in == 0)) return true;
    if (r != Z_OK) return wholeBlock || length - s.avail_in >= least;
    if (s.data_type & 128) wholeBlock = true;
    if (s.avail_in == 0 && s.avail_out != 0) return true;
  }
}

DeflateWalk RawDeflateInflater::Walk(CSectorWindowReader& reader, uint64_t from, uint64_t limit) {
  DeflateWalk w;
  if (!m_ready || inflateReset(&m_stream) != Z_OK) return w;
  z_stream& s = m_stream;
  uint64_t in = from;  // the next byte to hand the inflater
  // Where the zero bytes handed last began (kNone: the last byte handed was
  // no zero).
  constexpr uint64_t kNone = UINT64_MAX;
  uint64_t zerosFrom = kNone;
  uLong crc = crc32(0L, Z_NULL, 0);
  enum { kGoing, kDone } going = kGoing;
  while (going == kGoing) {
    if (in > limit) {
      w.state = DeflateWalk::kPastLimit;
      break;
    }
    size_t available = 0;
    const uint8_t* d = reader.GetData(in, available);
    if (!d || !available) {
      w.state = DeflateWalk::kDataEnded;
      break;
    }
    // The bytes left up to the limit (from offset 0 to a limit of
    // UINT64_MAX their count, 2^64, is no uint64_t: it is taken as one less).
    const uint64_t room = limit - in;
    uint64_t most =
        std::min<uint64_t>({available, room < UINT64_MAX ? room + 1 : room, DeflateWalk::kLongestZeroRun / 4});
    // Zeros handed last: no further than the byte that would make their
    // run too long.
    if (zerosFrom != kNone)
      most = std::min(most, std::max(zerosFrom, w.blockEnd) + DeflateWalk::kLongestZeroRun + 1 - in);
    const size_t n = static_cast<size_t>(most);
    s.next_in = const_cast<Bytef*>(d);
    s.avail_in = static_cast<uInt>(n);
    // Block by block: after each whole block the bytes taken so far are
    // proved.
    do {
      s.next_out = m_out.get();
      s.avail_out = static_cast<uInt>(kOutBytes);
      const int r = inflate(&s, Z_BLOCK);
      const size_t produced = kOutBytes - s.avail_out;
      crc = crc32(crc, m_out.get(), static_cast<uInt>(produced));
      w.inflated += produced;
      const uint64_t taken = in + (n - s.avail_in);
      if (r == Z_STREAM_END) {
        w.blockEnd = taken;
        w.state = DeflateWalk::kEnded;
        going = kDone;
      } else if (r != Z_OK && !(r == Z_BUF_ERROR && s.avail_in == 0)) {
        w.state = DeflateWalk::kBroken;
        w.taken = taken;
        going = kDone;
      } else if (s.data_type & 128) {
        w.blockEnd = taken;
      }
    } while (going == kGoing && (s.avail_in > 0 || s.avail_out == 0));
    if (going != kGoing) break;
    // Zeros where a stream was cut go on decoding as the symbol of the
    // all-zero code, block without end: a run of them longer than any
    // block a deflater writes (a stored block holds 64 KiB) ends the walk
    // where they began, or where the last whole block inside them ended.
    size_t last = n;
    while (last > 0 && d[last - 1] == 0) --last;
    if (last > 0) zerosFrom = kNone;
    if (last < n && zerosFrom == kNone) zerosFrom = in + last;
    in += n;
    if (zerosFrom != kNone) {
      const uint64_t runFrom = std::max(zerosFrom, w.blockEnd);
      if (in - runFrom > DeflateWalk::kLongestZeroRun) {
        w.state = DeflateWalk::kZeros;
        in = runFrom;
        break;
      }
    }
  }
  w.end = w.state == DeflateWalk::kEnded ? w.blockEnd : in;
  if (w.state != DeflateWalk::kBroken) w.taken = w.end;
  w.crc = static_cast<uint32_t>(crc);
  return w;
}

#include "carving/formats/media/FileMP4Analyser.h"

#include <algorithm>
#include <cstring>

#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "carving/RawRunContext.h"
#include "carving/formats/media/MpegAudioFrameHeader.h"
#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "scan/IFileProperties.h"
#include "storage/IStorageDevice.h"

namespace {

constexpr int kMostMp4Boxes = 500;

char LowerAscii(uint8_t c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// The four bytes at `p` equal `type`, ignoring the case of ASCII letters.
bool SameTypeIgnoringCase(const uint8_t* p, const char* type) {
  for (int i = 0; i < 4; ++i)
    if (LowerAscii(p[i]) != LowerAscii(static_cast<uint8_t>(type[i]))) return false;
  return true;
}

// The major brand of a sector that holds "ftyp" at offset 4 (any case), or
// null.
const uint8_t* FtypBrand(const uint8_t* sector) {
  return sector && SameTypeIgnoringCase(sector + 4, "ftyp") ? sector + 8 : nullptr;
}

const char* const kMp4Brands[] = {"isom", "mp41", "mp42"};
const char* const k3gpBrands[] = {"3g2a", "3gp4", "3gp5", "mmp4"};
// The brands of the MP4 and 3GP analysers that a QuickTime movie never has
// ("3gp5" is not among them: both the 3GP and the MOV analyser take it).
const char* const kNotMovBrands[] = {"isom", "3gp4", "3g2a", "mmp4", "M4A ", "M4V ", "mp41", "mp42"};
const char* const kMp4BoxTypes[] = {"mdat", "moov", "free", "moof", "mfra", "uuid"};
const char* const kMovBoxTypes[] = {"free", "mdat", "pnot", "moov", "wide", "ftyp",
                                    "mvhd", "trak", "udta", "meta", "mvex", "skip"};
// The first boxes of a QuickTime movie written without a file type box
// that the box after them confirms.
const char* const kMovLeadingBoxTypes[] = {"free", "skip", "wide", "pnot"};

template <size_t N>
bool IsOneOf(const uint8_t* p, const char* const (&types)[N]) {
  for (const char* type : types)
    if (SameTypeIgnoringCase(p, type)) return true;
  return false;
}

template <size_t N>
bool IsExactlyOneOf(const uint8_t* p, const char* const (&types)[N]) {
  for (const char* type : types)
    if (memcmp(p, type, 4) == 0) return true;
  return false;
}

// The bytes from the file's start to the device's end; 0 when the device
// does not tell its length.
uint64_t BytesToDeviceEnd(const CRawFileInfo* info, IStorageDevice* device, uint32_t sectorSize) {
  const uint64_t total = device->GetSectorCount();
  const uint64_t start = info->GetStartSector();
  if (!total) return 0;
  return start < total ? (total - start) * sectorSize : 1;  // 1: no box fits
}

// A box header at `position`: 16 bytes, zero past the data. FALSE when not
// even the 8 bytes of size and type can be read.
bool ReadBoxHeader(CSectorWindowReader& reader, uint64_t position, uint8_t (&header)[16]) {
  memset(header, 0, sizeof header);
  return reader.Read(position, header, sizeof header) >= 8;
}

}  // namespace

int ReadBoxSize(const uint8_t* header, uint64_t* size) {
  if (!header || !size) return 0;
  *size = ReadBE32(header);
  return *size > 0;
}

int ReadLargeBoxSize(const uint8_t* header, uint64_t* size) {
  if (!header || !size) return 0;
  *size = ReadBE64(header + 8);
  return *size > 0;
}

constexpr const char* kMp4BoxCountCap = "MP4 files cut at the box count limit";
constexpr const char* kMp4SizeCap = "MP4 files cut at their size limit";
constexpr const char* kMovSizeCap = "QuickTime files cut at their size limit";

namespace {

// Where the chunk offset tables ("stco", "co64") of a movie box say the
// movie's chunks lie.
struct ChunkOffsets {
  uint64_t count = 0;  // offsets read
  uint64_t lowest = UINT64_MAX, highest = 0;
  bool broken = false;   // a box that does not fit in its parent, a table that does not fit in its box
  bool unknown = false;  // too many boxes, or bytes that could not be read
  bool foreign = false;  // a chunk looked at does not begin as its track's samples do
  int boxes = 0;
};

// How a track's samples begin, from its only (video: its first) sample
// entry: video of the kinds whose every sample opens in a way bytes of
// another file seldom do (a NAL unit of AVC or HEVC, the start code of
// MPEG-4 visual, MPEG-1 and MPEG-2 video, the start of a JPEG picture), and
// audio whose every frame opens with a pattern of its own (an MPEG audio
// frame header, the AC-3 sync word, the first element of an AAC LC frame).
struct SampleStart {
  enum Kind { kAny, kAvc, kHevc, kStartCode, kJpeg, kAac, kMpegAudio, kAc3 } kind = kAny;
  unsigned lengthBytes = 4;  // the NAL unit length field of AVC and HEVC samples
  // AAC: the scale factor bands of a long and of a short window at the
  // stream's sample rate, the most a frame's channels may code.
  unsigned longBands = 0, shortBands = 0;
  bool IsAudio() const { return kind == kAac || kind == kMpegAudio || kind == kAc3; }
};

// The chunks of a table looked at, spread over it: a movie whose samples
// another file's bytes replaced (its clusters lay elsewhere) shows it in
// some of them; each look reads where the chunk lies.
constexpr uint64_t kChunksLookedAt = 32;
// The samples of a track looked at, spread over it (an audio track often
// keeps all its samples in one chunk, a video track many of them), and at
// its end (where a file cut short lacks them).
constexpr uint64_t kSamplesLookedAt = 64;
constexpr uint64_t kLastSamplesLookedAt = 8;

// A descriptor's size in an elementary stream descriptor box: up to four
// bytes of seven bits, the top bit telling that another follows. Answers
// the bytes it took, 0 when it does not end within `n` bytes.
size_t ReadDescriptorSize(const uint8_t* p, size_t n, uint32_t& size) {
  size = 0;
  for (size_t i = 0; i < 4 && i < n; ++i) {
    size = size << 7 | (p[i] & 0x7F);
    if (!(p[i] & 0x80)) return i + 1;
  }
  return 0;
}

// Bits read from the front of a byte string, zero past its end.
class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
  uint32_t Take(unsigned bits) {
    uint32_t v = 0;
    for (unsigned i = 0; i < bits; ++i, ++m_bit) {
      const size_t byte = m_bit / 8;
      const uint32_t b = byte < m_n ? (m_p[byte] >> (7 - m_bit % 8)) & 1u : 0u;
      v = v << 1 | b;
    }
    return v;
  }
  bool Past() const { return m_bit > m_n * 8; }

 private:
  const uint8_t* m_p;
  size_t m_n;
  size_t m_bit = 0;
};

// The scale factor bands of a long and of a short window of a 1024-sample
// AAC frame by sampling frequency index (96 kHz to 7.35 kHz); 960-sample
// frames have as many or fewer.
constexpr unsigned kAacLongBands[13] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40, 40};
constexpr unsigned kAacShortBands[13] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15};

// The kind an elementary stream descriptor box's content (`n` bytes at
// `esds`, behind the box header) tells by its object type: MPEG-4 visual,
// MPEG-1 or MPEG-2 video (start codes), JPEG pictures (Motion JPEG), MPEG-1
// and MPEG-2 audio, or AAC LC (also under SBR or PS) of one or two
// channels; kAny for the others.
SampleStart ReadEsdsKind(const uint8_t* esds, size_t n) {
  SampleStart start;
  size_t p = 4;  // version and flags
  uint32_t size = 0;
  if (p + 1 > n || esds[p] != 0x03) return start;
  size_t took = ReadDescriptorSize(esds + p + 1, n - p - 1, size);
  if (!took) return start;
  p += 1 + took;
  if (p + 3 > n) return start;
  const uint8_t flags = esds[p + 2];
  p += 3;  // the stream id and flags
  if (flags & 0x80) p += 2;
  if ((flags & 0x40) && p < n) p += 1 + esds[p];
  if (flags & 0x20) p += 2;
  if (p + 1 > n || esds[p] != 0x04) return start;
  took = ReadDescriptorSize(esds + p + 1, n - p - 1, size);
  if (!took) return start;
  p += 1 + took;
  if (p + 13 > n) return start;
  const uint8_t objectType = esds[p];
  if (objectType == 0x20 || (objectType >= 0x60 && objectType <= 0x65) || objectType == 0x6A) {
    start.kind = SampleStart::kStartCode;
    return start;
  }
  if (objectType == 0x6C) {
    start.kind = SampleStart::kJpeg;
    return start;
  }
  if (objectType == 0x69 || objectType == 0x6B) {
    start.kind = SampleStart::kMpegAudio;
    return start;
  }
  if (objectType != 0x40 && objectType != 0x67) return start;
  p += 13;
  if (p + 1 > n || esds[p] != 0x05) return start;
  took = ReadDescriptorSize(esds + p + 1, n - p - 1, size);
  if (!took) return start;
  p += 1 + took;
  if (p >= n) return start;
  // The audio specific configuration: object type, sampling frequency
  // index, channel configuration; under SBR or PS the core's object type
  // follows the extension's sampling frequency index.
  BitReader bits(esds + p, std::min<size_t>(size, n - p));
  const auto objectTypeOf = [&bits] {
    const uint32_t t = bits.Take(5);
    return t == 31 ? 32 + bits.Take(6) : t;
  };
  uint32_t audioObject = objectTypeOf();
  const uint32_t frequencyIndex = bits.Take(4);
  if (frequencyIndex == 15) bits.Take(24);
  const uint32_t channels = bits.Take(4);
  if (audioObject == 5 || audioObject == 29) {
    if (bits.Take(4) == 15) bits.Take(24);
    audioObject = objectTypeOf();
  }
  if (bits.Past() || audioObject != 2 || channels < 1 || channels > 2) return start;
  start.kind = SampleStart::kAac;
  start.longBands = frequencyIndex < 13 ? kAacLongBands[frequencyIndex] : 51;
  start.shortBands = frequencyIndex < 13 ? kAacShortBands[frequencyIndex] : 15;
  return start;
}

// The sample entry of a sample description box whose content (behind its
// header) is `length` bytes at `at`.
SampleStart ReadSampleStart(CSectorWindowReader& reader, uint64_t at, uint64_t length) {
  SampleStart start;
  uint8_t entry[512];
  const size_t n = reader.Read(at, entry, static_cast<size_t>(std::min<uint64_t>(length, sizeof entry)));
  // Version and flags, the entry count, then the first entry's size and
  // format.
  if (n < 16 || ReadBE32(entry + 4) == 0) return start;
  const uint8_t* format = entry + 12;
  const bool avc = memcmp(format, "avc1", 4) == 0 || memcmp(format, "avc3", 4) == 0;
  const bool hevc = memcmp(format, "hvc1", 4) == 0 || memcmp(format, "hev1", 4) == 0;
  // Audio is looked at only where every sample is of the one entry.
  const bool single = ReadBE32(entry + 4) == 1;
  if (single && memcmp(format, ".mp3", 4) == 0) start.kind = SampleStart::kMpegAudio;
  if (single && (memcmp(format, "ac-3", 4) == 0 || memcmp(format, "ec-3", 4) == 0)) start.kind = SampleStart::kAc3;
  // MPEG-4 video and audio entries name their codec by the object type of
  // their elementary stream descriptor (in the entry, or in QuickTime's
  // "wave" box inside it): an "mp4v" entry holds MPEG-1, MPEG-2 and JPEG
  // video as well as MPEG-4 visual.
  const bool video = memcmp(format, "mp4v", 4) == 0;
  const bool audio = single && memcmp(format, "mp4a", 4) == 0;
  const size_t entryEnd = static_cast<size_t>(std::min<uint64_t>(n, 8 + uint64_t{ReadBE32(entry + 8)}));
  for (size_t k = 16; (video || audio) && k + 8 <= entryEnd; ++k) {
    if (memcmp(entry + k, "esds", 4) != 0) continue;
    const uint64_t box = ReadBE32(entry + k - 4);
    if (box < 8 || k - 4 + box > entryEnd) break;
    const SampleStart told = ReadEsdsKind(entry + k + 4, static_cast<size_t>(box - 8));
    // A descriptor of the other medium's kind tells nothing.
    return told.IsAudio() == audio ? told : SampleStart();
  }
  if (!avc && !hevc) return start;
  // The configuration box tells the length field's bytes (its low two bits
  // plus one): byte 4 of an avcC box's content, byte 21 of an hvcC box's.
  const char* config = avc ? "avcC" : "hvcC";
  const size_t field = avc ? 4 : 21;
  for (size_t k = 16; k + 8 + field < n; ++k) {
    if (memcmp(entry + k, config, 4) != 0) continue;
    start.kind = avc ? SampleStart::kAvc : SampleStart::kHevc;
    start.lengthBytes = (entry[k + 4 + field] & 3) + 1u;
    break;
  }
  return start;
}

// Whether the eight bytes at `b` open a video sample of `start`.
bool OpensVideoSample(const uint8_t* b, const SampleStart& start) {
  if (start.kind == SampleStart::kStartCode) return b[0] == 0 && b[1] == 0 && b[2] == 1;
  if (start.kind == SampleStart::kJpeg) return b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
  // A NAL unit: its length (at least its header), then its header with the
  // forbidden bit clear and a type of a coded slice or parameter.
  uint64_t length = 0;
  for (unsigned i = 0; i < start.lengthBytes; ++i) length = length << 8 | b[i];
  const uint8_t* h = b + start.lengthBytes;
  if (length < 2 || length >= (1u << 26) || (h[0] & 0x80)) return false;
  if (start.kind == SampleStart::kAvc) return (h[0] & 0x1F) >= 1 && (h[0] & 0x1F) <= 23;
  return ((h[0] >> 1) & 0x3F) <= 40 && (h[1] & 7) != 0;
}

// Whether the four bytes at `b` open an AAC LC frame (a raw data block) of
// one or two channels: its first element is a channel element whose
// stream info has its reserved bit clear, no more bands than its window
// has and (LC) no prediction, or a data stream, program configuration or
// fill element (a fill element of a known extension type). Encoders put a
// fill element first now and then (ffmpeg's names itself there).
bool OpensAacFrame(const uint8_t* b, const SampleStart& start) {
  BitReader bits(b, 4);
  const uint32_t element = bits.Take(3);
  if (element == 4 || element == 5) return true;  // data stream, program configuration
  if (element == 6) {                             // fill
    uint32_t count = bits.Take(4);
    if (count == 15) count += bits.Take(8);
    if (count == 0) return true;
    const uint32_t extension = bits.Take(4);
    return extension <= 2 || (extension >= 11 && extension <= 14);
  }
  if (element > 1) return false;  // coupling, low frequency, end: none opens such a frame
  bits.Take(4);                   // the element's instance tag
  // A channel pair with a common window holds its stream info first; any
  // other channel element its global gain, then its stream info.
  if (element == 0 || bits.Take(1) == 0) bits.Take(8);
  if (bits.Take(1)) return false;  // reserved
  const uint32_t windowSequence = bits.Take(2);
  bits.Take(1);  // window shape
  if (windowSequence == 2) return bits.Take(4) <= start.shortBands;
  return bits.Take(6) <= start.longBands && bits.Take(1) == 0;
}

// Whether the sample of `size` bytes at `offset` begins as a sample of
// `start` does (an AAC frame also ends as one does): 1 yes, 0 no, -1 where
// that cannot be told (a kind not told here, bytes that cannot be read, a
// sample too short to tell).
int SampleBegins(CSectorWindowReader& reader, uint64_t offset, uint64_t size, const SampleStart& start) {
  if (start.kind == SampleStart::kAny) return -1;
  if (!start.IsAudio()) {
    uint8_t b[8];
    if (size < sizeof b || reader.Read(offset, b, sizeof b) != sizeof b) return -1;
    return OpensVideoSample(b, start) ? 1 : 0;
  }
  uint8_t b[4];
  if (size < sizeof b || reader.Read(offset, b, sizeof b) != sizeof b) return -1;
  switch (start.kind) {
    case SampleStart::kMpegAudio: {
      MpegAudioFrameHeader h;
      return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && h.Parse(b) ? 1 : 0;
    }
    case SampleStart::kAc3:
      return b[0] == 0x0B && b[1] == 0x77 ? 1 : 0;
    case SampleStart::kAac: {
      // A raw data block ends with its end element (three bits set) and
      // the fewer than eight zero bits that align it: its last byte is
      // never zero, and the three bits above its trailing zeros (in it and
      // the byte before) are set. Zeros where the samples were open as a
      // channel element would.
      uint8_t last[2] = {};
      if (offset > UINT64_MAX - size || reader.Read(offset + size - 2, last, 2) != 2) return -1;
      const unsigned end = unsigned{last[0]} << 8 | last[1];
      const int padding = last[1] ? __builtin_ctz(last[1]) : 0;
      return OpensAacFrame(b, start) && last[1] != 0 && ((end >> padding) & 7) == 7 ? 1 : 0;
    }
    default:
      return -1;
  }
}

// Whether the chunk at `offset` begins as a video sample of `start` does
// (true where that cannot be told, and for audio, whose frames are looked
// at one by one).
bool ChunkBeginsAsItsSamples(CSectorWindowReader& reader, uint64_t offset, const SampleStart& start) {
  return start.IsAudio() || SampleBegins(reader, offset, 8, start) != 0;
}

// Where a sample table box's content lies in the file (found: its box met).
struct TableBox {
  uint64_t at = 0, length = 0;
  bool found = false;
};

// The entries of a table of `width`-byte entries from `at` on, read in
// order, a block at a time.
class TableEntries {
 public:
  TableEntries(CSectorWindowReader& reader, uint64_t at, size_t width) : m_reader(reader), m_at(at), m_width(width) {}
  // Entry `index` (read in rising order); false when it cannot be read.
  bool Get(uint64_t index, const uint8_t*& entry) {
    const uint64_t offset = index * m_width;
    if (offset < m_first || offset + m_width > m_first + m_held) {
      m_first = offset;
      m_held = m_reader.Read(m_at + offset, m_block, sizeof m_block);
      if (m_held < m_width) return false;
    }
    entry = m_block + (offset - m_first);
    return true;
  }

 private:
  CSectorWindowReader& m_reader;
  uint64_t m_at;
  size_t m_width;
  uint64_t m_first = 0;
  size_t m_held = 0;
  uint8_t m_block[4096];
};

// A walk over the samples of a track, chunk by chunk as its chunk offset
// table gives them: its sample-to-chunk table tells how many samples each
// chunk holds, its sample size table how long each is. Every so many
// samples (kSamplesLookedAt spread over the track) one is looked at, and
// so is each of its last kLastSamplesLookedAt (a
// video track's chunk may hold many samples, an audio track's all of
// them): a video sample, or two audio samples looked at one after the
// other, that do not begin as the track's samples do show another file's
// bytes, or zeros, where the samples lie (one audio sample alone may be a
// frame of a kind not told here). A table that does not hold together, or
// holds samples of constant size below 16 bytes (QuickTime's byte-counted
// sound), is not walked.
class SampleWalk {
 public:
  SampleWalk(CSectorWindowReader& reader, const TableBox& toChunk, const TableBox& sizes, const SampleStart& start)
      : m_reader(reader), m_start(start), m_toChunk(reader, toChunk.at + 8, 12), m_sizes(reader, sizes.at + 12, 4) {
    uint8_t head[12];
    if (start.kind == SampleStart::kAny || !toChunk.found || !sizes.found || toChunk.length < 8 || sizes.length < 12)
      return;
    if (reader.Read(toChunk.at, head, 8) != 8) return;
    m_runs = ReadBE32(head + 4);
    if (m_runs == 0 || m_runs > (toChunk.length - 8) / 12) return;
    if (reader.Read(sizes.at, head, 12) != 12) return;
    m_constantSize = ReadBE32(head + 4);
    m_samples = ReadBE32(head + 8);
    if (m_constantSize ? m_constantSize < 16 : m_samples > (sizes.length - 12) / 4) return;
    m_stride = std::max<uint64_t>(1, m_samples / kSamplesLookedAt);
    m_walking = m_samples > 0;
  }

  // The chunk of `index` (from 0, in rising order) at `offset`: steps over
  // its samples; true when the samples looked at show other bytes.
  bool Chunk(uint64_t index, uint64_t offset) {
    if (!m_walking) return false;
    // The run of the sample-to-chunk table that holds the chunk (its first
    // chunk counted from 1).
    const uint8_t* run = nullptr;
    while (m_run + 1 < m_runs && m_toChunk.Get(m_run + 1, run) && ReadBE32(run) <= index + 1) ++m_run;
    if (!m_toChunk.Get(m_run, run)) return Stop();
    const uint64_t inChunk = std::min<uint64_t>(ReadBE32(run + 4), m_samples - m_sample);
    if (m_constantSize) {
      // Samples of one size: only those looked at are visited.
      const uint64_t end = m_sample + inChunk;
      for (uint64_t k = NextLookedAt(m_sample); k < end; k = NextLookedAt(k + 1)) {
        const uint64_t into = (k - m_sample) * m_constantSize;
        if (into / m_constantSize != k - m_sample || offset > UINT64_MAX - into) return Stop();
        if (LookAt(offset + into, m_constantSize)) return true;
      }
      m_sample = end;
      return false;
    }
    for (uint64_t k = 0; k < inChunk; ++k, ++m_sample) {
      const uint8_t* entry = nullptr;
      if (!m_sizes.Get(m_sample, entry)) return Stop();
      const uint64_t size = ReadBE32(entry);
      if (NextLookedAt(m_sample) == m_sample && LookAt(offset, size)) return true;
      if (offset > UINT64_MAX - size) return Stop();
      offset += size;
    }
    return false;
  }

 private:
  bool Stop() {
    m_walking = false;
    return false;
  }

  // The first sample from `k` on that is looked at: every so many, and
  // each of the track's last.
  uint64_t NextLookedAt(uint64_t k) const {
    const uint64_t strided = (k + m_stride - 1) / m_stride * m_stride;
    const uint64_t tail = m_samples > kLastSamplesLookedAt ? m_samples - kLastSamplesLookedAt : 0;
    return std::min(strided, std::max(k, tail));
  }

  // Looks at the sample of `size` bytes at `offset`: true when it does not
  // begin as the track's samples do (audio: nor the one looked at before).
  bool LookAt(uint64_t offset, uint64_t size) {
    const int begins = SampleBegins(m_reader, offset, size, m_start);
    if (!m_start.IsAudio()) return begins == 0;
    const bool twice = begins == 0 && m_lastFailed;
    m_lastFailed = begins == 0;
    return twice;
  }

  CSectorWindowReader& m_reader;
  SampleStart m_start;
  TableEntries m_toChunk, m_sizes;
  uint64_t m_runs = 0, m_run = 0;
  uint64_t m_constantSize = 0, m_samples = 0, m_sample = 0, m_stride = 1;
  bool m_walking = false;
  bool m_lastFailed = false;
};

// The boxes that lead from a movie box down to its sample tables.
const char* const kSampleTablePath[] = {"trak", "mdia", "minf", "stbl"};
constexpr size_t kSampleTableDepth = sizeof kSampleTablePath / sizeof kSampleTablePath[0];

// The entries of a chunk offset table of `length` bytes at `at` (behind
// its box header), `width` bytes each; `samples` walks the track's samples
// along them.
void ReadChunkOffsetTable(CSectorWindowReader& reader, uint64_t at, uint64_t length, size_t width,
                          const SampleStart& start, SampleWalk& samples, ChunkOffsets& out) {
  uint8_t head[8];
  if (length < sizeof head) {
    out.broken = true;
    return;
  }
  if (reader.Read(at, head, sizeof head) != sizeof head) {
    out.unknown = true;
    return;
  }
  const uint64_t count = ReadBE32(head + 4);
  if (count > (length - sizeof head) / width) {
    out.broken = true;
    return;
  }
  uint8_t entries[4096];
  uint64_t p = at + sizeof head;
  const uint64_t stride = std::max<uint64_t>(1, count / kChunksLookedAt);
  uint64_t index = 0;
  for (uint64_t left = count * width; left;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof entries));
    if (reader.Read(p, entries, n) != n) {
      out.unknown = true;
      return;
    }
    for (size_t k = 0; k < n; k += width, ++index) {
      const uint64_t offset = width == 8 ? ReadBE64(entries + k) : ReadBE32(entries + k);
      out.lowest = std::min(out.lowest, offset);
      out.highest = std::max(out.highest, offset);
      const bool looked = index % stride == 0 || index + 1 == count;  // spread over the table, and its last
      if (looked && !out.foreign && !ChunkBeginsAsItsSamples(reader, offset, start)) out.foreign = true;
      if (!out.foreign && samples.Chunk(index, offset)) out.foreign = true;
    }
    out.count += n / width;
    p += n;
    left -= n;
  }
}

// Calls `visit` (type, content offset, content length) for each box from
// `start` to `end` of the file; false when a box does not fit there (the
// walk is broken) or cannot be read, or after too many boxes (unknown).
template <class Visit>
bool ForEachBox(CSectorWindowReader& reader, uint64_t start, uint64_t end, ChunkOffsets& out, Visit visit) {
  constexpr int kMostBoxes = 1 << 16;
  for (uint64_t p = start; end - p >= 8 && !out.broken && !out.unknown;) {
    if (++out.boxes > kMostBoxes) {
      out.unknown = true;
      return false;
    }
    uint8_t h[16] = {};
    if (reader.Read(p, h, sizeof h) < 8) {
      out.unknown = true;
      return false;
    }
    uint64_t size = ReadBE32(h);
    uint64_t headerBytes = 8;
    if (size == 1) {
      size = ReadBE64(h + 8);
      headerBytes = 16;
    } else if (size == 0) {
      size = end - p;  // the box runs to its parent's end
    }
    if (size < headerBytes || size > end - p) {
      out.broken = true;
      return false;
    }
    visit(h + 4, p + headerBytes, size - headerBytes);
    p += size;
  }
  return !out.broken && !out.unknown;
}

// The sample table box whose content lies from `start` to `end`: its chunk
// offset tables, and the chunks and samples looked at along them.
void ReadSampleTable(CSectorWindowReader& reader, uint64_t start, uint64_t end, ChunkOffsets& out) {
  TableBox description, toChunk, sizes, offsets;
  size_t width = 4;
  const bool whole = ForEachBox(reader, start, end, out, [&](const uint8_t* type, uint64_t at, uint64_t length) {
    TableBox* box = memcmp(type, "stsd", 4) == 0   ? &description
                    : memcmp(type, "stsc", 4) == 0 ? &toChunk
                    : memcmp(type, "stsz", 4) == 0 ? &sizes
                    : memcmp(type, "stco", 4) == 0 ? &offsets
                    : memcmp(type, "co64", 4) == 0 ? &offsets
                                                   : nullptr;
    if (!box || box->found) return;
    *box = {at, length, true};
    if (box == &offsets) width = type[0] == 'c' && type[1] == 'o' ? 8 : 4;
  });
  if (!whole || !offsets.found) return;
  const SampleStart samples =
      description.found ? ReadSampleStart(reader, description.at, description.length) : SampleStart();
  SampleWalk walk(reader, toChunk, sizes, samples);
  ReadChunkOffsetTable(reader, offsets.at, offsets.length, width, samples, walk, out);
}

// The boxes from `start` to `end` of the file, `depth` levels below the
// movie box: descends along kSampleTablePath and reads the sample tables.
void ReadChunkOffsets(CSectorWindowReader& reader, uint64_t start, uint64_t end, size_t depth, ChunkOffsets& out) {
  ForEachBox(reader, start, end, out, [&](const uint8_t* type, uint64_t at, uint64_t length) {
    if (memcmp(type, kSampleTablePath[depth], 4) != 0) return;
    if (depth + 1 == kSampleTableDepth)
      ReadSampleTable(reader, at, at + length, out);
    else
      ReadChunkOffsets(reader, at, at + length, depth + 1, out);
  });
}

// A movie box met by a walk: where it starts, its header's and its whole
// length (0: none met).
struct MovieBox {
  uint64_t start = 0, headerBytes = 0, size = 0;
};

// What a walk over the top-level boxes met: the first movie box, where the
// first media data box's data starts and where the last box's data starts
// when it is a media data box (0: none).
struct WalkedBoxes {
  MovieBox movie;
  uint64_t firstMediaData = 0;
  uint64_t lastMediaData = 0;
};

// Whether the sector of the file at `at` holds nothing but zeros (false
// when it cannot be read whole).
bool ZeroSector(CSectorWindowReader& reader, uint64_t at, uint8_t* sector, size_t sectorSize) {
  if (reader.Read(at, sector, sectorSize) != sectorSize) return false;
  for (size_t i = 0; i < sectorSize; ++i)
    if (sector[i]) return false;
  return true;
}

// Where the data from `from` to `end` reaches: `end`, unless the sector
// before it holds zeros (the file was cut, and zeros stand where its rest
// was). Then the data ends where the run of zero sectors that reaches
// `end` begins: sectors twice as far back each time are looked at until
// one holds data, the span between it and the nearest zero sector is
// halved down to a sector, and the data ends behind that sector's last
// byte that is not zero. (Zero sectors inside the data, as silence in
// sound samples may give, do not end it; sectors counted from the file's
// start.)
uint64_t DataReach(CSectorWindowReader& reader, uint64_t from, uint64_t end) {
  const uint64_t sectorSize = reader.GetSectorSize();
  if (sectorSize == 0 || sectorSize > 4096 || end <= from || end - from < sectorSize) return end;
  uint8_t sector[4096];
  const size_t n = static_cast<size_t>(sectorSize);
  const uint64_t first = from / sectorSize * sectorSize;  // the data's first sector
  uint64_t zeros = (end - 1) / sectorSize * sectorSize;   // a sector that holds zeros
  if (zeros <= first || !ZeroSector(reader, zeros, sector, n)) return end;
  uint64_t data = first;  // a sector that holds data (or the data's first)
  for (uint64_t back = sectorSize; zeros - first > back; back *= 2) {
    if (!ZeroSector(reader, zeros - back, sector, n)) {
      data = zeros - back;
      break;
    }
    zeros -= back;
  }
  while (zeros - data > sectorSize) {
    const uint64_t middle = data + (zeros - data) / sectorSize / 2 * sectorSize;
    (ZeroSector(reader, middle, sector, n) ? zeros : data) = middle;
  }
  if (reader.Read(data, sector, n) != n) return std::max(from, data);
  size_t last = n;
  while (last > 0 && sector[last - 1] == 0) --last;
  return std::max(from, data + last);
}

// Stores `end`, where the walk over the file's top-level boxes ended, as
// the size of an ISO media file. The size is proven when the walk ended by
// itself (`complete`: not at a bound of its own), after a movie box whose
// chunk offsets all lie inside the file; the file is damaged when it has no
// movie box, when that box does not hold together, when a chunk offset
// lies outside the file (a piece of it is missing) or when a video chunk
// looked at does not begin as its track's samples do (another file's bytes
// stand there). A movie whose movie box is lost (a camera stopped before
// writing it, or its clusters are gone) keeps its media data boxes to the
// sizes they declare, as far as their data reach (DataReach: not into the
// zeros behind a cut): that size is its boxes' own, not cut at the
// maximum carved size (proven), but its contents are not checked past the
// first media data box's header (its checked size), and it is damaged. An
// unproven size past the maximum carved size is noted under `cap` (the
// search cuts it).
void StoreMovieSize(CSectorWindowReader& reader, CRawFileInfo* info, uint64_t end, const WalkedBoxes& boxes,
                    bool complete, const char* cap) {
  const MovieBox& movie = boxes.movie;
  ChunkOffsets offsets;
  if (movie.size) ReadChunkOffsets(reader, movie.start + movie.headerBytes, movie.start + movie.size, 0, offsets);
  const bool outside = offsets.count && (offsets.lowest < 8 || offsets.highest >= end);
  bool proven =
      movie.size && complete && !offsets.broken && !offsets.unknown && offsets.count && !outside && !offsets.foreign;
  const bool damaged = !movie.size || offsets.broken || outside || offsets.foreign;
  if (damaged) info->AddRecoveryMarks(kRecoveryMarkDamaged);
  uint64_t checked = end;
  if (!movie.size && complete && boxes.firstMediaData) {
    if (boxes.lastMediaData) end = DataReach(reader, boxes.lastMediaData, end);
    proven = true;
    checked = boxes.firstMediaData;
  }
  const uint64_t most = RawMaxCarvedSize();
  if (!proven && most && end > most) NoteCarvingCap(cap);
  info->SetSizeProven(proven);
  info->SetFileSize(end);
  info->SetCheckedSize(std::min(checked, end));
}

// Notes a box the walk steps over: `type` is the type of the box at
// `position`, of `size` bytes behind a header of `headerBytes`.
void NoteBox(const uint8_t* type, uint64_t position, uint64_t headerBytes, uint64_t size, WalkedBoxes& boxes) {
  const bool mediaData = SameTypeIgnoringCase(type, "mdat") && size >= headerBytes;
  if (mediaData && !boxes.firstMediaData) boxes.firstMediaData = position + headerBytes;
  boxes.lastMediaData = mediaData ? position + headerBytes : 0;
  if (!boxes.movie.size && size >= headerBytes && memcmp(type, "moov", 4) == 0)
    boxes.movie = {position, headerBytes, size};
}

}  // namespace

int WalkMp4Boxes(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  info->SetSizeProven(false);
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t deviceBytes = BytesToDeviceEnd(info, device, reader.GetSectorSize());
  uint8_t header[16];
  uint64_t position = 0;
  // A box is taken only when it ends within the device.
  auto fits = [&](uint64_t size) {
    const uint64_t end = position + size;
    return end >= position && (!deviceBytes || end <= deviceBytes);
  };
  // The first box (the "ftyp" box) is stepped over whatever its type.
  uint64_t size = 0;
  if (!ReadBoxHeader(reader, 0, header) || !ReadBoxSize(header, &size)) return 0;
  if (!fits(size)) return 0;
  position = size;
  const uint64_t firstBox = size;
  WalkedBoxes boxes;
  int steps = kMostMp4Boxes;
  for (; steps > 0; --steps) {
    if (!ReadBoxHeader(reader, position, header) || !ReadBoxSize(header, &size)) break;
    uint64_t headerBytes = 8;
    if (size == 1) {
      if (!SameTypeIgnoringCase(header + 4, "mdat") && !SameTypeIgnoringCase(header + 12, "mdat")) break;
      if (!ReadLargeBoxSize(header, &size)) return 0;
      headerBytes = 16;
    } else if (!IsOneOf(header + 4, kMp4BoxTypes) && !IsOneOf(header + 12, kMp4BoxTypes)) {
      break;
    }
    if (!fits(size)) break;
    NoteBox(header + 4, position, headerBytes, size, boxes);
    position += size;
  }
  if (steps == 0) NoteCarvingCap(kMp4BoxCountCap);
  // A file type box with no box after it is no movie.
  if (!position || position == firstBox) return 0;
  StoreMovieSize(reader, info, position, boxes, steps > 0, kMp4SizeCap);
  return 1;
}

int FileMP4Analyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  const uint8_t* brand = FtypBrand(sector);
  if (!brand) return 0;
  int type = 0;
  if (IsOneOf(brand, kMp4Brands))
    type = kTypeId;
  else if (SameTypeIgnoringCase(brand, "M4A "))
    type = kM4aTypeId;
  else if (SameTypeIgnoringCase(brand, "M4V "))
    type = kM4vTypeId;
  if (!type) return 0;
  if (info) {
    info->SetFileType(type);
    info->SetFileSize(0);
  }
  return 1;
}

int FileMP4Analyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  return WalkMp4Boxes(info, device);
}

int File3GPAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  const uint8_t* brand = FtypBrand(sector);
  if (!brand || !IsOneOf(brand, k3gpBrands)) return 0;
  if (info) {
    info->SetFileType(kTypeId);
    info->SetFileSize(0);
  }
  return 1;
}

int File3GPAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  return WalkMp4Boxes(info, device);
}

namespace {

// A QuickTime movie without a file type box: a small leading box followed
// within the sector by a box of the walk's types, or a movie box that
// opens with its header box.
bool IsMovieWithoutFileType(const uint8_t* sector) {
  const uint32_t size = ReadBE32(sector);
  if (memcmp(sector + 4, "moov", 4) == 0) return size >= 16 && memcmp(sector + 12, "mvhd", 4) == 0;
  if (!IsExactlyOneOf(sector + 4, kMovLeadingBoxTypes) || size < 8 || size > 4096 - 8) return false;
  return ReadBE32(sector + size) >= 8 && IsExactlyOneOf(sector + size + 4, kMovBoxTypes);
}

}  // namespace

int FileMOVAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector) return 0;
  const bool fileType = memcmp(sector + 4, "ftyp", 4) == 0 && !IsOneOf(sector + 8, kNotMovBrands);
  if (!fileType && !IsMovieWithoutFileType(sector)) return 0;
  if (info) info->SetFileType(kTypeId);
  return 1;
}

int FileMOVAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  info->SetSizeProven(false);
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t deviceBytes = BytesToDeviceEnd(info, device, reader.GetSectorSize());
  const uint64_t most = RawMaxCarvedSize();
  const uint64_t limit = most ? most : UINT64_MAX;
  uint64_t position = 0;
  uint8_t header[16];
  WalkedBoxes boxes;
  // Past the maximum carved size, as many boxes as the MP4 walk takes.
  int steps = kMostMp4Boxes;
  while (position <= limit || --steps > 0) {
    if (!ReadBoxHeader(reader, position, header)) break;
    uint64_t size = ReadBE32(header);
    uint64_t headerBytes = 8;
    if (size == 1 && memcmp(header + 4, "mdat", 4) == 0) {
      size = ReadBE64(header + 8);
      headerBytes = 16;
    }
    if (size < headerBytes || !IsExactlyOneOf(header + 4, kMovBoxTypes)) break;
    if (position + size < position || (deviceBytes && position + size > deviceBytes)) break;
    NoteBox(header + 4, position, headerBytes, size, boxes);
    position += size;
  }
  if (steps == 0) NoteCarvingCap(kMp4BoxCountCap);
  if (position == 0) {
    info->SetFileSize(0);
    return 1;
  }
  StoreMovieSize(reader, info, position, boxes, steps > 0, kMovSizeCap);
  return 1;
}

const RawFormatRow& File3GPAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "3GP", "3GP Multimedia file")
                                      .Keyless()
                                      .Holds(4, "ftyp3gp4")
                                      .PartsOfFamily(FileMOVAnalyser::kTypeId);
  return row;
}

const RawFormatRow& FileMOVAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "MOV", "MOV Multimedia file").Keyless().Holds(4, "ftyp").PartsOfFamily(kTypeId);
  return row;
}

const RawFormatRow& FileMP4Analyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "MP4", "MP4 Multimedia file")
                                      .Type(kM4aTypeId, "M4A", "M4A Multimedia file")
                                      .Type(kM4vTypeId, "M4V", "M4V Multimedia file")
                                      .Keyless()
                                      .Holds(4, "ftypisom")
                                      .PartsOfFamily(FileMOVAnalyser::kTypeId);
  return row;
}

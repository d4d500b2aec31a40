#include "carving/formats/media/FileMP3Analyser.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "carving/CSectorWindowReader.h"
#include "carving/formats/media/MpegAudioFrameHeader.h"
#include "include/ByteOrder.h"
#include "include/Utf16.h"
#include "include/ZeroBytes.h"
#include "scan/CRawFileInfo.h"
#include "scan/CharConversion.h"
#include "scan/IFileProperties.h"
#include "scan/SanitizeFileName.h"
#include "storage/IStorageDevice.h"

namespace {

// Bytes without an audio frame after which the walk gives up.
constexpr uint64_t kMostSkippedBytes = 65536;
constexpr size_t kId3HeaderBytes = 10;
constexpr size_t kTrailerBytes = 128;

// An ID3v2.2, ID3v2.3 or ID3v2.4 tag's header.
bool IsId3Header(const uint8_t* b) {
  return b[0] == 'I' && b[1] == 'D' && b[2] == '3' && b[3] >= 2 && b[3] <= 4;
}

// Whether the four bytes at `b` are a frame header (sync, and fields
// Parse takes) of the stream whose first frame is `first` (null: any).
bool IsFrameHeader(const uint8_t* b, MpegAudioFrameHeader& h, const MpegAudioFrameHeader* first) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0 || (b[2] & 0xF0) == 0xF0 || !h.Parse(b)) return false;
  return !first || (h.version == first->version && h.layer == first->layer && h.sampleRate == first->sampleRate);
}

// ISO-8859-1 bytes (up to a zero byte) as UTF-8, cut at a character
// boundary to fit `capacity` bytes with a terminating zero.
void Latin1ToUtf8(const uint8_t* text, size_t count, char* out, size_t capacity) {
  size_t written = 0;
  char bytes[6];
  for (size_t i = 0; i < count && text[i]; ++i) {
    const int n = EncodeUtf8(text[i], bytes);
    if (written + static_cast<size_t>(n) >= capacity) break;
    memcpy(out + written, bytes, static_cast<size_t>(n));
    written += static_cast<size_t>(n);
  }
  out[written] = '\0';
}

// The bytes at `offset` on, `count` of them, zero past the data; answers
// how many were read.
size_t ReadPadded(CSectorWindowReader& reader, uint64_t offset, uint8_t* out, size_t count) {
  const size_t got = reader.Read(offset, out, count);
  if (got < count) memset(out + got, 0, count - got);
  return got;
}

// The title, artist and year a file's tags tell (UTF-8).
struct Texts {
  char title[FileMP3Analyser::kTextBytes] = {};
  char artist[FileMP3Analyser::kTextBytes] = {};
  char year[FileMP3Analyser::kTextBytes] = {};
};

// What an Xing or Info header in the Layer III frame `h` at `at` tells of
// the stream it opens: its frames (that frame left out) and its bytes (from
// that frame's start to the last frame's end); 0 for what it leaves out.
struct StreamTotals {
  uint64_t frames = 0, bytes = 0;
};

// Where an Xing or Info header stands in the Layer III frame `h`: after
// its header and side information; 0 for a frame of another layer.
uint64_t XingOffset(const MpegAudioFrameHeader& h) {
  if (h.layer != 2) return 0;
  return 4 + (h.lsf ? (h.IsSingleChannel() ? 9 : 17) : (h.IsSingleChannel() ? 17 : 32));
}

StreamTotals ReadStreamTotals(CSectorWindowReader& reader, uint64_t at, const MpegAudioFrameHeader& h) {
  StreamTotals told;
  const uint64_t offset = XingOffset(h);
  uint8_t x[16];
  if (!offset || reader.Read(at + offset, x, sizeof x) != sizeof x) return told;
  if (memcmp(x, "Xing", 4) != 0 && memcmp(x, "Info", 4) != 0) return told;
  const uint32_t flags = ReadBE32(x + 4);
  size_t p = 8;
  if (flags & 1) {
    told.frames = ReadBE32(x + p);
    p += 4;
  }
  if (flags & 2) told.bytes = ReadBE32(x + p);
  return told;
}

// How a frame opens a stream of its own: with an Info header (a stream of
// one bit rate), with an Xing header (Layer III, after the side
// information) or a VBRI header (32 bytes after the frame header), both
// before a stream of varying bit rates; or not at all. Encoders write one
// in a stream's first frame only, so where a stream runs on into such a
// frame, another file starts there.
enum class Opening { None, Constant, Variable };

Opening OpeningOf(CSectorWindowReader& reader, uint64_t at, const MpegAudioFrameHeader& h) {
  uint8_t vbri[4];
  if (reader.Read(at + 36, vbri, sizeof vbri) == sizeof vbri && memcmp(vbri, "VBRI", 4) == 0) return Opening::Variable;
  const uint64_t offset = XingOffset(h);
  uint8_t x[4];
  if (!offset || reader.Read(at + offset, x, sizeof x) != sizeof x) return Opening::None;
  if (memcmp(x, "Xing", 4) == 0) return Opening::Variable;
  return memcmp(x, "Info", 4) == 0 ? Opening::Constant : Opening::None;
}

// Whether the frame `h` at `at` could be a stream's first: a Layer III
// frame whose main data takes nothing from the frames before it (a
// stream's first frame has none before it to take from; inside a stream
// the bit reservoir is seldom empty), or a frame of Layer I or II, which
// never take from others.
bool OpensFresh(CSectorWindowReader& reader, uint64_t at, const MpegAudioFrameHeader& h) {
  if (h.layer != 2) return true;
  uint8_t b[8];
  return h.MainDataBegin(b, reader.Read(at, b, sizeof b)) == 0;
}

// The frames of one stream so far, and whether a further frame goes on
// with them. Every frame keeps the stream's MPEG version, layer and sample
// rate, and every frame of its audio the audio's channel count. A frame
// that opens the stream with an Xing, Info or VBRI header is no frame of
// audio (ffmpeg gives it another channel mode): the audio's rules begin
// behind it. A stream whose frames of audio so far all had one bit rate,
// kSettledFrames of them at least, keeps that rate: a frame of another is
// another stream's first where it could be one (OpensFresh). So with one
// channel mode (stereo, joint stereo, dual channel). A stream its header
// declares of varying bit rates (Xing, VBRI) is never ended by a rate: it
// may hold a long stretch of one rate (silence at the lowest) before the
// rate changes, and there, LAME's frames take from the full reservoir.
// Where the opening header tells how many frames of audio follow it, the
// frame past them is another stream's where it could be one.
class StreamFrames {
 public:
  enum class Fit { Continues, Ends, EndsIfFresh };
  static constexpr uint64_t kSettledFrames = FileMP3Analyser::kSettledFrames;

  bool Started() const { return m_started; }
  const MpegAudioFrameHeader& First() const { return m_first; }

  Fit Judge(const MpegAudioFrameHeader& h) const {
    if (!m_started) return Fit::Continues;
    if (h.version != m_first.version || h.layer != m_first.layer || h.sampleRate != m_first.sampleRate)
      return Fit::Ends;
    if (!m_audioFrames) return Fit::Continues;
    if ((h.IsSingleChannel() != 0) != m_single) return Fit::Ends;
    if (m_toldFrames && m_audioFrames == m_toldFrames) return Fit::EndsIfFresh;
    const bool rate = !m_variable && m_rateRun >= kSettledFrames && h.bitRate != m_rate;
    const bool mode = m_modeRun >= kSettledFrames && h.channelMode != m_mode;
    return rate || mode ? Fit::EndsIfFresh : Fit::Continues;
  }

  // Takes the frame `h`; for the stream's first, what it opens the stream
  // with and the frames of audio its header tells (0: not told).
  void Take(const MpegAudioFrameHeader& h, Opening opening = Opening::None, uint64_t toldFrames = 0) {
    if (!m_started) {
      m_started = true;
      m_first = h;
      if (opening != Opening::None) {
        m_variable = opening == Opening::Variable;
        m_toldFrames = toldFrames;
        return;
      }
    }
    if (m_audioFrames++ == 0) {
      m_single = h.IsSingleChannel() != 0;
      m_rate = h.bitRate;
      m_mode = h.channelMode;
      m_rateRun = m_modeRun = 1;
      return;
    }
    m_rateRun = m_rateRun && h.bitRate == m_rate ? std::min(m_rateRun + 1, kSettledFrames) : 0;
    m_modeRun = m_modeRun && h.channelMode == m_mode ? std::min(m_modeRun + 1, kSettledFrames) : 0;
  }

 private:
  bool m_started = false;
  MpegAudioFrameHeader m_first;
  bool m_variable = false;  // declared of varying bit rates
  uint64_t m_toldFrames = 0;
  uint64_t m_audioFrames = 0;
  bool m_single = false;
  int m_rate = 0, m_mode = 0;
  // The frames of audio of the first one's rate and mode so far; 0 once
  // another came.
  uint64_t m_rateRun = 0, m_modeRun = 0;
};

// Whether the frame `h` at `at` goes on with `stream`, which then takes
// it; false where another stream starts there: its frames are of another
// kind, or it opens a stream of its own.
bool TakeFrame(StreamFrames& stream, CSectorWindowReader& reader, uint64_t at, const MpegAudioFrameHeader& h) {
  const Opening opening = OpeningOf(reader, at, h);
  if (stream.Started() && opening != Opening::None) return false;
  const StreamFrames::Fit fit = stream.Judge(h);
  if (fit == StreamFrames::Fit::Ends || (fit == StreamFrames::Fit::EndsIfFresh && OpensFresh(reader, at, h)))
    return false;
  stream.Take(h, opening, opening == Opening::None ? 0 : ReadStreamTotals(reader, at, h).frames);
  return true;
}

// Whether a frame header of the kind of `h` (version, layer, sample rate)
// stands at `at`.
bool FrameHeaderAt(CSectorWindowReader& reader, uint64_t at, const MpegAudioFrameHeader& h) {
  uint8_t w[4];
  ReadPadded(reader, at, w, sizeof w);
  MpegAudioFrameHeader next;
  return IsFrameHeader(w, next, &h);
}

// Whether a stream whose walk found `frames` frames in `bytes` bytes falls
// short of what its first frame tells (of both, where it tells both): a
// piece of it is missing.
bool FallsShort(const StreamTotals& told, uint64_t frames, uint64_t bytes) {
  if (!told.frames && !told.bytes) return false;
  return (!told.frames || frames < told.frames) && (!told.bytes || bytes < told.bytes);
}

// Every byte from `from` to `to` is readable and 0.
bool ZerosBetween(CSectorWindowReader& reader, uint64_t from, uint64_t to) {
  while (from < to) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(from, available);
    if (!d || !available) return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(available, to - from));
    if (!IsAllZero(d, n)) return false;
    from += n;
  }
  return true;
}

// The longest MPEG audio frame: Layer II of MPEG-2.5 at 8 kHz and 160
// kbit/s, padded.
constexpr uint64_t kLongestFrame = 2881;

// Whether the file of `device` that starts at `startSector` with the frame
// `first` starts inside a stream: its first frame opens no stream (no Xing,
// Info or VBRI header), and it goes on with the frames that end right where
// the file starts, in the sectors before it, as the walk of their stream
// would take it (the last kSettledFrames of them tell whether their stream
// kept one bit rate and channel mode). Such a file is the later part of a
// stream whose start lies before its first sector (a stream that began
// inside a sector, right behind another file): its start is missing.
bool StartsInsideStream(CSectorWindowReader& reader, IStorageDevice* device, uint64_t startSector,
                        const MpegAudioFrameHeader& first) {
  if (OpeningOf(reader, 0, first) != Opening::None) return false;
  const uint64_t sectorSize = reader.GetSectorSize();
  constexpr uint64_t kLooked = StreamFrames::kSettledFrames * kLongestFrame;
  const uint64_t back = std::min<uint64_t>(startSector, (kLooked + sectorSize - 1) / sectorSize);
  if (!back) return false;
  CSectorWindowReader before(device, startSector - back);
  // The frames before the file's start, the nearest first; the farthest
  // may be the one that opens their stream.
  MpegAudioFrameHeader frames[StreamFrames::kSettledFrames];
  size_t found = 0;
  Opening opening = Opening::None;
  uint64_t toldFrames = 0;
  for (uint64_t end = back * sectorSize; found < StreamFrames::kSettledFrames && opening == Opening::None;) {
    const uint64_t length = std::min(end, kLongestFrame);
    uint8_t bytes[kLongestFrame];
    if (before.Read(end - length, bytes, static_cast<size_t>(length)) != length) break;
    MpegAudioFrameHeader h;
    uint64_t q = 0;
    while (q + 4 <= length && !(IsFrameHeader(bytes + q, h, &first) && h.FrameLength() == length - q)) ++q;
    if (q + 4 > length) break;
    frames[found++] = h;
    end -= length - q;
    opening = OpeningOf(before, end, h);
    if (opening != Opening::None) toldFrames = ReadStreamTotals(before, end, h).frames;
  }
  if (!found) return false;
  StreamFrames stream;
  stream.Take(frames[found - 1], opening, toldFrames);
  for (size_t i = found - 1; i-- > 0;) stream.Take(frames[i]);
  const StreamFrames::Fit fit = stream.Judge(first);
  return fit == StreamFrames::Fit::Continues ||
         (fit == StreamFrames::Fit::EndsIfFresh && !OpensFresh(reader, 0, first));
}

// The title, artist and year of an ID3v1 trailer fill what `texts` lacks.
void TakeTrailerTexts(const uint8_t* trailer, Texts& texts) {
  if (!texts.title[0]) Latin1ToUtf8(trailer + 3, 30, texts.title, FileMP3Analyser::kTextBytes);
  if (!texts.artist[0]) Latin1ToUtf8(trailer + 33, 30, texts.artist, FileMP3Analyser::kTextBytes);
  if (!texts.year[0]) Latin1ToUtf8(trailer + 93, 4, texts.year, FileMP3Analyser::kTextBytes);
}

// An APE tag (version 1000 or 2000) is its items between an optional
// header and a footer of 32 bytes each, "APETAGEX", the version, the
// size of the items and the footer, the item count, flags (bit 29 set in
// the header alone) and eight zero bytes. An item is its value's size and
// its flags (little-endian), its key (2 to 255 printable ASCII characters
// and a zero byte) and its value.
constexpr size_t kApeFrameBytes = 32;
constexpr uint32_t kApeIsHeader = 1u << 29;
// The most an APE tag is taken to hold (pictures among its items).
constexpr uint64_t kMostApeBytes = 16 << 20;
constexpr uint32_t kMostApeItems = 65536;

bool IsApeFrame(const uint8_t* f, bool header) {
  if (memcmp(f, "APETAGEX", 8) != 0 || !AllZeroBytes(f + 24, 8)) return false;
  const uint32_t version = ReadLE32(f + 8);
  return (version == 1000 || version == 2000) && ReadLE32(f + 12) >= kApeFrameBytes &&
         ((ReadLE32(f + 20) & kApeIsHeader) != 0) == header;
}

// The size of the APE tag that starts at `at` (0 for none): its header
// where it has one, its items, whose keys are all they may be, and the
// footer behind the last, which counts them and their bytes. Its UTF-8
// items Title, Artist and Year fill what `texts` lacks.
uint64_t ApeTagSize(CSectorWindowReader& reader, uint64_t at, Texts& texts) {
  uint8_t header[kApeFrameBytes];
  if (reader.Read(at, header, sizeof header) != sizeof header) return 0;
  const bool headed = IsApeFrame(header, true);
  const uint64_t items = at + (headed ? kApeFrameBytes : 0);
  Texts found = texts;
  uint64_t p = items;
  uint32_t count = 0;
  for (;;) {
    uint8_t item[8];
    if (reader.Read(p, item, sizeof item) != sizeof item) return 0;
    if (memcmp(item, "APETAGEX", 8) == 0) break;
    const uint32_t size = ReadLE32(item), flags = ReadLE32(item + 4);
    if (flags & ~7u) return 0;  // read-only and the value's type are all an item's flags
    char key[256];
    const size_t got = reader.Read(p + 8, key, sizeof key);
    const char* zero = static_cast<const char*>(memchr(key, 0, got));
    const size_t length = zero ? static_cast<size_t>(zero - key) : 0;
    if (length < 2) return 0;
    for (size_t i = 0; i < length; ++i)
      if (key[i] < 0x20 || key[i] > 0x7E) return 0;
    const uint64_t value = p + 8 + length + 1;
    char* into = (flags & 6) != 0             ? nullptr  // not text
                 : !strcasecmp(key, "Title")  ? found.title
                 : !strcasecmp(key, "Artist") ? found.artist
                 : !strcasecmp(key, "Year")   ? found.year
                                              : nullptr;
    if (into && !into[0]) {
      // UTF-8, as an ID3v2 text frame of encoding 3 holds it.
      uint8_t text[1 + 2 * (FileMP3Analyser::kTextBytes - 1)];
      text[0] = 3;
      const size_t n = reader.Read(value, text + 1, static_cast<size_t>(std::min<uint64_t>(size, sizeof text - 1)));
      DecodeId3Text(text, 1 + n, into, FileMP3Analyser::kTextBytes);
    }
    p = value + size;
    if (p - items > kMostApeBytes || ++count > kMostApeItems) return 0;
  }
  uint8_t footer[kApeFrameBytes];
  if (reader.Read(p, footer, sizeof footer) != sizeof footer || !IsApeFrame(footer, false)) return 0;
  const uint64_t size = p + kApeFrameBytes - items;
  if (ReadLE32(footer + 12) != size || ReadLE32(footer + 16) != count) return 0;
  if (headed && (ReadLE32(header + 12) != size || ReadLE32(header + 16) != count)) return 0;
  texts = found;
  return size + (headed ? kApeFrameBytes : 0);
}

// A Lyrics3 block, which stands right before an ID3v1 trailer: its
// version 2 is "LYRICSBEGIN", fields (a three-letter id, the size of the
// field's data in five digits, the data), then the block's size up to
// there in six digits and "LYRICS200"; its version 1 is "LYRICSBEGIN", up
// to 5100 bytes of lyrics and "LYRICSEND".
constexpr char kLyricsBegin[] = "LYRICSBEGIN";
constexpr size_t kLyricsBeginBytes = sizeof kLyricsBegin - 1;
constexpr uint64_t kMostLyrics3v2Bytes = 999999;
constexpr size_t kMostLyrics3v1Bytes = 5100;

// The number of `n` decimal digits at `d`; -1 where one is no digit.
int64_t Digits(const uint8_t* d, size_t n) {
  int64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (d[i] < '0' || d[i] > '9') return -1;
    v = v * 10 + (d[i] - '0');
  }
  return v;
}

// The size of the Lyrics3 block that starts at `at` (0 for none); one of
// version 1 only where an ID3v1 trailer follows it.
uint64_t Lyrics3Size(CSectorWindowReader& reader, uint64_t at) {
  uint8_t b[kLyricsBeginBytes + kMostLyrics3v1Bytes + 9 + 3];
  if (reader.Read(at, b, kLyricsBeginBytes) != kLyricsBeginBytes || memcmp(b, kLyricsBegin, kLyricsBeginBytes) != 0)
    return 0;
  // Version 2: field after field up to the size and "LYRICS200".
  for (uint64_t p = at + kLyricsBeginBytes; p - at <= kMostLyrics3v2Bytes;) {
    uint8_t f[15];
    if (reader.Read(p, f, sizeof f) != sizeof f) break;
    if (memcmp(f + 6, "LYRICS200", 9) == 0) {
      if (Digits(f, 6) == static_cast<int64_t>(p - at)) return p - at + sizeof f;
      break;
    }
    const int64_t size = Digits(f + 3, 5);
    if (size < 0 || f[0] < 'A' || f[0] > 'Z' || f[1] < 'A' || f[1] > 'Z' || f[2] < 'A' || f[2] > 'Z') break;
    p += 8 + static_cast<uint64_t>(size);
  }
  // Version 1: "LYRICSEND" within its bytes, "TAG" behind it.
  const size_t got = reader.Read(at, b, sizeof b);
  for (size_t i = kLyricsBeginBytes; i + 12 <= got; ++i)
    if (memcmp(b + i, "LYRICSEND", 9) == 0) return memcmp(b + i + 9, "TAG", 3) == 0 ? i + 9 : 0;
  return 0;
}

// Where the trailers right behind a stream's last frame at `at` end (`at`
// itself for none): an APE tag, a Lyrics3 block and an ID3v1 trailer
// ("TAG", 128 bytes), each at most once, in any order (MP3Gain and
// foobar2000 put their APE tags before the ID3v1 trailer, Lyrics3 blocks
// stand right before it). Their texts fill what `texts` lacks.
uint64_t TrailersAt(CSectorWindowReader& reader, uint64_t at, Texts& texts) {
  bool ape = false, lyrics = false, id3v1 = false;
  while (!ape || !lyrics || !id3v1) {
    uint8_t trailer[kTrailerBytes];
    if (!id3v1 && reader.Read(at, trailer, sizeof trailer) == sizeof trailer && memcmp(trailer, "TAG", 3) == 0) {
      TakeTrailerTexts(trailer, texts);
      at += kTrailerBytes;
      id3v1 = true;
      continue;
    }
    if (!lyrics) {
      if (const uint64_t size = Lyrics3Size(reader, at)) {
        at += size;
        lyrics = true;
        continue;
      }
    }
    const uint64_t size = ape ? 0 : ApeTagSize(reader, at, texts);
    if (!size) break;
    at += size;
    ape = true;
  }
  return at;
}

// The size of a file without a tag: the chain of frames and the trailers
// behind it; 0 for a chain shorter than kMinChainFrames. `broken`: the
// chain holds fewer frames and bytes than its first frame's Xing or Info
// header tells, or the device's end cuts its last frame. The chain is
// followed to its end, past the maximum carved size: every frame where the
// one before ends proves the size.
uint64_t SizeFrameChain(CSectorWindowReader& reader, uint64_t deviceBytes, Texts& texts, bool& broken) {
  StreamFrames stream;
  MpegAudioFrameHeader h;
  uint8_t b[4];
  uint64_t p = 0, frames = 0;
  broken = false;
  while (reader.Read(p, b, sizeof b) == sizeof b && IsFrameHeader(b, h, nullptr)) {
    const uint32_t length = h.FrameLength();
    if (length < 4) break;
    if (!TakeFrame(stream, reader, p, h)) break;  // the next stream's first frame
    if (deviceBytes && p + length > deviceBytes) {
      broken = true;  // a frame of the stream the device's end cuts
      break;
    }
    p += length;
    ++frames;
  }
  if (frames < FileMP3Analyser::kMinChainFrames) return 0;
  broken = broken || FallsShort(ReadStreamTotals(reader, 0, stream.First()), frames, p);
  return TrailersAt(reader, p, texts);
}

}  // namespace

int ReadSyncSafeInt(const uint8_t* bytes, uint32_t* value) {
  if (!bytes || !value) return 0;
  if ((bytes[0] | bytes[1] | bytes[2] | bytes[3]) & 0x80) return 0;
  *value = uint32_t{bytes[0]} << 21 | uint32_t{bytes[1]} << 14 | uint32_t{bytes[2]} << 7 | bytes[3];
  return 1;
}

void DecodeId3Text(const uint8_t* data, uint64_t n, char* destination, size_t destinationSize) {
  if (!destination || !destinationSize) return;
  destination[0] = '\0';
  if (!data || n < 1) return;
  const size_t most = 2 * (destinationSize - 1);  // bytes of text taken in
  const size_t capacity = std::min<size_t>(destinationSize - 1, 0x7FFFFFFF);
  switch (data[0]) {
    case 0:
      Latin1ToUtf8(data + 1, static_cast<size_t>(std::min<uint64_t>(n - 1, most)), destination, destinationSize);
      break;
    case 1: {
      if (n <= 3 || data[1] != 0xFF || data[2] != 0xFE) return;
      const size_t units = static_cast<size_t>(std::min<uint64_t>((n - 3) / 2, most / 2));
      std::u16string text(units, u'\0');
      for (size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(ReadLE16(data + 3 + 2 * i));
      const size_t end = std::min(text.find(u'\0'), units);
      const int written = WideToUtf8(text.data(), static_cast<int>(end), destination, static_cast<int>(capacity));
      destination[written] = '\0';
      break;
    }
    case 3: {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(n - 1, most));
      const uint8_t* zero = static_cast<const uint8_t*>(memchr(data + 1, 0, count));
      const size_t length = zero ? static_cast<size_t>(zero - (data + 1)) : count;
      const int written = Utf8ToAnsi(data + 1, static_cast<int>(length), destination, static_cast<int>(capacity));
      destination[written] = '\0';
      break;
    }
    default:
      break;
  }
}

int IsAllZero(const uint8_t* bytes, size_t count) {
  return AllZeroBytes(bytes, count) ? 1 : 0;
}

void FileMP3Analyser::Reset() {
  m_rawTypeId = -1;
  m_namePrefix.clear();
  m_year.clear();
  m_artist.clear();
}

void FileMP3Analyser::GetRawFileType(int* id, std::string& name) {
  if (id) *id = m_rawTypeId;
  name = m_artist;
}

bool FileMP3Analyser::StartsFrameChain(const uint8_t* sector) {
  constexpr uint64_t kLooked = 4096;
  MpegAudioFrameHeader first, h;
  if (!sector || !IsFrameHeader(sector, first, nullptr)) return false;
  int frames = 0;
  for (uint64_t p = 0; p + 4 <= kLooked; ++frames) {
    // Zero bytes where the next frame would start: the data (or the block
    // the search holds) ends there, and the sizing, which reads on, judges
    // the chain.
    if (p > 0 && AllZeroBytes(sector + p, 4)) return true;
    if (!IsFrameHeader(sector + p, h, &first)) return false;
    const uint32_t length = h.FrameLength();
    if (length < 4) return false;
    p += length;
  }
  return frames >= kMinFramesInSector;
}

bool FileMP3Analyser::IsUntagged(const uint8_t* sector) {
  return sector && !IsId3Header(sector);
}

int FileMP3Analyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || (!IsId3Header(sector) && !StartsFrameChain(sector))) return 0;
  if (info) {
    info->SetFileType(kTypeId);
    info->SetFileSize(0);
  }
  return 1;
}

void FileMP3Analyser::StoreFile(CRawFileInfo* info, uint64_t size, const char* title, const char* artist,
                                const char* year) {
  m_year = year;
  m_artist = SanitizeFileName(artist);
  m_namePrefix = std::string(title) + "_" + m_artist;
  info->SetNamePrefix(m_namePrefix);
  info->SetDateText(m_year);
  if (!m_artist.empty()) {
    m_rawTypeId = kArtistRawType;
    info->SetRawFileType(kArtistRawType, m_artist);
  }
  info->SetFileSize(size);
}

int FileMP3Analyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  Reset();
  if (!info || !device) return 0;
  info->SetSizeProven(false);
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t sectorSize = reader.GetSectorSize();
  const uint64_t total = device->GetSectorCount();
  const uint64_t start = info->GetStartSector();
  const uint64_t deviceBytes = !total ? 0 : start < total ? (total - start) * sectorSize : 1;
  Texts texts;
  uint8_t head[kId3HeaderBytes];
  uint32_t tagSize = 0;
  const size_t got = reader.ReadPadded(0, head, sizeof head);
  if (got == 0) return 0;
  if (!IsId3Header(head)) {
    bool broken = false;
    const uint64_t size = SizeFrameChain(reader, deviceBytes, texts, broken);
    if (!size) return 0;
    MpegAudioFrameHeader first;
    const bool damaged = broken || (first.Parse(head) && StartsInsideStream(reader, device, start, first));
    if (damaged) info->AddRecoveryMarks(kRecoveryMarkDamaged);
    // An unbroken chain from the stream's first frame proves the size.
    info->SetSizeProven(!damaged);
    StoreFile(info, size, texts.title, texts.artist, texts.year);
    return 1;
  }
  if (got != sizeof head || !ReadSyncSafeInt(head + 6, &tagSize)) return 0;

  // The tag's frames: a frame's size is at most what is left of the tag,
  // and no more of its text is read than the buffers can take. ID3v2.2
  // frames have a three-letter id and a 24-bit size (six bytes in all),
  // later versions a four-letter id, a 32-bit size and two bytes of flags.
  const bool v22 = head[3] == 2;
  const size_t frameHeaderBytes = v22 ? 6 : 10;
  uint8_t text[1 + 2 + 2 * (kTextBytes - 1)];
  for (uint64_t p = 0; p + frameHeaderBytes < tagSize;) {
    uint8_t frame[10];
    if (reader.Read(kId3HeaderBytes + p, frame, frameHeaderBytes) != frameHeaderBytes) break;
    const uint64_t told = v22 ? (uint64_t{frame[3]} << 16 | uint64_t{frame[4]} << 8 | frame[5]) : ReadBE32(frame + 4);
    const uint64_t size = std::min<uint64_t>(told, tagSize - p - frameHeaderBytes);
    if (!size) break;
    const auto is = [&frame, v22](const char* v22Id, const char* id) {
      return v22 ? !memcmp(frame, v22Id, 3) : !memcmp(frame, id, 4);
    };
    char* into = is("TT2", "TIT2")   ? texts.title
                 : is("TP1", "TPE1") ? texts.artist
                 : is("TYE", "TYER") ? texts.year
                                     : nullptr;
    if (into) {
      const size_t read = reader.Read(kId3HeaderBytes + frameHeaderBytes + p, text,
                                      static_cast<size_t>(std::min<uint64_t>(size, sizeof text)));
      DecodeId3Text(text, read, into, kTextBytes);
    }
    p += size + frameHeaderBytes;
  }

  // The audio frames, followed to their end past the maximum carved size:
  // frames each where the one before ends, from the stream's first on,
  // prove the size.
  const uint64_t audioStart = uint64_t{tagSize} + kId3HeaderBytes;
  uint64_t end = audioStart;
  StreamFrames stream;
  MpegAudioFrameHeader header;
  // The stream's first frame, the end of its last, the frames between.
  uint64_t firstAt = 0, framesEnd = 0, frames = 0;
  // Bytes stepped over between frames of the stream, or its last frame cut
  // by the device's end: no size proven.
  bool gap = false, deviceCut = false;
  // A frame found after bytes that were stepped over must also be followed
  // by another frame of its kind: a lone frame-like word in the data of the
  // file that follows would carry the carve into it.
  for (uint64_t skipped = 0; skipped < kMostSkippedBytes;) {
    const uint64_t q = end + skipped;
    size_t available = 0;
    const uint8_t* d = reader.GetData(q, available);
    if (!d || !available) break;
    // Right behind the last frame, where no frame follows, trailers end the
    // file; so do zeros up to a sector boundary (the slack of the file's
    // last sector, or the zeros before another file), whatever follows
    // them.
    if (!skipped && stream.Started() && !(d[0] == 0xFF && available > 1 && (d[1] & 0xE0) == 0xE0)) {
      const uint64_t trailersEnd = TrailersAt(reader, q, texts);
      if (trailersEnd > q) {
        end = trailersEnd;
        break;
      }
      if (ZerosBetween(reader, q, (q / sectorSize + 1) * sectorSize)) break;
      d = reader.GetData(q, available);  // the reads above may have moved the window
      if (!d || !available) break;
    }
    // Bytes that start neither a frame, nor a trailer, nor (on a sector
    // boundary) a tag are stepped over where they lie in the window.
    const size_t most = static_cast<size_t>(std::min<uint64_t>(available, kMostSkippedBytes - skipped));
    size_t plain = 0;
    // A tag is looked for on a sector boundary and right behind the frames.
    while (plain < most && d[plain] != 0xFF && d[plain] != 'T' &&
           (d[plain] != 'I' || ((q + plain) % sectorSize && (!stream.Started() || q + plain != end))))
      ++plain;
    if (plain) {
      skipped += plain;
      continue;
    }
    uint8_t b[kId3HeaderBytes];
    ReadPadded(reader, q, b, sizeof b);
    if (b[0] == 0xFF) {
      if (IsFrameHeader(b, header, nullptr)) {
        const uint64_t next = q + header.FrameLength();
        // A frame of the stream's kind cut off by the device's end.
        if (stream.Judge(header) != StreamFrames::Fit::Ends && deviceBytes && next > deviceBytes) {
          deviceCut = stream.Started() && !skipped;
          break;
        }
        if (!skipped || FrameHeaderAt(reader, next, header)) {
          const bool first = !stream.Started();
          // After bytes that were stepped over, a frame of a rate or mode
          // other than the one the stream kept is another stream's, whether
          // or not it could be a stream's first.
          if (skipped && stream.Judge(header) == StreamFrames::Fit::EndsIfFresh) break;
          // So is one on a sector boundary that could be a stream's first:
          // the stream before it ended in its last sector's slack.
          if (skipped && !first && q % sectorSize == 0 && OpensFresh(reader, q, header)) break;
          if (TakeFrame(stream, reader, q, header)) {
            if (first) firstAt = q;
            gap = gap || (skipped && !first);
            end = framesEnd = next;
            ++frames;
            skipped = 0;
            continue;
          }
          // Frames of another stream: the next file starts there.
          if (skipped || FrameHeaderAt(reader, next, header)) break;
        }
      }
    } else if (b[0] == 'T' && b[1] == 'A' && b[2] == 'G') {
      // A trailer after bytes that were stepped over must end the data
      // (zeros up to its sector's end), so that the text "TAG" in them is
      // no trailer.
      const uint64_t trailerEnd = q + kTrailerBytes;
      const uint64_t sectorEnd = (trailerEnd + sectorSize - 1) / sectorSize * sectorSize;
      uint8_t trailer[kTrailerBytes];
      if (reader.Read(q, trailer, sizeof trailer) == sizeof trailer &&
          (!skipped || ZerosBetween(reader, trailerEnd, sectorEnd))) {
        TakeTrailerTexts(trailer, texts);
        end = trailerEnd;
        break;
      }
    } else if ((q % sectorSize == 0 || (stream.Started() && q == end)) && IsId3Header(b)) {
      uint32_t next = 0;
      if (ReadSyncSafeInt(b + 6, &next)) break;  // another file starts here
    }
    ++skipped;
  }
  if (end <= audioStart) return 0;
  const bool damaged =
      deviceCut ||
      (stream.Started() && FallsShort(ReadStreamTotals(reader, firstAt, stream.First()), frames, framesEnd - firstAt));
  if (damaged) info->AddRecoveryMarks(kRecoveryMarkDamaged);
  info->SetSizeProven(stream.Started() && !gap && !damaged);
  StoreFile(info, end, texts.title, texts.artist, texts.year);
  return 1;
}

const RawFormatRow& FileMP3Analyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "MP3", "MP3 Music file")
                                      .Keyless()
                                      .Holds(0, {0x49, 0x44, 0x33, 0x03})
                                      .SizedByContentWhen(&IsUntagged);
  return row;
}

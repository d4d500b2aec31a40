#include "carving/formats/archives/FileArchiveAnalysers.h"

#include <algorithm>
#include <cstring>

#include "carving/AnalyserHelpers.h"
#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "carving/RawDeflateWalk.h"
#include "carving/RawRunContext.h"
#include "carving/TextEndMarker.h"
#include "include/ByteOrder.h"
#include "include/ZeroBytes.h"
#include "scan/CRawFileInfo.h"
#include "scan/IFileProperties.h"

namespace {

uint64_t MaxCarved() {
  return RawMaxCarvedSize();
}

uint64_t Plus(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// A walk that stopped at its bound leaves the rest of the file behind.
constexpr const char* kTarCap = "TAR files cut at their size limit";
constexpr const char* kLzhCap = "LZH files cut at their size limit";
constexpr const char* kGzipNameCap = "gzip files dropped at the name length limit";
constexpr const char* kGzipCommentCap = "gzip files dropped at the comment length limit";
constexpr const char* kRarCap = "RAR files cut at their size limit";
constexpr const char* kStuffItCap = "StuffIt files cut at their size limit";
constexpr const char* kStuffItXCap = "StuffIt X files cut at their size limit";

void StoreSize(CRawFileInfo* info, IStorageDevice* device, uint64_t size) {
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), size));
}

// Where the zero byte that ends the text at `from` lies, when it lies
// before `limit`; `text` receives up to `keep` bytes of the text.
bool FindTextEnd(CSectorWindowReader& reader, uint64_t from, uint64_t limit, uint64_t& end, std::string* text = nullptr,
                 size_t keep = 0) {
  uint64_t p = from;
  while (p < limit) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d) return false;
    const size_t span = static_cast<size_t>(std::min<uint64_t>(available, limit - p));
    const uint8_t* zero = static_cast<const uint8_t*>(memchr(d, 0, span));
    const size_t taken = zero ? static_cast<size_t>(zero - d) : span;
    if (text && text->size() < keep)
      text->append(reinterpret_cast<const char*>(d), std::min(taken, keep - text->size()));
    if (zero) {
      end = p + taken;
      return true;
    }
    p += span;
  }
  end = p;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- TAR

uint64_t ParseTarOctal(const uint8_t* field, size_t width) {
  if (!field || width == 0) return 0;
  uint64_t n = 0;
  if (field[0] & 0x80) {
    // GNU base-256: the bytes after the marker byte, big-endian.
    for (size_t i = 1; i < width; ++i) {
      if (n >> 56) return UINT64_MAX;
      n = (n << 8) | field[i];
    }
    return n;
  }
  size_t i = 0;
  while (i < width && (field[i] == ' ' || field[i] == 0)) ++i;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (n >> 61) return UINT64_MAX;
    n = n * 8 + static_cast<uint64_t>(field[i] - '0');
  }
  return n;
}

bool HasTarChecksum(const uint8_t* block) {
  if (!block) return false;
  const uint64_t stored = ParseTarOctal(block + 148, 8);
  uint64_t sum = 0;
  int64_t signedSum = 0;
  for (size_t i = 0; i < FileTARAnalyser::kBlockBytes; ++i) {
    const uint8_t b = i >= 148 && i < 156 ? static_cast<uint8_t>(' ') : block[i];
    sum += b;
    signedSum += static_cast<int8_t>(b);
  }
  return stored == sum || static_cast<int64_t>(stored) == signedSum;
}

namespace {

// Whether the 512 bytes at `block` are a member header: the first byte of a
// name of printable characters wants "ustar" at 257; every header wants its
// checksum.
bool IsTarHeader(const uint8_t* block) {
  if (block[0] >= 0x21 && block[0] <= 0x7F && memcmp(block + 257, "ustar", 5) != 0) return false;
  return HasTarChecksum(block);
}

// Whether the writer of the header `block` pads its archive to whole
// records: GNU tar and Python's tarfile, whose numbers end in a NUL, always
// do; libarchive (bsdtar), whose numbers end in a blank (the size field's
// last byte), does not when it writes to a file, as archives on a disk were
// written, and the zeros after its end blocks are no part of it.
bool WriterPadsRecords(const uint8_t* block) {
  return block[135] != ' ';
}

// The shortest run of zero bytes at `at` that tells a member's data was cut
// there (zeros where its bytes were lost), by the bytes before it from
// `from` on (up to 512 of them): after text (printable characters, blanks,
// line ends, bytes of 0x80 and up), which holds no zero byte, one; after
// other bytes without a zero (compressed, encrypted, random), whose formats
// end in a few zeros at most, 16; after bytes with zeros among them (or
// none), 512.
uint64_t CuttingZeroRun(CSectorWindowReader& reader, uint64_t from, uint64_t at) {
  uint8_t before[FileTARAnalyser::kBlockBytes];
  const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof before, at - from));
  if (n == 0 || reader.Read(at - n, before, n) != n) return FileTARAnalyser::kBlockBytes;
  bool text = true;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = before[i];
    if (c == 0) return FileTARAnalyser::kBlockBytes;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') text = false;
  }
  return text ? 1 : 16;
}

// Where the first run of zeros in [from, to) that tells a cut begins
// (CuttingZeroRun); `to` for none.
uint64_t FirstCuttingZeros(CSectorWindowReader& reader, uint64_t from, uint64_t to) {
  return FirstZeroRun(reader, from, to, to, [&reader, from](uint64_t run, uint64_t last) {
    // A zero among the bytes before it: no need to look at them.
    return last != kNoRun && run - last < FileTARAnalyser::kBlockBytes ? FileTARAnalyser::kBlockBytes
                                                                       : CuttingZeroRun(reader, from, run);
  });
}

// Whether the data [from, to) ends in a run of zeros that tells it was cut
// (CuttingZeroRun).
bool EndsInCuttingZeros(CSectorWindowReader& reader, uint64_t from, uint64_t to) {
  uint8_t bytes[4096];
  uint64_t p = to;
  while (p > from) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof bytes, p - from));
    if (reader.Read(p - n, bytes, n) != n) return false;
    if (AllZeroBytes(bytes, n)) {
      p -= n;
      continue;
    }
    size_t i = n;
    while (bytes[i - 1] == 0) --i;
    p -= n - i;
    break;
  }
  return p < to && to - p >= CuttingZeroRun(reader, from, p);
}

}  // namespace

int FileTARAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || memcmp(sector + 257, "ustar", 5) != 0 || !HasTarChecksum(sector)) return 0;
  return Typed(info, kTypeId);
}

int FileTARAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  info->SetSizeProven(false);
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t most = MaxCarved();
  uint8_t block[kBlockBytes];
  uint64_t s = 0;
  // The last member stepped over: its header, and its data's end.
  uint64_t header = 0, dataEnd = 0;
  // What the walk met where the next header would be.
  enum class Met { kZeros, kOther, kNothing, kTooLarge, kLimit } met = Met::kLimit;
  bool padded = true;  // its writer pads the archive to whole records
  while (s <= most) {
    if (reader.Read(s, block, kBlockBytes) != kBlockBytes) {
      met = Met::kNothing;  // the device's end, or sectors that cannot be read
      break;
    }
    if (AllZeroBytes(block, kBlockBytes)) {
      met = Met::kZeros;
      break;
    }
    if (!IsTarHeader(block)) {
      met = Met::kOther;
      break;
    }
    // A member of size 0 (a folder, an empty file, a link) is its header.
    // A member the device cannot hold is no member: the archive ends
    // before it, cut by the device's end.
    const uint64_t n = ParseTarOctal(block + 124);
    const uint64_t next = Plus(s, Plus(kBlockBytes, Plus(n, kBlockBytes - 1) / kBlockBytes * kBlockBytes));
    if (reader.PassesDeviceEnd(next)) {
      met = Met::kTooLarge;
      break;
    }
    if (s == 0) padded = WriterPadsRecords(block);
    header = s;
    dataEnd = Plus(s + kBlockBytes, n);
    s = next;
  }
  if (s == 0) return 0;
  const uint64_t data = header + kBlockBytes;
  uint64_t end = s;
  bool damaged = true;
  switch (met) {
    case Met::kLimit:
      NoteCarvingCap(kTarCap);
      damaged = false;  // the cap marks it
      break;
    case Met::kTooLarge:
      break;
    case Met::kZeros: {
      // The end-of-archive blocks, or zeros where the last member's data
      // was cut and lost: its data then ends in zeros no file of its kind
      // ends in, and the archive ends where they begin.
      if (dataEnd > data && EndsInCuttingZeros(reader, data, dataEnd)) {
        end = std::max(data, FirstCuttingZeros(reader, data, dataEnd));
        break;
      }
      // Two zero blocks end the archive, then the zeros that fill its last
      // record where its writer pads records; a zero block alone is the
      // end cut short.
      end = s + kBlockBytes;
      if (reader.Read(end, block, kBlockBytes) != kBlockBytes || !AllZeroBytes(block, kBlockBytes)) break;
      damaged = false;
      end += kBlockBytes;
      if (!padded) break;
      const uint64_t recordEnd = (s + 2 * kBlockBytes + kRecordBytes - 1) / kRecordBytes * kRecordBytes;
      while (end < recordEnd && end <= most && reader.Read(end, block, kBlockBytes) == kBlockBytes &&
             AllZeroBytes(block, kBlockBytes))
        end += kBlockBytes;
      break;
    }
    case Met::kOther:
    case Met::kNothing: {
      // No end-of-archive blocks: the archive was cut, inside the next
      // header (which "ustar" shows), inside the last member's data, or
      // inside its end blocks (zeros first).
      if (met == Met::kOther && memcmp(block + 257, "ustar", 5) == 0) break;
      // Zeros where its data was lost end it there.
      const uint64_t zeros = FirstCuttingZeros(reader, data, dataEnd);
      if (zeros < dataEnd) {
        end = std::max(data, zeros);
        break;
      }
      // A member without data, or whose data the zeros that pad its last
      // block follow, is whole as far as its bytes tell: what was lost
      // begins at the next header (zeros first: inside the end blocks).
      // One whose padding holds other bytes was cut inside, and one whose
      // data fills its blocks tells nothing: of those, the header alone is
      // kept.
      const bool zeroFirst = met == Met::kOther && AllZeroBytes(block, kEndBlockZeros);
      const size_t padding = static_cast<size_t>(s - std::min(s, dataEnd));
      bool whole = padding == 0 && dataEnd == data;
      if (padding != 0 && reader.Read(dataEnd, block, padding) == padding) whole = AllZeroBytes(block, padding);
      if (!zeroFirst && !whole) end = data;
      break;
    }
  }
  if (damaged) info->AddRecoveryMarks(kRecoveryMarkDamaged);
  StoreSize(info, device, end);
  return 1;
}

// ---------------------------------------------------------------- LZH

namespace {

// The bytes of a member's header that MemberLength looks at.
constexpr size_t kLzhHeadBytes = 28;

// Whether the 22 bytes at `p` open a member header: a method of the LHA
// family ("-lh0-" to "-lh7-", "-lhd-" for a folder, "-lzs-", "-lz4-",
// "-lz5-") and a header level of 0 to 3.
bool IsLzhMember(const uint8_t* p) {
  if (p[2] != '-' || p[3] != 'l' || p[6] != '-' || p[20] > 3) return false;
  if (p[4] == 'h') return (p[5] >= '0' && p[5] <= '7') || p[5] == 'd';
  return p[4] == 'z' && (p[5] == 's' || p[5] == '4' || p[5] == '5');
}

// The length of the member whose header begins with the kLzhHeadBytes at
// `p` (the whole header at `p` for levels 0 and 1, whose checksum is
// checked): its header and packed data; 0 for no member.
uint64_t LzhMemberLength(const uint8_t* p, size_t available) {
  if (!IsLzhMember(p)) return 0;
  const uint64_t packed = ReadLE32(p + 7);
  switch (p[20]) {
    case 0:
    case 1: {
      // The header's size at 0 counts from byte 2; byte 1 is the sum of
      // those bytes. Its least: the fields to the name's length (22) and a
      // CRC-16 (level 0) or an OS byte and an extension size (level 1).
      const size_t size = p[0];
      if (size < 22 || size + 2 > available) return 0;
      uint8_t sum = 0;
      for (size_t i = 2; i < size + 2; ++i) sum = static_cast<uint8_t>(sum + p[i]);
      return sum == p[1] ? 2 + size + packed : 0;
    }
    case 2: {
      const uint64_t size = ReadLE16(p);  // the whole header's
      return size >= 26 ? size + packed : 0;
    }
    default: {
      const uint64_t size = ReadLE32(p + 24);  // after the word size 4 at 0
      return ReadLE16(p) == 4 && size >= 32 ? size + packed : 0;
    }
  }
}

}  // namespace

int FileLZHAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || !LzhMemberLength(sector, 4096)) return 0;
  return Typed(info, kTypeId);
}

int FileLZHAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t most = MaxCarved();
  uint64_t s = 0;
  uint8_t head[257];
  while (s <= most) {
    const size_t got = reader.ReadPadded(s, head, sizeof head);
    const uint64_t length = got >= kLzhHeadBytes ? LzhMemberLength(head, got) : 0;
    if (!length) {
      // The archive's closing zero byte.
      if (s && got && head[0] == 0) ++s;
      break;
    }
    // A member the device cannot hold is no member: the archive ends
    // before it.
    const uint64_t next = Plus(s, length);
    if (reader.PassesDeviceEnd(next)) break;
    s = next;
  }
  if (s == 0) return 0;
  if (s > most) NoteCarvingCap(kLzhCap);
  StoreSize(info, device, s);
  return 1;
}

// ---------------------------------------------------------------- gzip

FileGZAnalyser::FileGZAnalyser() : IRawFileAnalyser(kTypeId) {}
FileGZAnalyser::~FileGZAnalyser() = default;

bool IsGzipHeader(const uint8_t* bytes) {
  return bytes && bytes[0] == 0x1F && bytes[1] == 0x8B && bytes[2] == 0x08 && (bytes[3] & 0xE0) == 0 &&
         (bytes[8] == 0 || bytes[8] == 2 || bytes[8] == 4);
}

bool FileGZAnalyser::StreamStartInflates(const uint8_t* bytes, size_t length) {
  if (!m_inflater) m_inflater.reset(new RawDeflateInflater);
  return m_inflater->StartInflates(bytes, length, kLeastInflated);
}

int FileGZAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!IsGzipHeader(sector)) return 0;
  // Where the header's fields end in the sector, the stream's first bytes
  // there inflate without a fault (other bytes seldom do for long).
  const size_t n = 4096;
  size_t p = 10;
  const uint8_t flags = sector[3];
  if (flags & 0x04) p += 2 + size_t{ReadLE16(sector + 10)};    // FEXTRA
  for (const uint8_t flag : {uint8_t{0x08}, uint8_t{0x10}}) {  // FNAME, FCOMMENT
    if (!(flags & flag) || p >= n) continue;
    const void* zero = memchr(sector + p, 0, n - p);
    p = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - sector) + 1 : n;
  }
  if (flags & 0x02) p += 2;  // FHCRC
  if (p < n && !StreamStartInflates(sector + p, n - p)) return 0;
  return Typed(info, kTypeId);
}

FileGZAnalyser::Member FileGZAnalyser::SizeMember(CSectorWindowReader& reader, uint64_t at, std::string* name) {
  Member m;
  uint8_t head[10];
  if (reader.Read(at, head, sizeof head) != sizeof head || !IsGzipHeader(head)) return m;
  const uint8_t flags = head[3];
  uint64_t p = at + sizeof head;
  if (flags & 0x04) {  // FEXTRA
    uint8_t length[2];
    if (reader.Read(p, length, 2) != 2) return m;
    p += 2 + uint64_t{ReadLE16(length)};
  }
  // The stored name, then the comment: texts ended by a zero byte.
  for (const uint8_t flag : {uint8_t{0x08}, uint8_t{0x10}}) {
    if (!(flags & flag)) continue;
    uint64_t end = 0;
    const uint64_t most = Plus(at, kCommentLimit);
    if (!FindTextEnd(reader, p, most, end, flag == 0x08 ? name : nullptr, kLongestName)) {
      if (end >= most) {
        m.kind = Member::kDropped;
        m.cap = flag == 0x08 ? kGzipNameCap : kGzipCommentCap;
      }
      return m;
    }
    p = end + 1;
  }
  if (flags & 0x02) {  // FHCRC: the low half of the header's CRC-32
    uint32_t crc = 0;
    uint8_t stored[2];
    if (!Crc32Of(reader, at, p - at, crc) || reader.Read(p, stored, 2) != 2 || ReadLE16(stored) != (crc & 0xFFFF))
      return m;
    p += 2;
  }

  if (!m_inflater) m_inflater.reset(new RawDeflateInflater);
  // No bound but the data's end: a stream that inflates to its end with a
  // trailer that matches proves its size, however large.
  const DeflateWalk w = m_inflater->Walk(reader, p, UINT64_MAX - 1);
  if (w.state == DeflateWalk::kEnded) {
    // The trailer: CRC-32 and length (modulo 2^32) of the inflated data.
    uint8_t trailer[8];
    const size_t got = reader.Read(w.end, trailer, sizeof trailer);
    const bool holds = got == sizeof trailer && ReadLE32(trailer) == w.crc &&
                       ReadLE32(trailer + 4) == static_cast<uint32_t>(w.inflated);
    m.kind = holds ? Member::kWhole : Member::kDamaged;
    m.end = w.end + got;
    if (holds) return m;
  }
  // Broken off: the bytes up to the last whole block are proved; where the
  // data itself ended, all that it held inflated. Zeros where its bytes
  // were lost (kCutZeros of them in a row, a sector's worth: longer than
  // the runs deflaters write for data that repeats, as long as few stored
  // blocks hold) end it where they begin, whatever followed them (another
  // file's bytes inflate for a while, and may close a block): all before
  // them inflated without a fault, and the member keeps it all, as a
  // reader gets it. A walk stopped by zeros (kZeros) took every byte before
  // them.
  uint64_t zeros = FirstZeroRun(reader, p, w.taken, UINT64_MAX, [](uint64_t, uint64_t) { return kCutZeros; });
  if (w.state == DeflateWalk::kZeros) zeros = std::min(zeros, w.taken);
  const bool lost = zeros < w.taken || w.state == DeflateWalk::kZeros;
  // A later member without a whole block that no such zeros end is none
  // (bytes behind a whole member that begin as a header, or its header
  // and the first bytes of its stream, the rest lost to other bytes).
  if (w.state != DeflateWalk::kEnded && w.blockEnd == 0 && at != 0 && !lost) return m;
  uint64_t end = w.state == DeflateWalk::kEnded     ? m.end
                 : w.state == DeflateWalk::kDataEnded ? w.end
                                                      : w.blockEnd;
  if (lost && zeros < end) end = m_inflater->Walk(reader, p, zeros - 1).blockEnd;
  if (lost && end != 0) end = std::max(end, ZerosBefore(reader, zeros, p));
  if (end == 0) {
    // No whole block: kept as far as its stream inflates (all a reader gets
    // of it), up to the zeros where its bytes were lost, those right before
    // its end too; no member when that is less than kLeastInflated bytes.
    end = ZerosBefore(reader, std::min(w.state == DeflateWalk::kBroken ? w.taken : w.end, zeros), p);
    if (end < p + kLeastInflated) return Member();
  }
  m.kind = Member::kDamaged;
  m.end = end;
  return m;
}

int FileGZAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  m_namePrefix.clear();
  if (!info) return 0;
  info->SetFileSize(0);
  info->SetSizeProven(false);
  CSectorWindowReader reader(device, info->GetStartSector());
  std::string name;
  uint64_t end = 0;
  bool damaged = false;
  // Member after member while each follows the last whole one.
  for (bool first = true;; first = false) {
    const Member m = SizeMember(reader, end, first ? &name : nullptr);
    if (m.kind == Member::kNone || m.kind == Member::kDropped) {
      if (first) {
        if (m.cap) NoteCarvingCap(m.cap);
        return 0;
      }
      // Bytes that are no member end the file before them; a member's
      // start (a header, whole or cut, whose stream breaks off before its
      // first whole block) is a member of the file that is lost: the file
      // ends after its last whole member, damaged.
      uint8_t magic[2];
      if (reader.Read(end, magic, sizeof magic) == sizeof magic && magic[0] == 0x1F && magic[1] == 0x8B)
        damaged = true;
      break;
    }
    end = m.end;
    if (m.kind == Member::kDamaged) damaged = true;
    if (m.kind != Member::kWhole) break;
  }
  info->SetNamePrefix(name);
  m_namePrefix = info->GetNamePrefix();
  if (damaged) info->AddRecoveryMarks(kRecoveryMarkDamaged);
  // Members that all inflate whole, their trailers matching, prove the
  // file's size: the maximum carved size does not cut it.
  info->SetSizeProven(!damaged);
  StoreSize(info, device, end);
  return 1;
}

// ---------------------------------------------------------------- RAR

namespace {

// The block header's fields (little-endian).
uint8_t RarType(const uint8_t* b) {
  return b[2];
}
uint16_t RarHeaderSize(const uint8_t* b) {
  return ReadLE16(b + 5);
}

bool IsRarArchiveHeader(const uint8_t*, size_t) {
  return true;
}
// A file header: packed size at most the unpacked size, a host system of 4
// or less.
bool IsRarFileHeader(const uint8_t* b, size_t length) {
  return length >= 16 && ReadLE32(b + 7) <= ReadLE32(b + 11) && b[15] <= 4;
}
bool IsRarCommentBlock(const uint8_t*, size_t) {
  return true;
}
bool IsRarAuthBlock(const uint8_t*, size_t) {
  return true;
}
// An old sub-block: the byte at 13 is 0.
bool IsRarSubBlock(const uint8_t* b, size_t length) {
  return length >= 14 && b[13] == 0;
}

bool GetRarArchiveHeaderSize(const uint8_t* b, size_t, uint64_t& size) {
  if (RarHeaderSize(b) < 10) return false;
  size = RarHeaderSize(b);
  return true;
}
// Header and the 32-bit data size after it (file headers and old
// sub-blocks).
bool GetRarFileBlockSize(const uint8_t* b, size_t length, uint64_t& size) {
  if (length < 11) return false;
  size = uint64_t{RarHeaderSize(b)} + ReadLE32(b + 7);
  return true;
}
bool GetRarSubBlockSize(const uint8_t* b, size_t length, uint64_t& size) {
  return GetRarFileBlockSize(b, length, size);
}
// Header and the 16-bit comment size after it.
bool GetRarCommentBlockSize(const uint8_t* b, size_t length, uint64_t& size) {
  if (length < 9) return false;
  size = uint64_t{RarHeaderSize(b)} + ReadLE16(b + 7);
  return true;
}
bool GetRarAuthBlockSize(const uint8_t* b, size_t, uint64_t& size) {
  size = RarHeaderSize(b);
  return true;
}
// Recovery records and new sub-blocks: a header of at least 10 bytes and
// the 32-bit data size after it.
bool GetRarDataBlockSize(const uint8_t* b, size_t length, uint64_t& size) {
  if (RarHeaderSize(b) < 10 || length < 11) return false;
  size = uint64_t{RarHeaderSize(b)} + ReadLE32(b + 7);
  return true;
}
// The end of the archive carries no data: what may follow its first seven
// bytes (the archive's data CRC, a volume number) is header.
bool GetRarEndBlockSize(const uint8_t* b, size_t, uint64_t& size) {
  size = RarHeaderSize(b);
  return true;
}

}  // namespace

bool IsRarBlockHeader(const uint8_t* bytes, size_t length) {
  if (!bytes || length <= 6) return false;
  switch (RarType(bytes)) {
    case 's':
      return IsRarArchiveHeader(bytes, length);
    case 't':
      return IsRarFileHeader(bytes, length);
    case 'u':
      return IsRarCommentBlock(bytes, length);
    case 'v':
      return IsRarAuthBlock(bytes, length);
    case 'w':
      return IsRarSubBlock(bytes, length);
    case 'x':
    case 'z':
    case '{':
      return true;
    default:
      return false;
  }
}

bool GetRarBlockSize(const uint8_t* bytes, size_t length, uint64_t& size) {
  if (!IsRarBlockHeader(bytes, length) || RarHeaderSize(bytes) <= 6) return false;
  switch (RarType(bytes)) {
    case 's':
      return GetRarArchiveHeaderSize(bytes, length, size);
    case 't':
      return GetRarFileBlockSize(bytes, length, size);
    case 'w':
      return GetRarSubBlockSize(bytes, length, size);
    case 'u':
      return GetRarCommentBlockSize(bytes, length, size);
    case 'v':
      return GetRarAuthBlockSize(bytes, length, size);
    case '{':
      return GetRarEndBlockSize(bytes, length, size);
    default:
      return GetRarDataBlockSize(bytes, length, size);
  }
}

int FileRARAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  static const uint8_t kMark[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  if (!sector || memcmp(sector, kMark, sizeof kMark) != 0) return 0;
  return Typed(info, kTypeId);
}

int FileRARAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t limit = MaxCarved();
  uint8_t head[32];
  uint64_t size = 0;
  // The archive header after the 7-byte mark.
  size_t got = reader.Read(7, head, sizeof head);
  if (!GetRarBlockSize(head, got, size)) return 0;
  uint64_t p = 7 + size;
  const uint64_t archiveHeaderEnd = p;
  bool ended = false;  // at the end-of-archive block
  // Every block advances the walk by its header (7 bytes at least), up to
  // the end-of-archive block (taken whole) or the first bytes that are no
  // block; a read that fails ends the walk after the last whole block.
  while ((got = reader.Read(p, head, sizeof head)) != 0 && GetRarBlockSize(head, got, size)) {
    // A block the device cannot hold is no block: the archive ends before it.
    if (reader.PassesDeviceEnd(Plus(p, size))) break;
    p = Plus(p, size);
    if (p > limit) {
      NoteCarvingCap(kRarCap);
      break;
    }
    if (RarType(head) == '{') {
      ended = true;
      break;
    }
  }
  // An archive header followed by no block is no archive.
  if (p == archiveHeaderEnd && !ended) return 0;
  StoreSize(info, device, p);
  return 1;
}

// ---------------------------------------------------------------- cabinet

int FileCABAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || (memcmp(sector, "MSCF", 4) != 0 && memcmp(sector, "mscf", 4) != 0)) return 0;
  if (info) info->SetFileType(kTypeId);
  // The first file entry lies inside the cabinet, which holds a folder and
  // a file at least.
  const uint32_t size = ReadLE32(sector + 8);
  const bool good = ReadLE32(sector + 4) == 0 && ReadLE32(sector + 12) == 0 && ReadLE32(sector + 20) == 0 &&
                    ReadLE16(sector + 24) == 0x0103 && size != 0 && ReadLE32(sector + 16) < size &&
                    ReadLE16(sector + 26) != 0 && ReadLE16(sector + 28) != 0;
  if (info) info->SetFileSize(good ? size : 0);
  return good ? 1 : 0;
}

// ---------------------------------------------------------------- StuffIt

bool IsStuffItSignature(const uint8_t* sector) {
  return sector && memcmp(sector, "StuffIt", 7) == 0;
}

uint64_t ReadStuffItNumber(const uint8_t* bytes, int width, bool bigEndian) {
  if (!bytes || (width != 3 && width != 4)) return 0;
  uint64_t n = 0;
  for (int i = 0; i < width; ++i) n |= uint64_t{bytes[bigEndian ? i : width - 1 - i]} << (8 * (width - 1 - i));
  return n;
}

namespace {

bool IsStuffIt5(const uint8_t* sector) {
  return sector[7] == ' ';
}
bool IsStuffItX(const uint8_t* sector) {
  return sector[7] == '!';
}

// A StuffIt X archive closes with a record of 02 D7 0A, one byte, then
// 98 F6 42 88 and 4 to 6 bytes more, told by the byte at 3.
constexpr uint8_t kStuffItXEnd[3] = {0x02, 0xD7, 0x0A};
constexpr uint8_t kStuffItXEndCheck[4] = {0x98, 0xF6, 0x42, 0x88};

// The file's size when the closing record starts at `at`, or 0 when the
// bytes there are no closing record.
uint64_t StuffItXEndAt(CSectorWindowReader& reader, uint64_t at) {
  uint8_t record[8];
  if (reader.Read(at, record, sizeof record) != sizeof record || memcmp(record, kStuffItXEnd, 3) != 0 ||
      memcmp(record + 4, kStuffItXEndCheck, 4) != 0)
    return 0;
  const uint64_t rest = record[3] == 0x19 ? 4 : record[3] == 0x3B ? 5 : 6;
  return at + sizeof record + rest;
}

// The first closing record that starts in the `length` bytes at `at`.
uint64_t FindStuffItXEndIn(CSectorWindowReader& reader, uint64_t at, const uint8_t* bytes, size_t length) {
  for (const uint8_t* q = FindBytes(bytes, length, kStuffItXEnd, 3); q;) {
    const size_t i = static_cast<size_t>(q - bytes);
    if (const uint64_t size = StuffItXEndAt(reader, at + i)) return size;
    q = FindBytes(q + 1, length - i - 1, kStuffItXEnd, 3);
  }
  return 0;
}

// The closing record is looked for in sectors whose last two bytes are
// zero: within the sector, then in the 32 bytes around its start (a record
// split over the boundary). Without one, the size is where the scan ended.
uint64_t FindStuffItXEnd(CSectorWindowReader& reader, uint64_t limit, bool& cut) {
  const uint64_t s = reader.GetSectorSize();
  const uint64_t straddle = 16;
  uint64_t p = 0;
  cut = false;
  while (p <= limit) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d || available < s) return p;
    if (d[s - 2] == 0 && d[s - 1] == 0) {
      if (const uint64_t size = FindStuffItXEndIn(reader, p, d, static_cast<size_t>(s))) return size;
      // The boundary before this sector, or the end of the first one.
      const uint64_t boundary = p >= s ? p : s;
      uint8_t around[2 * straddle];
      const size_t got = reader.Read(boundary - straddle, around, sizeof around);
      if (const uint64_t size = FindStuffItXEndIn(reader, boundary - straddle, around, got)) return size;
    }
    p += s;
  }
  cut = true;
  return p;
}

}  // namespace

int FileSITAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!IsStuffItSignature(sector)) return 0;
  return Typed(info, IsStuffItX(sector) ? kStuffItXTypeId : kTypeId);
}

int FileSITAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  info->SetFileSize(0);
  if (!device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t limit = MaxCarved();
  uint8_t head[88];
  if (reader.Read(0, head, 8) != 8 || !IsStuffItSignature(head)) return 0;
  if (IsStuffIt5(head)) {
    info->SetFileType(kTypeId);
    if (reader.Read(0, head, sizeof head) != sizeof head) return 0;
    // The archive's size in the header, unsigned; one the device cannot
    // hold tells none.
    const uint64_t size = ReadStuffItNumber(head + 84, 4, true);
    if (reader.PassesDeviceEnd(size)) return 0;
    if (size > limit) NoteCarvingCap(kStuffItCap);
    StoreSize(info, device, std::min(size, limit));
    return 1;
  }
  if (IsStuffItX(head)) {
    info->SetFileType(kStuffItXTypeId);
    bool cut = false;
    const uint64_t size = FindStuffItXEnd(reader, limit, cut);
    if (cut) NoteCarvingCap(kStuffItXCap);
    StoreSize(info, device, size);
    return 1;
  }
  return 0;
}

const RawFormatRow& FileCABAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "CAB", "Cabinet file")
                                      .Key("MSCF")
                                      .Holds(9, "5")
                                      .Holds(24, {0x03, 0x01, 0x01, 0x00, 0x02})
                                      .Key("mscf")
                                      .Holds(9, "5")
                                      .Holds(24, {0x03, 0x01, 0x01, 0x00, 0x02});
  return row;
}

const RawFormatRow& FileGZAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "GZ", "GZIP compression file")
                                      .Keyless()
                                      .Holds(0, {0x1f, 0x8b, 0x08})
                                      .Holds(8, {0x04})
                                      .Holds(10, {0x03, 0x00});  // the stream of no bytes
  return row;
}

const RawFormatRow& FileLZHAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "LZH", "LZH compression file")
          .Keyless()
          .Holds(0, {0x1d, 0x31, 0x2d, 0x6c, 0x68, 0x35, 0x2d, 0x59, 0x31, 0x00, 0x00, 0x4d, 0x89, 0x00, 0x00, 0xc3,
                     0x28, 0x64, 0x52, 0x20, 0x00, 0x07, 0x67, 0x70, 0x6c, 0x2e, 0x74, 0x78, 0x74, 0x65, 0x70})
          .PartsOfFamily(kTypeId);
  return row;
}

const RawFormatRow& FileRARAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "RAR", "RAR compression file").Key("Rar!").Holds(4, {0x1a, 0x07});
  return row;
}

const RawFormatRow& FileTARAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "TAR", "TAR archive file")
          .Keyless()
          .Holds(0, "tree/")
          .Holds(100, {0x30, 0x30, 0x30, 0x30, 0x37, 0x35, 0x35, 0x00, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x00,
                       0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x00, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30,
                       0x30, 0x30, 0x30, 0x00, 0x31, 0x34, 0x30, 0x32, 0x30, 0x30, 0x36, 0x35, 0x32, 0x37, 0x37})
          .Holds(150, {0x36, 0x37, 0x30, 0x36, 0x00, 0x00, 0x35})
          .Holds(257, "ustar  ")
          .PartsOfFamily(kTypeId);
  return row;
}

const RawFormatRow& FileSITAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "SIT", "StuffIt file")
                                      .Type(kStuffItXTypeId, "SITX", "StuffItX file")
                                      .Key("Stuf")
                                      .Holds(4, "fIt");
  return row;
}

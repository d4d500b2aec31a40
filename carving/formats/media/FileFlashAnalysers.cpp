#include "carving/formats/media/FileFlashAnalysers.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "scan/IFileProperties.h"
#include "carving/RawRunContext.h"

namespace {

// The 8 bytes "FWS"/"CWS", version, 32-bit file length.
constexpr uint64_t kSwfHeaderBytes = 8;
constexpr int kFirstCompressedVersion = 6;
// An LZMA movie: the 8 bytes, the compressed length and the 5 bytes of the
// LZMA properties (lc, lp and pb in one byte below 9 x 5 x 5, then the
// dictionary size).
constexpr uint64_t kLzmaHeaderBytes = 17;
constexpr uint8_t kLzmaPropertyLimit = 9 * 5 * 5;
constexpr uint32_t kSmallestLzmaDictionary = 4096;
// Well above the last version written (51).
constexpr int kLastVersion = 64;

// The 9-byte FLV header, then back-pointers of 4 bytes and tags of 11
// header bytes and their data.
constexpr uint64_t kFlvHeaderBytes = 9;
constexpr uint64_t kBackPointerBytes = 4;
constexpr uint64_t kTagHeaderBytes = 11;

uint32_t ReadBE24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

// A zlib stream's two header bytes: deflate, a window of at most 32 KiB,
// no preset dictionary, and the check that makes them a multiple of 31.
bool IsZlibHeader(const uint8_t* p) {
  return (p[0] & 0x0F) == 8 && (p[0] >> 4) <= 7 && (p[1] & 0x20) == 0 && (p[0] * 256 + p[1]) % 31 == 0;
}

// The bytes of an uncompressed movie's header: the 8 above, the frame
// rectangle (5 bits of field width, then four fields of that width), the
// frame rate and the frame count.
uint64_t MovieHeaderBytes(const uint8_t* p) {
  const unsigned bits = p[kSwfHeaderBytes] >> 3;
  return kSwfHeaderBytes + (5 + 4 * bits + 7) / 8 + 4;
}

}  // namespace

int FileSWFAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  // Offered every sector of the selection: beside the three letters, the
  // header must hold together, or random bytes give movies of any length.
  if (!sector || sector[1] != 'W' || sector[2] != 'S' || sector[3] == 0 || sector[3] > kLastVersion) return 0;
  uint64_t size = ReadLE32(sector + 4);
  if (sector[0] == 'C') {
    // Sized by its stream's end.
    if (sector[3] < kFirstCompressedVersion || !IsZlibHeader(sector + kSwfHeaderBytes)) return 0;
    size = 0;
  } else if (sector[0] == 'Z') {
    const uint32_t compressed = ReadLE32(sector + kSwfHeaderBytes);
    const uint8_t* properties = sector + kSwfHeaderBytes + 4;
    if (sector[3] < kFirstLzmaVersion || compressed == 0 || properties[0] >= kLzmaPropertyLimit ||
        ReadLE32(properties + 1) < kSmallestLzmaDictionary)
      return 0;
    size = kLzmaHeaderBytes + uint64_t{compressed};
  } else if (sector[0] != 'F' || size < MovieHeaderBytes(sector)) {
    return 0;
  }
  if (info) {
    info->SetFileType(kTypeId);
    info->SetFileSize(size);
  }
  return 1;
}

int FileSWFAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t head[kSwfHeaderBytes + 2];
  if (reader.Read(0, head, sizeof head) != sizeof head || memcmp(head, "CWS", 3) != 0 ||
      !IsZlibHeader(head + kSwfHeaderBytes))
    return 0;
  // Inflated up to its stream's end (the output is not kept), at most the
  // maximum carved size of input.
  const uint64_t limit = RawMaxCarvedSize();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 0;
  uint8_t out[16384];
  uint64_t p = kSwfHeaderBytes;
  int status = Z_OK;
  while (status == Z_OK && p <= limit) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d || !available) break;
    const size_t n = static_cast<size_t>(std::min<uint64_t>({available, limit - p + 1, 1u << 20}));
    z.next_in = const_cast<Bytef*>(d);
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      status = inflate(&z, Z_NO_FLUSH);
    } while (status == Z_OK && z.avail_in);
    p += n - z.avail_in;
  }
  inflateEnd(&z);
  uint64_t size = p;
  if (status != Z_STREAM_END) {
    if (p > limit) NoteCarvingCap("SWF files cut at their size limit");
    // A stream that does not inflate to its end: the length the header
    // tells, and the movie marked damaged.
    if (p <= limit) {
      size = ReadLE32(head + 4);
      info->AddRecoveryMarks(kRecoveryMarkDamaged);
    }
  }
  info->SetFileType(kTypeId);
  info->SetFileSize(reader.ClipToDeviceEnd(size));
  return 1;
}

int FlvTagTypeCode(int tagType, bool present) {
  if (!present) return FileFLVAnalyser::kInvalidTag;
  switch (tagType) {
    case 8:
      return 2;
    case 9:
      return 4;
    case 18:
      return 8;
    default:
      return FileFLVAnalyser::kInvalidTag;
  }
}

uint64_t ReadFlvTag(uint32_t& previous, uint64_t expected, const uint8_t* p, size_t available, bool& stop) {
  stop = false;
  previous = available >= kBackPointerBytes ? ReadBE32(p) : 0;
  if (previous == (expected > 0 ? expected : 1)) {
    stop = true;
    return 0;
  }
  if (FlvTagTypeCode(p[4], available > kBackPointerBytes) == FileFLVAnalyser::kInvalidTag) stop = true;
  return ReadBE24(p + 5);
}

int FileFLVAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  // Version 1 is the only one there is; the walk takes no other.
  if (!sector || memcmp(sector, "FLV", 3) != 0 || sector[3] != 1) return 0;
  if (info) {
    info->SetFileType(kTypeId);
    info->SetFileSize(0);
  }
  return 1;
}

int FileFLVAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t limit = RawMaxCarvedSize();
  uint8_t b[kFlvHeaderBytes + kBackPointerBytes];
  if (reader.ReadPadded(0, b, sizeof b) < sizeof b || memcmp(b, "FLV", 3) != 0 || b[3] != 1 ||
      ReadBE32(b + kFlvHeaderBytes) != 0)
    return 0;
  uint64_t p = kFlvHeaderBytes;
  uint64_t end = p;
  uint64_t lastTag = p;       // where the back-pointer before the last tag taken lies
  uint64_t expectedBack = 0;  // the back-pointer the next tag must carry
  uint64_t lastData = 1;      // the data size of the tag before
  while (p <= limit) {
    uint8_t t[kBackPointerBytes + kTagHeaderBytes];
    const size_t got = reader.ReadPadded(p, t, sizeof t);
    if (got == 0) break;
    bool stop = false;
    uint32_t back = 0;
    const uint64_t before = lastData;
    const uint64_t data = ReadFlvTag(back, lastData, t, got, stop);
    lastData = data;
    if (stop) {
      // The file ends with this back-pointer, when it tells the last tag's
      // size (or its data's); else that tag, whose size nothing confirms
      // (it may be any bytes), is not the file's.
      const bool confirmed = back == expectedBack || back == (before > 0 ? before : 1);
      end = (confirmed ? p : lastTag) + kBackPointerBytes;
      break;
    }
    lastTag = p;
    if (back == expectedBack)
      expectedBack = data + kTagHeaderBytes;
    else
      stop = true;  // the tag is still counted
    p += data + kBackPointerBytes + kTagHeaderBytes;
    end = p;
    if (stop) break;
    if (p > limit) {
      // The walk ends past the limit: the tag is taken only when the
      // back-pointer after it confirms its size.
      uint8_t after[kBackPointerBytes];
      if (reader.ReadPadded(p, after, sizeof after) < sizeof after || ReadBE32(after) != data + kTagHeaderBytes)
        end = lastTag + kBackPointerBytes;
      break;
    }
  }
  if (end > limit) NoteCarvingCap("FLV files cut at their size limit");
  // A header without a tag is no movie.
  if (end <= kFlvHeaderBytes + kBackPointerBytes) return 0;
  info->SetFileType(kTypeId);
  info->SetFileSize(reader.ClipToDeviceEnd(end < limit ? end : limit));
  return 1;
}

const RawFormatRow& FileSWFAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "SWF", "ShockWave Flash file")
                                      .Keyless()
                                      .Holds(0, {0x43, 0x57, 0x53, 0x06})
                                      .Holds(8, {0x78, 0xda});
  return row;
}

const RawFormatRow& FileFLVAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "FLV", "Flash Video").Keyless().Holds(0, {0x46, 0x4c, 0x56, 0x01});
  return row;
}

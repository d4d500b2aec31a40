#include "carving/formats/text/FileTextDocumentAnalysers.h"

#include <algorithm>
#include <cstring>

#include "include/ByteOrder.h"
#include "scan/CRawFileInfo.h"
#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "storage/IStorageDevice.h"
#include "carving/RawRunContext.h"
#include "carving/TextEndMarker.h"
#include "scan/IFileProperties.h"

namespace {

constexpr const char* kPdfCap = "PDF files cut at the walk limit";
constexpr const char* kEpsCap = "EPS files cut at the scan limit";
constexpr const char* kSvgCap = "SVG files cut at the scan limit";
constexpr const char* kRtfCap = "RTF files cut at the maximum carved size";
constexpr const char* kDxfCap = "DXF files cut at the maximum carved size";
constexpr const char* kFh11Cap = "FreeHand files cut at the maximum carved size";

bool StartsWith(const uint8_t* p, const char* text) {
  return memcmp(p, text, strlen(text)) == 0;
}

bool IsTextByte(uint8_t c) {
  return (c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n';
}

}  // namespace

// ---------------------------------------------------------------- PDF

int FilePDFAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || !StartsWith(sector, "%PDF-")) return 0;
  if (info) info->SetFileType(kTypeId);
  return 1;
}

bool FilePDFAnalyser::HasIncrementalUpdate(const char* text) {
  if (!text) return false;
  if (strstr(text, " 0 obj")) return true;
  for (const char* word : {"xref", "trailer", "startxref"}) {
    const size_t n = strlen(word);
    for (const char* q = strstr(text, word); q; q = strstr(q + 1, word))
      if (q[n] == '\r' || q[n] == '\n') return true;
  }
  return false;
}

namespace {

bool IsPdfSpace(uint8_t c) {
  return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0;
}

// The digits at `*p` (before `end`) as a number, `*p` moved past them;
// false when there are none or too many.
bool TakePdfNumber(const uint8_t** p, const uint8_t* end, uint64_t& value) {
  value = 0;
  const uint8_t* q = *p;
  while (q < end && *q >= '0' && *q <= '9' && q - *p < 19) value = value * 10 + (*q++ - '0');
  if (q == *p || (q < end && *q >= '0' && *q <= '9')) return false;
  *p = q;
  return true;
}

void SkipPdfSpace(const uint8_t** p, const uint8_t* end) {
  while (*p < end && IsPdfSpace(**p)) ++*p;
}

// Whether the last "startxref" of the kilobyte before the end marker at
// `eof` names an offset inside the file's `size` bytes where its
// cross-reference table ("xref") or stream ("N G obj") begins.
bool StartXrefHolds(CSectorWindowReader& reader, uint64_t eof, uint64_t size) {
  static const char kWord[] = "startxref";
  const size_t kWordLength = sizeof kWord - 1;
  uint8_t tail[1024];
  const uint64_t from = eof > sizeof tail ? eof - sizeof tail : 0;
  const size_t n = reader.Read(from, tail, static_cast<size_t>(eof - from));
  const uint8_t* word = nullptr;
  for (size_t at = 0; at + kWordLength <= n; ++at)
    if (memcmp(tail + at, kWord, kWordLength) == 0) word = tail + at;
  if (!word) return false;
  const uint8_t* q = word + kWordLength;
  SkipPdfSpace(&q, tail + n);
  uint64_t offset = 0;
  if (!TakePdfNumber(&q, tail + n, offset) || offset >= size) return false;
  uint8_t at[48];
  const size_t got = reader.Read(offset, at, sizeof at);
  const uint8_t* r = at;
  const uint8_t* end = at + got;
  if (got >= 4 && memcmp(at, "xref", 4) == 0) return true;
  uint64_t number = 0, generation = 0;
  if (!TakePdfNumber(&r, end, number)) return false;
  SkipPdfSpace(&r, end);
  if (!TakePdfNumber(&r, end, generation)) return false;
  SkipPdfSpace(&r, end);
  return end - r >= 3 && memcmp(r, "obj", 3) == 0;
}

}  // namespace

int FilePDFAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t limit = WithinMaxCarvedSize(kWalkLimit);
  uint64_t p = 4;          // the file's own "%PDF" is not seen again
  uint64_t endMarker = 0;  // the "%%EOF" the walk ended at, 0 for none
  for (;;) {
    if (p > limit) {
      NoteCarvingCap(kPdfCap);
      break;
    }
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d) return 0;
    // Every text the walk stops at begins with '%'.
    const size_t span = static_cast<size_t>(std::min<uint64_t>(available, limit - p + 1));
    const uint8_t* q = static_cast<const uint8_t*>(memchr(d, '%', span));
    if (!q) {
      p += span;
      continue;
    }
    p += static_cast<uint64_t>(q - d);
    uint8_t head[10];
    reader.ReadPadded(p, head, sizeof head);
    if (StartsWith(head, "%!PS-Adobe") && info->GetFileType() != kIllustratorTypeId) {
      char text[4097];
      text[reader.Read(p, text, 4096)] = 0;
      if (strstr(text, "Adobe Illustrator")) info->SetFileType(kIllustratorTypeId);
    }
    if (StartsWithLetters(head, "%%EOF")) {
      // The file ends with the line end after the marker, whatever
      // follows, unless another revision follows.
      const uint64_t after = p + 5;
      p = after + LineEndAt(reader, after);
      if (info->GetFileType() != kIllustratorTypeId) {
        // Another revision appended to the file goes on after this one.
        char text[1025];
        text[reader.Read(after, text, 1024)] = 0;
        if (!HasIncrementalUpdate(text)) {
          endMarker = after - 5;
          break;
        }
      }
      uint8_t next[3];
      if (reader.Read(after, next, 3) != 3 || !IsTextByte(next[0]) || !IsTextByte(next[1]) || !IsTextByte(next[2])) {
        endMarker = after - 5;
        break;
      }
      // The walk goes on from the byte after the line end, where a file
      // that follows directly would start.
      continue;
    }
    if (StartsWith(head, "%PDF-")) break;  // the next file starts here
    ++p;
  }
  // The last revision's cross-reference lies where its "startxref" says,
  // unless a piece of the file is missing (or another file's end was
  // taken for its own).
  if (endMarker && !StartXrefHolds(reader, endMarker, p)) info->AddRecoveryMarks(kRecoveryMarkDamaged);
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), p));
  return 1;
}

// ---------------------------------------------------------------- EPS

int FileEPSAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || (!StartsWith(sector, "%!PS") && !StartsWith(sector, "\xC5\xD0\xD3\xC6"))) return 0;
  uint64_t size = 0;
  if (!StartsWith(sector, "%!PS-Adobe")) {
    // The binary header of a file with a preview: five offset/length
    // pairs and a checksum of FF FF (none).
    const uint8_t* check = sector + 28;
    if (check[0] != 0xFF || check[1] != 0xFF) return 0;
    if (StartsWith(check + 2, "%!") || (check[2] == 0 && check[3] == 0))
      size = static_cast<uint32_t>(ReadLE32(sector + 12) + ReadLE32(sector + 16) + ReadLE32(sector + 20) +
                                   ReadLE32(sector + 24));
    else if (StartsWithLetters(check + 2, "II"))
      size = static_cast<uint32_t>(ReadLE32(sector + 4) + ReadLE32(sector + 8));
    else
      return 0;
  }
  if (info) {
    info->SetFileType(kTypeId);
    info->SetFileSize(size);
  }
  return 1;
}

int FileEPSAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t first;
  if (reader.Read(0, &first, 1) != 1) return 0;
  static const uint8_t kEof[] = "%%EOF";
  static const uint8_t kIllustratorEnd[] = "%AI9_PrivateDataEnd";
  static const uint8_t kBegin[] = "%%BeginDocument";
  static const uint8_t kEnd[] = "%%EndDocument";
  enum { kEofMark, kIllustratorEndMark, kBeginMark, kEndMark };
  const TailMarker markers[] = {{kEof, 5}, {kIllustratorEnd, 19}, {kBegin, 15}, {kEnd, 13}};
  const uint64_t limit = RawMaxCarvedSize() / 4;
  uint64_t p = 0, depth = 0, size = 0;
  bool privateData = false;  // inside Illustrator's private data: its end alone counts
  for (;;) {
    const TailMarkerHit hit =
        privateData ? SearchForMarker(reader, markers + 1, 1, p, limit) : SearchForMarker(reader, markers, 4, p, limit);
    if (!hit.found) {
      if (hit.atLimit) NoteCarvingCap(kEpsCap);
      size = hit.position;
      break;
    }
    const size_t mark = privateData ? static_cast<size_t>(kIllustratorEndMark) : hit.marker;
    p = hit.position + markers[mark].length;
    // An embedded document's own end is not the file's.
    if (mark == kBeginMark) ++depth;
    if (mark == kEndMark && depth) --depth;
    if (mark == kBeginMark || mark == kEndMark || (mark == kEofMark && depth)) continue;
    size = p + LineEndAt(reader, p);
    // Illustrator keeps its own data behind the PostScript's end.
    uint8_t next[21];
    if (mark == kEofMark && reader.ReadPadded(size, next, sizeof next) == sizeof next &&
        memcmp(next, "%AI9_PrivateDataBegin", sizeof next) == 0) {
      privateData = true;
      p = size;
      continue;
    }
    break;
  }
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), size));
  return 1;
}

// ---------------------------------------------------------------- SVG

int FileSVGAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || !StartsWith(sector, "<?xml version=\"")) return 0;
  // The svg element opens within the first 2048 bytes, and not inside an
  // XHTML page's html element.
  const int svg = ElementOpening(sector, "svg");
  const int html = ElementOpening(sector, "html");
  if (svg < 0 || (html >= 0 && html < svg)) return 0;
  if (info) {
    info->SetFileType(kTypeId);
    info->SetFileSize(0);
  }
  return 1;
}

int FileSVGAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info || !device) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  // The svg elements open and close in turn (one may hold another); the
  // drawing ends where the first one closes, with the line end after it.
  static const uint8_t kOpen[] = "<svg";
  static const uint8_t kClose[] = "</svg>";
  const TailMarker markers[] = {{kOpen, 4}, {kClose, 6}};
  const uint64_t limit = WithinMaxCarvedSize(kScanLimit);
  uint64_t depth = 0, size = 0, p = 0;
  for (;;) {
    const TailMarkerHit hit = SearchForMarker(reader, markers, 2, p, limit, true);
    if (!hit.found) {
      if (hit.atLimit) NoteCarvingCap(kSvgCap);
      size = hit.position;
      break;
    }
    if (hit.marker == 1) {
      p = hit.position + 6;
      if (depth <= 1) {
        size = p + LineEndAt(reader, p);
        break;
      }
      --depth;
      continue;
    }
    // An opening: "<svg" and a blank or ">", and not closed by its own "/>".
    uint8_t tag[1024];
    const size_t got = reader.ReadPadded(hit.position, tag, sizeof tag);
    const uint8_t c = got > 4 ? tag[4] : 0;
    p = hit.position + 4;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '>') continue;
    const uint8_t* end = got > 5 ? static_cast<const uint8_t*>(memchr(tag + 5, '>', got - 5)) : nullptr;
    if (!end || end[-1] != '/') ++depth;
  }
  info->SetFileType(kTypeId);
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), size));
  return 1;
}

// ---------------------------------------------------------------- RTF

int FileRTFAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || !StartsWith(sector, "{\\rtf")) return 0;
  if (info) info->SetFileType(kTypeId);
  return 1;
}

int FileRTFAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t first;
  if (reader.Read(0, &first, 1) != 1) return 0;
  const uint64_t most = RawMaxCarvedSize();
  uint64_t depth = 1;    // the opening brace at 0
  uint64_t p = 4;        // then byte 4 and the bytes from 6 on (5 is the version digit)
  bool escaped = false;  // the byte before was a backslash that escapes this one
  int result = 1;
  for (;;) {
    if (p > most) {
      NoteCarvingCap(kRtfCap);
      break;
    }
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d) {
      result = 0;
      break;
    }
    const size_t span = static_cast<size_t>(std::min<uint64_t>(p == 4 ? 1 : available, most - p + 1));
    size_t i = 0;
    for (; i < span; ++i) {
      const uint8_t c = d[i];
      if (c == 0) break;
      if (escaped) {  // \{ \} \\ are text, not groups
        escaped = false;
        continue;
      }
      if (c == '\\') {
        escaped = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) break;
      }
    }
    if (i < span) {
      p += i;
      if (d[i] == 0) {
        result = 0;
      } else {
        ++p;
        p += LineEndAt(reader, p);  // the line end after the closing brace
      }
      break;
    }
    p = p == 4 ? 6 : p + span;
  }
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), p));
  return result;
}

// ---------------------------------------------------------------- DXF

int FileDXFAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector || (!StartsWith(sector, "  0\r\nSECTION\r\n  2\r\nHEADER\r\n") &&
                  !StartsWith(sector, "  0\nSECTION\n  2\nHEADER\n")))
    return 0;
  if (info) info->SetFileType(kTypeId);
  return 1;
}

int FileDXFAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  // The drawing ends with the line end its first line has.
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  uint8_t head[4];
  if (reader.Read(0, head, sizeof head) != sizeof head) return 0;
  if (head[3] == '\n') return FindTextEndMarker(info, device, MakeTextEndMarker("0\nEOF\n", 6, 0, kDxfCap, true), 1);
  return FindTextEndMarker(info, device, MakeTextEndMarker("0\r\nEOF\r\n", 8, 0, kDxfCap, true), 1);
}

// ---------------------------------------------------------------- FreeHand 11

int FileFH11Analyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  static const uint8_t kHead[16] = {0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C,
                                    0x01, 0x14, 0x00, 0x02, 0x00, 0x14, 0x1C, 0x01};
  if (!sector || memcmp(sector, kHead, sizeof kHead) != 0 || sector[34] != '1' || sector[35] != '1') return 0;
  if (info) info->SetFileType(kTypeId);
  return 1;
}

int FileFH11Analyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  static const uint8_t kDecode[11] = {'D', 'e', 'c', 'o', 'd', 'e', 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  // The drawing's data ends before the first sector of zeros: the closing
  // record is looked for up to there.
  const uint64_t most = RawMaxCarvedSize();
  const uint64_t zeros = FirstZeroSector(reader, most);
  const TailMarker marker = {kDecode, sizeof kDecode};
  const TailMarkerHit hit = SearchForMarker(reader, &marker, 1, 0, std::min(zeros, most));
  if (hit.atLimit && zeros > most) NoteCarvingCap(kFh11Cap);
  // The record's nine bytes after the marker; without it, where the data
  // ended.
  const uint64_t size = hit.found ? hit.position + sizeof kDecode + 9 : std::min(hit.position, zeros);
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), size));
  return 1;
}

const RawFormatRow& FileDXFAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "DXF", "AutoCad DX File")
                                      .Key(0x20, 0x20, 0x30, 0x0d)
                                      .Holds(4, "\nSECTION\r\n  2\r\nHEADER\r\n")
                                      .Key(0x20, 0x20, 0x30, 0x0a)
                                      .Holds(4, "SECTION\n  2\nHEADER\n");
  return row;
}

const RawFormatRow& FileEPSAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "EPS", "Encapsulated Postscript file")
                                      .Key(0xc5, 0xd0, 0xd3, 0xc6)
                                      .Holds(28, {0xff, 0xff})
                                      .Key("%!PS")
                                      .Holds(4, "-Adobe");
  return row;
}

const RawFormatRow& FileFH11Analyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "FH11", "Freehand 10 file")
          .Key(0x1c, 0x01, 0x00, 0x00)
          .Holds(4, {0x02, 0x00, 0x04, 0x1c, 0x01, 0x14, 0x00, 0x02, 0x00, 0x14, 0x1c, 0x01})
          .Holds(34, "11");
  return row;
}

const RawFormatRow& FilePDFAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "PDF", "Adobe Portable Document")
                                      .Type(kIllustratorTypeId, "AI", "Adobe Illustrator file")
                                      .Key("%PDF")
                                      .Holds(4, "-");
  return row;
}

const RawFormatRow& FileRTFAnalyser::Format() {
  static const RawFormatRow row =
      RawFormatRow(kTypeId, "RTF", "Rich Text Document").Key(0x7b, 0x5c, 0x72, 0x74).Holds(4, "f");
  return row;
}

const RawFormatRow& FileSVGAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "SVG", "ScalableVectorGraphics")
                                      .Key(0x3c, 0x3f, 0x78, 0x6d)
                                      .Holds(4, "l version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ");
  return row;
}

#include "carving/formats/text/FileHTMAnalysers.h"

#include <algorithm>
#include <cstring>

#include "scan/CRawFileInfo.h"
#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "storage/IStorageDevice.h"
#include "carving/TextEndMarker.h"

namespace {

constexpr const char* kHtmlCap = "HTML files cut at the scan limit";

// An XML declaration whose first 2048 bytes open an <html> element, and
// no <svg> element before it (an SVG drawing's).
bool IsXhtmlPage(const uint8_t* sector) {
  if (!StartsWithLetters(sector, "<?xml ")) return false;
  const int html = ElementOpening(sector, "html");
  const int svg = ElementOpening(sector, "svg");
  return html >= 0 && (svg < 0 || svg > html);
}

}  // namespace

int FileHTMAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  if (!sector) return 0;
  const bool page =
      StartsWithLetters(sector, "<html") || StartsWithLetters(sector, "<!doctype html") || IsXhtmlPage(sector);
  if (!page) return 0;
  if (info) info->SetFileType(kTypeId);
  return 1;
}

int FileHTMAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  static const uint8_t kLower[] = "</html>";
  static const uint8_t kUpper[] = "</HTML>";
  const TailMarker markers[] = {{kLower, 7}, {kUpper, 7}};
  const TailMarkerHit hit = SearchForMarker(reader, markers, 2, 0, WithinMaxCarvedSize(kScanLimit), true);
  if (hit.atLimit) NoteCarvingCap(kHtmlCap);
  const uint64_t size = hit.found ? hit.position + 7 + LineEndAt(reader, hit.position + 7) : hit.position;
  info->SetFileType(kTypeId);
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), size));
  return 1;
}

int FileUnicodeHTMAnalyser::MatchHeader(const uint8_t* sector, CRawFileInfo* info) {
  static const uint8_t kHead[4] = {0xFF, 0xFE, '<', 0};
  if (!sector || memcmp(sector, kHead, 4) != 0) return 0;
  if (info) info->SetFileType(kTypeId);
  return 1;
}

int FileUnicodeHTMAnalyser::FindFileSize(CRawFileInfo* info, IStorageDevice* device) {
  if (!info) return 0;
  CSectorWindowReader reader(device, info->GetStartSector());
  // The opening: "<html>" or a "<!" declaration after the byte-order mark,
  // and "<html>" at one of the even offsets 2 to 498.
  uint8_t head[512];
  const size_t got = reader.Read(0, head, sizeof head);
  if (got == 0) return 0;
  memset(head + got, 0, sizeof head - got);
  if (!StartsWithLetters(head + 2, "<html>", true) && !(head[4] == '!' && head[5] == 0)) return 0;
  bool opened = false;
  for (size_t at = 2; at <= 498 && !opened; at += 2) opened = StartsWithLetters(head + at, "<html>", true);
  if (!opened) return 0;

  // Code unit by code unit from byte 14 on.
  const uint64_t limit = WithinMaxCarvedSize(kScanLimit);
  uint64_t p = 14;
  bool ended = false;
  while (!ended && p <= limit) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d || available < 2) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(available, limit - p + 2)) & ~size_t{1};
    size_t i = 0;
    for (; i < n; i += 2) {
      const uint16_t unit = static_cast<uint16_t>(d[i] | d[i + 1] << 8);
      if (unit == 0 || unit == 0xFFFF || unit == 0xFEFF) {
        ended = true;
        break;
      }
      if (unit != '<') continue;
      uint8_t tag[14] = {};
      const uint8_t* t = d + i;
      if (available - i < sizeof tag) {
        reader.Read(p + i, tag, sizeof tag);
        t = tag;
      }
      if (StartsWithLetters(t, "</html>", true)) {
        i += 16;  // the tag and one code unit after it
        ended = true;
        break;
      }
    }
    p += i;
  }
  if (!ended) NoteCarvingCap(kHtmlCap);
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), p));
  return 1;
}

const RawFormatRow& FileHTMAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow(kTypeId, "HTM", "HTML Documents file").Keyless().Holds(0, "<html>");
  return row;
}

const RawFormatRow& FileUnicodeHTMAnalyser::Format() {
  static const RawFormatRow row = RawFormatRow::Sharing(kTypeId).Keyless().Holds(0, {0xff, 0xfe, 0x3c});
  return row;
}

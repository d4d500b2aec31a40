#include "carving/TextEndMarker.h"

#include <algorithm>
#include <cstring>

#include "scan/CRawFileInfo.h"
#include "carving/CSectorWindowReader.h"
#include "carving/CarvingCaps.h"
#include "storage/IStorageDevice.h"
#include "carving/RawRunContext.h"
#include "include/ZeroBytes.h"

bool StartsWithLetters(const uint8_t* p, const char* text, bool wide) {
  const size_t step = wide ? 2 : 1;
  for (size_t i = 0; text[i]; ++i) {
    if (wide && p[i * step + 1] != 0) return false;
    uint8_t c = p[i * step];
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    char t = text[i];
    if (t >= 'A' && t <= 'Z') t = static_cast<char>(t - 'A' + 'a');
    if (c != static_cast<uint8_t>(t)) return false;
  }
  return true;
}

int ElementOpening(const uint8_t* sector, const char* name) {
  if (!sector || !name) return -1;
  const size_t n = strnlen(reinterpret_cast<const char*>(sector), 2048);
  const size_t length = strlen(name);
  for (const uint8_t* q = static_cast<const uint8_t*>(memchr(sector, '<', n)); q;) {
    const size_t at = static_cast<size_t>(q - sector);
    if (at + 1 + length < n && StartsWithLetters(q + 1, name)) {
      const uint8_t c = q[1 + length];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>') return static_cast<int>(at);
    }
    q = static_cast<const uint8_t*>(memchr(q + 1, '<', n - at - 1));
  }
  return -1;
}

TextEndMarker MakeTextEndMarker(const void* bytes, int length, uint64_t sizeLimit, const char* capName,
                                bool stopAtZero) {
  TextEndMarker m;
  memset(&m, 0, sizeof m);
  m.markerLength = std::clamp(length, 0, static_cast<int>(sizeof m.marker));
  if (bytes && m.markerLength) memcpy(m.marker, bytes, static_cast<size_t>(m.markerLength));
  m.sizeLimit = sizeLimit;
  m.capName = capName;
  m.stopAtZero = stopAtZero;
  return m;
}

const uint8_t* FindBytes(const uint8_t* buffer, size_t bufferLength, const uint8_t* pattern, size_t patternLength) {
  if (!buffer || !pattern || patternLength == 0 || bufferLength < patternLength) return nullptr;
  const uint8_t* p = buffer;
  const uint8_t* last = buffer + (bufferLength - patternLength);
  while (p <= last) {
    p = static_cast<const uint8_t*>(memchr(p, pattern[0], static_cast<size_t>(last - p) + 1));
    if (!p) return nullptr;
    if (memcmp(p, pattern, patternLength) == 0) return p;
    ++p;
  }
  return nullptr;
}

namespace {

// The forms of the marker one search looks for, each with its length.
struct MarkerForms {
  uint8_t bytes[2][64];
  size_t length = 0;
  int count = 0;
};

MarkerForms MakeForms(const TextEndMarker& m, int exact) {
  MarkerForms f;
  size_t n = static_cast<size_t>(std::clamp(m.markerLength, 0, 64));
  if (exact) {
    memcpy(f.bytes[0], m.marker, n);
    f.count = 1;
  } else {
    // The marker as a text: up to its first zero byte.
    n = std::find(m.marker, m.marker + n, 0) - m.marker;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t c = m.marker[i];
      f.bytes[0][i] = c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c;
      f.bytes[1][i] = c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
    }
    f.count = 2;
  }
  f.length = n;
  return f;
}

}  // namespace

int FindTextEndMarker(CRawFileInfo* info, IStorageDevice* device, const TextEndMarker& endMarker, int exact) {
  if (!info) return 1;
  CSectorWindowReader reader(device, info->GetStartSector());
  const uint64_t limit = endMarker.sizeLimit ? endMarker.sizeLimit : RawMaxCarvedSize();
  const MarkerForms forms = MakeForms(endMarker, exact);
  uint64_t size = 0;
  if (forms.length) {
    const TailMarker markers[2] = {{forms.bytes[0], forms.length}, {forms.bytes[1], forms.length}};
    const TailMarkerHit hit =
        SearchForMarker(reader, markers, static_cast<size_t>(forms.count), 0, limit, endMarker.stopAtZero);
    if (hit.atLimit && endMarker.capName) NoteCarvingCap(endMarker.capName);
    size = hit.found ? hit.position + forms.length : hit.position;
  }
  info->SetFileSize(ClipToDeviceEnd(device, info->GetStartSector(), size));
  return 1;
}

TailMarkerHit SearchForMarker(CSectorWindowReader& reader, const TailMarker* markers, size_t markerCount, uint64_t from,
                              uint64_t limit, bool stopAtZero) {
  TailMarkerHit hit;
  size_t longest = 0;
  for (size_t i = 0; i < markerCount; ++i) longest = std::max(longest, markers[i].length);
  uint64_t p = from;
  while (longest && p <= limit) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d || !available) break;
    // The starts looked at in this span: those whose longest marker lies
    // in it whole (all of them where the data ends), none past the limit.
    size_t starts = available >= longest ? available - (longest - 1) : available;
    starts = static_cast<size_t>(std::min<uint64_t>(starts, limit - p + 1));
    const uint8_t* best = nullptr;
    for (size_t i = 0; i < markerCount; ++i) {
      const size_t span = std::min(available, starts + markers[i].length - 1);
      const uint8_t* q = FindBytes(d, best ? static_cast<size_t>(best - d) + markers[i].length - 1 : span,
                                   markers[i].bytes, markers[i].length);
      if (q && static_cast<size_t>(q - d) < starts && (!best || q < best)) {
        best = q;
        hit.marker = i;
      }
    }
    const size_t searched = best ? static_cast<size_t>(best - d) : starts;
    if (stopAtZero) {
      if (const void* zero = memchr(d, 0, searched)) {
        hit.position = p + static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - d);
        return hit;
      }
    }
    if (best) {
      hit.found = true;
      hit.position = p + searched;
      return hit;
    }
    p += starts;
  }
  hit.position = p;
  hit.atLimit = p > limit;
  return hit;
}

uint64_t FirstZeroSector(CSectorWindowReader& reader, uint64_t limit) {
  const uint64_t s = reader.GetSectorSize();
  uint64_t p = 0;
  while (p <= limit) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    if (!d || available < s) return p;
    if (AllZeroBytes(d, static_cast<size_t>(s))) return p;
    p += s;
  }
  return limit == ~0ull ? limit : limit + 1;
}

uint64_t LineEndAt(CSectorWindowReader& reader, uint64_t offset) {
  uint8_t b[2];
  const size_t got = reader.Read(offset, b, 2);
  if (got == 0) return 0;
  if (b[0] == '\r') return got == 2 && b[1] == '\n' ? 2 : 1;
  return b[0] == '\n' ? 1 : 0;
}

uint64_t ClipToDeviceEnd(IStorageDevice* device, uint64_t startSector, uint64_t size) {
  if (!device) return size;
  const uint64_t total = device->GetSectorCount();
  if (!total) return size;
  const int s = device->GetSectorSize();
  const uint64_t ss = s > 0 ? static_cast<uint64_t>(s) : 512;
  const uint64_t room = startSector < total ? (total - startSector) * ss : 0;
  return std::min(size, room);
}

bool PassesDeviceEnd(IStorageDevice* device, uint64_t startSector, uint64_t size) {
  if (!device || device->GetSectorCount() == 0) return false;
  const int s = device->GetSectorSize();
  const uint64_t ss = s > 0 ? static_cast<uint64_t>(s) : 512;
  const uint64_t room = ClipToDeviceEnd(device, startSector, UINT64_MAX);
  return size >= room && size - room >= ss;
}

uint64_t WithinMaxCarvedSize(uint64_t limit) {
  return std::min(limit, RawMaxCarvedSize());
}

namespace {

// The first marker of the list that occurs in the `length` bytes at `p`
// (which lie at `offset` of the file).
bool FindTailMarker(const TailMarker* markers, size_t count, const uint8_t* p, size_t length, uint64_t offset,
                    TailMarkerHit& hit) {
  for (size_t i = 0; i < count; ++i)
    if (const uint8_t* q = FindBytes(p, length, markers[i].bytes, markers[i].length)) {
      hit.found = true;
      hit.position = offset + static_cast<uint64_t>(q - p);
      hit.marker = i;
      return true;
    }
  return false;
}

}  // namespace

TailMarkerHit ScanForTailMarker(CSectorWindowReader& reader, const TailMarker* markers, size_t markerCount,
                                size_t tailWidth, uint64_t limit, uint64_t start) {
  const uint64_t s = reader.GetSectorSize();
  const size_t w = std::min<size_t>(tailWidth, static_cast<size_t>(s));
  TailMarkerHit hit;
  uint64_t p = start;
  while (p <= limit) {
    size_t available = 0;
    const uint8_t* d = reader.GetData(p, available);
    const uint64_t r = p % s;
    const size_t rest = static_cast<size_t>(s - r);  // from p to the sector's end
    if (!d || available < rest) break;
    if (!AllZeroBytes(d + rest - w, w)) {
      p += s;
      continue;
    }
    if (FindTailMarker(markers, markerCount, d, rest, p, hit)) return hit;
    // Again with the sector before (a marker across the boundary), or, in
    // the first sector, over the sector's length from p.
    const bool stepBack = p >= s;
    const uint64_t from = stepBack ? p - s : p;
    const uint8_t* e = reader.GetData(from, available);
    const size_t span = static_cast<size_t>(std::min<uint64_t>(stepBack ? 2 * s : s, available));
    if (e && FindTailMarker(markers, markerCount, e, span, from, hit)) return hit;
    p = stepBack ? from + 2 * s : p + s;
  }
  hit.position = p;
  hit.atLimit = p > limit;  // else unreadable
  return hit;
}

TailMarkerHit ScanForTailMarker(CSectorWindowReader& reader, const uint8_t* marker, size_t markerLength,
                                size_t tailWidth, uint64_t limit, uint64_t start) {
  const TailMarker one = {marker, markerLength};
  return ScanForTailMarker(reader, &one, 1, tailWidth, limit, start);
}

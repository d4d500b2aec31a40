// Byte searches shared by the text-format analysers: a plain pattern search,
// the search for the end marker of a text-like file in every byte of it,
// and the search for the end of a file whose last sector is padded with
// zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>

class CRawFileInfo;
class CSectorWindowReader;
class IStorageDevice;

// The end marker a text format closes with (for example "</html>"),
// cleared to zero before use.
struct TextEndMarker {
  uint8_t marker[64];
  int markerLength;     // bytes of `marker` compared, 1 to 64
  uint64_t sizeLimit;   // longest file considered; 0: the maximum carved size
  const char* capName;  // the cap noted when the limit cuts the file; null: none
  bool stopAtZero;      // a text: a zero byte before the marker ends it there
};

// Whether `p` begins with the letters of `text` (ASCII, any case); `p` holds
// at least as many bytes as `text` has letters. `wide`: the text at `p` is
// UTF-16 little-endian (two bytes a letter).
bool StartsWithLetters(const uint8_t* p, const char* text, bool wide = false);

// Where in the text at `sector` (its first 2048 bytes, up to a zero byte)
// the element `name` opens: "<" and the name, then a blank or ">" (any
// case); -1 when it does not.
int ElementOpening(const uint8_t* sector, const char* name);

// The record of the `length` bytes at `bytes` (cut to 64) with `sizeLimit`,
// `capName` and `stopAtZero`.
TextEndMarker MakeTextEndMarker(const void* bytes, int length, uint64_t sizeLimit = 0, const char* capName = nullptr,
                                bool stopAtZero = false);

// The first occurrence of `pattern` in `buffer`, or null (also for an
// absent buffer or pattern, an empty pattern, or a buffer shorter than it).
const uint8_t* FindBytes(const uint8_t* buffer, size_t bufferLength, const uint8_t* pattern, size_t patternLength);

// Searches every byte of the file of `info` for the marker (whatever the
// bytes after it, or the rest of its sector, hold). `exact` nonzero
// compares the marker bytes as they are; 0 looks for its all-lower-case
// and its all-upper-case forms. Stores the size: up to the marker's last
// byte when found; otherwise the first position past the limit (noting the
// marker's cap), or where the data ended (at a zero byte, for a marker that
// stops there); never beyond the device's end counted from the file's
// start. Returns 1.
int FindTextEndMarker(CRawFileInfo* info, IStorageDevice* device, const TextEndMarker& endMarker, int exact);

// The bytes from a file's first sector to the device's end, or `size` when
// less or when the device does not tell its size: what a stored size is
// cut to.
uint64_t ClipToDeviceEnd(IStorageDevice* device, uint64_t startSector, uint64_t size);

// Whether a file of `size` bytes from `startSector` would pass the device's
// end by a sector or more: a size that no header of a file on the device
// can truthfully tell, so the header that tells it is declined. A size
// that passes the end by less (an image whose length is no multiple of its
// sector size loses part of its last sector) is cut there instead. False
// when the device does not tell its length.
bool PassesDeviceEnd(IStorageDevice* device, uint64_t startSector, uint64_t size);

// A format's own limit for an end search, no larger than the scan options'
// maximum carved size.
uint64_t WithinMaxCarvedSize(uint64_t limit);

// One byte pattern a tail-marker scan looks for.
struct TailMarker {
  const uint8_t* bytes;
  size_t length;
};

// What a tail-marker scan answers: whether a marker was found, at which
// offset from the file's start (else the position the scan reached) and
// which of the markers it was; whether the scan stopped at its limit
// without a marker.
struct TailMarkerHit {
  bool found = false;
  uint64_t position = 0;
  size_t marker = 0;
  bool atLimit = false;
};

// The first of `markers` in the file from `from` on, searched in every byte
// (a marker across the reader's windows is found whole): the occurrence
// that begins first wins, at or before `limit`; of two that begin at the
// same byte, the first of the list. With `stopAtZero` a zero byte before
// any marker ends the search there (found false, atLimit false): text holds
// none, so the file's data ended. Otherwise the position the search got
// to: past `limit` (atLimit), or where the data ended.
TailMarkerHit SearchForMarker(CSectorWindowReader& reader, const TailMarker* markers, size_t markerCount, uint64_t from,
                              uint64_t limit, bool stopAtZero = false);

// The offset of the file's first sector (of the reader's sector size) that
// holds only zero bytes, searched up to `limit`; past `limit` (limit + 1)
// when none is found before it, or where the data ends.
uint64_t FirstZeroSector(CSectorWindowReader& reader, uint64_t limit);

// The length of the line end at `offset` of the file: CR LF 2, CR or LF 1,
// else (or past the data) 0.
uint64_t LineEndAt(CSectorWindowReader& reader, uint64_t offset);

// The end of a file without a length field: its last sector is padded with
// zero bytes, so only sectors whose last `tailWidth` bytes are zero are
// searched for the markers, from the sector's position on and then again
// together with the sector before (a marker split over the boundary). In a
// searched span the first marker of the list that occurs wins. Sector by
// sector from `start` while the position is at most `limit`; the sector
// size is the reader's. An unreadable position ends the scan there.
TailMarkerHit ScanForTailMarker(CSectorWindowReader& reader, const TailMarker* markers, size_t markerCount,
                                size_t tailWidth, uint64_t limit, uint64_t start);
TailMarkerHit ScanForTailMarker(CSectorWindowReader& reader, const uint8_t* marker, size_t markerLength,
                                size_t tailWidth, uint64_t limit, uint64_t start);

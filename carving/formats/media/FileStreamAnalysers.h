// Carving analysers of audio and video streams and containers: MPEG
// program streams, RealMedia, ASF (WMA, WMV), Matroska, Monkey's Audio, Sun
// audio, standard MIDI files and Ogg. Each recognises its file by the key
// at its start and a few header fields; the size comes from the header
// (Sun audio, Matroska of known segment size) or from a walk over the
// file's packets, chunks, objects or pages. Every walk advances at each
// step, ends once it passes the scan options' maximum carved size, takes no
// part the device cannot hold, and no stored size reaches past the
// device's end.
//
// Known limits: a Sun audio file whose data size is FFFFFFFF (written to a
// pipe) is not carved; an MPEG stream is sized by its packets (a stream cut
// in the middle of a packet is sized to that packet's end); the old Monkey's
// Audio layout is sized by a scan from its last frame to a zero word.
#pragma once

#include <cstdint>

#include "carving/formats/RawFormat.h"
#include "scan/IRawFileAnalyser.h"

class CSectorWindowReader;

// 00 00 01 BA (a pack) or 00 00 01 B3 (a sequence header) followed by one
// of the first packs' clock values; type 109. Sized by stepping over packs
// and packets: zero bytes between packets are bridged (at most 65525 of
// them), zero bytes after the last packet are not counted, and the walk
// ends at the program end code 00 00 01 B9 (included) and before a pack on
// a sector boundary that begins another stream (its clock starts again, or
// it is of the other MPEG kind). A stream that runs into bytes of another
// kind right behind a packet, inside a sector, is marked damaged (that
// packet ran into another file's bytes).
class FileMPGAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 109;
  // The zero positions a walk bridges before it gives up.
  static constexpr uint64_t kMostZeroRun = 0xFFF6;
  // A stream whose system header is followed by something other than a
  // start code is kept when it has reached this many bytes.
  static constexpr uint64_t kShortestKeptStream = 0x19000;
  FileMPGAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// ".RMF": RealMedia. A file header of the fixed pattern RealProducer writes
// for variable-bit-rate files (18 bytes, object version 1, 7 headers, then a
// 50-byte properties chunk) is typed RMVB (95) and ends after its final
// empty index chunk; any other is typed RM (94) and sized by its chain of
// chunks ("PROP", "MDPR", "CONT", "DATA", "INDX").
class FileRM_RMVBAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 94;
  static constexpr int kRmvbTypeId = 95;
  // The file header's size (its object size field): 18 bytes, a little
  // more in later object versions.
  static constexpr uint32_t kFileHeaderBytes = 18;
  static constexpr uint32_t kLongestFileHeader = 64;
  FileRM_RMVBAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
  // Sets the RM flag from `sector` (".RMF" first): 0 for the RMVB pattern,
  // else 1. FALSE for a null sector or another key.
  int IsRealMediaHeader(const uint8_t* sector);
  int GetRmFlag() const { return m_rmFlag; }

 private:
  int m_rmFlag = 0;
};

// The ASF header object's GUID: type 6, told apart as WMV (8) when the
// header lists a video stream (and no command stream) and as WMA (7) when
// it lists an audio stream and no video. Sized by its header object, its
// data object and, when there is one, its simple index object, then by the
// objects that follow up to the file size its file properties object tells
// (at most kMostTrailingObjects); objects that fill that size prove it.
class FileASFAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 6;
  static constexpr int kWmaTypeId = 7;
  static constexpr int kWmvTypeId = 8;
  // The bytes from the file's start in which the stream kinds are looked for.
  static constexpr uint64_t kKindSpan = 20480;
  // The smallest header object (GUID, size, object count, two reserved
  // bytes) and data object (GUID, size, file id, packet count, reserved).
  static constexpr uint64_t kSmallestHeaderObject = 30;
  static constexpr uint64_t kSmallestDataObject = 50;
  static constexpr int kMostTrailingObjects = 16;
  FileASFAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// An EBML header followed, within the first 512 bytes, by a Matroska
// segment; type 96. A segment of known size gives the size (the size field
// decoded by its length), checked by stepping over its top-level elements
// from header to header: when they fill it the size is proven, when one is
// none or passes its end the file is marked damaged; one of unknown size (a live
// recording, a file written to a pipe) is sized by a walk over the
// segment's top-level elements, which ends before the first that is not
// one; an element of unknown size in it leaves the size at the walk's
// limit (the maximum carved size, cut at the device's end).
class FileMKVAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 96;
  // The segment must start within this many bytes of the file.
  static constexpr uint64_t kLastSegmentOffset = 512;
  FileMKVAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// "MAC ": Monkey's Audio, type 81 (the analyser itself keeps no type id).
// Versions from 3980 on are sized by their descriptor (the sum of its
// parts) and the APE tag records after it; older ones by their seek table's
// last frame and a scan from it to a zero word.
class CFileAPEAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kFileTypeId = 81;
  static constexpr unsigned kFirstNewVersion = 3980;
  CFileAPEAnalyser() = default;
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
  // The sizes by layout (0: none), `limit` the longest considered.
  static uint64_t ReadOldApeSize(CSectorWindowReader& reader, uint64_t limit);
  static uint64_t ReadNewApeSize(CSectorWindowReader& reader, uint64_t limit);
};

// ".snd": Sun audio, type 9; sized by its header size (at least 24) and data
// size. A data size of FFFFFFFF (unknown) is declined, and so is a header
// of an encoding the format does not define, no channels or more than 64,
// a sample rate of 0 or above 1 MHz, or a header longer than 1 MiB.
class FileAUAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 9;
  static constexpr uint32_t kUnknownDataSize = 0xFFFFFFFF;
  static constexpr uint32_t kHighestSampleRate = 1000000;
  static constexpr uint32_t kMostChannels = 64;
  static constexpr uint32_t kLongestHeader = 1u << 20;
  FileAUAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
};

// "MThd" of 6 bytes, format 0 to 2, at least one track: type 38. Sized by
// its "MTrk" chunks; a chunk whose length is negative as a signed 32-bit
// number ends the walk before it.
class FileMIDAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 38;
  FileMIDAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};

// "OggS": type 82, sized by its pages; one whose last page does not end its
// logical stream (its rest is missing) is marked damaged.
class CFileOggAnalyser : public IRawFileAnalyser {
 public:
  // Its facts as a carving format: type rows, keys, list membership.
  static const RawFormatRow& Format();
  static constexpr int kTypeId = 82;
  CFileOggAnalyser() : IRawFileAnalyser(kTypeId) {}
  int MatchHeader(const uint8_t* sector, CRawFileInfo* info) override;
  int FindFileSize(CRawFileInfo* info, IStorageDevice* device) override;
};
